// Loads the Windows build of Brivalto the way a Windows DAW does and checks what the host sees:
// the raw VST3 factory, JUCE's plug-in description, the parameter list, audio through the
// delay, a state restored into a fresh instance and, when the plug-in has one, its editor.
//
// Runs under Wine on Linux (scripts/windows/test.sh) or on Windows:
//     brivalto_windows_host_check <path to Contents/x86_64-win/Brivalto.vst3>
// Exit status 0 when every check passed.
//
// A JUCE application rather than a bare main(): the VST3 host and the editor window need the
// message loop, and the editor check runs from a timer once the window is up.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "pluginterfaces/base/ipluginbase.h"

#include <cmath>
#include <cstdio>

namespace
{
//==============================================================================
int failures = 0;
int passes = 0;

void report (bool ok, const juce::String& name, const juce::String& detail = {})
{
    if (ok)
        ++passes;
    else
        ++failures;

    auto line = juce::String (ok ? "[       OK ] " : "[  FAILED  ] ") + name;
    if (! ok && detail.isNotEmpty())
        line << ": " << detail;
    std::printf ("%s\n", line.toRawUTF8());
    std::fflush (stdout);
}

template <typename T>
void expectEq (const juce::String& name, const T& actual, const T& expected)
{
    report (actual == expected, name,
            "got \"" + juce::String (actual) + "\", expected \"" + juce::String (expected) + "\"");
}

void expectNear (const juce::String& name, double actual, double expected, double tolerance)
{
    report (std::abs (actual - expected) <= tolerance, name,
            "got " + juce::String (actual, 6) + ", expected " + juce::String (expected, 6));
}

//==============================================================================
// The class ID as the VST3 SDK prints it (FUID::toString). On Windows a TUID is laid out as a
// COM GUID, so the first three fields are little-endian in memory.
juce::String classIdString (const Steinberg::TUID id)
{
    const auto* b = reinterpret_cast<const juce::uint8*> (id);
    const auto data1 = (juce::uint32) b[0] | ((juce::uint32) b[1] << 8) | ((juce::uint32) b[2] << 16) | ((juce::uint32) b[3] << 24);
    const auto data2 = (juce::uint32) b[4] | ((juce::uint32) b[5] << 8);
    const auto data3 = (juce::uint32) b[6] | ((juce::uint32) b[7] << 8);

    auto s = juce::String::toHexString ((juce::int64) data1).paddedLeft ('0', 8)
           + juce::String::toHexString ((juce::int64) data2).paddedLeft ('0', 4)
           + juce::String::toHexString ((juce::int64) data3).paddedLeft ('0', 4);
    for (int i = 8; i < 16; ++i)
        s << juce::String::toHexString ((int) b[i]).paddedLeft ('0', 2);
    return s.toUpperCase();
}

void checkRawFactory (const juce::File& dll)
{
    juce::DynamicLibrary lib;
    report (lib.open (dll.getFullPathName()), "raw: LoadLibrary", dll.getFullPathName());

    for (auto* name : { "GetPluginFactory", "InitDll", "ExitDll" })
        report (lib.getFunction (name) != nullptr, juce::String ("raw: export ") + name);

    using GetFactory = Steinberg::IPluginFactory* (PLUGIN_API*)();
    auto getFactory = reinterpret_cast<GetFactory> (lib.getFunction ("GetPluginFactory"));
    if (getFactory == nullptr)
        return;

    using InitExit = bool (PLUGIN_API*)();
    if (auto init = reinterpret_cast<InitExit> (lib.getFunction ("InitDll")))
        report (init(), "raw: InitDll returns true");

    if (auto* factory = getFactory())
    {
        Steinberg::PFactoryInfo info;
        report (factory->getFactoryInfo (&info) == Steinberg::kResultOk, "raw: getFactoryInfo");
        expectEq<juce::String> ("raw: vendor", info.vendor, "Velmora Sound Labs");
        expectEq<juce::String> ("raw: e-mail", info.email, "");
        expectEq ("raw: factory flags", (int) info.flags, (int) Steinberg::PFactoryInfo::kUnicode);

        // Component first, then its controller; IDs derived from VLMR / Briv by the framework.
        struct ExpectedClass { const char* category; const char* cid; };
        const ExpectedClass expected[] = {
            { "Audio Module Class", "ABCDEF019182FAEB564C4D5242726976" },
            { "Component Controller Class", "ABCDEF011234ABCD564C4D5242726976" },
        };
        expectEq ("raw: class count", (int) factory->countClasses(), 2);

        for (int i = 0; i < juce::jmin (2, (int) factory->countClasses()); ++i)
        {
            Steinberg::PClassInfo ci;
            factory->getClassInfo (i, &ci);
            const auto prefix = "raw: class " + juce::String (i) + " ";
            expectEq<juce::String> (prefix + "name", ci.name, "Brivalto");
            expectEq<juce::String> (prefix + "category", ci.category, expected[i].category);
            expectEq<juce::String> (prefix + "id", classIdString (ci.cid), expected[i].cid);
        }

        factory->release();
    }
    else
    {
        report (false, "raw: GetPluginFactory returns a factory");
    }

    if (auto exitDll = reinterpret_cast<InitExit> (lib.getFunction ("ExitDll")))
        report (exitDll(), "raw: ExitDll returns true");
}

//==============================================================================
struct ParameterExpectation
{
    const char* name;
    float defaultValue;
    const char* defaultText;
    float testValue;   // a non-default value on the 0.01 grid for the state round trip
};

// The twelve parameters in the order the host sees them, then the framework's bypass.
const ParameterExpectation parameterTable[] = {
    { "Sync",     1.0f,  "On",   0.0f },
    { "Time",     0.6f,  "0.60", 0.31f },
    { "Mix",      0.48f, "0.48", 0.77f },
    { "Dual",     0.75f, "0.75", 0.12f },
    { "Feedback", 0.6f,  "0.60", 0.43f },
    { "Reverb",   0.25f, "0.25", 0.66f },
    { "Filter",   0.2f,  "0.20", 0.91f },
    { "Duck",     0.75f, "0.75", 0.05f },
    { "Freeze",   0.0f,  "Off",  1.0f },
    { "Granular", 1.0f,  "On",   0.0f },
    { "Reverse",  0.0f,  "Off",  1.0f },
    { "OnOff",    1.0f,  "On",   0.0f },
};
constexpr int numPluginParameters = (int) std::size (parameterTable);

void checkParameters (juce::AudioPluginInstance& plugin)
{
    const auto& params = plugin.getParameters();
    expectEq ("parameters: count (twelve and the bypass)", params.size(), numPluginParameters + 1);
    if (params.size() < numPluginParameters)
        return;

    for (int i = 0; i < numPluginParameters; ++i)
    {
        const auto& e = parameterTable[i];
        auto* p = params[i];
        const auto prefix = "parameter " + juce::String (i) + " " + e.name + ": ";
        expectEq<juce::String> (prefix + "name", p->getName (64), e.name);
        expectNear (prefix + "default", p->getDefaultValue(), e.defaultValue, 0.0051);
        expectNear (prefix + "value", p->getValue(), e.defaultValue, 0.0051);
        expectEq<juce::String> (prefix + "text", p->getCurrentValueAsText(), e.defaultText);
    }

    if (params.size() > numPluginParameters)
    {
        auto* bypass = params[numPluginParameters];
        report (bypass == plugin.getBypassParameter(), "parameters: the last one is the bypass");
        expectNear ("parameters: bypass off", bypass->getValue(), 0.0, 0.0);
    }
}

//==============================================================================
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;

void checkAudio (juce::AudioPluginInstance& plugin)
{
    plugin.setRateAndBufferSizeDetails (sampleRate, blockSize);
    plugin.prepareToPlay (sampleRate, blockSize);
    expectEq ("audio: stereo in", plugin.getTotalNumInputChannels(), 2);
    expectEq ("audio: stereo out", plugin.getTotalNumOutputChannels(), 2);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    // Silence in: silence out (no noise, no garbage from uninitialised memory).
    float silencePeak = 0.0f;
    for (int b = 0; b < 8; ++b)
    {
        buffer.clear();
        plugin.processBlock (buffer, midi);
        silencePeak = juce::jmax (silencePeak, buffer.getMagnitude (0, blockSize));
    }
    report (silencePeak < 1.0e-6f, "audio: silence stays silent", "peak " + juce::String (silencePeak));

    // An impulse on both channels, then 3 s of silence: the dry impulse comes through at once
    // and delayed, filtered energy keeps arriving long after it.
    const int numBlocks = (int) (3.0 * sampleRate) / blockSize;
    bool allFinite = true;
    float peak = 0.0f, firstBlockPeak = 0.0f;
    double lateEnergy = 0.0;   // after 100 ms
    for (int b = 0; b < numBlocks; ++b)
    {
        buffer.clear();
        if (b == 0)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, 0, 1.0f);

        plugin.processBlock (buffer, midi);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
            {
                const float y = buffer.getSample (ch, i);
                allFinite = allFinite && std::isfinite (y);
                peak = juce::jmax (peak, std::abs (y));
                if (b == 0)
                    firstBlockPeak = juce::jmax (firstBlockPeak, std::abs (y));
                if (b * blockSize + i > (int) (0.1 * sampleRate))
                    lateEnergy += (double) y * y;
            }
    }
    report (allFinite, "audio: impulse response is finite");
    report (peak < 4.0f, "audio: impulse response is bounded", "peak " + juce::String (peak));
    report (firstBlockPeak > 0.01f, "audio: dry impulse passes", "first block peak " + juce::String (firstBlockPeak));
    report (lateEnergy > 1.0e-6, "audio: delayed energy after 100 ms", "energy " + juce::String (lateEnergy));

    plugin.releaseResources();
}

//==============================================================================
void checkStateRoundTrip (juce::AudioPluginFormat& format, const juce::PluginDescription& desc,
                          juce::AudioPluginInstance& plugin)
{
    const auto& params = plugin.getParameters();
    if (params.size() < numPluginParameters)
        return;

    for (int i = 0; i < numPluginParameters; ++i)
        params[i]->setValueNotifyingHost (parameterTable[i].testValue);

    // One block delivers the changes to the processor side, as a host's next callback would.
    plugin.prepareToPlay (sampleRate, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    buffer.clear();
    plugin.processBlock (buffer, midi);
    plugin.releaseResources();

    juce::MemoryBlock state;
    plugin.getStateInformation (state);
    report (state.getSize() > 0, "state: saved chunk is not empty");

    juce::String error;
    auto fresh = format.createInstanceFromDescription (desc, sampleRate, blockSize, error);
    report (fresh != nullptr, "state: fresh instance", error);
    if (fresh == nullptr)
        return;

    fresh->setStateInformation (state.getData(), (int) state.getSize());
    const auto& restored = fresh->getParameters();
    for (int i = 0; i < juce::jmin (numPluginParameters, restored.size()); ++i)
        expectNear ("state: restored " + juce::String (parameterTable[i].name),
                    restored[i]->getValue(), parameterTable[i].testValue, 0.0051);
}

//==============================================================================
class HostCheckApplication : public juce::JUCEApplication,
                             private juce::Timer
{
public:
    const juce::String getApplicationName() override    { return "BrivaltoWindowsHostCheck"; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    bool moreThanOneInstanceAllowed() override           { return true; }

    void initialise (const juce::String&) override
    {
        const auto args = getCommandLineParameterArray();
        if (args.size() != 1)
        {
            std::printf ("usage: brivalto_windows_host_check <Brivalto.vst3 DLL inside the bundle>\n");
            finish();
            return;
        }

        // The framework's Windows VST3 host takes the DLL inside the bundle, not the folder.
        const juce::File dll (juce::File::getCurrentWorkingDirectory().getChildFile (args[0].unquoted()));
        report (dll.existsAsFile(), "plug-in DLL exists", dll.getFullPathName());
        if (! dll.existsAsFile())
        {
            finish();
            return;
        }

        checkRawFactory (dll);

        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, dll.getFullPathName());
        expectEq ("description: one plug-in class", types.size(), 1);
        if (types.isEmpty())
        {
            finish();
            return;
        }

        description = *types[0];
        expectEq<juce::String> ("description: name", description.name, "Brivalto");
        expectEq<juce::String> ("description: vendor", description.manufacturerName, "Velmora Sound Labs");
        expectEq<juce::String> ("description: version", description.version, "1.0.1");
        expectEq<juce::String> ("description: category", description.category, "Fx|Delay");
        report (! description.isInstrument, "description: an effect, not an instrument");

        juce::String error;
        plugin = format.createInstanceFromDescription (description, sampleRate, blockSize, error);
        report (plugin != nullptr, "instance created", error);
        if (plugin == nullptr)
        {
            finish();
            return;
        }

        checkParameters (*plugin);
        checkAudio (*plugin);
        checkStateRoundTrip (format, description, *plugin);

        if (! plugin->hasEditor())
        {
            std::printf ("[   SKIP   ] editor: the plug-in has none yet\n");
            finish();
            return;
        }

        // The editor goes into a real top-level window and stays up for a moment, as in a DAW.
        window = std::make_unique<juce::DocumentWindow> ("Brivalto", juce::Colours::black,
                                                         juce::DocumentWindow::closeButton, true);
        auto* editor = plugin->createEditorIfNeeded();
        report (editor != nullptr, "editor: created");
        if (editor == nullptr)
        {
            finish();
            return;
        }
        window->setContentNonOwned (editor, true);
        window->setVisible (true);
        startTimer (1500);
    }

    void shutdown() override
    {
        window = nullptr;
        plugin = nullptr;
    }

    void systemRequestedQuit() override { finish(); }
    void anotherInstanceStarted (const juce::String&) override {}

private:
    void timerCallback() override
    {
        stopTimer();
        if (auto* editor = plugin->getActiveEditor())
        {
            report (editor->isShowing(), "editor: showing in its window");
            const auto w = editor->getWidth(), h = editor->getHeight();
            report (w == h && w >= 256 && w <= 1024, "editor: square, 256..1024 px",
                    juce::String (w) + " x " + juce::String (h));
        }
        else
        {
            report (false, "editor: still active after the window opened");
        }

        window->clearContentComponent();
        window = nullptr;
        if (auto* editor = plugin->getActiveEditor())
            delete editor;
        report (plugin->getActiveEditor() == nullptr, "editor: closed");
        finish();
    }

    void finish()
    {
        std::printf ("%d checks passed, %d failed\n", passes, failures);
        std::fflush (stdout);
        setApplicationReturnValue (failures == 0 && passes > 0 ? 0 : 1);
        quit();
    }

    juce::VST3PluginFormat format;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<juce::DocumentWindow> window;
};
} // namespace

START_JUCE_APPLICATION (HostCheckApplication)

// The Windows-only check of the cross-built plug-in: the bundle installed the way the README
// tells Windows users to install it, and found the way a Windows DAW finds it.
//
// Everything a host sees once it has the plug-in's DLL (the raw VST3 factory, the description,
// parameters, audio, state and the editor) is checked by the host harness (tests/host), which
// runs under Wine on this same DLL. The harness is handed the DLL's path, though; it never
// installs the bundle or looks for it. This program covers that part, which only exists on
// Windows:
//   - the whole Brivalto.vst3 folder copied into the common VST3 folder
//     (C:\Program Files\Common Files\VST3, a path with spaces);
//   - a scan of the framework's default Windows VST3 locations finds exactly one plug-in file,
//     the DLL inside the installed bundle (Contents\x86_64-win\Brivalto.vst3);
//   - that DLL, loaded from the install folder, describes Brivalto and makes a working
//     instance (one block of audio in and out);
//   - the licence and the third-party notices arrive with the bundle (Contents\Resources).
// Each run first removes an installed copy left by an earlier one.
//
// Run it under the build tree's Wine prefix (scripts/windows/test.sh does) or on a Windows test
// machine with write access to Program Files:
//     brivalto_windows_host_check <path to the Brivalto.vst3 bundle folder>
// Exit status 0 when every check passed.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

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

juce::File commonVst3Folder()
{
    // Where the README tells users to copy the bundle, and one of the framework's defaults.
    return juce::File::getSpecialLocation (juce::File::globalApplicationsDirectory)
               .getChildFile ("Common Files").getChildFile ("VST3");
}

void checkInstalledBundle (const juce::File& builtBundle)
{
    const auto installed = commonVst3Folder().getChildFile ("Brivalto.vst3");
    installed.deleteRecursively();

    report (commonVst3Folder().createDirectory().wasOk()
                && builtBundle.copyDirectoryTo (installed),
            "install: bundle folder copied into the common VST3 folder", installed.getFullPathName());

    const auto dll = installed.getChildFile ("Contents").getChildFile ("x86_64-win").getChildFile ("Brivalto.vst3");
    report (dll.existsAsFile(), "install: the DLL sits inside the installed bundle", dll.getFullPathName());

    for (auto* name : { "LICENSE", "THIRD_PARTY_NOTICES" })
    {
        const auto file = installed.getChildFile ("Contents").getChildFile ("Resources").getChildFile (name);
        report (file.existsAsFile() && file.getSize() > 0,
                juce::String ("install: Contents\\Resources\\") + name + " travels with the bundle");
    }

    // The scan a DAW runs over the default locations: the bundle folder is not a plug-in file
    // itself, the scan descends into it and lists the DLL.
    juce::VST3PluginFormat format;
    const auto defaults = format.getDefaultLocationsToSearch();
    bool commonIsDefault = false;
    for (int i = 0; i < defaults.getNumPaths(); ++i)
        commonIsDefault = commonIsDefault || defaults[i] == commonVst3Folder();
    report (commonIsDefault, "scan: the common VST3 folder is a default location", defaults.toString());

    const auto found = format.searchPathsForPlugins (defaults, true, false);
    juce::StringArray ours;
    for (const auto& f : found)
        if (juce::File (f).isAChildOf (installed))
            ours.add (f);

    report (ours.size() == 1 && juce::File (ours[0]) == dll,
            "scan: finds the installed DLL, once", "found: " + found.joinIntoString ("; "));

    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, dll.getFullPathName());
    report (types.size() == 1, "scan: one plug-in class in the installed DLL");

    if (types.size() == 1)
    {
        const auto& d = *types[0];
        report (d.name == "Brivalto" && d.manufacturerName == "Velmora Sound Labs",
                "scan: describes Brivalto by Velmora Sound Labs", d.name + " / " + d.manufacturerName);

        juce::String error;
        constexpr double sampleRate = 48000.0;
        constexpr int blockSize = 512;
        auto instance = format.createInstanceFromDescription (d, sampleRate, blockSize, error);
        report (instance != nullptr, "load: instance from the install folder", error);

        if (instance != nullptr)
        {
            instance->prepareToPlay (sampleRate, blockSize);
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            buffer.clear();
            buffer.setSample (0, 0, 0.5f);
            buffer.setSample (1, 0, 0.5f);
            instance->processBlock (buffer, midi);

            bool finite = true;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    finite = finite && std::isfinite (buffer.getSample (ch, i));

            report (finite && buffer.getMagnitude (0, blockSize) > 0.0f,
                    "load: one block of audio through the installed plug-in");
            instance->releaseResources();
        }
    }

    // Best effort: the framework keeps the module loaded until the process ends, and Windows
    // does not delete a loaded DLL. The next run replaces whatever stays behind.
    installed.deleteRecursively();
}

//==============================================================================
class HostCheckApplication : public juce::JUCEApplication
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
            std::printf ("usage: brivalto_windows_host_check <Brivalto.vst3 bundle folder>\n");
        }
        else
        {
            const juce::File bundle (juce::File::getCurrentWorkingDirectory().getChildFile (args[0].unquoted()));
            report (bundle.isDirectory(), "the built bundle folder exists", bundle.getFullPathName());

            if (bundle.isDirectory())
                checkInstalledBundle (bundle);
        }

        std::printf ("%d checks passed, %d failed\n", passes, failures);
        std::fflush (stdout);
        setApplicationReturnValue (failures == 0 && passes > 0 ? 0 : 1);
        quit();
    }

    void shutdown() override {}
    void systemRequestedQuit() override { quit(); }
    void anotherInstanceStarted (const juce::String&) override {}
};
} // namespace

START_JUCE_APPLICATION (HostCheckApplication)

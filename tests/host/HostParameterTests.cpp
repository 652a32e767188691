#include <gtest/gtest.h>

#include "HostSupport.h"
#include "PluginModule.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

/*
    Non-finite parameter values from the host, through the built bundle's VST3 parameter paths.

    A host can send NaN or an infinity (a buggy modulator, a script, a damaged automation lane).
    NaN must leave the parameter at the value it had, an infinity takes it to the range's end
    (JUCE's wrapper clamps those); nothing non-finite may reach the engine or the saved state,
    and what the host reads back is the value held.

    Two hosts, each over all twelve parameters x NaN, +Inf, -Inf, at the defaults with -12 dBFS
    noise playing:
      - the raw VST3 interfaces (component and controller made through the module's factory and
        connected as a host connects them), one path at a time: the controller's
        setParamNormalized, and a parameter change in process(). What the host reads back is the
        controller's getParamNormalized and getParamStringByValue.
      - JUCE's VST3 host, as a DAW drives it (both paths at once); what the host reads back is
        its own parameter, which the plug-in corrects through performEdit.
    The bad value plays for 0.1 s, then the host sets 0.5 again (where a NaN used to latch in
    the lines, filters and reverb of MIX, DUAL, FEEDBACK and FILTER), and 0.5 s more plays.

    The controller caches the host's value before the parameter sees it; the plug-in corrects
    that cache from its message thread, so the read-back is awaited with the message loop
    running (on Linux the plug-in runs its own message thread; under Wine the host's loop
    dispatches the plug-in's messages).
*/

namespace
{
    using namespace Steinberg;

    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int channels = 2;
    constexpr int warmUpBlocks = 24;       // 0.26 s
    constexpr int badBlocks = 10;          // 0.1 s
    constexpr int afterBlocks = 47;        // 0.5 s
    constexpr int readBackTimeoutMs = 3000;

    struct Row
    {
        const char* name;   // the host's display name
        const char* id;     // the ID in the state chunk
    };

    const Row parameterRows[] = {
        { "Sync", "SYNC" }, { "Time", "TIME" }, { "Mix", "MIX" }, { "Dual", "DUAL" },
        { "Feedback", "FEEDBACK" }, { "Reverb", "REVERB" }, { "Filter", "FILTER" }, { "Duck", "DUCK" },
        { "Freeze", "FREEZE" }, { "Granular", "GRANULAR" }, { "Reverse", "REVERSE" }, { "OnOff", "ONOFF" },
    };

    struct Bad
    {
        const char* name;
        double value;
    };

    const Bad badValues[] = {
        { "NaN", std::numeric_limits<double>::quiet_NaN() },
        { "+Inf", std::numeric_limits<double>::infinity() },
        { "-Inf", -std::numeric_limits<double>::infinity() },
    };

    /** The normalised value a parameter holds after a bad one arrived while it held `before`. */
    double heldAfter (double bad, double before)
    {
        return std::isnan (bad) ? before : (bad > 0.0 ? 1.0 : 0.0);
    }

    bool showsNoNonNumber (const juce::String& text)
    {
        return ! text.containsIgnoreCase ("nan") && ! text.containsIgnoreCase ("inf");
    }

    /** The plug-in's own state chunk has no non-number in it, and stores `expected` for `id`
        (the twelve ranges are 0..1: the stored value is the normalised one). */
    ::testing::AssertionResult stateHolds (const juce::XmlElement* xml, const char* id, double expected)
    {
        if (xml == nullptr)
            return ::testing::AssertionFailure() << "no state chunk";

        const auto text = xml->toString();

        if (! showsNoNonNumber (text))
            return ::testing::AssertionFailure() << "the state holds a non-number: " << text;

        for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
            if (child->getStringAttribute ("id") == id)
            {
                const auto stored = child->getDoubleAttribute ("value");

                if (! (std::abs (stored - expected) <= 1.0e-6))
                    return ::testing::AssertionFailure() << "stored " << stored << ", expected " << expected;

                return ::testing::AssertionSuccess();
            }

        return ::testing::AssertionFailure() << id << " is not in the state";
    }

    /** -12 dBFS (peak) white noise, one block. */
    void fillNoise (juce::Random& rng, std::vector<std::vector<float>>& block)
    {
        for (auto& ch : block)
            for (auto& x : ch)
                x = 0.25f * (2.0f * rng.nextFloat() - 1.0f);
    }

    //==============================================================================
    // The raw VST3 host.

    using hostsupport::LoadedModule;
    using hostsupport::Ref;
    using hostsupport::query;

    // The SDK's interfaces have no virtual destructors; these objects are never deleted through them.
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wnon-virtual-dtor")

    /** A host-owned object that the plug-in only borrows for a call: no reference counting. */
    #define BRIVALTO_BORROWED_FUNKNOWN                                                              \
        tresult PLUGIN_API queryInterface (const TUID, void** obj) override { *obj = nullptr; return kNoInterface; } \
        uint32 PLUGIN_API addRef() override  { return 1; }                                            \
        uint32 PLUGIN_API release() override { return 1; }

    /** One parameter change at the start of a block. */
    class OneChangeQueue final : public Vst::IParamValueQueue
    {
    public:
        OneChangeQueue (Vst::ParamID idToChange, Vst::ParamValue valueToSet) : id (idToChange), value (valueToSet) {}

        BRIVALTO_BORROWED_FUNKNOWN

        Vst::ParamID PLUGIN_API getParameterId() override   { return id; }
        int32 PLUGIN_API getPointCount() override            { return 1; }

        tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& pointValue) override
        {
            if (index != 0)
                return kResultFalse;

            sampleOffset = 0;
            pointValue = value;
            return kResultTrue;
        }

        tresult PLUGIN_API addPoint (int32, Vst::ParamValue, int32&) override   { return kResultFalse; }

    private:
        Vst::ParamID id;
        Vst::ParamValue value;
    };

    class OneChange final : public Vst::IParameterChanges
    {
    public:
        OneChange (Vst::ParamID id, Vst::ParamValue value) : queue (id, value) {}

        BRIVALTO_BORROWED_FUNKNOWN

        int32 PLUGIN_API getParameterCount() override                          { return 1; }
        Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 i) override  { return i == 0 ? &queue : nullptr; }
        Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID&, int32&) override   { return nullptr; }

    private:
        OneChangeQueue queue;
    };

    /** Collects what the component writes as its state. */
    class StateStream final : public IBStream
    {
    public:
        BRIVALTO_BORROWED_FUNKNOWN

        tresult PLUGIN_API read (void*, int32, int32* numBytesRead) override
        {
            if (numBytesRead != nullptr)
                *numBytesRead = 0;

            return kResultFalse;
        }

        tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
        {
            if (buffer == nullptr || numBytes < 0)
                return kInvalidArgument;

            data.append (buffer, (size_t) numBytes);

            if (numBytesWritten != nullptr)
                *numBytesWritten = numBytes;

            return kResultOk;
        }

        tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
        {
            // Writing only appends: the only place to go is the end.
            const auto size = (int64) data.getSize();
            const auto target = mode == kIBSeekSet ? pos : mode == kIBSeekCur || mode == kIBSeekEnd ? size + pos : -1;

            if (target != size)
                return kResultFalse;

            if (result != nullptr)
                *result = size;

            return kResultOk;
        }

        tresult PLUGIN_API tell (int64* pos) override
        {
            if (pos == nullptr)
                return kInvalidArgument;

            *pos = (int64) data.getSize();
            return kResultOk;
        }

        juce::MemoryBlock data;
    };

    #undef BRIVALTO_BORROWED_FUNKNOWN

    JUCE_END_IGNORE_WARNINGS_GCC_LIKE

    /** A component and its controller, made, connected, set up and processing as a host does it
        (stereo in and out, 48 kHz, 512-sample blocks, no process context: not playing). */
    class RawInstance
    {
    public:
        explicit RawInstance (IPluginFactory& factory)
        {
            TUID componentClass {}, controllerClass {};
            bool haveComponent = false, haveController = false;

            for (int32 i = 0; i < factory.countClasses(); ++i)
            {
                PClassInfo info;

                if (factory.getClassInfo (i, &info) != kResultOk)
                    continue;

                if (std::strcmp (info.category, kVstAudioEffectClass) == 0)
                {
                    std::memcpy (componentClass, info.cid, sizeof (TUID));
                    haveComponent = true;
                }
                else if (std::strcmp (info.category, kVstComponentControllerClass) == 0)
                {
                    std::memcpy (controllerClass, info.cid, sizeof (TUID));
                    haveController = true;
                }
            }

            if (! haveComponent || ! haveController)
            {
                error = "the factory lacks the component or the controller class";
                return;
            }

            void* object = nullptr;

            if (factory.createInstance (componentClass, INLINE_UID_OF (Vst::IComponent), &object) != kResultOk || object == nullptr)
            {
                error = "no component";
                return;
            }

            component.ptr = static_cast<Vst::IComponent*> (object);
            object = nullptr;

            if (factory.createInstance (controllerClass, INLINE_UID_OF (Vst::IEditController), &object) != kResultOk || object == nullptr)
            {
                error = "no controller";
                return;
            }

            controller.ptr = static_cast<Vst::IEditController*> (object);

            // JUCE's plug-ins need no host context.
            if (component->initialize (nullptr) != kResultOk)
            {
                error = "the component does not initialise";
                return;
            }

            componentInitialised = true;

            if (controller->initialize (nullptr) != kResultOk)
            {
                error = "the controller does not initialise";
                return;
            }

            controllerInitialised = true;

            componentPoint = query<Vst::IConnectionPoint> (component.get(), INLINE_UID_OF (Vst::IConnectionPoint));
            controllerPoint = query<Vst::IConnectionPoint> (controller.get(), INLINE_UID_OF (Vst::IConnectionPoint));

            if (componentPoint.get() == nullptr || controllerPoint.get() == nullptr
                || componentPoint->connect (controllerPoint.get()) != kResultOk
                || controllerPoint->connect (componentPoint.get()) != kResultOk)
            {
                error = "component and controller do not connect";
                return;
            }

            connected = true;
            processor = query<Vst::IAudioProcessor> (component.get(), INLINE_UID_OF (Vst::IAudioProcessor));

            if (processor.get() == nullptr)
            {
                error = "no IAudioProcessor";
                return;
            }

            Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, sampleRate };

            if (processor->setupProcessing (setup) != kResultOk
                || component->activateBus (Vst::kAudio, Vst::kInput, 0, true) != kResultOk
                || component->activateBus (Vst::kAudio, Vst::kOutput, 0, true) != kResultOk
                || component->setActive (true) != kResultOk)
            {
                error = "processing does not set up";
                return;
            }

            active = true;
            processing = processor->setProcessing (true) == kResultOk;

            if (! processing)
                error = "processing does not start";
        }

        ~RawInstance()
        {
            if (processing)
                processor->setProcessing (false);

            if (active)
                component->setActive (false);

            if (connected)
            {
                componentPoint->disconnect (controllerPoint.get());
                controllerPoint->disconnect (componentPoint.get());
            }

            componentPoint.reset();
            controllerPoint.reset();
            processor.reset();

            if (controllerInitialised)
                controller->terminate();

            if (componentInitialised)
                component->terminate();

            controller.reset();
            component.reset();
        }

        bool isReady() const   { return error.isEmpty(); }

        /** The VST3 ID of the parameter with this title (0 is no parameter of Brivalto's). */
        std::optional<Vst::ParamID> findParameter (const juce::String& title)
        {
            for (int32 i = 0; i < controller->getParameterCount(); ++i)
            {
                Vst::ParameterInfo info {};

                if (controller->getParameterInfo (i, info) == kResultOk && toString (info.title) == title)
                    return info.id;
            }

            return std::nullopt;
        }

        /** The text the controller gives the host for a value of the parameter. */
        juce::String textFor (Vst::ParamID id, Vst::ParamValue value)
        {
            Vst::String128 text {};

            if (controller->getParamStringByValue (id, value, text) != kResultOk)
                return "(no text)";

            return toString (text);
        }

        /** Plays one block, with at most one parameter change at its start; false if process()
            fails. The output is appended to `output`. */
        bool play (std::vector<std::vector<float>>& block, std::vector<std::vector<float>>& output,
                   Vst::IParameterChanges* changes = nullptr)
        {
            std::vector<float*> in, out;
            std::vector<std::vector<float>> outBlock ((size_t) channels, std::vector<float> ((size_t) blockSize));

            for (int c = 0; c < channels; ++c)
            {
                in.push_back (block[(size_t) c].data());
                out.push_back (outBlock[(size_t) c].data());
            }

            Vst::AudioBusBuffers inputs {}, outputs {};
            inputs.numChannels = channels;
            inputs.channelBuffers32 = in.data();
            outputs.numChannels = channels;
            outputs.channelBuffers32 = out.data();

            Vst::ProcessData data;
            data.processMode = Vst::kRealtime;
            data.symbolicSampleSize = Vst::kSample32;
            data.numSamples = blockSize;
            data.numInputs = 1;
            data.numOutputs = 1;
            data.inputs = &inputs;
            data.outputs = &outputs;
            data.inputParameterChanges = changes;

            if (processor->process (data) != kResultOk)
                return false;

            output.resize ((size_t) channels);

            for (int c = 0; c < channels; ++c)
                output[(size_t) c].insert (output[(size_t) c].end(), outBlock[(size_t) c].begin(), outBlock[(size_t) c].end());

            return true;
        }

        /** The plug-in's own state chunk (the "Parameters" XML) as the component writes it. */
        std::unique_ptr<juce::XmlElement> stateXml()
        {
            StateStream stream;

            if (component->getState (&stream) != kResultOk)
                return {};

            return juce::AudioProcessor::getXmlFromBinary (stream.data.getData(), (int) stream.data.getSize());
        }

        Ref<Vst::IComponent> component;
        Ref<Vst::IEditController> controller;
        Ref<Vst::IAudioProcessor> processor;
        juce::String error;

    private:
        static juce::String toString (const Vst::String128 text)
        {
            return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
        }

        Ref<Vst::IConnectionPoint> componentPoint, controllerPoint;
        bool componentInitialised = false, controllerInitialised = false, connected = false, active = false,
             processing = false;
    };

    bool allFinite (const std::vector<std::vector<float>>& signal)
    {
        for (const auto& ch : signal)
            for (float x : ch)
                if (! std::isfinite (x))
                    return false;

        return true;
    }

    bool anySound (const std::vector<std::vector<float>>& signal)
    {
        for (const auto& ch : signal)
            for (float x : ch)
                if (x != 0.0f)
                    return true;

        return false;
    }

    enum class HostPath { controller, process };

    const char* pathName (HostPath path)
    {
        return path == HostPath::controller ? "setParamNormalized" : "process() parameter change";
    }
}

//==============================================================================
TEST (HostNonFiniteParameters, RawVst3PathsKeepTheValueHeld)
{
    LoadedModule module;
    ASSERT_TRUE (module.error.isEmpty()) << module.error;
    Ref<IPluginFactory> factory (module.getFactory());
    ASSERT_NE (factory.get(), nullptr);

    for (const auto path : { HostPath::controller, HostPath::process })
        for (const auto& row : parameterRows)
            for (const auto& bad : badValues)
            {
                SCOPED_TRACE (::testing::Message() << row.name << " = " << bad.name << " through " << pathName (path));
                RawInstance plugin (*factory.get());
                ASSERT_TRUE (plugin.isReady()) << plugin.error;

                const auto found = plugin.findParameter (row.name);
                ASSERT_TRUE (found.has_value());
                const auto id = *found;

                juce::Random rng (23);
                std::vector<std::vector<float>> block ((size_t) channels, std::vector<float> ((size_t) blockSize));
                std::vector<std::vector<float>> warmUp, output;

                for (int b = 0; b < warmUpBlocks; ++b)
                {
                    fillNoise (rng, block);
                    ASSERT_TRUE (plugin.play (block, warmUp));
                }

                ASSERT_TRUE (anySound (warmUp)) << "the noise does not come through";

                const double before = plugin.controller->getParamNormalized (id);
                ASSERT_TRUE (std::isfinite (before));

                // The bad value, on one path only.
                OneChange badChange (id, bad.value);

                if (path == HostPath::controller)
                    plugin.controller->setParamNormalized (id, bad.value);

                for (int b = 0; b < badBlocks; ++b)
                {
                    fillNoise (rng, block);
                    ASSERT_TRUE (plugin.play (block, output, path == HostPath::process && b == 0 ? &badChange : nullptr));
                }

                // What the host reads back: the value held.
                const double held = heldAfter (bad.value, before);
                const auto readBackIsHeld = [&] { return plugin.controller->getParamNormalized (id) == held; };
                EXPECT_TRUE (hostsupport::pumpUntil (readBackIsHeld, readBackTimeoutMs))
                    << "getParamNormalized gives " << plugin.controller->getParamNormalized (id) << ", held " << held;

                // Where the read-back never changed (NaN through process(), or an infinity that
                // leaves the value where it was) the plug-in's correction may still be on its
                // way: it lands before the host moves the parameter on, as it would in a host.
                hostsupport::pumpMessages (25);

                EXPECT_EQ (plugin.controller->getParamNormalized (id), held);

                const auto readBackText = plugin.textFor (id, plugin.controller->getParamNormalized (id));
                EXPECT_TRUE (showsNoNonNumber (readBackText)) << readBackText;
                EXPECT_EQ (readBackText, plugin.textFor (id, held));

                // What the project saves.
                const auto state = plugin.stateXml();
                EXPECT_TRUE (stateHolds (state.get(), row.id, held));

                // The host's lane goes back to 0.5, on both paths as a host sends it.
                OneChange half (id, 0.5);
                plugin.controller->setParamNormalized (id, 0.5);

                for (int b = 0; b < afterBlocks; ++b)
                {
                    fillNoise (rng, block);
                    ASSERT_TRUE (plugin.play (block, output, b == 0 ? &half : nullptr));
                }

                EXPECT_TRUE (allFinite (output));
                EXPECT_EQ (plugin.controller->getParamNormalized (id), 0.5);
            }
}

//==============================================================================
TEST (HostNonFiniteParameters, JuceHostKeepsTheValueHeld)
{
    for (const auto& row : parameterRows)
        for (const auto& bad : badValues)
        {
            SCOPED_TRACE (::testing::Message() << row.name << " = " << bad.name);
            auto instance = hostsupport::createInstance (sampleRate, blockSize);
            ASSERT_NE (instance, nullptr);
            instance->prepareToPlay (sampleRate, blockSize);

            auto* parameter = hostsupport::findParameter (*instance, row.name);
            ASSERT_NE (parameter, nullptr);

            juce::Random rng (29);
            juce::AudioBuffer<float> block (channels, blockSize);
            juce::MidiBuffer midi;
            bool finite = true, sound = false;

            const auto play = [&] (int blocks, bool check)
            {
                for (int b = 0; b < blocks; ++b)
                {
                    for (int c = 0; c < channels; ++c)
                        for (int i = 0; i < blockSize; ++i)
                            block.setSample (c, i, 0.25f * (2.0f * rng.nextFloat() - 1.0f));

                    instance->processBlock (block, midi);

                    for (int c = 0; c < channels; ++c)
                        for (int i = 0; i < blockSize; ++i)
                        {
                            const auto x = block.getSample (c, i);
                            sound = sound || x != 0.0f;

                            if (check)
                                finite = finite && std::isfinite (x);
                        }
                }
            };

            play (warmUpBlocks, false);
            ASSERT_TRUE (sound) << "the noise does not come through";

            const auto before = (double) parameter->getValue();
            ASSERT_TRUE (std::isfinite (before));

            // As automation: JUCE's host hands the value to the controller at once and to the
            // processor in the next block's parameter changes.
            hostsupport::setParameter (*instance, row.name, (float) bad.value);
            play (badBlocks, true);

            const auto held = heldAfter (bad.value, before);
            const auto readBackIsHeld = [&] { return (double) parameter->getValue() == held; };
            EXPECT_TRUE (hostsupport::pumpUntil (readBackIsHeld, readBackTimeoutMs))
                << "the host's parameter reads " << parameter->getValue() << ", held " << held;

            const auto text = parameter->getCurrentValueAsText();
            EXPECT_TRUE (showsNoNonNumber (text)) << text;

            const auto state = hostsupport::getPluginParametersXml (*instance);
            EXPECT_TRUE (stateHolds (state.get(), row.id, held));

            hostsupport::setParameter (*instance, row.name, 0.5f);
            play (afterBlocks, true);

            EXPECT_TRUE (finite);
            EXPECT_EQ (parameter->getValue(), 0.5f);
        }
}

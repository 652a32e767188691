// Hostile audio and careless hosts: non-finite and extreme input never latches into the engine,
// and a processor that was never prepared can process.

#include "tests/common/TestSupport.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

using namespace brivalto_test;

namespace
{
    constexpr int blockSize = 512;

    struct BadInput
    {
        const char* name;
        float value;
    };

    const BadInput badInputs[] = {
        { "NaN", std::numeric_limits<float>::quiet_NaN() },
        { "+Inf", std::numeric_limits<float>::infinity() },
        { "-Inf", -std::numeric_limits<float>::infinity() },
        { "+FLT_MAX", FLT_MAX },
        { "-FLT_MAX", -FLT_MAX },
        { "1e30", 1.0e30f },
        { "-1e30", -1.0e30f },
        { "subnormal", 1.0e-40f },
    };

    struct Mode
    {
        const char* name;
        int channels;
        bool granular, freeze, reverse;
        float feedback;
    };

    const Mode modes[] = {
        { "defaults", 2, true, false, false, 0.6f },
        { "granular off", 2, false, false, false, 0.6f },
        { "freeze+reverse+granular", 2, true, true, true, 0.5f },
        { "mono", 1, true, false, false, 0.6f },
    };

    /** How the bad values sit in the bad block. */
    enum class Pattern { single, every7th, whole };
    const Pattern patterns[] = { Pattern::single, Pattern::every7th, Pattern::whole };

    const char* patternName (Pattern p)
    {
        return p == Pattern::single ? "one sample" : p == Pattern::every7th ? "every 7th sample" : "whole block";
    }

    /** A 220 Hz sine at 0.5, continuous across blocks. */
    Signal sine (int channels, int start, int samples)
    {
        Signal s = silence (channels, samples);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < samples; ++i)
                s[(size_t) c][(size_t) i] = 0.5f * std::sin ((float) (start + i) * 0.0288f + (float) c);
        return s;
    }

    Signal withBadValues (Signal s, float bad, Pattern pattern)
    {
        for (auto& ch : s)
            for (size_t i = 0; i < ch.size(); ++i)
                if ((pattern == Pattern::single && i == 100) || (pattern == Pattern::every7th && i % 7 == 3)
                    || pattern == Pattern::whole)
                    ch[i] = bad;
        return s;
    }

    void setMode (CDelayAudioProcessor& p, const Mode& mode, float mix)
    {
        setParam (p, "MIX", mix);
        setParam (p, "FEEDBACK", mode.feedback);
        setParam (p, "GRANULAR", mode.granular ? 1.0f : 0.0f);
        setParam (p, "REVERSE", mode.reverse ? 1.0f : 0.0f);
        setParam (p, "FREEZE", 0.0f);
    }

    bool allFinite (const Signal& s)
    {
        for (const auto& ch : s)
            for (float x : ch)
                if (! std::isfinite (x))
                    return false;
        return true;
    }

    bool isFiniteValue (float x) { return std::isfinite (x); }

    /** Every piece of engine state that the tests can reach from outside, finite. */
    ::testing::AssertionResult stateIsFinite (const CDelayAudioProcessor& p)
    {
        if (! isFiniteValue (p.outputPeak.load()) || ! isFiniteValue (p.engine.inputPeak))
            return ::testing::AssertionFailure() << "peak";
        if (! isFiniteValue (p.freezeLoopPhase.load()) || ! isFiniteValue (p.getReverseProgress()))
            return ::testing::AssertionFailure() << "display value";
        if (! isFiniteValue (p.engine.reverseMainOffset) || ! isFiniteValue (p.engine.reverseDualOffset))
            return ::testing::AssertionFailure() << "reverse offset";
        for (int c = 0; c < CDelayAudioProcessor::numChannels; ++c)
            for (int k = 0; k < CDelayEngine::numGrains; ++k)
                if (! isFiniteValue (p.engine.grainPosition[c][k]) || ! isFiniteValue (p.engine.grainOffset[c][k].getCurrentValue()))
                    return ::testing::AssertionFailure() << "grain " << c << "/" << k;
        if (! std::isfinite (p.engine.delayTimeSmoother.getCurrentValue()) || ! isFiniteValue (p.engine.duckGainSmoother.getCurrentValue()))
            return ::testing::AssertionFailure() << "smoother";
        return ::testing::AssertionSuccess();
    }

    /** Runs the warm-up, the bad block and three more blocks; returns the blocks after the bad one. */
    Signal runBadBlock (CDelayAudioProcessor& p, const Mode& mode, float bad, Pattern pattern, Signal* badBlockOutput = nullptr)
    {
        int t = 0;

        for (int b = 0; b < 16; ++b, t += blockSize)
        {
            if (b == 12 && mode.freeze)
                setParam (p, "FREEZE", 1.0f);
            run (p, sine (mode.channels, t, blockSize), blockSize);
        }

        const auto badOut = run (p, withBadValues (sine (mode.channels, t, blockSize), bad, pattern), blockSize);
        t += blockSize;
        if (badBlockOutput != nullptr)
            *badBlockOutput = badOut;

        return run (p, sine (mode.channels, t, 3 * blockSize), blockSize);
    }
}

//==============================================================================
// After any bad block, in every mode, at MIX 0 and MIX 1, all later output is finite.
TEST (HostileAudio, OutputAfterABadBlockIsFinite)
{
    for (const auto& mode : modes)
        for (const auto& bad : badInputs)
            for (const auto pattern : patterns)
                for (const float mix : { 0.0f, 1.0f })
                {
                    SCOPED_TRACE (::testing::Message() << mode.name << ", " << bad.name << " in " << patternName (pattern)
                                                       << ", MIX " << mix);
                    auto p = makeProcessor (48000.0, blockSize, mode.channels);
                    setMode (*p, mode, mix);

                    const auto after = runBadBlock (*p, mode, bad.value, pattern);

                    EXPECT_TRUE (allFinite (after));
                    EXPECT_TRUE (stateIsFinite (*p));
                }
}

// A NaN or infinite input sample counts as silence: the whole output, the bad block's own
// samples included, equals that of an instance that received 0 in their place.
TEST (HostileAudio, NonFiniteSamplesActAsSilence)
{
    const float nonFinite[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity() };

    for (const auto& mode : modes)
        for (const float bad : nonFinite)
            for (const auto pattern : patterns)
            {
                SCOPED_TRACE (::testing::Message() << mode.name << ", " << bad << " in " << patternName (pattern));
                auto hit = makeProcessor (48000.0, blockSize, mode.channels);
                auto clean = makeProcessor (48000.0, blockSize, mode.channels);
                setMode (*hit, mode, 0.7f);
                setMode (*clean, mode, 0.7f);

                Signal hitBad, cleanBad;
                const auto hitAfter = runBadBlock (*hit, mode, bad, pattern, &hitBad);
                const auto cleanAfter = runBadBlock (*clean, mode, 0.0f, pattern, &cleanBad);

                EXPECT_TRUE (hitBad == cleanBad);
                EXPECT_TRUE (hitAfter == cleanAfter);
                EXPECT_EQ (hit->outputPeak.load(), clean->outputPeak.load());
            }
}

// With ONOFF off every input sample passes bit for bit, NaN payloads included, while the engine
// keeps recording silence in their place; switching on again gives finite output.
TEST (HostileAudio, OnOffOffPassesNonFiniteInputUnchanged)
{
    const float nonFinite[] = { std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() };

    for (const int channels : { 1, 2 })
        for (const float bad : nonFinite)
        {
            SCOPED_TRACE (::testing::Message() << channels << " channels, " << bad);
            auto p = makeProcessor (48000.0, blockSize, channels);
            runSilence (*p, channels, 4 * blockSize);
            setParam (*p, "ONOFF", 0.0f);

            const auto input = withBadValues (sine (channels, 0, blockSize), bad, Pattern::every7th);
            const auto output = run (*p, input, blockSize);

            for (int c = 0; c < channels; ++c)
                EXPECT_EQ (std::memcmp (input[(size_t) c].data(), output[(size_t) c].data(), sizeof (float) * blockSize), 0);

            EXPECT_TRUE (std::isfinite (p->outputPeak.load()));
            EXPECT_TRUE (std::isfinite (p->engine.inputPeak));

            setParam (*p, "ONOFF", 1.0f);
            EXPECT_TRUE (allFinite (run (*p, sine (channels, blockSize, 2 * blockSize), blockSize)));
        }
}

// Full-scale squares at FEEDBACK 1 and FILTER 0, with and without grains, stay finite however
// long they run, and so does the engine after a burst of huge values at that setting.
TEST (HostileAudio, SquaresAtFullFeedbackStayFinite)
{
    for (const bool granular : { false, true })
        for (const float amplitude : { 1.0f, 1.0e30f, FLT_MAX })
            for (const float mix : { 0.0f, 0.5f, 1.0f })
            {
                SCOPED_TRACE (::testing::Message() << "GRANULAR " << granular << ", amplitude " << amplitude << ", MIX " << mix);
                auto p = makeProcessor (48000.0, blockSize, 2);
                setParam (*p, "FEEDBACK", 1.0f);
                setParam (*p, "FILTER", 0.0f);
                setParam (*p, "MIX", mix);
                setParam (*p, "SYNC", 0.0f);
                setParam (*p, "TIME", 0.01f);
                setParam (*p, "GRANULAR", granular ? 1.0f : 0.0f);

                const int total = 48000;
                Signal square = silence (2, total);
                for (auto& ch : square)
                    for (int i = 0; i < total; ++i)
                        ch[(size_t) i] = (i / 100) % 2 == 0 ? amplitude : -amplitude;

                run (*p, square, blockSize);
                EXPECT_TRUE (allFinite (run (*p, sine (2, 0, 2 * blockSize), blockSize)));
                EXPECT_TRUE (stateIsFinite (*p));
            }
}

//==============================================================================
// A freshly constructed processor, never prepared, processes blocks of any size.
TEST (Unprepared, FreshInstanceProcessesFiniteOutput)
{
    for (const int channels : { 1, 2 })
        for (const int samples : { 1, 512, 4096 })
        {
            SCOPED_TRACE (::testing::Message() << channels << " channels, " << samples << " samples");
            auto p = std::make_unique<CDelayAudioProcessor>();

            if (channels == 1)
            {
                juce::AudioProcessor::BusesLayout mono;
                mono.inputBuses.add (juce::AudioChannelSet::mono());
                mono.outputBuses.add (juce::AudioChannelSet::mono());
                ASSERT_TRUE (p->setBusesLayout (mono));
            }

            Signal out;
            for (int b = 0; b < 3; ++b)
                out = run (*p, sine (channels, b * samples, samples), samples);

            EXPECT_TRUE (allFinite (out));
            EXPECT_TRUE (stateIsFinite (*p));
        }
}

//==============================================================================
// A host can hand a parameter a non-finite value (a buggy modulator, a script, a damaged
// automation lane; the VST3 wrapper passes it to setValueNotifyingHost unchecked). NaN leaves
// the parameter at the value it had, an infinity takes it to the range's end, as JUCE's clamp
// does for the float parameters. Nothing non-finite reaches the engine, the tree or the saved
// state, and whoever listens hears the value held last.

// One step of JUCE's message loop (what MessageManager::runDispatchLoopUntil repeats; modal
// loops are off in this build).
namespace juce { bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages); }

namespace
{
    const BadInput badParameterValues[] = {
        { "NaN", std::numeric_limits<float>::quiet_NaN() },
        { "+Inf", std::numeric_limits<float>::infinity() },
        { "-Inf", -std::numeric_limits<float>::infinity() },
    };

    /** The normalised value a parameter holds after a bad one arrived while it held `before`. */
    float heldAfter (float bad, float before)
    {
        return std::isnan (bad) ? before : (bad > 0.0f ? 1.0f : 0.0f);
    }

    /** White noise at -12 dBFS peak, continuing the generator's sequence. */
    Signal noise (juce::Random& rng, int channels, int samples)
    {
        Signal s = silence (channels, samples);
        for (auto& ch : s)
            for (auto& x : ch)
                x = 0.25f * (2.0f * rng.nextFloat() - 1.0f);
        return s;
    }

    void append (Signal& to, const Signal& more)
    {
        for (size_t c = 0; c < to.size(); ++c)
            to[c].insert (to[c].end(), more[c].begin(), more[c].end());
    }

    /** The processor's state chunk has no non-number in it, and stores `expected` for `id`. */
    ::testing::AssertionResult stateHolds (CDelayAudioProcessor& p, const char* id, float expected)
    {
        juce::MemoryBlock chunk;
        p.getStateInformation (chunk);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());

        if (xml == nullptr)
            return ::testing::AssertionFailure() << "no state chunk";

        const auto text = xml->toString();

        if (text.containsIgnoreCase ("nan") || text.containsIgnoreCase ("inf"))
            return ::testing::AssertionFailure() << "the state holds a non-number: " << text;

        for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
            if (child->getStringAttribute ("id") == id)
            {
                const auto stored = child->getDoubleAttribute ("value");

                if (! (std::abs (stored - (double) expected) <= 1.0e-6))
                    return ::testing::AssertionFailure() << "stored " << stored << ", expected " << expected;

                return ::testing::AssertionSuccess();
            }

        return ::testing::AssertionFailure() << id << " is not in the state";
    }

    /** Runs the message loop until it is empty (the parameters' corrections, among others). */
    void runPendingMessages()
    {
        for (int i = 0; i < 20; ++i)
        {
            while (juce::dispatchNextMessageOnSystemQueue (true)) {}
            juce::Thread::sleep (1);
        }
    }
}

// Every parameter x NaN, +Inf, -Inf, at the defaults with -12 dBFS noise playing: the bad
// value for 0.1 s, then 0.5 again (where a NaN used to latch in the lines, filters and reverb
// of MIX, DUAL, FEEDBACK and FILTER), then 0.5 s more. All output is finite, the parameter
// reads the value it had (NaN) or the range's end (an infinity), the tree hands the engine the
// same, and the saved state holds it, with no "nan" anywhere.
TEST (HostileParameters, NonFiniteValuesNeverReachTheEngineOrTheState)
{
    for (const char* id : ParameterIDs::inHostOrder)
        for (const auto& bad : badParameterValues)
        {
            SCOPED_TRACE (::testing::Message() << id << " = " << bad.name);
            auto p = makeProcessor (48000.0, blockSize);
            auto* parameter = p->parameterTree.getParameter (id);
            ASSERT_NE (parameter, nullptr);

            juce::Random rng (17);
            run (*p, noise (rng, 2, 12 * blockSize), blockSize);

            const float before = parameter->getValue();
            const float rawBefore = raw (*p, id);
            ASSERT_TRUE (std::isfinite (before));

            parameter->setValueNotifyingHost (bad.value);

            const float held = heldAfter (bad.value, before);
            EXPECT_EQ (parameter->getValue(), held);
            const float rawHeld = std::isnan (bad.value) ? rawBefore : parameter->convertFrom0to1 (held);
            EXPECT_EQ (raw (*p, id), rawHeld);
            EXPECT_TRUE (stateHolds (*p, id, rawHeld));

            Signal out = run (*p, noise (rng, 2, 4800), blockSize);   // 0.1 s at the bad value
            parameter->setValueNotifyingHost (0.5f);
            append (out, run (*p, noise (rng, 2, 24000), blockSize));

            EXPECT_TRUE (allFinite (out));
            EXPECT_TRUE (stateIsFinite (*p));
            EXPECT_NEAR (parameter->getValue(), 0.5f, 1.0e-6f);
            EXPECT_TRUE (stateHolds (*p, id, raw (*p, id)));
        }
}

// A plain setValue (no announcement) keeps the same rule.
TEST (HostileParameters, PlainSetValueKeepsTheSameRule)
{
    for (const char* id : ParameterIDs::inHostOrder)
        for (const auto& bad : badParameterValues)
        {
            SCOPED_TRACE (::testing::Message() << id << " = " << bad.name);
            auto p = makeProcessor();
            juce::AudioProcessorParameter& parameter = *p->parameterTree.getParameter (id);
            parameter.setValue (0.7f);
            const float before = parameter.getValue();

            parameter.setValue (bad.value);
            EXPECT_EQ (parameter.getValue(), heldAfter (bad.value, before));
        }
}

// Whoever listens hears the value held last. At once: a parameter listener added after the
// parameter was made (as the editor's attachments are), and the tree's listeners, which hear
// nothing but finite values. From the message loop: a processor listener (as the VST3
// controller is; it ignores what it hears during the host's own call), which then hears the
// held value once more.
TEST (HostileParameters, ListenersHearTheValueHeld)
{
    struct ParameterRecorder final : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float v) override   { heard.push_back (v); }
        void parameterGestureChanged (int, bool) override    {}
        std::vector<float> heard;
    };

    struct ProcessorRecorder final : juce::AudioProcessorListener
    {
        explicit ProcessorRecorder (int indexToRecord) : index (indexToRecord) {}
        void audioProcessorParameterChanged (juce::AudioProcessor*, int i, float v) override
        {
            if (i == index)
                heard.push_back (v);
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        int index;
        std::vector<float> heard;
    };

    struct TreeRecorder final : juce::AudioProcessorValueTreeState::Listener
    {
        void parameterChanged (const juce::String&, float v) override   { heard.push_back (v); }
        std::vector<float> heard;
    };

    runPendingMessages();

    for (const char* id : ParameterIDs::inHostOrder)
        for (const auto& bad : badParameterValues)
        {
            SCOPED_TRACE (::testing::Message() << id << " = " << bad.name);
            auto p = makeProcessor();
            auto* parameter = p->parameterTree.getParameter (id);
            const float before = parameter->getValue();
            const float held = heldAfter (bad.value, before);

            ParameterRecorder parameterRecorder;
            ProcessorRecorder processorRecorder (parameter->getParameterIndex());
            TreeRecorder treeRecorder;
            parameter->addListener (&parameterRecorder);
            p->addListener (&processorRecorder);
            p->parameterTree.addParameterListener (id, &treeRecorder);

            parameter->setValueNotifyingHost (bad.value);

            ASSERT_FALSE (parameterRecorder.heard.empty());
            EXPECT_EQ (parameterRecorder.heard.back(), held);

            for (const float v : treeRecorder.heard)
                EXPECT_TRUE (std::isfinite (v)) << v;

            processorRecorder.heard.clear();
            runPendingMessages();

            ASSERT_FALSE (processorRecorder.heard.empty()) << "no correction from the message loop";
            EXPECT_EQ (processorRecorder.heard.back(), held);
            EXPECT_EQ (parameterRecorder.heard.back(), held);

            p->parameterTree.removeParameterListener (id, &treeRecorder);
            p->removeListener (&processorRecorder);
            parameter->removeListener (&parameterRecorder);
        }
}

// Finite values, in range or not, are stored as JUCE's own classes store them: the float
// parameters clamp and snap, the switches keep the value raw. The float parameters also clamp
// an infinity as JUCE's does.
TEST (HostileParameters, FiniteValuesAreStoredAsTheFrameworkStoresThem)
{
    const float values[] = { 0.0f, 1.0f, 0.5f, 0.505f, 0.4999f, 0.123456f, -0.25f, 1.5f, 2.0f,
                             FLT_MAX, -FLT_MAX, 1.0e-40f, -1.0e-40f, FLT_MIN, 1.0f - FLT_EPSILON,
                             std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() };
    auto p = makeProcessor();

    for (const char* id : ParameterIDs::inHostOrder)
    {
        SCOPED_TRACE (id);
        auto* ours = p->parameterTree.getParameter (id);
        const bool isSwitch = ours->isBoolean();

        std::unique_ptr<juce::RangedAudioParameter> framework;
        if (isSwitch)
            framework = std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, "x", ours->getDefaultValue() >= 0.5f);
        else
            framework = std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, "x", 0.0f, 1.0f,
                                                                     ours->convertFrom0to1 (ours->getDefaultValue()));

        for (const float v : values)
        {
            if (isSwitch && std::isinf (v))
                continue;   // JUCE's switch stores an infinity raw; ours takes the range's end

            SCOPED_TRACE (v);
            static_cast<juce::AudioProcessorParameter&> (*framework).setValue (v);
            static_cast<juce::AudioProcessorParameter&> (*ours).setValue (v);
            EXPECT_EQ (bitsOf (ours->getValue()), bitsOf (framework->getValue()));
            EXPECT_EQ (ours->getText (ours->getValue(), 0), framework->getText (framework->getValue(), 0));
        }
    }
}

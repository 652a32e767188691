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

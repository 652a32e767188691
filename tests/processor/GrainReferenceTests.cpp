// The granular engine against its grain loop written plainly, bit for bit.
//
// The engine's grain step (CDelayEngine::addGrains: restarts first, then each line's
// grain reads in batches, then the sum) and the block engine's grains must give exactly the
// output and the state of the straightforward loop: grain by grain, the countdown, a restart when
// it runs out, the envelope, the line's full read for the main and the dual line, the position's
// move. That loop lives here, as the grain step of an engine that runs every sample through the
// per-sample engine (CPlainGrainEngine). These tests run it side by side with the engine as it
// ships through long random runs, call both grain steps directly in the line states
// the engine never hands them, and hold the delay line's grain reads to its full read.

#include "dsp/FreezableDelayLine.h"
#include "engine/DelayEngine.h"
#include "tests/common/EngineRig.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace
{
    using brivalto_test::bitsOf;
    using brivalto_test::expectSameEngineState;

    //==============================================================================
    /** The engine with its grains run by the plain loop below: every sample through the
        per-sample engine, every grain step through PlainLoop. */
    class CPlainGrainEngine : public CDelayEngine
    {
    public:
        CPlainGrainEngine()
        {
            setEnginePath (EnginePath::perSample);
            setGrainStep (&plainLoop);
        }

        /** The shipped grain step and the plain loop, called directly. */
        float shippedGrains (int c, float y, float d, float ratio, float dual, float feedback, float filterUnscaled, bool freeze)
        {
            return addGrains (c, y, d, ratio, dual, feedback, filterUnscaled, freeze);
        }

        float plainGrains (int c, float y, float d, float ratio, float dual, float feedback, float filterUnscaled, bool freeze)
        {
            return plainLoop.addGrains (c, y, d, ratio, dual, feedback, filterUnscaled, freeze);
        }

        /** Grain steps so far in which a grain read could change a line's state (a loop to start
            or to release): the engine's own reads leave none. */
        int stateChangingSteps() const noexcept  { return plainLoop.stateChangingSteps; }

    private:
        struct PlainLoop final : GrainStep
        {
            explicit PlainLoop (CDelayEngine& owner) : p (owner) {}

            float addGrains (int c, float y, float d, float ratio, float dual,
                             float feedback, float filterUnscaled, bool freeze) noexcept override
            {
                auto& mainLine = p.mainLines[c];
                auto& dualLine = p.dualLines[c];

                for (const auto* line : { &mainLine, &dualLine })
                    if (! line->grainReadIsPlain (freeze) && ! line->grainReadIsLooped (freeze))
                    {
                        ++stateChangingSteps;
                        break;
                    }

                y = y * (freeze ? 1.0f - feedback : 1.0f);

                const float rateDeviationSpan = filterUnscaled * 0.001f * 2.5e-7f;
                const float glideChance = 1.0f - (1.0f - feedback) * (1.0f - feedback);

                for (int k = 0; k < numGrains; ++k)
                {
                    int& countdown = p.grainCountdown[c][k];
                    float& position = p.grainPosition[c][k];
                    auto& offset = p.grainOffset[c][k];

                    countdown = countdown - 1;

                    if (countdown < 0)
                        restart (c, k, d, feedback, rateDeviationSpan, glideChance, freeze);

                    float g = 1.0f;
                    if (countdown < 800)
                        g = (float) countdown / 800.0f;
                    else if (position - (float) countdown < 800.0f)
                        g = (position - (float) countdown) / 800.0f;

                    const float g4 = (g * g) * (g * g);

                    y = y + mainLine.read (position, freeze, true) * g4;
                    y = y + dualLine.read (ratio * position, freeze, true) * (g4 * dual);

                    position = p.grainRate[c][k] * position;
                    position = offset.getNextValue() + position;
                }

                return y * 0.1875f;
            }

            float randomInRange (float low, float high) noexcept
            {
                return (float) p.random.next() * (high - low) / (float) CRuntimeRandom::maxValue + low;
            }

            /** A fresh grain: three draws (four while frozen), a glide now and then, and a lifetime
                of the position truncated (held at the largest float below 2^31). */
            void restart (int c, int k, float d, float feedback, float rateDeviationSpan, float glideChance, bool freeze) noexcept
            {
                float& position = p.grainPosition[c][k];
                auto& offset = p.grainOffset[c][k];

                const float old = position;
                const float r = randomInRange (0.95f, 0.99f);
                position = r * r * d;

                const float chance = randomInRange (0.0f, 1.0f);
                const float dev = randomInRange (0.0f, rateDeviationSpan);
                p.grainRate[c][k] = chance > 0.5f ? 1.0000005f + dev : 0.9999995f - dev;

                offset.setCurrentAndTargetValue (0.0f);

                if (chance > 0.95f)
                {
                    offset.setTargetValue (-0.5f);
                    position = position * 2.0f;
                }

                if (freeze)
                {
                    const float q = randomInRange (0.0f, 1.0f);

                    if (q * glideChance > 0.5f)
                        offset.setTargetValue (0.5f);

                    position = feedback * 0.99f * old + position;

                    if (position > (float) p.mainLines[c].length)
                        position = position - (float) p.mainLines[c].length;
                }

                p.grainCountdown[c][k] = position < 2147483520.0f ? (int) position : 2147483520;
            }

            CDelayEngine& p;
            int stateChangingSteps = 0;
        };

        PlainLoop plainLoop { *this };
    };

    //==============================================================================
    using brivalto_test::EngineRig;

    template <typename Engine>
    std::unique_ptr<EngineRig<Engine>> makeRig (double sampleRate, int channels)
    {
        return std::make_unique<EngineRig<Engine>> (sampleRate, 4096, channels);
    }

    struct RunCoverage
    {
        int granularBlocks = 0;
        int frozenGranularBlocks = 0;
        int frozenReverseGranularBlocks = 0;
        int releasingGranularBlocks = 0;
        int stateChangingGrainSteps = 0;   // see CPlainGrainEngine::stateChangingSteps
    };

    /** Runs the engine as it ships and the plain loop side by side on the same random input,
        parameter changes, tempi and block sizes, and requires identical output bits block by
        block. */
    RunCoverage runSideBySide (double sampleRate, int channels, std::uint32_t seed, int totalSamples)
    {
        RunCoverage coverage;
        auto fast = makeRig<CDelayEngine> (sampleRate, channels);
        auto plain = makeRig<CPlainGrainEngine> (sampleRate, channels);

        std::mt19937 rng (seed);
        auto uniform = [&rng] { return (float) (rng() >> 8) / 16777216.0f; };   // [0, 1)
        auto chance = [&] (float p) { return uniform() < p; };

        const int blockSizes[] = { 1, 2, 17, 64, 100, 256, 480, 512, 512, 1024, 2048, 4096, 5000 };
        const std::optional<double> tempi[] = { std::nullopt, 60.0, 120.0, 133.0, 300.0, 960.0 };
        const char* const switches[] = { "SYNC", "FREEZE", "GRANULAR", "REVERSE", "ONOFF" };
        const char* const controls[] = { "TIME", "MIX", "DUAL", "FEEDBACK", "REVERB", "FILTER", "DUCK" };
        const float specialValues[] = { 0.0f, 0.01f, 0.2929f, 0.55f, 0.56f, 0.99f, 1.0f };

        // Start granular, with a short delay so that grains restart often.
        for (const auto& [id, value] : { std::pair { "SYNC", 0.0f }, { "TIME", 0.05f }, { "GRANULAR", 1.0f } })
        {
            fast->set (id, value);
            plain->set (id, value);
        }

        juce::AudioBuffer<float> bufferFast (channels, 5000), bufferPlain (channels, 5000);
        int done = 0, blockNumber = 0;
        brivalto_test::NoiseBursts input { 0.5f };

        while (done < totalSamples)
        {
            // Parameter changes, the same on both.
            if (chance (0.3f))
            {
                const int changes = 1 + (int) (uniform() * 3.0f);

                for (int n = 0; n < changes; ++n)
                {
                    const char* id;
                    float value;

                    if (chance (0.45f))
                    {
                        id = switches[(size_t) (uniform() * 5.0f)];
                        value = fast->get (id) != 0.0f ? 0.0f : 1.0f;

                        if (std::strcmp (id, "ONOFF") == 0 && value == 0.0f && chance (0.5f))
                            value = 1.0f;   // keep it mostly on
                    }
                    else
                    {
                        id = controls[(size_t) (uniform() * 7.0f)];
                        value = chance (0.3f) ? specialValues[(size_t) (uniform() * 7.0f)] : uniform();

                        if (std::strcmp (id, "TIME") == 0)
                            value = value * value;   // favour short delays: more restarts
                    }

                    fast->set (id, value);
                    plain->set (id, value);
                }

                // Freezes mostly engage with a low feedback, so that nothing is suppressed.
                if (fast->get ("FREEZE") != 0.0f
                    && fast->engine->mainLines[0].state != CFreezableDelayLine::Looping && chance (0.7f))
                {
                    const float feedback = uniform() * 0.55f;
                    fast->set ("FEEDBACK", feedback);
                    plain->set ("FEEDBACK", feedback);
                }
            }

            if (chance (0.02f))
            {
                const auto tempo = tempi[(size_t) (uniform() * 6.0f)];
                fast->setTempo (tempo);
                plain->setTempo (tempo);
            }

            const int n = blockSizes[(size_t) (uniform() * (float) std::size (blockSizes))];

            // Input: noise bursts, silence and single impulses.
            input.fill (bufferFast, channels, n, uniform);

            bufferFast.setSize (channels, n, true, false, true);
            bufferPlain.makeCopyOf (bufferFast, true);

            const bool granularBefore = fast->get ("GRANULAR") != 0.0f;
            const bool freezeBefore = fast->get ("FREEZE") != 0.0f;
            const bool reverseBefore = fast->get ("REVERSE") != 0.0f;

            fast->process (bufferFast);
            plain->process (bufferPlain);

            if (granularBefore && ! (freezeBefore && fast->engine->granularSuppressed))
            {
                ++coverage.granularBlocks;

                if (freezeBefore && fast->engine->mainLines[0].state == CFreezableDelayLine::Looping)
                {
                    ++coverage.frozenGranularBlocks;
                    if (reverseBefore && ! fast->engine->reverseSuppressed)
                        ++coverage.frozenReverseGranularBlocks;
                }

                if (fast->engine->mainLines[0].state == CFreezableDelayLine::Releasing)
                    ++coverage.releasingGranularBlocks;
            }

            for (int c = 0; c < channels; ++c)
            {
                const float* a = bufferFast.getReadPointer (c);
                const float* b = bufferPlain.getReadPointer (c);

                for (int i = 0; i < n; ++i)
                {
                    if (bitsOf (a[i]) != bitsOf (b[i]))
                    {
                        ADD_FAILURE() << "block " << blockNumber << " (" << n << " samples) channel " << c
                                      << " sample " << i << ": shipped " << a[i] << ", plain " << b[i];
                        return coverage;
                    }
                }
            }

            if (bitsOf (fast->engine->outputPeak.load()) != bitsOf (plain->engine->outputPeak.load())
                || bitsOf (fast->engine->freezeLoopPhase.load()) != bitsOf (plain->engine->freezeLoopPhase.load())
                || bitsOf (fast->engine->getReverseProgress()) != bitsOf (plain->engine->getReverseProgress()))
            {
                ADD_FAILURE() << "block " << blockNumber << ": display values differ";
                return coverage;
            }

            if (blockNumber % 50 == 0)
            {
                expectSameEngineState (*fast->engine, *plain->engine, "periodic check");
                if (::testing::Test::HasFatalFailure())
                    return coverage;
            }

            bufferFast.setSize (channels, 5000, true, false, true);
            done += n;
            ++blockNumber;
        }

        expectSameEngineState (*fast->engine, *plain->engine, "end of run");
        coverage.stateChangingGrainSteps = plain->engine->stateChangingSteps();
        return coverage;
    }
}

//==============================================================================
TEST (GrainReference, StereoRandomRunMatchesPlainLoopBitForBit)
{
    const auto coverage = runSideBySide (48000.0, 2, 20240611u, (int) (48000.0 * 90.0));

    // The run has to have reached the paths it is meant to cover.
    EXPECT_GT (coverage.granularBlocks, 200);
    EXPECT_GT (coverage.frozenGranularBlocks, 20);
    EXPECT_GT (coverage.frozenReverseGranularBlocks, 5);
    EXPECT_GT (coverage.releasingGranularBlocks, 0);

    // The engine's own reads leave the lines where no grain read changes their state, so the
    // grain step's one-at-a-time reads are reached only directly (ReadsThatChangeLineState...).
    EXPECT_EQ (coverage.stateChangingGrainSteps, 0);
}

TEST (GrainReference, OtherRatesAndMonoMatchPlainLoopBitForBit)
{
    const auto stereo = runSideBySide (44100.0, 2, 77u, (int) (44100.0 * 30.0));
    EXPECT_GT (stereo.frozenGranularBlocks, 5);
    EXPECT_EQ (stereo.stateChangingGrainSteps, 0);

    const auto mono = runSideBySide (96000.0, 1, 4242u, (int) (96000.0 * 20.0));
    EXPECT_GT (mono.granularBlocks, 50);
    EXPECT_EQ (mono.stateChangingGrainSteps, 0);
}

//==============================================================================
// The grain step with reads that start or release a loop. The engine never calls it so (the
// sample's own reads run each line's state machine with the same freeze flag first), but the
// step still has to read as the plain loop does: the first grain read changes the line's state
// and every later read sees the change. Two identical processors, the lines put in the state
// directly, one call of each step, then the whole state.
TEST (GrainReference, ReadsThatChangeLineStateMatchPlainLoop)
{
    using Line = CFreezableDelayLine;

    struct Case
    {
        const char* what;
        int mainState, dualState;
        bool freeze;
    };

    const Case cases[] = {
        { "both lines start a loop",                 Line::Normal,    Line::Normal,    true },
        { "both lines release their loop",           Line::Looping,   Line::Looping,   false },
        { "main starts a loop, dual loops on",       Line::Normal,    Line::Looping,   true },
        { "main releases, dual reads plainly",       Line::Looping,   Line::Normal,    false },
        { "main still releasing, dual starts",       Line::Releasing, Line::Normal,    true },
    };

    std::mt19937 rng (1212u);
    auto uniform = [&rng] { return (float) (rng() >> 8) / 16777216.0f; };   // [0, 1)

    for (const auto& testCase : cases)
    {
        for (int trial = 0; trial < 6; ++trial)
        {
            SCOPED_TRACE (::testing::Message() << testCase.what << ", trial " << trial);

            // Two identical engines (the subclass reaches both steps): `shipped` takes the call
            // through addGrains, `plain` through the plain loop.
            auto shipped = makeRig<CPlainGrainEngine> (48000.0, 2);
            auto plain = makeRig<CPlainGrainEngine> (48000.0, 2);

            // Grains and rings filled by granular noise at a random delay, the same on both.
            const float time = 0.02f + 0.3f * uniform();
            const int warmUpBlocks = 4 + trial * 3;
            juce::AudioBuffer<float> noise (2, 512);

            for (auto* p : { shipped.get(), plain.get() })
            {
                p->set ("SYNC", 0.0f);
                p->set ("TIME", time);
                p->set ("GRANULAR", 1.0f);
            }

            for (int b = 0; b < warmUpBlocks; ++b)
            {
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < noise.getNumSamples(); ++i)
                        noise.setSample (c, i, uniform() * 2.0f - 1.0f);

                juce::AudioBuffer<float> copy (noise);
                shipped->process (noise);
                plain->process (copy);
            }

            const int c = trial & 1;
            const float captureDelay = 50.0f + 4000.0f * uniform();
            const int normalLoopLength = 200 + (int) (3000.0f * uniform());
            const float y = uniform() - 0.5f;
            const float d = 100.0f + 8000.0f * uniform();
            const float ratio = 0.5f + uniform();
            const float dual = uniform();
            const float feedback = uniform();
            const float filterUnscaled = 20000.0f * uniform();

            // Some grains restart in the call, one of them at the very start.
            std::vector<int> restarting { 0 };
            for (int k = 1; k < CDelayEngine::numGrains; ++k)
                if (uniform() < 0.2f)
                    restarting.push_back (k);

            for (auto* p : { shipped.get(), plain.get() })
            {
                const int states[] = { testCase.mainState, testCase.dualState };
                Line* lines[] = { &p->engine->mainLines[c], &p->engine->dualLines[c] };

                for (int l = 0; l < 2; ++l)
                {
                    ASSERT_EQ (lines[l]->state, Line::Normal);

                    if (states[l] != Line::Normal)
                    {
                        lines[l]->setCaptureLoop (true);
                        lines[l]->read (captureDelay, true, false);
                        lines[l]->setCaptureLoop (false);

                        for (int n = 0; n < 37; ++n)
                            lines[l]->advance (captureDelay);
                    }

                    if (states[l] == Line::Releasing)
                        lines[l]->read (captureDelay, false, false);

                    // A line in Normal state keeps the length of its last loop (0 or 1 as the
                    // line leaves it). A longer one makes the loop position of the loop a grain
                    // read starts differ from read to read: loopPhase then shows which read ran last.
                    if (states[l] == Line::Normal)
                        lines[l]->loopLength = normalLoopLength;

                    ASSERT_EQ (lines[l]->state, states[l]);
                }

                for (const int k : restarting)
                    p->engine->grainCountdown[c][k] = 0;
            }

            // The case has to be one that changes a line's state.
            const bool changes = ! (shipped->engine->mainLines[c].grainReadIsPlain (testCase.freeze) || shipped->engine->mainLines[c].grainReadIsLooped (testCase.freeze))
                              || ! (shipped->engine->dualLines[c].grainReadIsPlain (testCase.freeze) || shipped->engine->dualLines[c].grainReadIsLooped (testCase.freeze));
            ASSERT_TRUE (changes);

            const int mainBefore = shipped->engine->mainLines[c].state, dualBefore = shipped->engine->dualLines[c].state;

            const float a = shipped->engine->shippedGrains (c, y, d, ratio, dual, feedback, filterUnscaled, testCase.freeze);
            const float b = plain->engine->plainGrains (c, y, d, ratio, dual, feedback, filterUnscaled, testCase.freeze);

            EXPECT_EQ (bitsOf (a), bitsOf (b)) << "shipped " << a << ", plain " << b;
            EXPECT_TRUE (shipped->engine->mainLines[c].state != mainBefore || shipped->engine->dualLines[c].state != dualBefore);
            expectSameEngineState (*shipped->engine, *plain->engine, testCase.what);

            if (::testing::Test::HasFailure())
                return;
        }
    }
}

//==============================================================================
// The line's reads (the inline everyday read, its full read, the batch grain reads) against a
// straightforward transcription of the read, over the awkward corners: delays at and beyond the
// ring's ends, negative, NaN and infinite ones, loops straddling the ring's start, loops
// shorter than the seam, loops of length 0, write positions past the ring.
namespace
{
    struct ReferenceRead
    {
        float value;
        bool setsPhase;
        float phase;
    };

    /** A read that changes no line state (a grain read after the sample's own read, or a plain
        read in Normal state), step by step: delay reduction by repeated subtraction (after
        the first step by fmod, exact, beyond 2^24, as the line documents; non-finite reads as 0),
        folding into the loop, ring wrap, interpolation, loop position and seam. */
    ReferenceRead referenceRead (const CFreezableDelayLine& line, float delay, bool freeze)
    {
        const int len = std::clamp (line.length, 1, CFreezableDelayLine::capacity);
        const float L = (float) len;

        if (! std::isfinite (delay))
        {
            delay = 0.0f;
        }
        else
        {
            // One step, then the rest: repeated steps, or fmod where steps would round.
            if (delay > L)
                delay -= L;
            else if (delay < 0.0f)
                delay += L;

            if (std::abs (delay) > 16777216.0f)
            {
                const float r = std::fmod (delay, L);
                delay = delay > 0.0f ? (r == 0.0f ? L : r) : (r == 0.0f ? 0.0f : r + L);
            }

            while (delay > L)
                delay -= L;
            while (delay < 0.0f)
                delay += L;
        }

        const bool looping = line.state == CFreezableDelayLine::Looping && freeze;
        float p = (float) line.writeIndex - delay;

        if (looping)
        {
            for (int n = 0; n < 10 && p < (float) line.loopStart; ++n)
                p += (float) line.loopLength;
            for (int n = 0; n < 10 && p >= (float) line.loopStart; ++n)
                p -= (float) line.loopLength;
        }

        bool wrapped = false;
        if (p < 0.0f)
        {
            p += L;
            wrapped = true;
        }

        const int iRaw = (int) p;
        const float f = p - (float) iRaw;
        const int i = ((iRaw % len) + len) % len;
        const int j = (i + 1) % len;
        ReferenceRead result { f * line.buffer[j] + (1.0f - f) * line.buffer[i], false, 0.0f };

        if (looping)
        {
            int m = wrapped ? iRaw - len : iRaw;
            for (int n = 0; n < 10 && m >= line.loopStart; ++n)
                m -= line.loopLength;

            const int d = line.loopStart - m;
            result.setsPhase = true;
            result.phase = line.loopLength != 0 ? (float) (line.loopLength - d) / (float) line.loopLength : 0.0f;

            if (d >= 1 && d < 128)
                result.value = line.seam[128 - d];
        }

        return result;
    }

    struct LineCase
    {
        int length;
        int fillWrites;
        int state;            // CFreezableDelayLine::State to reach
        float captureDelay;   // for Looping / Releasing
        int advancesAfter;    // advances after the capture (Looping: loop wraps with captureDelay)
    };

    std::unique_ptr<CFreezableDelayLine> makeLine (const LineCase& lineCase, std::mt19937& rng)
    {
        auto line = std::make_unique<CFreezableDelayLine>();
        line->length = lineCase.length;

        for (int n = 0; n < lineCase.fillWrites; ++n)
        {
            line->write ((float) (rng() % 20001) / 10000.0f - 1.0f);
            line->advance (0.0f);
        }

        if (lineCase.state != CFreezableDelayLine::Normal)
        {
            line->setCaptureLoop (true);
            line->read (lineCase.captureDelay, true, false);

            for (int n = 0; n < lineCase.advancesAfter; ++n)
                line->advance (lineCase.captureDelay);

            if (lineCase.state == CFreezableDelayLine::Releasing)
                line->read (lineCase.captureDelay, false, false);
        }

        EXPECT_EQ (line->state, lineCase.state);
        return line;
    }

    std::vector<float> delaysFor (const CFreezableDelayLine& line, std::mt19937& rng)
    {
        const float L = (float) line.length;
        std::vector<float> delays = {
            0.0f, -0.0f, 0.5f, 1.0f, L, std::nextafter (L, 0.0f), std::nextafter (L, 2.0f * L), L + 0.25f,
            2.0f * L, std::nextafter (2.0f * L, 3.0f * L), 2.0f * L + 3.5f, 5.0f * L + 0.75f, 1.0e9f, 3.0e38f,
            -1.0f, -0.25f, -L, std::nextafter (-L, -2.0f * L), -L - 7.5f, -3.0f * L, -1.0e9f,
            std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
            -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::denorm_min(),
            (float) line.loopLength, (float) line.loopLength + 0.5f, (float) line.writeIndex,
            (float) line.writeIndex + 0.5f, (float) (line.writeIndex - line.loopStart),
        };

        for (int n = 0; n < 3000; ++n)
        {
            const float u = (float) (rng() >> 8) / 16777216.0f;
            delays.push_back ((u * 4.0f - 1.5f) * L);
        }

        return delays;
    }
}

TEST (GrainReference, LineReadsMatchStraightforwardRead)
{
    std::mt19937 rng (99u);

    const LineCase cases[] = {
        { 96000, 150000, CFreezableDelayLine::Normal, 0.0f, 0 },
        { 1, 10, CFreezableDelayLine::Normal, 0.0f, 0 },
        { 3, 10, CFreezableDelayLine::Normal, 0.0f, 0 },
        { 96000, 150000, CFreezableDelayLine::Looping, 12000.25f, 5000 },
        { 96000, 100, CFreezableDelayLine::Looping, 12000.0f, 300 },        // loop straddles the ring's start
        { 96000, 150000, CFreezableDelayLine::Looping, 100.5f, 77 },        // shorter than the seam
        { 96000, 150000, CFreezableDelayLine::Looping, 0.5f, 0 },           // loop length 0
        { 50000, 120000, CFreezableDelayLine::Looping, 40000.0f, 35000 },   // writeIndex runs past the ring
        { 767998, 800000, CFreezableDelayLine::Looping, 700000.75f, 123456 },
        { 96000, 150000, CFreezableDelayLine::Releasing, 12000.25f, 5000 },
        { 50000, 120000, CFreezableDelayLine::Releasing, 40000.0f, 35000 }, // released past the ring
    };

    for (const auto& lineCase : cases)
    {
        auto line = makeLine (lineCase, rng);
        const int stateBefore = line->state, writeBefore = line->writeIndex;
        const int startBefore = line->loopStart, lengthBefore = line->loopLength;

        for (const bool freeze : { false, true })
        {
            const bool plain = line->grainReadIsPlain (freeze);
            const bool looped = line->grainReadIsLooped (freeze);

            if (! plain && ! looped)
                continue;   // a grain read would change the state: the engine takes the full read

            // Batches of up to 32 delays: each delay through read (inline or full), then the
            // batch through the grain reads, all against the reference.
            const auto delays = delaysFor (*line, rng);

            for (size_t first = 0; first < delays.size(); first += CFreezableDelayLine::maxGrainReads)
            {
                const int count = (int) std::min<size_t> (CFreezableDelayLine::maxGrainReads, delays.size() - first);
                const float* batch = delays.data() + first;
                float actual[CFreezableDelayLine::maxGrainReads];
                ReferenceRead expected[CFreezableDelayLine::maxGrainReads];

                for (int k = 0; k < count; ++k)
                {
                    expected[k] = referenceRead (*line, batch[k], freeze);

                    ASSERT_EQ (bitsOf (line->read (batch[k], freeze, true)), bitsOf (expected[k].value))
                        << "grain read, length " << lineCase.length << " state " << line->state << " delay " << batch[k];

                    if (expected[k].setsPhase)
                    {
                        ASSERT_EQ (bitsOf (line->loopPhase), bitsOf (expected[k].phase)) << "delay " << batch[k];
                    }

                    if (line->state == CFreezableDelayLine::Normal && ! freeze)
                    {
                        ASSERT_EQ (bitsOf (line->read (batch[k], false, false)), bitsOf (expected[k].value))
                            << "plain read, length " << lineCase.length << " delay " << batch[k];
                    }
                }

                line->loopPhase = -1.0f;

                if (plain)
                {
                    line->readGrainsPlain (batch, actual, count, freeze);
                    EXPECT_EQ (line->loopPhase, -1.0f);
                }
                else
                {
                    line->readGrainsLooped (batch, actual, count);
                    EXPECT_EQ (bitsOf (line->loopPhase), bitsOf (expected[count - 1].phase)) << "length " << lineCase.length;
                }

                for (int k = 0; k < count; ++k)
                    ASSERT_EQ (bitsOf (actual[k]), bitsOf (expected[k].value))
                        << "batch, length " << lineCase.length << " state " << line->state << " delay " << batch[k];

                ASSERT_EQ (line->state, stateBefore);
                ASSERT_EQ (line->writeIndex, writeBefore);
                ASSERT_EQ (line->loopStart, startBefore);
                ASSERT_EQ (line->loopLength, lengthBefore);
            }
        }
    }
}

// The block engine against the per-sample engine, bit for bit.
//
// Each instruction-set path the engine can take is forced in turn and run side by side with
// the per-sample engine on the same random input, parameter changes, tempi and block sizes:
// every output sample, the display values and the whole final state (lines, grains, filters,
// smoothers, random source) must be identical. Each run reports how many groups of 8 or 16
// samples took the vector kernel and how many ran sample by sample, so coverage is visible.

#include "dsp/FreezableDelayLine.h"
#include "engine/kernels/FrozenKernel.h"
#include "engine/DelayEngine.h"
#include "processor/ParameterIDs.h"
#include "tests/common/EngineRig.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <random>

namespace
{
    using Path = CDelayEngine::EnginePath;

    using brivalto_test::bitsOf;

    using Rig = brivalto_test::EngineRig<>;

    std::unique_ptr<Rig> makeEngine (double sampleRate, int channels, Path path)
    {
        auto rig = std::make_unique<Rig> (sampleRate, 4096, channels);
        rig->engine->setEnginePath (path);
        return rig;
    }

    struct Coverage
    {
        long long vectorGroups = 0;
        long long vectorGroupsAhead = 0;
        long long fallbackGroups = 0;
        long long perSampleSamples = 0;
        long long frozenGroups = 0;
        long long frozenFallbackGroups = 0;
        int reverseBlocks = 0;
        int granularBlocks = 0;
        int frozenBlocks = 0;
    };

    /** How the random use treats FREEZE. `mostlyOpen`: it engages less often than it lets go, so
        most blocks reach the unfrozen block engine. `mostlyFrozen`: the other way round, with
        TIME changed rarely, so that frozen loops often hold steady for many blocks. */
    enum class FreezeUse
    {
        mostlyOpen,
        mostlyFrozen
    };

    /** Runs `path` and the per-sample engine side by side for `seconds` of random use. */
    Coverage runSideBySide (Path path, double sampleRate, int channels, std::uint32_t seed, double seconds,
                            FreezeUse freezeUse = FreezeUse::mostlyOpen)
    {
        Coverage coverage;
        auto fast = makeEngine (sampleRate, channels, path);
        auto plain = makeEngine (sampleRate, channels, Path::perSample);

        std::mt19937 rng (seed);
        auto uniform = [&rng] { return (float) (rng() >> 8) / 16777216.0f; };   // [0, 1)
        auto chance = [&] (float p) { return uniform() < p; };

        const int blockSizes[] = { 1, 7, 8, 17, 64, 100, 256, 480, 512, 512, 512, 1024, 2048, 4096, 5000 };
        const std::optional<double> tempi[] = { std::nullopt, 60.0, 120.0, 133.0, 300.0, 960.0, 20000.0 };
        const char* const switches[] = { ParameterIDs::sync, ParameterIDs::freeze, ParameterIDs::granular, ParameterIDs::reverse, ParameterIDs::onOff };
        const char* const controls[] = { ParameterIDs::time, ParameterIDs::mix, ParameterIDs::dual, ParameterIDs::feedback, ParameterIDs::reverb, ParameterIDs::filter, ParameterIDs::duck };
        const float specialValues[] = { 0.0f, 0.0001f, 0.01f, 0.2929f, 0.55f, 0.56f, 0.99f, 1.0f };

        juce::AudioBuffer<float> bufferFast (channels, 5000), bufferPlain (channels, 5000);
        const long long totalSamples = (long long) (seconds * sampleRate);
        long long done = 0;
        int blockNumber = 0;
        brivalto_test::NoiseBursts input { 0.4f, 0.00002f };

        while (done < totalSamples)
        {
            if (chance (0.25f))
            {
                const int changes = 1 + (int) (uniform() * 3.0f);

                for (int n = 0; n < changes; ++n)
                {
                    const char* id;
                    float value;

                    if (chance (0.35f))
                    {
                        id = switches[(size_t) (uniform() * 5.0f)];
                        value = fast->get (id) != 0.0f ? 0.0f : 1.0f;

                        // The output mostly on, the freeze engaging less often than it lets go: the
                        // block engine takes the unfrozen blocks.
                        if (std::strcmp (id, ParameterIDs::onOff) == 0 && value == 0.0f && chance (0.7f))
                            value = 1.0f;
                        if (std::strcmp (id, ParameterIDs::freeze) == 0)
                        {
                            if (freezeUse == FreezeUse::mostlyOpen && value != 0.0f && chance (0.5f))
                                value = 0.0f;
                            if (freezeUse == FreezeUse::mostlyFrozen && value == 0.0f && chance (0.7f))
                                value = 1.0f;
                        }
                    }
                    else
                    {
                        id = controls[(size_t) (uniform() * 7.0f)];
                        value = chance (0.3f) ? specialValues[(size_t) (uniform() * 8.0f)] : uniform();

                        if (std::strcmp (id, ParameterIDs::time) == 0 && chance (0.5f))
                            value = value * value * value;   // short delays: reads close to the writes

                        // A new TIME glides for up to a second, moving the loop length with it.
                        if (std::strcmp (id, ParameterIDs::time) == 0 && freezeUse == FreezeUse::mostlyFrozen && chance (0.8f))
                            continue;
                    }

                    fast->set (id, value);
                    plain->set (id, value);
                }
            }

            if (chance (0.02f))
            {
                const auto tempo = tempi[(size_t) (uniform() * (float) std::size (tempi))];
                fast->setTempo (tempo);
                plain->setTempo (tempo);
            }

            const int n = blockSizes[(size_t) (uniform() * (float) std::size (blockSizes))];

            // Now and then a NaN or infinite sample: the input guard must keep guarding both
            // engines alike.
            input.fill (bufferFast, channels, n, uniform);

            bufferFast.setSize (channels, n, true, false, true);
            bufferPlain.makeCopyOf (bufferFast, true);

            coverage.reverseBlocks += fast->get (ParameterIDs::reverse) != 0.0f ? 1 : 0;
            coverage.granularBlocks += fast->get (ParameterIDs::granular) != 0.0f ? 1 : 0;
            coverage.frozenBlocks += fast->get (ParameterIDs::freeze) != 0.0f ? 1 : 0;

            fast->process (bufferFast);
            plain->process (bufferPlain);

            for (int c = 0; c < channels; ++c)
            {
                const float* a = bufferFast.getReadPointer (c);
                const float* b = bufferPlain.getReadPointer (c);

                for (int i = 0; i < n; ++i)
                {
                    if (bitsOf (a[i]) != bitsOf (b[i]))
                    {
                        ADD_FAILURE() << "block " << blockNumber << " (" << n << " samples) channel " << c
                                      << " sample " << i << ": block engine " << a[i] << ", per-sample " << b[i];
                        return coverage;
                    }
                }
            }

            if (bitsOf (fast->engine->outputPeak.load()) != bitsOf (plain->engine->outputPeak.load())
                || bitsOf (fast->engine->freezeLoopPhase.load()) != bitsOf (plain->engine->freezeLoopPhase.load())
                || bitsOf (fast->engine->getReverseProgress()) != bitsOf (plain->engine->getReverseProgress()))
            {
                ADD_FAILURE() << "display values differ after block " << blockNumber;
                return coverage;
            }

            bufferFast.setSize (channels, 5000, true, false, true);
            done += n;
            ++blockNumber;
        }

        brivalto_test::expectSameEngineState (*fast->engine, *plain->engine, "end of run");

        coverage.vectorGroups = fast->engine->engineCounts.vectorGroups;
        coverage.vectorGroupsAhead = fast->engine->engineCounts.vectorGroupsAhead;
        coverage.fallbackGroups = fast->engine->engineCounts.fallbackGroups;
        coverage.perSampleSamples = fast->engine->engineCounts.perSampleSamples;
        coverage.frozenGroups = fast->engine->engineCounts.frozenGroups;
        coverage.frozenFallbackGroups = fast->engine->engineCounts.frozenFallbackGroups;
        EXPECT_EQ (plain->engine->engineCounts.vectorGroups + plain->engine->engineCounts.fallbackGroups
                   + plain->engine->engineCounts.frozenGroups + plain->engine->engineCounts.frozenFallbackGroups, 0);
        return coverage;
    }

    /** Seconds of random use per run: BRIVALTO_ENGINE_SECONDS overrides (long soak runs). */
    double runSeconds (double standard)
    {
        if (const char* text = std::getenv ("BRIVALTO_ENGINE_SECONDS"))
            if (const double seconds = std::atof (text); seconds > 0.0)
                return seconds;
        return standard;
    }

    const char* nameOf (Path path)
    {
        switch (path)
        {
            case Path::automatic: return "automatic";
            case Path::perSample: return "per-sample";
            case Path::avx2:      return "avx2";
            case Path::avx512:    return "avx512";
        }
        return "?";
    }

    struct PathCase
    {
        Path path;
        double sampleRate;
        int channels;
        std::uint32_t seed;
        double seconds;
        FreezeUse freezeUse = FreezeUse::mostlyOpen;
    };

    class EnginePaths : public ::testing::TestWithParam<PathCase> {};
}

//==============================================================================
TEST_P (EnginePaths, MatchThePerSampleEngineBitForBit)
{
    const auto& pathCase = GetParam();

    if (! CDelayEngine::isEnginePathSupported (pathCase.path))
        GTEST_SKIP() << nameOf (pathCase.path) << " is not supported by this CPU";

    const auto coverage = runSideBySide (pathCase.path, pathCase.sampleRate, pathCase.channels, pathCase.seed,
                                         runSeconds (pathCase.seconds), pathCase.freezeUse);
    const bool mostlyFrozen = pathCase.freezeUse == FreezeUse::mostlyFrozen;

    std::printf ("[  groups  ] %s%s, %.0f Hz, %d channel(s): %lld vector groups (%lld computed ahead), %lld groups "
                 "sample by sample, %lld frozen vector groups, %lld frozen groups sample by sample, %lld samples on "
                 "the per-sample engine (%d reverse, %d granular, %d frozen blocks)\n",
                 nameOf (pathCase.path), mostlyFrozen ? " (mostly frozen)" : "", pathCase.sampleRate, pathCase.channels,
                 coverage.vectorGroups, coverage.vectorGroupsAhead, coverage.fallbackGroups, coverage.frozenGroups,
                 coverage.frozenFallbackGroups, coverage.perSampleSamples, coverage.reverseBlocks,
                 coverage.granularBlocks, coverage.frozenBlocks);

    if (pathCase.path == Path::perSample)
    {
        EXPECT_EQ (coverage.vectorGroups + coverage.fallbackGroups + coverage.frozenGroups + coverage.frozenFallbackGroups, 0);
        return;
    }

    if (mostlyFrozen)
    {
        // Most of the run frozen: steady loops on the frozen kernel, and the blocks that capture,
        // release or change a loop's length on the per-sample engine.
        const long long groupSize = pathCase.path == Path::avx512 ? 16 : 8;
        EXPECT_GT (coverage.frozenGroups * groupSize, 80000);   // samples through the frozen kernel
        EXPECT_GT (coverage.perSampleSamples, 10000);
        return;
    }

    // The run must have reached every kind of group (AVX-512 groups hold 16 samples, half as many).
    const long long perEight = pathCase.path == Path::avx512 ? 2 : 1;
    EXPECT_GT (coverage.vectorGroups, 10000 / perEight);
    EXPECT_GT (coverage.vectorGroupsAhead, 1000 / perEight);
    EXPECT_GT (coverage.vectorGroups - coverage.vectorGroupsAhead, 200 / perEight);   // computed after the writes
    EXPECT_GT (coverage.fallbackGroups, 100 / perEight);
    EXPECT_GT (coverage.perSampleSamples, 10000);
}

INSTANTIATE_TEST_SUITE_P (Paths, EnginePaths,
    ::testing::Values (PathCase { Path::avx2, 48000.0, 2, 20261214u, 120.0 },
                       PathCase { Path::avx2, 44100.0, 1, 777u, 30.0 },
                       PathCase { Path::avx2, 96000.0, 2, 4242u, 30.0 },
                       PathCase { Path::avx512, 48000.0, 2, 20261215u, 120.0 },
                       PathCase { Path::avx512, 44100.0, 1, 778u, 30.0 },
                       PathCase { Path::avx512, 96000.0, 2, 4243u, 30.0 },
                       PathCase { Path::automatic, 48000.0, 2, 99u, 20.0 },
                       PathCase { Path::avx2, 48000.0, 2, 31337u, 60.0, FreezeUse::mostlyFrozen },
                       PathCase { Path::avx2, 44100.0, 1, 2718u, 20.0, FreezeUse::mostlyFrozen },
                       PathCase { Path::avx512, 48000.0, 2, 31338u, 30.0, FreezeUse::mostlyFrozen },
                       PathCase { Path::perSample, 48000.0, 2, 5u, 5.0 }));

TEST (EnginePaths, ForcedPathTheCpuLacksRunsThePerSampleEngine)
{
    for (const auto path : { Path::avx2, Path::avx512 })
    {
        if (CDelayEngine::isEnginePathSupported (path))
            continue;

        auto p = makeEngine (48000.0, 2, path);
        juce::AudioBuffer<float> silence (2, 4096);
        silence.clear();
        p->process (silence);
        EXPECT_EQ (p->engine->engineCounts.vectorGroups + p->engine->engineCounts.fallbackGroups + p->engine->engineCounts.frozenGroups
                   + p->engine->engineCounts.frozenFallbackGroups, 0);
    }
}

//==============================================================================
// The frozen kernel against the lines' own reads, group by group, on loops the engine reaches
// only now and then: loops reaching before the ring's start or past its end (a ring shortened
// by a tempo change), reads many loop lengths away, reads in the seam, a write index returning
// to the loop's start inside the group, loops of length 0 and 1, and delays beyond one ring
// length or NaN, which the kernel must hand back.
namespace
{
    struct FrozenLines
    {
        std::unique_ptr<CFreezableDelayLine> main = std::make_unique<CFreezableDelayLine>();
        std::unique_ptr<CFreezableDelayLine> dual = std::make_unique<CFreezableDelayLine>();
    };

    struct LoopShape
    {
        const char* name;
        int length;        // ring length
        int loopStart;
        int loopLength;
    };

    void freezeInto (CFreezableDelayLine& line, const LoopShape& shape, std::mt19937& rng)
    {
        std::uniform_real_distribution<float> sample (-1.0f, 1.0f);

        for (int i = 0; i < shape.length + 32 && i < CFreezableDelayLine::capacity; ++i)
            line.buffer[i] = sample (rng);

        for (auto& x : line.seam)
            x = sample (rng);

        line.length = shape.length;
        line.state = CFreezableDelayLine::Looping;
        line.captureLoop = false;   // the kernel's reads never recapture
        line.loopStart = shape.loopStart;
        line.loopLength = shape.loopLength;
    }
}

namespace
{
template <class Frame>
void checkFrozenKernel (bool (*compute) (const Frame&, float*, CFrozenDistances&), const char* pathName)
{
    constexpr int lanes = Frame::lanes;
    constexpr int numGrains = Frame::numGrains;

    const LoopShape shapes[] = {
        { "loop inside the ring", 48000, 30000, 12000 },
        { "loop from the ring's start", 48000, 0, 12000 },
        { "loop reaching before the ring's start", 48000, 500, 6000 },
        { "loop start near the ring's end", 48000, 47990, 20000 },
        { "loop start past a shortened ring", 20000, 31000, 9000 },
        { "loop of one sample", 4000, 1200, 1 },
        { "loop of length 0", 4000, 1200, 0 },
        { "loop as long as the ring", 3000, 1700, 3000 },
        { "short ring", 16, 9, 5 },
    };

    std::mt19937 rng (1214u);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    long long computed = 0, handedBack = 0;

    for (const auto& shape : shapes)
    {
        SCOPED_TRACE (shape.name);
        FrozenLines lines;
        freezeInto (*lines.main, shape, rng);
        freezeInto (*lines.dual, { shape.name, shape.length, shape.loopStart / 2, shape.loopLength / 2 }, rng);

        int foldSteps[2][numGrains + 1] = {};
        const float L = (float) shape.length;

        for (int group = 0; group < 3000; ++group)
        {
            // Write positions: somewhere in the loop (or anywhere, now and then), moving on by the
            // loop rule, so that some groups return to the loop's start inside the group.
            const float loopDelay = (float) shape.loopLength + unit (rng);
            const float dualLoopDelay = 0.5f * loopDelay;
            int mainWrite[lanes], dualWrite[lanes];
            int w = shape.loopStart + (int) (unit (rng) * loopDelay);
            int v = shape.loopStart / 2 + (int) (unit (rng) * dualLoopDelay);

            for (int s = 0; s < lanes; ++s)
            {
                mainWrite[s] = w;
                dualWrite[s] = v;
                w = CFreezableDelayLine::loopingWriteIndexAfter (w, shape.loopStart, loopDelay);
                v = CFreezableDelayLine::loopingWriteIndexAfter (v, shape.loopStart / 2, dualLoopDelay);
            }

            // Delays: mostly inside the ring, some a little outside either way, rarely beyond
            // one ring length or NaN; grains drifting from sample to sample as they do.
            auto delayNear = [&] (float centre)
            {
                const float x = unit (rng);
                if (x < 0.002f)
                    return std::numeric_limits<float>::quiet_NaN();
                if (x < 0.004f)
                    return 2.5f * L;
                if (x < 0.05f)
                    return centre - L * unit (rng) * 0.3f - L * 0.2f;   // below 0 for small centres
                return centre;
            };

            float mainDelays[lanes], dualDelays[lanes], mainEnvelopes[lanes], dualEnvelopes[lanes];
            float grainDelays[numGrains][lanes], grainWeights[numGrains][lanes];

            const float delayCentre = unit (rng) * 1.2f * L;

            for (int s = 0; s < lanes; ++s)
            {
                mainDelays[s] = delayNear (delayCentre + (float) s * 0.37f);
                dualDelays[s] = delayNear (0.5f * delayCentre + (float) s * 0.81f);
                mainEnvelopes[s] = unit (rng);
                dualEnvelopes[s] = unit (rng);
            }

            for (int k = 0; k < numGrains; ++k)
            {
                // Near the loop's end now and then: reads in the seam.
                float position = unit (rng) < 0.2f ? (float) (mainWrite[0] - shape.loopStart) + 1.0f + unit (rng) * 140.0f
                                                   : unit (rng) * 1.3f * L;
                // Mostly as grains move (a rate within a few millionths of 1), sometimes wildly.
                const bool wild = unit (rng) < 0.3f;
                const float drift = 1.0f + (unit (rng) - 0.5f) * (wild ? 0.2f : 1.0e-5f);
                const float glide = wild ? -0.3f : 0.0f;

                // A third of the grains on the envelope's plateau through the group, the rest
                // with weights of 1 here and there (which must not count as the plateau).
                const bool onPlateau = unit (rng) < 0.33f;

                for (int s = 0; s < lanes; ++s)
                {
                    grainDelays[k][s] = unit (rng) < 0.001f ? delayNear (position) : position;
                    grainWeights[k][s] = onPlateau || unit (rng) < 0.5f ? 1.0f : unit (rng);
                    position = position * drift + glide;
                }
            }

            Frame frame;
            frame.mainLine = { lines.main->buffer, lines.main->seam, shape.loopStart, shape.loopLength, mainWrite };
            frame.dualLine = { lines.dual->buffer, lines.dual->seam, shape.loopStart / 2, shape.loopLength / 2, dualWrite };
            frame.length = shape.length;
            frame.mainDelays = mainDelays;
            frame.dualDelays = dualDelays;
            frame.mainEnvelopes = mainEnvelopes;
            frame.dualEnvelopes = dualEnvelopes;
            frame.mainWeight = unit (rng);
            frame.dualWeight = unit (rng);
            frame.dual = unit (rng);
            frame.granular = group % 5 != 0;
            frame.grainInputScale = unit (rng);
            frame.ratio = 0.618f;
            frame.grainDelays = grainDelays;
            frame.grainWeights = grainWeights;
            frame.plateau = 0;
            frame.foldSteps = foldSteps;

            for (int k = 0; k < numGrains; ++k)
            {
                bool flat = true;

                for (int s = 0; s < lanes; ++s)
                    flat &= grainWeights[k][s] == 1.0f;

                frame.plateau |= flat ? 1u << k : 0u;
            }

            float y[lanes];
            CFrozenDistances last {};
            const bool vector = compute (frame, y, last);

            // The same sample by sample through the lines' own reads.
            bool anyFullRead = false;
            auto needsFullRead = [L] (float delay)   // beyond one ring length either way, or NaN
            {
                const bool inRing = delay >= 0.0f && delay <= L;
                const bool fromAbove = delay > L && delay - L <= L;
                const bool fromBelow = delay < 0.0f && delay + L >= 0.0f;
                return ! (inRing || fromAbove || fromBelow);
            };

            for (int s = 0; s < lanes; ++s)
            {
                auto& main = *lines.main;
                auto& dual = *lines.dual;
                main.writeIndex = mainWrite[s];
                dual.writeIndex = dualWrite[s];

                anyFullRead = anyFullRead || needsFullRead (mainDelays[s]) || needsFullRead (dualDelays[s]);

                const float m = main.read (mainDelays[s], true, false);
                const float d = dual.read (dualDelays[s], true, false);
                float value = m * (mainEnvelopes[s] * frame.mainWeight) + d * (dualEnvelopes[s] * frame.dualWeight * frame.dual);

                if (frame.granular)
                {
                    value = value * frame.grainInputScale;

                    for (int k = 0; k < numGrains; ++k)
                    {
                        const float g4 = grainWeights[k][s];
                        anyFullRead = anyFullRead || needsFullRead (grainDelays[k][s]) || needsFullRead (frame.ratio * grainDelays[k][s]);
                        value = value + main.read (grainDelays[k][s], true, true) * g4;
                        value = value + dual.read (frame.ratio * grainDelays[k][s], true, true) * (g4 * frame.dual);
                    }

                    value = value * 0.1875f;
                }

                if (vector)
                {
                    ASSERT_EQ (bitsOf (y[s]), bitsOf (value)) << "group " << group << " lane " << s;
                }
            }

            ASSERT_EQ (lines.main->state, CFreezableDelayLine::Looping);
            ASSERT_EQ (lines.main->loopLength, shape.loopLength);

            if (vector)
            {
                ++computed;
                ASSERT_FALSE (anyFullRead) << "group " << group;
                ASSERT_EQ (bitsOf (CFreezableDelayLine::loopPhaseAt (shape.loopLength, last.main)), bitsOf (lines.main->loopPhase)) << "group " << group;
                ASSERT_EQ (bitsOf (CFreezableDelayLine::loopPhaseAt (shape.loopLength / 2, last.dual)), bitsOf (lines.dual->loopPhase)) << "group " << group;
            }
            else
            {
                ++handedBack;
                ASSERT_TRUE (anyFullRead) << "group " << group << ": handed back without a read beyond one ring length";
            }
        }
    }

    std::printf ("[  groups  ] frozen kernel, %s: %lld groups computed, %lld handed back\n", pathName, computed, handedBack);
    EXPECT_GT (handedBack, 100);
    EXPECT_GT (computed, 160000 / lanes);   // sixteen lanes meet a read beyond the ring twice as often
}
}

TEST (FrozenKernel, MatchesTheLinesOwnReadsOnEveryKindOfLoop)
{
    if (! CDelayEngine::isEnginePathSupported (CDelayEngine::EnginePath::avx2))
        GTEST_SKIP() << "avx2 is not supported by this CPU";

    checkFrozenKernel<CFrozenFrame> (computeFrozenGroupAvx2, "avx2");
}

TEST (FrozenKernel, MatchesTheLinesOwnReadsOnEveryKindOfLoopInSixteenLanes)
{
    if (! CDelayEngine::isEnginePathSupported (CDelayEngine::EnginePath::avx512))
        GTEST_SKIP() << "avx512 is not supported by this CPU";

    checkFrozenKernel<CFrozenFrame16> (computeFrozenGroupAvx512, "avx512");
}

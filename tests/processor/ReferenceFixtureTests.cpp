// Whole-engine reference fixtures: the output, bit for bit, of a few set-ups after warm-up.
//
// Each run feeds a deterministic signal (generated below) in 512-sample blocks at 48 kHz through
// the delay engine and compares the 256 frames that follow the warm-up with the stored float bit
// patterns in ReferenceFixtures.h. The fixtures pin the sound itself: the delay lines, the
// feedback chain, the ladder, the grains, freeze and reverse, ducking and the reverb,
// independently of any second implementation in the code.
//
// Each set-up runs through two drivers, and both must give the stored bits:
//   - the engine: CDelayEngine through brivalto_test::EngineRig, the parameters set on the rig,
//     the tempo given with setTempo (what the fixtures test);
//   - the processor: CDelayAudioProcessor::processBlock, the same parameters set on its tree,
//     the tempo reported by a play head (proves the plug-in hands the engine the same).
//
// The fixtures change only deliberately. To regenerate them after an intended change of the
// sound, run this program with BRIVALTO_WRITE_REFERENCE_FIXTURES set to the header's path:
//
//     BRIVALTO_WRITE_REFERENCE_FIXTURES=tests/processor/ReferenceFixtures.h
//         build/tests/tests/processor/processor_tests --gtest_filter='ReferenceFixtures.*'
//
// (one command line, from the source tree's root).
//
// It writes the header from the engine driver (EngineRig, the automatic engine path); the
// comparisons are skipped in that run. Run the program again without the variable: the
// processor driver and every engine path must then give the bits just written. The diff goes
// to review.
// The bits are the Linux build's: the Windows C runtime's tanhf, expf and powf round some
// arguments differently from glibc's, so the Windows build checks the other tests only.

#include "engine/DelayEngine.h"
#include "processor/PluginProcessor.h"
#include "tests/common/EngineRig.h"
#include "tests/common/TestSupport.h"
#include "ReferenceFixtures.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace brivalto_test;

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    struct FixtureSetUp
    {
        const char* name;
        int channels;
        double bpm;
        std::vector<std::pair<const char*, float>> parameters;       // over the defaults
        int warmUp;                                                  // samples before the change
        std::vector<std::pair<const char*, float>> laterParameters;  // then set, for...
        int settle;                                                  // ...this many samples
    };

    const std::vector<FixtureSetUp>& setUps()
    {
        static const std::vector<FixtureSetUp> list {
            { "Defaults", 2, 120.0, {}, 48000, {}, 0 },
            { "GranularOff", 2, 120.0, { { ParameterIDs::granular, 0.0f } }, 48000, {}, 0 },
            // Freezing needs something recorded first: the loop is caught after 40000 samples.
            { "FreezeReverseGranularFeedbackHalf", 2, 120.0,
              { { ParameterIDs::feedback, 0.5f }, { ParameterIDs::reverse, 1.0f }, { ParameterIDs::granular, 1.0f } }, 40000,
              { { ParameterIDs::freeze, 1.0f } }, 8000 },
            { "Mono", 1, 120.0, {}, 48000, {}, 0 },
            // A tempo whose delays fall between samples (1/4T at 93 BPM: 20645.16 samples).
            { "SyncAt93Bpm", 2, 93.0, {}, 48000, {}, 0 },
        };
        return list;
    }

    /** The input: per channel a decaying tone (about 220 Hz left, 330 Hz right) under bursts of
        noise from a fixed linear congruential generator, at levels a mix bus carries (peaks
        near 0.7). Only float multiplications and additions: no maths library whose last bit
        could differ between platforms. */
    Signal makeInput (int channels, int samples)
    {
        Signal in = silence (channels, samples);
        std::uint32_t state = 0x2545f491u;
        const float coefficient[2] = { 1.99916f, 1.99811f };   // 2 cos (2 pi f / 48000)
        float previous[2] = { 0.0f, 0.0f };
        float current[2] = { 0.0087f, 0.0130f };
        float envelope = 1.0f;

        for (int t = 0; t < samples; ++t)
        {
            const int phase = t % 12000;
            envelope = phase == 0 ? 1.0f : envelope * 0.99983f;
            const float burst = phase < 2400 ? 0.8f : 0.05f;

            for (int c = 0; c < channels; ++c)
            {
                state = state * 1664525u + 1013904223u;
                const float noise = (float) (state >> 8) / 16777216.0f - 0.5f;   // [-0.5, 0.5)

                const float next = coefficient[c] * current[c] - previous[c];
                previous[c] = current[c];
                current[c] = next;

                in[(size_t) c][(size_t) t] = envelope * next + burst * noise;
            }
        }

        return in;
    }

    /** What runs the engine: EngineRig, or a processor's processBlock. */
    enum class Driver
    {
        engine,
        processor
    };

    constexpr Driver drivers[] = { Driver::engine, Driver::processor };

    const char* nameOf (Driver driver)
    {
        return driver == Driver::engine ? "engine (EngineRig)" : "processor (processBlock)";
    }

    /** Runs the set-up on a prepared rig or processor, tempo set; returns the reference window
        of each channel. */
    template <class Target>
    Signal runSetUpOn (Target& target, const FixtureSetUp& s)
    {
        for (const auto& [id, value] : s.parameters)
            setParam (target, id, value);

        const int total = s.warmUp + s.settle + reference_fixtures::frames;
        const auto in = makeInput (s.channels, total);

        auto slice = [&] (int from, int count)
        {
            Signal part = silence (s.channels, count);
            for (int c = 0; c < s.channels; ++c)
                std::copy (in[(size_t) c].begin() + from, in[(size_t) c].begin() + from + count, part[(size_t) c].begin());
            return part;
        };

        run (target, slice (0, s.warmUp), blockSize);

        for (const auto& [id, value] : s.laterParameters)
            setParam (target, id, value);

        if (s.settle > 0)
            run (target, slice (s.warmUp, s.settle), blockSize);

        return run (target, slice (s.warmUp + s.settle, reference_fixtures::frames), blockSize);
    }

    /** Runs the set-up through the driver on the given engine path; returns the reference
        window of each channel. */
    Signal runSetUp (const FixtureSetUp& s, Driver driver,
                     CDelayEngine::EnginePath path = CDelayEngine::EnginePath::automatic)
    {
        if (driver == Driver::engine)
        {
            EngineRig<> rig (sampleRate, blockSize, s.channels);
            rig.engine->setEnginePath (path);
            rig.setTempo (s.bpm);
            return runSetUpOn (rig, s);
        }

        FixedTempoPlayHead head (s.bpm);
        auto p = makeProcessor (sampleRate, blockSize, s.channels);
        p->engine.setEnginePath (path);
        p->setPlayHead (&head);
        return runSetUpOn (*p, s);
    }

    const reference_fixtures::Fixture* findFixture (const char* name)
    {
        for (const auto& f : reference_fixtures::fixtures)
            if (std::strcmp (f.name, name) == 0)
                return &f;
        return nullptr;
    }

    void writeHeader (const char* path)
    {
        FILE* file = std::fopen (path, "w");
        ASSERT_NE (file, nullptr) << path;

        std::fprintf (file, "#pragma once\n\n"
                            "// Generated by ReferenceFixtureTests.cpp (BRIVALTO_WRITE_REFERENCE_FIXTURES): the engine's\n"
                            "// output bits (IEEE-754 single) for each set-up there. Do not edit by hand.\n\n"
                            "#include <cstdint>\n\n"
                            "namespace reference_fixtures\n{\n"
                            "    constexpr int frames = %d;\n\n"
                            "    struct Fixture\n    {\n        const char* name;\n        int channels;\n"
                            "        std::uint32_t bits[2][frames];\n    };\n\n"
                            "    inline const Fixture fixtures[] = {\n", reference_fixtures::frames);

        for (const auto& s : setUps())
        {
            const auto out = runSetUp (s, Driver::engine);
            std::fprintf (file, "        { \"%s\", %d, {\n", s.name, s.channels);

            for (int c = 0; c < s.channels; ++c)
            {
                std::fprintf (file, "            {");
                for (int i = 0; i < reference_fixtures::frames; ++i)
                    std::fprintf (file, "%s0x%08" PRIx32 ",", i % 8 == 0 ? "\n                " : " ",
                                  bitsOf (out[(size_t) c][(size_t) i]));
                std::fprintf (file, "\n            },\n");
            }

            std::fprintf (file, "        } },\n");
        }

        std::fprintf (file, "    };\n}\n");
        std::fclose (file);
    }
}

//==============================================================================
namespace
{
    /** Every set-up through the driver, on every engine path this CPU can run, against the
        stored bits. */
    void expectStoredBitsThrough (Driver driver)
    {
       #if JUCE_WINDOWS
        // The stored bits are those of the Linux build. The engine's few maths-library calls (the
        // ladder's tanh saturation table, its cutoff exp and drive pow) round differently in the
        // Windows C runtime for some arguments, so its output differs in the last bits.
        GTEST_SKIP() << "fixtures hold the Linux build's bits";
       #endif

        using Path = CDelayEngine::EnginePath;

        for (const auto path : { Path::automatic, Path::perSample, Path::avx2, Path::avx512 })
        for (const auto& s : setUps())
        {
            if (! CDelayEngine::isEnginePathSupported (path))
                continue;

            SCOPED_TRACE (s.name);
            SCOPED_TRACE ("engine path " + std::to_string ((int) path));
            SCOPED_TRACE (nameOf (driver));
            const auto* fixture = findFixture (s.name);
            ASSERT_NE (fixture, nullptr) << "no stored fixture";
            ASSERT_EQ (fixture->channels, s.channels);

            const auto out = runSetUp (s, driver, path);
            int mismatches = 0;

            for (int c = 0; c < s.channels; ++c)
                for (int i = 0; i < reference_fixtures::frames; ++i)
                {
                    const auto actual = bitsOf (out[(size_t) c][(size_t) i]);
                    const auto expected = fixture->bits[c][i];

                    if (actual != expected && ++mismatches <= 5)
                        ADD_FAILURE() << "channel " << c << " frame " << i << ": 0x" << std::hex << actual
                                      << " instead of 0x" << expected;
                }

            EXPECT_EQ (mismatches, 0);
        }
    }
}

// The fixtures test the engine: every engine path this CPU can run, driven through EngineRig,
// must give the stored bits. With BRIVALTO_WRITE_REFERENCE_FIXTURES set, this test writes them
// instead (from this driver, on the automatic path).
TEST (ReferenceFixtures, EngineOutputMatchesTheStoredBits)
{
    if (const char* path = std::getenv ("BRIVALTO_WRITE_REFERENCE_FIXTURES"))
    {
        writeHeader (path);
        GTEST_SKIP() << "reference fixtures written to " << path << " (engine driver); nothing compared";
    }

    expectStoredBitsThrough (Driver::engine);
}

// The same set-ups through the plug-in's processBlock (parameters on its tree, tempo from a play
// head) give the same bits: the processor hands the engine what the rig does.
TEST (ReferenceFixtures, ProcessorOutputMatchesTheStoredBits)
{
    if (std::getenv ("BRIVALTO_WRITE_REFERENCE_FIXTURES") != nullptr)
        GTEST_SKIP() << "regenerating (from the engine driver)";

    expectStoredBitsThrough (Driver::processor);
}

// The fixtures hold sound, not silence or a stuck value: every window carries signal that moves.
TEST (ReferenceFixtures, StoredWindowsCarryMovingSignal)
{
    if (std::getenv ("BRIVALTO_WRITE_REFERENCE_FIXTURES") != nullptr)
        GTEST_SKIP() << "regenerating";

    for (const auto& s : setUps())
    {
        SCOPED_TRACE (s.name);
        const auto* fixture = findFixture (s.name);
        ASSERT_NE (fixture, nullptr);

        for (int c = 0; c < fixture->channels; ++c)
        {
            float peak = 0.0f;
            int changes = 0;

            for (int i = 0; i < reference_fixtures::frames; ++i)
            {
                float x;
                std::memcpy (&x, &fixture->bits[c][i], sizeof (x));
                ASSERT_TRUE (std::isfinite (x)) << c << " " << i;
                peak = std::max (peak, std::abs (x));
                changes += i > 0 && fixture->bits[c][i] != fixture->bits[c][i - 1] ? 1 : 0;
            }

            EXPECT_GT (peak, 0.01f) << c;
            EXPECT_GT (changes, reference_fixtures::frames / 2) << c;
        }
    }
}

// The harness checked by hand where the arithmetic is short: GRANULAR off, the first four
// samples after the first preparation. The SYNC glide starts at a delay of one sample and grows
// by (16000 - 1) / 9600 samples per sample, faster than time runs. At sample t the dual line
// (half the delay) interpolates towards sample t - (1 + 1.6665 (t + 1)) / 2, which reaches the
// first input sample at t = 4, the main line never; until then both lines read the silence
// before the input began: y = 0, the ladder gives w = 0, and the output is
// dry * x (dry = 1 at MIX 0.48) through the reverb, whose combs are still empty. What remains
// is the reverb's dry gain, 2 * (0.5 - 0.25 * 0.5 * 0.48) = 0.88, reached over 0.01 s from the
// 0.8 of its own default settings. Both drivers give it.
TEST (ReferenceFixtures, FirstSamplesFollowTheDryPathByHand)
{
    const auto& s = setUps()[1];
    ASSERT_STREQ (s.name, "GranularOff");

    const auto in = makeInput (s.channels, 4);

    for (const auto driver : drivers)
    {
        SCOPED_TRACE (nameOf (driver));
        Signal out;

        if (driver == Driver::engine)
        {
            EngineRig<> rig (sampleRate, blockSize, s.channels);
            rig.setTempo (s.bpm);
            for (const auto& [id, value] : s.parameters)
                rig.set (id, value);

            out = run (rig, in, 4);
        }
        else
        {
            FixedTempoPlayHead head (s.bpm);
            auto p = makeProcessor (sampleRate, blockSize, s.channels);
            p->setPlayHead (&head);
            for (const auto& [id, value] : s.parameters)
                setParam (*p, id, value);

            out = run (*p, in, 4);
        }

        juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> dryGain;
        dryGain.reset (sampleRate, 0.01);
        dryGain.setCurrentAndTargetValue (0.4f * 2.0f);
        dryGain.setTargetValue ((0.5f - 0.25f * 0.5f * 0.48f) * 2.0f);

        for (int t = 0; t < 4; ++t)
        {
            const float gain = dryGain.getNextValue();
            EXPECT_GT (gain, 0.8f);
            EXPECT_LT (gain, 0.81f);

            for (int c = 0; c < s.channels; ++c)
                EXPECT_EQ (bitsOf (out[(size_t) c][(size_t) t]), bitsOf (in[(size_t) c][(size_t) t] * gain))
                    << c << " " << t;
        }
    }
}

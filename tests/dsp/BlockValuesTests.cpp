// The engine's stateless per-block arithmetic, on the values where its rules turn.

#include "dsp/BlockValues.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace
{
    // Bit patterns are compared instead of float values, so -0.0 and +0.0 count as different and a
    // NaN result can still match a NaN expectation; memcpy reads the bits without type punning.
    std::uint32_t bitsOf (float x)
    {
        std::uint32_t bits;
        std::memcpy (&bits, &x, sizeof (bits));
        return bits;
    }
}

TEST (BlockValues, DryWetLawTurnsAtHalfMix)
{
    // In these cases dry stays at 1 up to mix 0.5 and wet reaches 1 there; for example, mix 0.25
    // gives wet 0.5 and mix 0.75 gives dry 0.5.
    struct Case { float mix, dry, wet; };
    const Case cases[] = {
        { 0.0f, 1.0f, 0.0f }, { 0.25f, 1.0f, 0.5f }, { 0.5f, 1.0f, 1.0f }, { 0.75f, 0.5f, 1.0f }, { 1.0f, 0.0f, 1.0f },
    };

    for (const auto& c : cases)
    {
        const auto gains = BlockValues::dryWetGains (c.mix);
        EXPECT_EQ (gains.dry, c.dry) << c.mix;
        EXPECT_EQ (gains.wet, c.wet) << c.mix;
    }
}

TEST (BlockValues, DuckTargetFromThePeakAboveTheCubedThreshold)
{
    struct Case { float peak, duck, target; };
    // Per the case notes, duck 0 sets the threshold at 1 and duck 1 sets it at 0; the target is (1
    // - excess)^4, so peak 0.5 at duck 1 gives 0.5^4 = 0.0625.
    const Case cases[] = {
        { 0.5f, 0.0f, 1.0f },                    // threshold 1: no peak exceeds it
        { 1.0f, 0.0f, 1.0f },                    // equal is not above
        { 0.5f, 1.0f, 0.0625f },                 // threshold 0: (1 - 0.5)^4
        { 2.0f, 1.0f, (1.0f - 0.99f) * (1.0f - 0.99f) * (1.0f - 0.99f) * (1.0f - 0.99f) },   // excess held at 0.99
        { 0.0f, 1.0f, 1.0f },
    };

    // The expectations multiply four equal factors in the same order as the case table, so the
    // bits must match exactly.
    for (const auto& c : cases)
        EXPECT_EQ (bitsOf (BlockValues::duckTarget (c.peak, c.duck)), bitsOf (c.target)) << c.peak << " " << c.duck;
}

TEST (BlockValues, UnusableHostTemposCountAsMissing)
{
    struct Case { bool hasTempo; double hostBpm; float bpm; };
    // Every host value that is absent, non-positive, NaN, infinite, or unusable as a float falls
    // back to 120 BPM.
    const Case cases[] = {
        { true, 133.0, 133.0f },
        { true, 20000.0, 20000.0f },
        { true, 1.0e-50, 120.0f },                                      // rounds to 0 in float
        { true, 1.0e-39, 120.0f },                                      // a beat of infinite length
        { false, 90.0, 120.0f },                                        // no tempo reported
        { true, 0.0, 120.0f },
        { true, -60.0, 120.0f },
        { true, std::numeric_limits<double>::quiet_NaN(), 120.0f },
        { true, std::numeric_limits<double>::infinity(), 120.0f },
        { true, 1.0e300, 120.0f },                                      // infinite as a float
    };

    for (const auto& c : cases)
        EXPECT_EQ (bitsOf (BlockValues::engineTempo (c.hasTempo, c.hostBpm)), bitsOf (c.bpm)) << c.hostBpm;
}

TEST (BlockValues, RingLengthIsEightBeatsCappedAndAtLeastOne)
{
    struct Case { float bpm; double fs; int length; };
    // At 120 BPM a beat is 0.5 s, so eight beats at 48 kHz is 4 s, or 192000 samples; the cap of
    // 767998 sits two below the 768000 of the 60 BPM, 96 kHz case.
    const Case cases[] = {
        { 120.0f, 48000.0, 192000 },
        { 60.0f, 96000.0, 767998 },      // 768000 would fill the ring: capped below it
        { 0.001f, 48000.0, 767998 },     // beyond the int range before the cap
        { 1.0e9f, 48000.0, 1 },          // below one sample
    };

    for (const auto& c : cases)
        EXPECT_EQ (BlockValues::ringLength (c.bpm, c.fs), c.length) << c.bpm;
}

TEST (BlockValues, DelayTimes)
{
    // The expectation for amount 1 is computed in double and cast once, so the test pins that
    // rounding: 48000 × 1.999 + 1 ≈ 95953.
    EXPECT_EQ (BlockValues::freeDelay (48000.0, 0.0), 1.0f);
    EXPECT_EQ (BlockValues::freeDelay (48000.0, 1.0), (float) (48000.0 * (double) 1.999f + 1.0));
    // These cases fit a beat fraction measured against four beats: 0.25 × 4 × 0.5 s × 48000 =
    // 24000, and 1 × 4 × 1 s × 44100 = 176400.
    EXPECT_EQ (BlockValues::syncedDelay (120.0f, 0.25f, 48000.0), 24000.0f);   // a quarter note at 120 BPM
    EXPECT_EQ (BlockValues::syncedDelay (60.0f, 1.0f, 44100.0), 176400.0f);
}

TEST (BlockValues, LadderValuesAtTheEnds)
{
    const auto open = BlockValues::ladderValues (0.0f, 0.0f);
    EXPECT_EQ (open.cutoff, 20100.0f);
    EXPECT_EQ (open.resonance, 0.1f);
    EXPECT_EQ (open.drive, 1.0f);

    const auto closed = BlockValues::ladderValues (1.0f, 1.0f);
    const float base = 1.0f - 0.999f;
    // At the top end the input is held at 0.999, so base is 0.001 and the cutoff comes out just
    // above 100; the product order must match for bit equality.
    EXPECT_EQ (bitsOf (closed.cutoff), bitsOf (base * 20000.0f * base * base * base + 100.0f));
    EXPECT_EQ (closed.resonance, 0.0f);
    EXPECT_EQ (bitsOf (closed.drive), bitsOf ((1.0f - base * base) * 3.0f + 1.0f));
}

TEST (BlockValues, EnvelopesFadeOverTheirEdgesAndHoldOneBetween)
{
    // Reverse: 600 offset units each way.
    EXPECT_EQ (BlockValues::reverseEnvelope (0.0f, 5000.0f), 0.0f);
    // A fade of 600 units at each edge: 300 / 600 = 0.5 at the start, and 5000 - 4700 = 300 gives
    // the same value at the end.
    EXPECT_EQ (BlockValues::reverseEnvelope (300.0f, 5000.0f), 0.5f);
    EXPECT_EQ (BlockValues::reverseEnvelope (600.0f, 5000.0f), 1.0f);
    EXPECT_EQ (BlockValues::reverseEnvelope (4700.0f, 5000.0f), 0.5f);
    EXPECT_EQ (BlockValues::reverseEnvelope (1.0f, 1000.0f), 1.0f / 600.0f);   // fade-in wins in a short window

    // Grains: g^4, fade-out by the countdown first, then fade-in by the age.
    struct Case { int countdown; float position; float g; };
    // Countdown 400 of an 800-sample fade gives g 0.5, which becomes 0.0625 after the fourth
    // power.
    const Case cases[] = {
        { 400, 5000.0f, 0.5f }, { 799, 5000.0f, 799.0f / 800.0f }, { 800, 5000.0f, 1.0f },
        { 4600, 5000.0f, 0.5f }, { 4200, 5000.0f, 1.0f }, { 0, 100.0f, 0.0f },
        { 1000, std::nanf (""), 1.0f },   // NaN age: the plateau
    };

    for (const auto& c : cases)
        EXPECT_EQ (bitsOf (BlockValues::grainEnvelope (c.countdown, c.position)), bitsOf ((c.g * c.g) * (c.g * c.g)))
            << c.countdown << " " << c.position;
}

TEST (BlockValues, FreezeLatchSuppressesModesAboveFeedback055)
{
    struct Case { float feedback; bool granular, reverse, granularSuppressed, reverseSuppressed; };
    const Case cases[] = {
        { 0.55f, true, true, false, false },
        { 0.56f, true, true, true, true },
        { 0.56f, false, true, false, true },
        { 0.9f, false, false, false, false },
    };

    for (const auto& c : cases)
    {
        const auto latch = BlockValues::freezeLatch (c.feedback, 0.5f, 0.2f, c.granular, c.reverse);
        EXPECT_EQ (latch.granularSuppressed, c.granularSuppressed) << c.feedback;
        EXPECT_EQ (latch.reverseSuppressed, c.reverseSuppressed) << c.feedback;
        // Both scales are 1 - feedback² times one minus the square of another argument; at
        // feedback 0.9 the dual scale is 0.19 × 0.75 = 0.1425.
        EXPECT_EQ (bitsOf (latch.dualScale), bitsOf ((1.0f - c.feedback * c.feedback) * (1.0f - 0.25f)));
        EXPECT_EQ (bitsOf (latch.filterScale), bitsOf ((1.0f - c.feedback * c.feedback) * (1.0f - 0.2f * 0.2f)));
    }
}

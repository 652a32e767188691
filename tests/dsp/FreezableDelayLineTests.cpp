// Tests for CFreezableDelayLine. The oracle is the line's defined arithmetic: expected values
// are computed here independently, in the same float operations, and compared bit for bit.
//
// A line holds a 3 MB ring: every line in this file lives on the heap (std::make_unique).

#include "dsp/FreezableDelayLine.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace
{
    using Line = CFreezableDelayLine;

    std::unique_ptr<Line> makeLine (int length = Line::capacity)
    {
        auto line = std::make_unique<Line>();
        line->length = length;
        return line;
    }

    // A distinct, non-zero test signal, indexed by the number of the write.
    float signal (int n)
    {
        return (float) ((n * 37) % 1009 + 1) * 0.001f - 0.5f;
    }

    // Writes and advances `count` times in Normal state; sample n of the line's life gets signal(n).
    void fill (Line& line, int count, int first = 0)
    {
        for (int n = 0; n < count; ++n)
        {
            line.write (signal (first + n));
            line.advance (0.0f);
        }
    }

    int ringIndex (int index, int length)
    {
        while (index < 0)
            index += length;
        while (index >= length)
            index -= length;
        return index;
    }

    // The seam of Algorithms 2, written out: seam[k] = (1 - (1-t)^2) * buffer[i2] + (1 - t^2) * buffer[i1].
    std::array<float, 128> expectedSeam (const Line& line, int loopStart, float delay)
    {
        std::array<float, 128> seam {};

        for (int k = 0; k < 128; ++k)
        {
            const int e = loopStart + k - 128;
            const int i1 = ringIndex (e, line.length);
            const int i2 = ringIndex ((int) std::trunc ((float) e - delay), line.length);
            const float t = (float) k * 0.0078125f;
            const float a = line.buffer[i2];
            const float b = line.buffer[i1];
            seam[(size_t) k] = (1.0f - (1.0f - t) * (1.0f - t)) * a + (1.0f - t * t) * b;
        }

        return seam;
    }

    // Captures a loop at the integer delay D (read delay and advance delay both D) and checks
    // `passes` passes: the D samples before the capture, oldest first, the last 127 (or all, for
    // D < 128) replaced by seam values, and the phase 0, 1/D, ..., (D-1)/D. Returns what was read.
    std::vector<float> checkLoopPlayback (Line& line, int D, int passes)
    {
        const int W = line.writeIndex;
        const auto seam = expectedSeam (line, W, (float) D);
        std::vector<float> played;

        for (int pass = 0; pass < passes; ++pass)
        {
            for (int s = 0; s < D; ++s)
            {
                const float value = line.read ((float) D, true, false);

                EXPECT_EQ (line.state, Line::Looping);
                EXPECT_EQ (line.loopStart, W);
                EXPECT_EQ (line.loopLength, D);

                const int d = D - s;
                const float expected = d <= 127 ? seam[(size_t) (128 - d)]
                                                : line.buffer[ringIndex (W - D + s, line.length)];
                EXPECT_EQ (value, expected) << "pass " << pass << ", sample " << s;
                EXPECT_EQ (line.getLoopPhase(), (float) s / (float) D) << "pass " << pass << ", sample " << s;

                played.push_back (value);
                line.advance ((float) D);
            }

            EXPECT_EQ (line.writeIndex, W) << "a pass lasts D samples";
        }

        for (int k = 1; k < 128; ++k)
            EXPECT_EQ (line.seam[k], seam[(size_t) k]) << "seam[" << k << "]";

        return played;
    }

    // The defined read in Normal state, with the delay reduction done literally by the loops.
    float referenceNormalRead (const Line& line, float delay)
    {
        const float L = (float) line.length;
        while (delay > L)
            delay -= L;
        while (delay < 0.0f)
            delay += L;

        float p = (float) line.writeIndex - delay;
        if (p < 0.0f)
            p += L;

        int i = (int) p;
        const float f = p - (float) i;
        if (i >= line.length)
            i -= line.length;
        const int j = i + 1 >= line.length ? i + 1 - line.length : i + 1;
        return f * line.buffer[j] + (1.0f - f) * line.buffer[i];
    }

    // Runs a Looping line into Releasing with a read without freeze.
    void release (Line& line, float delay)
    {
        line.read (delay, false, false);
        ASSERT_EQ (line.state, Line::Releasing);
    }

    // Completes a release: 128 writes (with advances).
    void finishRelease (Line& line)
    {
        for (int n = 0; n < 128; ++n)
        {
            line.write (0.25f);
            line.advance (0.0f);
        }
        ASSERT_EQ (line.state, Line::Normal);
    }
}

// ---------------------------------------------------------------------------------------------
// Construction and plain reads

TEST (FreezableDelayLine, ConstructionStateMatchesThePart)
{
    auto line = makeLine();

    EXPECT_EQ (line->length, Line::capacity);
    EXPECT_EQ (line->writeIndex, 0);
    EXPECT_TRUE (line->captureLoop);
    EXPECT_EQ (line->state, Line::Normal);
    EXPECT_EQ (line->releaseCount, 0);
    EXPECT_EQ (line->loopLength, 0);
    EXPECT_EQ (line->getLoopPhase(), 0.0f);

    for (int i = 0; i < Line::capacity; ++i)
        ASSERT_EQ (line->buffer[i], 0.0f) << i;
}

TEST (FreezableDelayLine, ConstantsMatchThePart)
{
    EXPECT_EQ (Line::capacity, 768000);
    EXPECT_EQ (Line::seamLength, 128);
    EXPECT_EQ (Line::releaseLength, 128);
    EXPECT_EQ (Line::crossfadeStep, 1.0f / 128.0f);
    EXPECT_EQ (Line::maxFoldSteps, 10);
}

TEST (FreezableDelayLine, FreshLineReadsZeroAtAnyDelay)
{
    auto line = makeLine();

    for (float delay : { 0.0f, 0.5f, 1.0f, 10.25f, 1000.0f, 767999.5f, 768000.0f, 2.0e6f, -3.0f })
        EXPECT_EQ (line->read (delay, false, false), 0.0f) << delay;
}

TEST (FreezableDelayLine, WriteStoresAtWriteIndexAndAdvanceWrapsAtLength)
{
    auto line = makeLine (5);

    for (int n = 0; n < 5; ++n)
    {
        EXPECT_EQ (line->writeIndex, n);
        line->write ((float) n + 1.0f);
        line->advance (0.0f);
    }

    EXPECT_EQ (line->writeIndex, 0);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (line->buffer[i], (float) i + 1.0f);
    EXPECT_EQ (line->buffer[5], 0.0f);
}

TEST (FreezableDelayLine, DelayZeroAndDelayLengthReadTheSampleTheNextWriteReplaces)
{
    auto line = makeLine (1000);
    fill (*line, 2345);
    const int w = line->writeIndex;
    ASSERT_EQ (w, 345);

    EXPECT_EQ (line->read (0.0f, false, false), line->buffer[w]);
    EXPECT_EQ (line->read (1000.0f, false, false), line->buffer[w]);
    EXPECT_EQ (line->buffer[w], signal (2345 - 1000)) << "written length writes ago";
    EXPECT_EQ (line->read (1.0f, false, false), signal (2344)) << "the newest sample";
}

TEST (FreezableDelayLine, DelayReductionBringsOutOfRangeDelaysIntoTheRing)
{
    auto line = makeLine (1000);
    fill (*line, 2345);

    EXPECT_EQ (line->read (1010.0f, false, false), line->read (10.0f, false, false));
    EXPECT_EQ (line->read (-10.0f, false, false), line->read (990.0f, false, false));
    EXPECT_EQ (line->read (0.0f, false, false), line->read (1000.0f, false, false));
    EXPECT_EQ (line->read (5010.25f, false, false), line->read (10.25f, false, false));
    EXPECT_EQ (line->read (-4010.5f, false, false), line->read (989.5f, false, false));
}

TEST (FreezableDelayLine, DelayReductionOfExactMultiplesStopsAtLengthAboveAndAtZeroBelow)
{
    // The subtraction loop stops at L (a delay of 3L reduces to L), the addition loop at 0. The
    // loop length a capture takes from the reduced delay shows which one the read used.
    auto line = makeLine (1000);
    fill (*line, 1500);
    line->read (3000.0f, true, false);
    EXPECT_EQ (line->loopLength, 1000);

    auto other = makeLine (1000);
    fill (*other, 1500);
    other->read (-3000.0f, true, false);
    EXPECT_EQ (other->state, Line::Looping);
    EXPECT_EQ (other->loopLength, 0);

    auto third = makeLine (1000);
    fill (*third, 1500);
    third->read (-1000.5f, true, false);   // -0.5 after one addition, 999.5 after the second
    EXPECT_EQ (third->loopLength, 999);
}

TEST (FreezableDelayLine, BoundedDelayReductionMatchesTheLiteralLoopsBitForBit)
{
    std::mt19937 random (12345);

    for (int length : { 1000, 997, 1, 768000 })
    {
        auto line = makeLine (length);
        fill (*line, length + 321);

        const float span = length == 768000 ? 20.0f : 40.0f;
        std::uniform_real_distribution<float> delays (-span * (float) length, span * (float) length);

        for (int n = 0; n < 3000; ++n)
        {
            const float delay = n % 3 == 0 ? std::round (delays (random)) : delays (random);
            ASSERT_EQ (line->read (delay, false, false), referenceNormalRead (*line, delay))
                << "length " << length << ", delay " << delay;
        }
    }
}

TEST (FreezableDelayLine, FractionalDelayInterpolatesLinearly)
{
    auto line = makeLine (1000);
    fill (*line, 500);
    const int w = line->writeIndex;
    ASSERT_GE (w, 11);

    const float expected = 0.75f * line->buffer[w - 10] + 0.25f * line->buffer[w - 11];
    EXPECT_EQ (line->read (10.25f, false, false), expected);
    EXPECT_EQ (expected, 0.75f * signal (w - 10) + 0.25f * signal (w - 11));
}

TEST (FreezableDelayLine, PositionAtTheRingEndInterpolatesWithTheRingStart)
{
    auto line = makeLine (100);
    fill (*line, 105);                 // buffer[0..4] newest, writeIndex 5
    ASSERT_EQ (line->writeIndex, 5);

    // p = 5 - 5.5 = -0.5, wrapped to 99.5: i = 99, j = 0.
    const float expected = 0.5f * line->buffer[0] + 0.5f * line->buffer[99];
    EXPECT_EQ (line->read (5.5f, false, false), expected);

    // p = 99.75 from writeIndex 5 and delay 5.25.
    EXPECT_EQ (line->read (5.25f, false, false), 0.75f * line->buffer[0] + 0.25f * line->buffer[99]);
}

TEST (FreezableDelayLine, PositionAHairBelowZeroWrapsToTheRingStartNotPastTheRing)
{
    // -1e-6 + 768000 rounds to exactly 768000 in float, so trunc gives i == length == capacity.
    // The read must take buffer[0] (f is 0), never buffer[length] (here: past the array).
    {
        auto line = makeLine (Line::capacity);
        line->write (7.0f);            // buffer[0], writeIndex stays 0
        ASSERT_EQ (-1.0e-6f + (float) Line::capacity, (float) Line::capacity);
        EXPECT_EQ (line->read (1.0e-6f, false, false), 7.0f);
    }

    // The same inside a shorter ring: buffer[length] is 0, buffer[0] is not.
    {
        auto line = makeLine (1000);
        line->write (-3.0f);
        line->buffer[1000] = 99.0f;     // outside the ring in use: must not be read
        ASSERT_EQ (-1.0e-5f + 1000.0f, 1000.0f);
        EXPECT_EQ (line->read (1.0e-5f, false, false), -3.0f);
    }
}

TEST (FreezableDelayLine, NonFiniteDelaysAndBadLengthsNeitherHangNorLeaveTheRing)
{
    auto line = makeLine (1000);
    fill (*line, 1234);
    const float atZero = line->read (0.0f, false, false);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    EXPECT_EQ (line->read (nan, false, false), atZero);
    EXPECT_EQ (line->read (inf, false, false), atZero);
    EXPECT_EQ (line->read (-inf, false, false), atZero);

    // Huge finite delays: the literal loop would never end with length 1.
    line->length = 1;
    EXPECT_TRUE (std::isfinite (line->read (1.0e30f, false, false)));
    EXPECT_TRUE (std::isfinite (line->read (-1.0e30f, false, false)));

    // Lengths below 1 and above the capacity act as 1 and the capacity.
    for (int length : { 0, -5, Line::capacity + 10 })
    {
        line->length = length;
        EXPECT_TRUE (std::isfinite (line->read (3.5f, false, false))) << length;
        line->write (1.0f);
        line->advance (0.0f);
        EXPECT_GE (line->writeIndex, 0);
        EXPECT_LT (line->writeIndex, Line::capacity);
    }

    // Frozen with non-finite delays: capture, fold, advance; nothing hangs or overflows.
    auto frozen = makeLine (1000);
    fill (*frozen, 1234);
    EXPECT_TRUE (std::isfinite (frozen->read (nan, true, false)));
    EXPECT_EQ (frozen->state, Line::Looping);
    for (int n = 0; n < 100; ++n)
    {
        EXPECT_TRUE (std::isfinite (frozen->read (inf, true, false)));
        frozen->advance (nan);
        EXPECT_EQ (frozen->writeIndex, frozen->loopStart) << "a NaN advance delay returns at once";
    }
}

// ---------------------------------------------------------------------------------------------
// Freeze: capture, loop playback, seam, phase

TEST (FreezableDelayLine, SeamCrossfadeWeights)
{
    EXPECT_EQ (Line::seamCrossfade (2.0f, 3.0f, 0), 3.0f);             // t = 0: b alone
    EXPECT_EQ (Line::seamCrossfade (2.0f, 3.0f, 64), 0.75f * 2.0f + 0.75f * 3.0f);   // sum 1.5
    EXPECT_EQ (Line::seamCrossfade (2.0f, 3.0f, 128), 2.0f);           // t = 1: a alone

    const float t = 10.0f * 0.0078125f;
    EXPECT_EQ (Line::seamCrossfade (0.3f, -0.7f, 10),
               (1.0f - (1.0f - t) * (1.0f - t)) * 0.3f + (1.0f - t * t) * -0.7f);
}

TEST (FreezableDelayLine, CaptureMakesALoopThatRepeatsWithTheSeamPassAfterPass)
{
    auto line = makeLine();
    fill (*line, 5000);
    const int W = line->writeIndex;

    const auto played = checkLoopPlayback (*line, 300, 3);

    // Oldest first: the first sample of a pass is the one written D writes before the capture.
    EXPECT_EQ (played[0], signal (W - 300));
    EXPECT_EQ (played[172], signal (W - 300 + 172));   // last plain sample (d = 128)
    EXPECT_NE (played[173], signal (W - 300 + 173));   // first seam sample (d = 127)
}

TEST (FreezableDelayLine, LoopStraddlingTheRingStartPlaysExactlyLikeOneThatDoesNot)
{
    // Same history by age, two ring positions: writeIndex 100 (loop of 300 straddles 0) and 600.
    const int D = 300;
    auto straddling = makeLine (1000);
    auto inside = makeLine (1000);

    fill (*straddling, 1100, 500);
    fill (*inside, 1600, 0);
    ASSERT_EQ (straddling->writeIndex, 100);
    ASSERT_EQ (inside->writeIndex, 600);

    const auto a = checkLoopPlayback (*straddling, D, 3);
    const auto b = checkLoopPlayback (*inside, D, 3);
    EXPECT_EQ (a, b);
}

TEST (FreezableDelayLine, FractionalCaptureBuildsTheSeamWithTruncationTowardZero)
{
    // With loopStart 50 and delay 300.5, e - delay is negative for every k: trunc rounds it up
    // (toward zero) before the ring length is added.
    auto line = makeLine (1000);
    fill (*line, 1050);
    ASSERT_EQ (line->writeIndex, 50);

    line->read (300.5f, true, false);
    EXPECT_EQ (line->loopLength, 300);

    const auto seam = expectedSeam (*line, 50, 300.5f);
    for (int k = 0; k < 128; ++k)
        EXPECT_EQ (line->seam[k], seam[(size_t) k]) << k;

    // k = 64: e = -14, e - delay = -314.5, trunc -314 (not -315), index 686; i1 = 986; t = 0.5.
    EXPECT_EQ (line->seam[64], 0.75f * line->buffer[686] + 0.75f * line->buffer[986]);
    EXPECT_NE (line->buffer[686], line->buffer[685]);
}

TEST (FreezableDelayLine, LoopShorterThanTheSeamReturnsSeamValuesEverywhere)
{
    auto line = makeLine (1000);
    fill (*line, 1400);
    const int D = 50;
    const auto seam = expectedSeam (*line, line->writeIndex, (float) D);

    const auto played = checkLoopPlayback (*line, D, 4);
    for (size_t n = 0; n < played.size(); ++n)
        EXPECT_EQ (played[n], seam[78 + n % D]) << n;
}

TEST (FreezableDelayLine, LoopReadsFoldFractionalAndOutOfLoopDelaysIntoTheLoop)
{
    auto line = makeLine (1000);
    fill (*line, 1500);
    const int W = line->writeIndex;   // 500
    line->read (200.0f, true, false);  // loop [300, 500)

    // A grain read further back than the loop folds into [loopStart - loopLength, loopStart):
    // p = 500 - 350.25 = 149.75, up 149.75 -> 349.75 -> 549.75, down to 349.75 (d = 151: no seam).
    const float value = line->read (350.25f, true, true);
    EXPECT_EQ (value, 0.75f * line->buffer[350] + 0.25f * line->buffer[349]);
    EXPECT_EQ (line->loopLength, 200) << "grain reads never change the loop";
    EXPECT_EQ (line->getLoopPhase(), (float) (200 - 151) / 200.0f);

    // Beyond the loop's start: p = 500 - 20.5 = 479.5 >= 500? no; d = 21: a seam value.
    EXPECT_EQ (line->read (20.5f, true, true), line->seam[128 - 21]);

    // Half a sample before the loop's start lands half a sample before its end (d = 1: seam[127]).
    EXPECT_EQ (line->read (200.5f, true, true), line->seam[127]);
    EXPECT_EQ (line->writeIndex, W);
}

TEST (FreezableDelayLine, FoldingTakesSeveralStepsEachWayButAtMostTen)
{
    auto line = makeLine (1000);
    fill (*line, 1500);
    line->read (150.0f, true, false);  // loop [350, 500)
    ASSERT_EQ (line->loopLength, 150);

    // Up three steps and back one: 60.25 -> 210.25 -> 360.25 -> 510.25 -> 360.25 (d = 140).
    EXPECT_EQ (line->read (439.75f, true, true), 0.25f * line->buffer[361] + 0.75f * line->buffer[360]);
    EXPECT_EQ (line->getLoopPhase(), 10.0f / 150.0f);

    // Down three steps from a writeIndex run far past the loop by a long advance delay:
    // 820 - 10.5 = 809.5 -> 659.5 -> 509.5 -> 359.5 (d = 141).
    for (int n = 0; n < 320; ++n)
        line->advance (400.0f);
    ASSERT_EQ (line->writeIndex, 820);
    EXPECT_EQ (line->read (10.5f, true, true), 0.5f * line->buffer[360] + 0.5f * line->buffer[359]);
    EXPECT_EQ (line->getLoopPhase(), 9.0f / 150.0f);

    // A loop of 10 at 600 read 300 back: ten steps up reach 400 only, which is read as it is;
    // the loop position is counted from there (d = 200, phase (10 - 200) / 10).
    auto shortLoop = makeLine (1000);
    fill (*shortLoop, 1600);
    shortLoop->read (10.0f, true, false);
    ASSERT_EQ (shortLoop->loopStart, 600);
    EXPECT_EQ (shortLoop->read (300.0f, true, true), shortLoop->buffer[400]);
    EXPECT_EQ (shortLoop->getLoopPhase(), -19.0f);

    // Ten steps down at most as well: writeIndex 900, delay 0: 900 -> 800 after ten steps of 10.
    for (int n = 0; n < 300; ++n)
        shortLoop->advance (1000.0f);
    ASSERT_EQ (shortLoop->writeIndex, 900);
    EXPECT_EQ (shortLoop->read (0.0f, true, true), shortLoop->buffer[800]);
    EXPECT_EQ (shortLoop->getLoopPhase(), (float) (10 - (600 - 700)) / 10.0f);
}

TEST (FreezableDelayLine, AdvanceWhileLoopingReturnsToLoopStartIgnoringLength)
{
    auto line = makeLine (1000);
    fill (*line, 1990);
    ASSERT_EQ (line->writeIndex, 990);
    line->read (300.0f, true, false);

    // loopDelay 10.5: writeIndex runs 990..1000 and returns when it reaches 1001 >= 1000.5.
    for (int n = 1; n <= 10; ++n)
    {
        line->advance (10.5f);
        EXPECT_EQ (line->writeIndex, 990 + n);
    }
    line->advance (10.5f);
    EXPECT_EQ (line->writeIndex, 990);

    // A loop of 300 from 990 runs writeIndex past length 1000; reads still fold into the loop.
    for (int n = 0; n < 110; ++n)
        line->advance (300.0f);
    EXPECT_EQ (line->writeIndex, 1100);
    EXPECT_EQ (line->read (300.0f, true, false), line->buffer[800]);   // d = 190
    EXPECT_EQ (line->getLoopPhase(), 110.0f / 300.0f);
    for (int n = 0; n < 189; ++n)
        line->advance (300.0f);
    EXPECT_EQ (line->writeIndex, 1289);
    line->advance (300.0f);
    EXPECT_EQ (line->writeIndex, 990);
}

TEST (FreezableDelayLine, LoopFollowsAChangingDelayKeepingItsStart)
{
    auto line = makeLine (1000);
    fill (*line, 1500);
    line->read (300.0f, true, false);
    line->advance (300.0f);
    line->advance (300.0f);

    line->read (200.75f, true, false);
    EXPECT_EQ (line->loopStart, 500);
    EXPECT_EQ (line->loopLength, 200);

    const auto seam = expectedSeam (*line, 500, 200.75f);
    for (int k = 1; k < 128; ++k)
        EXPECT_EQ (line->seam[k], seam[(size_t) k]) << k;
}

TEST (FreezableDelayLine, CaptureWithCaptureLoopClearKeepsLoopLengthAndSeam)
{
    auto line = makeLine (1000);
    fill (*line, 1500);
    line->read (300.0f, true, false);
    release (*line, 300.0f);
    finishRelease (*line);
    ASSERT_EQ (line->loopLength, 1);

    std::array<float, 128> seamBefore {};
    std::copy (line->seam, line->seam + 128, seamBefore.begin());

    line->setCaptureLoop (false);
    EXPECT_FALSE (line->captureLoop);
    line->read (200.0f, true, false);
    EXPECT_EQ (line->state, Line::Looping);
    EXPECT_EQ (line->loopStart, line->writeIndex);
    EXPECT_EQ (line->loopLength, 1);
    for (int k = 0; k < 128; ++k)
        EXPECT_EQ (line->seam[k], seamBefore[(size_t) k]) << k;

    // Fresh line: loopLength stays 0.
    auto fresh = makeLine (1000);
    fresh->setCaptureLoop (false);
    fresh->read (200.0f, true, false);
    EXPECT_EQ (fresh->state, Line::Looping);
    EXPECT_EQ (fresh->loopLength, 0);
}

TEST (FreezableDelayLine, CaptureAtTheCurrentLoopLengthKeepsTheSeam)
{
    auto line = makeLine (1000);
    fill (*line, 1500);
    line->read (300.0f, true, false);
    release (*line, 300.0f);
    finishRelease (*line);
    fill (*line, 400, 77);
    ASSERT_EQ (line->loopLength, 1);

    std::array<float, 128> seamBefore {};
    std::copy (line->seam, line->seam + 128, seamBefore.begin());

    line->read (1.75f, true, false);   // trunc 1 == loopLength
    EXPECT_EQ (line->state, Line::Looping);
    EXPECT_EQ (line->loopLength, 1);
    for (int k = 0; k < 128; ++k)
        EXPECT_EQ (line->seam[k], seamBefore[(size_t) k]) << k;
}

TEST (FreezableDelayLine, GrainReadsCaptureButNeverSetTheLoop)
{
    auto line = makeLine (1000);
    fill (*line, 1500);
    line->read (300.0f, true, true);
    EXPECT_EQ (line->state, Line::Looping);
    EXPECT_EQ (line->loopStart, 500);
    EXPECT_EQ (line->loopLength, 0);

    line->read (300.0f, true, false);
    EXPECT_EQ (line->loopLength, 300);
    line->read (100.0f, true, true);
    EXPECT_EQ (line->loopLength, 300);
}

// ---------------------------------------------------------------------------------------------
// Release

TEST (FreezableDelayLine, ReleaseCrossfadesWriteByWriteAndEndsNormal)
{
    auto line = makeLine (1000);
    fill (*line, 1500);
    line->read (300.0f, true, false);
    for (int n = 0; n < 123; ++n)
    {
        line->read (300.0f, true, false);
        line->advance (300.0f);
    }
    EXPECT_GT (line->getLoopPhase(), 0.0f);

    // The release read is a plain read: no folding, no seam, no phase.
    const int w = line->writeIndex;
    const float plain = 0.5f * line->buffer[ringIndex (w - 300, 1000)] + 0.5f * line->buffer[ringIndex (w - 301, 1000)];
    EXPECT_EQ (line->read (300.5f, false, false), plain);
    EXPECT_EQ (line->state, Line::Releasing);
    EXPECT_EQ (line->releaseCount, 128);
    EXPECT_EQ (line->getLoopPhase(), 0.0f);

    // A read with freeze while Releasing changes nothing.
    const int loopStart = line->loopStart;
    line->read (123.0f, true, false);
    EXPECT_EQ (line->state, Line::Releasing);
    EXPECT_EQ (line->releaseCount, 128);
    EXPECT_EQ (line->loopStart, loopStart);
    EXPECT_EQ (line->loopLength, 300);

    for (int n = 1; n <= 128; ++n)
    {
        const int index = line->writeIndex;
        const float old = line->buffer[index];
        const float x = signal (9000 + n) * 3.0f;
        line->write (x);

        const float t = (float) (129 - n) * 0.0078125f;
        EXPECT_EQ (line->buffer[index], t * old + (1.0f - t) * x) << "write " << n;
        if (n == 1)
        {
            EXPECT_EQ (line->buffer[index], old) << "the first write keeps the old content whole";
        }

        EXPECT_EQ (line->releaseCount, 128 - n);
        EXPECT_EQ (line->state, n < 128 ? Line::Releasing : Line::Normal) << "write " << n;
        EXPECT_EQ (line->getLoopPhase(), 0.0f);
        line->advance (300.0f);
    }

    EXPECT_EQ (line->loopLength, 1);

    const int index = line->writeIndex;
    line->write (0.125f);
    EXPECT_EQ (line->buffer[index], 0.125f) << "the 129th write is a plain store";
    EXPECT_EQ (line->state, Line::Normal);
}

TEST (FreezableDelayLine, WriteOutsideTheRingWrapsIntoIt)
{
    auto line = makeLine (1000);
    line->writeIndex = 1100;      // e.g. left there by a loop, or by the owner shrinking length
    line->write (5.0f);
    EXPECT_EQ (line->buffer[100], 5.0f);
    EXPECT_EQ (line->buffer[1100], 0.0f);

    line->advance (0.0f);
    EXPECT_EQ (line->writeIndex, 0) << "advance wraps the index as usual";
}

TEST (FreezableDelayLine, ReleaseAfterALoopPastTheRingStaysInsideTheRing)
{
    // A loop of 200 captured at writeIndex 990 of a 1000-sample ring carries writeIndex to 1100.
    {
        auto line = makeLine (1000);
        fill (*line, 1990);
        line->read (200.0f, true, false);
        for (int n = 0; n < 110; ++n)
        {
            line->read (200.0f, true, false);
            line->advance (200.0f);
        }
        ASSERT_EQ (line->writeIndex, 1100);

        // The release read skips folding: p = 1100 - 50.25 = 1049.75 wraps to 49.75.
        const float expected = 0.75f * line->buffer[50] + 0.25f * line->buffer[49];
        line->buffer[1049] = 99.0f;   // outside the ring in use: must not be read
        line->buffer[1050] = 99.0f;
        EXPECT_EQ (line->read (50.25f, false, false), expected);

        line->write (3.0f);           // at 1100 mod 1000; first release write keeps the old sample
        EXPECT_EQ (line->buffer[1100], 0.0f);
        line->advance (200.0f);
        EXPECT_EQ (line->writeIndex, 0);
        line->write (3.0f);
        EXPECT_EQ (line->buffer[0], (127.0f / 128.0f) * signal (1000) + (1.0f / 128.0f) * 3.0f);
    }

    // With a full ring a long loop carries writeIndex past the capacity itself.
    {
        auto line = makeLine (Line::capacity);
        fill (*line, Line::capacity - 10);
        line->read (1000.0f, true, false);
        for (int n = 0; n < 500; ++n)
            line->advance (1000.0f);
        ASSERT_EQ (line->writeIndex, Line::capacity + 490);

        const float expected = line->buffer[480];
        EXPECT_EQ (line->read (10.0f, false, false), expected);
        EXPECT_EQ (line->state, Line::Releasing);
        line->write (1.0f);
        line->advance (1000.0f);
        EXPECT_EQ (line->writeIndex, 0);
    }
}

TEST (FreezableDelayLine, LoopPhaseIsZeroOutsideLooping)
{
    auto line = makeLine (1000);
    fill (*line, 1500);
    EXPECT_EQ (line->getLoopPhase(), 0.0f);

    line->read (300.0f, true, false);
    for (int n = 0; n < 30; ++n)
    {
        line->read (300.0f, true, false);
        line->advance (300.0f);
    }
    EXPECT_EQ (line->getLoopPhase(), 29.0f / 300.0f);
    EXPECT_NE (line->loopPhase, 0.0f);

    release (*line, 300.0f);
    EXPECT_EQ (line->getLoopPhase(), 0.0f);
    EXPECT_NE (line->loopPhase, 0.0f) << "loopPhase keeps its value; getLoopPhase hides it";
}

TEST (FreezableDelayLine, LoopCapturedBelowOneSampleHasPhaseZero)
{
    auto line = makeLine (1000);
    fill (*line, 1500);
    line->loopLength = 5;
    line->read (0.5f, true, false);
    EXPECT_EQ (line->loopLength, 0);
    EXPECT_EQ (line->getLoopPhase(), 0.0f);
}

// Tests for Biquad and SO_BUTTERWORTH_HPF.

#include "dsp/Biquad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <type_traits>

namespace
{
    // Used in sineGain; the test at 566 pins pi times 150 to the exact double that the filter's
    // tangent argument starts from.
    constexpr double pi = 3.141592653589793;

    // Runs a sine through a fresh filter and returns the output's RMS over the last whole periods.
    double sineGain (double sampleRate, double frequency)
    {
        // Cutoff is fixed at 150 Hz, so every gain this helper returns is relative to that corner.
        SO_BUTTERWORTH_HPF filter;
        filter.calculateCoefficients (150.0, sampleRate);

        // The first second is discarded so the start-up transient has died away before measuring.
        const int settle = (int) sampleRate;          // one second
        // At 44100 Hz a 150 Hz period is 294 samples and at 48000 Hz it is 320, so one second
        // holds 150 whole periods either way; the 3000 Hz and 15 Hz probes also fit whole periods
        // at 48000 Hz.
        const int measure = (int) sampleRate;         // one more second (a whole number of periods at 150 Hz)
        double inSum = 0.0, outSum = 0.0;

        for (int n = 0; n < settle + measure; ++n)
        {
            const float x = (float) std::sin (2.0 * pi * frequency * (double) n / sampleRate);
            const float y = filter.processSample (x);

            if (n >= settle)
            {
                inSum += (double) x * (double) x;
                outSum += (double) y * (double) y;
            }
        }

        // Both sums cover the same samples, so the square root of their ratio is the RMS output
        // over the RMS input, that is, the linear gain.
        return std::sqrt (outSum / inSum);
    }
}

TEST (Biquad, ClassShapesMatchThePart)
{
    EXPECT_TRUE (std::has_virtual_destructor_v<Biquad>);
    EXPECT_TRUE ((std::is_base_of_v<Biquad, SO_BUTTERWORTH_HPF>));
    EXPECT_EQ (sizeof (SO_BUTTERWORTH_HPF), sizeof (Biquad)) << "the high-pass adds no fields";
}

TEST (Biquad, UnpreparedFilterOutputsZeroWhileRecordingItsInputs)
{
    SO_BUTTERWORTH_HPF filter;

    // A default-constructed filter has not had calculateCoefficients run, and the expectations
    // here require a zero output at every step.
    EXPECT_EQ (filter.processSample (1.0f), 0.0f);
    EXPECT_EQ (filter.processSample (-2.5f), 0.0f);
    EXPECT_EQ (filter.processSample (3.0f), 0.0f);

    // Even with zero output the input history still shifts: x1 holds the latest input (3) and x2
    // the one before (-2.5).
    EXPECT_EQ (filter.x1, 3.0f);
    EXPECT_EQ (filter.x2, -2.5f);
    EXPECT_EQ (filter.y1, 0.0f);
    EXPECT_EQ (filter.y2, 0.0f);
}

TEST (Biquad, ProcessSampleAccumulatesLeftToRightAndShiftsTheState)
{
    Biquad filter;
    filter.a0 = 1.0f;
    filter.a1 = 1.0f;
    filter.a2 = 1.0f;
    filter.b1 = 0.5f;
    filter.b2 = 0.25f;
    filter.x1 = 1.0e8f;
    filter.x2 = -1.0e8f;
    filter.y1 = 0.0f;
    filter.y2 = 0.0f;

    // (1e8 + 1) rounds to 1e8 in float, then - 1e8 gives 0; any other order would give 1.
    EXPECT_EQ (filter.processSample (1.0f), 0.0f);
    EXPECT_EQ (filter.x1, 1.0f);
    EXPECT_EQ (filter.x2, 1.0e8f);
    EXPECT_EQ (filter.y1, 0.0f);

    // Adding the x2 term before the current input would give 1 here.
    Biquad h;
    h.a0 = 1.0f; h.a1 = 1.0f; h.a2 = 1.0f;
    h.x1 = 1.0e8f; h.x2 = -1.0e8f;
    EXPECT_EQ (h.processSample (1.0f), 0.0f);

    // The subtractions come last: 1 - 1e8 + 1e8 from a different grouping would not be 1.
    Biquad k;
    k.a0 = 1.0f; k.b1 = 1.0f; k.b2 = -1.0f;
    k.y1 = 1.0e8f; k.y2 = 1.0e8f;
    EXPECT_EQ (k.processSample (1.0f), (1.0f - 1.0e8f) + 1.0e8f);
    // Confirms that the expected value really is 0 in float, so a different grouping that yielded
    // 1 would fail the check above.
    EXPECT_EQ ((1.0f - 1.0e8f) + 1.0e8f, 0.0f);

    // General case against the written expression.
    Biquad g;
    g.a0 = 0.3f; g.a1 = -0.7f; g.a2 = 0.11f; g.b1 = -1.3f; g.b2 = 0.45f;
    g.x1 = 0.2f; g.x2 = -0.9f; g.y1 = 0.6f; g.y2 = -0.15f;
    const float x = 0.77f;
    // The order written here is first a1*x1, then a0*x and a2*x2, then the two feedback
    // subtractions; EXPECT_EQ compares exactly, so this order must match processSample's.
    const float expected = g.a1 * g.x1 + g.a0 * x + g.a2 * g.x2 - g.b1 * g.y1 - g.b2 * g.y2;
    EXPECT_EQ (g.processSample (x), expected);
    EXPECT_EQ (g.y1, expected);
    EXPECT_EQ (g.y2, 0.6f);
    EXPECT_EQ (g.x1, x);
    EXPECT_EQ (g.x2, 0.2f);
}

TEST (SO_BUTTERWORTH_HPF, PiTimes150IsThePartsDouble)
{
    EXPECT_EQ (pi * 150.0, 471.23889803846896);
}

TEST (SO_BUTTERWORTH_HPF, CoefficientsAt44100Hz)
{
    SO_BUTTERWORTH_HPF filter;
    filter.calculateCoefficients (150.0, 44100.0);

    // c = tan(pi*150/fs), the bilinear pre-warped cutoff from which all five coefficients follow.
    EXPECT_FLOAT_EQ ((float) std::tan (471.23889803846896 / 44100.0), 0.010686096f);
    EXPECT_FLOAT_EQ (filter.a0, 0.98500174f);
    EXPECT_FLOAT_EQ (filter.a1, -1.9700035f);
    EXPECT_FLOAT_EQ (filter.a2, 0.98500174f);
    EXPECT_FLOAT_EQ (filter.b1, -1.9697785f);
    EXPECT_FLOAT_EQ (filter.b2, 0.97022843f);
    // The zeros are symmetric: a2 is exactly a0, and a1 is exactly -2*a0, because doubling a float
    // is exact.
    EXPECT_EQ (filter.a2, filter.a0);
    EXPECT_EQ (filter.a1, -2.0f * filter.a0);
}

TEST (SO_BUTTERWORTH_HPF, CoefficientsAt48000Hz)
{
    SO_BUTTERWORTH_HPF filter;
    filter.calculateCoefficients (150.0, 48000.0);

    EXPECT_FLOAT_EQ ((float) std::tan (471.23889803846896 / 48000.0), 0.0098177921f);
    EXPECT_FLOAT_EQ (filter.a0, 0.9862119f);
    EXPECT_FLOAT_EQ (filter.a1, -1.9724238f);
    EXPECT_FLOAT_EQ (filter.a2, 0.9862119f);
    EXPECT_FLOAT_EQ (filter.b1, -1.9722337f);
    EXPECT_FLOAT_EQ (filter.b2, 0.97261393f);
}

TEST (SO_BUTTERWORTH_HPF, CoefficientsFollowTheWrittenPrecisionBitForBit)
{
    // The Part's steps, written out: c rounded to float, then double arithmetic from c, each
    // coefficient rounded to float, a1/b1/b2 from the float-rounded a0.
    // 8022, 40078 and 40571 Hz are rates at which rounding c to float changes the coefficients.
    for (double rate : { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 22050.0, 8022.0, 40078.0, 40571.0 })
    {
        SO_BUTTERWORTH_HPF filter;
        filter.calculateCoefficients (150.0, rate);

        // The rate passes through float and then int, so its fraction is dropped; 44100.7 becomes
        // 44100, which the test at 620 relies on.
        const float c = (float) std::tan (471.23889803846896 / (double) (int) (float) rate);
        const double cd = c;
        const double sqrt2 = 1.4142135623730951;
        // a0 = 1/(c^2 + (sqrt2*c + 1)), grouped as written so the double result rounds to the same
        // float.
        const float a0 = (float) (1.0 / (cd * cd + (sqrt2 * cd + 1.0)));

        EXPECT_EQ (filter.a0, a0) << rate;
        EXPECT_EQ (filter.a1, (float) (-2.0 * (double) a0)) << rate;
        EXPECT_EQ (filter.a2, a0) << rate;
        // b1 = 2*(c^2 - 1)*a0, with the factor 2 written as a0 + a0 on the float-rounded a0.
        EXPECT_EQ (filter.b1, (float) ((cd * cd - 1.0) * ((double) a0 + (double) a0))) << rate;
        EXPECT_EQ (filter.b2, (float) ((cd * cd + (1.0 - sqrt2 * cd)) * (double) a0)) << rate;
    }
}

TEST (SO_BUTTERWORTH_HPF, FractionalSampleRateCountsAsItsWholeNumber)
{
    SO_BUTTERWORTH_HPF whole, fractional;
    whole.calculateCoefficients (150.0, 44100.0);
    fractional.calculateCoefficients (150.0, 44100.7);

    EXPECT_EQ (fractional.a0, whole.a0);
    EXPECT_EQ (fractional.a1, whole.a1);
    EXPECT_EQ (fractional.a2, whole.a2);
    EXPECT_EQ (fractional.b1, whole.b1);
    EXPECT_EQ (fractional.b2, whole.b2);
}

TEST (SO_BUTTERWORTH_HPF, CalculateCoefficientsLeavesThePastSamplesAlone)
{
    SO_BUTTERWORTH_HPF filter;
    filter.calculateCoefficients (150.0, 44100.0);
    filter.processSample (0.5f);
    filter.processSample (-0.25f);
    const float x1 = filter.x1, x2 = filter.x2, y1 = filter.y1, y2 = filter.y2;

    filter.calculateCoefficients (150.0, 48000.0);
    EXPECT_EQ (filter.x1, x1);
    EXPECT_EQ (filter.x2, x2);
    EXPECT_EQ (filter.y1, y1);
    EXPECT_EQ (filter.y2, y2);
    EXPECT_FLOAT_EQ (filter.a0, 0.9862119f);
}

TEST (SO_BUTTERWORTH_HPF, ConstantInputDecaysToZero)
{
    SO_BUTTERWORTH_HPF filter;
    filter.calculateCoefficients (150.0, 44100.0);

    // Because a1 is exactly -2*a0, the numerator sums to exactly zero, so the gain at DC is zero.
    EXPECT_EQ (filter.a0 + filter.a1 + filter.a2, 0.0f);

    float y = filter.processSample (1.0f);
    // From zero state the first output is just a0 times the input of 1.
    EXPECT_FLOAT_EQ (y, filter.a0);
    for (int n = 0; n < 44100; ++n)
        y = filter.processSample (1.0f);

    // One second of steady input leaves the output below 1e-6, so the step transient has decayed.
    EXPECT_LT (std::fabs (y), 1.0e-6f);
}

TEST (SO_BUTTERWORTH_HPF, AlternatingInputPassesAtGainOne)
{
    for (double rate : { 44100.0, 48000.0 })
    {
        SO_BUTTERWORTH_HPF filter;
        filter.calculateCoefficients (150.0, rate);

        float y = 0.0f;
        for (int n = 0; n < 20000; ++n)
        {
            // Alternating signs form a tone at the Nyquist frequency, where this high-pass should
            // pass at unity; only the last 1000 samples are checked, after settling.
            const float x = n % 2 == 0 ? 1.0f : -1.0f;
            y = filter.processSample (x);
            if (n >= 19000)
            {
                EXPECT_NEAR (y, x, 1.0e-4f) << rate << ", sample " << n;
            }
        }
    }
}

TEST (SO_BUTTERWORTH_HPF, SineAtTheCutoffIsAbout3dBDown)
{
    for (double rate : { 44100.0, 48000.0 })
    {
        const double dB = 20.0 * std::log10 (sineGain (rate, 150.0));
        // -3.0103 dB is 20*log10(1/sqrt2), the gain of a Butterworth filter at its cutoff.
        EXPECT_NEAR (dB, -3.0103, 0.05) << rate;
    }

    // Well above the cutoff the filter passes; well below it stops.
    EXPECT_NEAR (sineGain (48000.0, 3000.0), 1.0, 0.01);
    // 15 Hz lies a decade below the cutoff, where a second-order high-pass is roughly 40 dB down,
    // near a gain of 0.01.
    EXPECT_LT (sineGain (48000.0, 15.0), 0.02);
}

// Reverse playback, granular grains and freeze, driven through processBlock.

#include "tests/common/TestSupport.h"

#include <cmath>
#include <cstring>

using namespace brivalto_test;

namespace
{
    constexpr double fs = 48000.0;

    /** Holds the free delay at exactly `samples` samples: SYNC off, TIME 0.01 (no re-targeting
        within 0.01 of it) and the smoother parked at the matching TIME-scale value. */
    void holdFreeDelay (CDelayAudioProcessor& p, float samples)
    {
        const double t = ((double) samples - 1.0) / (fs * (double) 1.999f);
        setParam (p, ParameterIDs::sync, 0.0f);
        setParam (p, ParameterIDs::time, (float) std::round (t * 100.0) / 100.0f);
        ASSERT_LT (std::abs (t - (double) raw (p, ParameterIDs::time)), 0.0099);
        p.engine.delayTimeSmoother.setCurrentAndTargetValue (t);
        ASSERT_EQ ((float) (fs * (double) 1.999f * t + 1.0), samples);
    }

    /** Holds the synced delay at the division TIME selects, skipping the SYNC-on glide. */
    void holdSyncDelay (CDelayAudioProcessor& p, float time, int channels = 2)
    {
        setParam (p, ParameterIDs::sync, 1.0f);
        setParam (p, ParameterIDs::time, time);
        runSilence (p, channels, 1, 1);   // the SYNC-on step
        p.engine.delayTimeSmoother.setCurrentAndTargetValue (p.engine.delayTimeSmoother.getTargetValue());
    }

    float envelope (float u, float window)
    {
        if (u < 600.0f)
            return u / 600.0f;
        if (u > window - 600.0f)
            return (window - u) / 600.0f;
        return 1.0f;
    }

    Signal constant (int channels, int samples, float value)
    {
        return Signal ((size_t) channels, std::vector<float> ((size_t) samples, value));
    }
}

//==============================================================================
TEST (Reverse, OffsetsAndProgressOverA1000SampleDelay)
{
    auto p = makeProcessor (fs, 1);
    setPlainDelay (*p, false, 0.01f);
    holdFreeDelay (*p, 1000.0f);
    setParam (*p, ParameterIDs::reverse, 1.0f);

    // First window: 2, 4, ..., 2000; then 1, 3, ..., 1999 and again from 1.
    for (int k = 1; k <= 3000; ++k)
    {
        runSilence (*p, 2, 1, 1);
        const float expected = k <= 1000 ? (float) (2 * k) : (float) (2 * ((k - 1001) % 1000) + 1);
        ASSERT_EQ (p->engine.reverseMainOffset, expected) << k;
        ASSERT_EQ (p->getReverseProgress(), expected / 2000.0f) << k;
    }
}

TEST (Reverse, ProgressStartsAt0001AndHoldsWhenOff)
{
    auto p = makeProcessor (fs, 1);
    setPlainDelay (*p, false, 0.01f);
    holdFreeDelay (*p, 1000.0f);
    setParam (*p, ParameterIDs::reverse, 1.0f);
    runSilence (*p, 2, 1, 1);
    EXPECT_EQ (p->getReverseProgress(), 0.001f);
    runSilence (*p, 2, 999, 1);
    EXPECT_EQ (p->getReverseProgress(), 1.0f);
    runSilence (*p, 2, 10, 1);
    const float held = p->getReverseProgress();

    setParam (*p, ParameterIDs::reverse, 0.0f);
    runSilence (*p, 2, 100, 10);
    EXPECT_EQ (p->getReverseProgress(), held);
    EXPECT_EQ (p->engine.reverseMainOffset, 19.0f);   // the offsets stop where they were

    // Turning REVERSE on again restarts both windows: the first sample reads at offset 2.
    setParam (*p, ParameterIDs::reverse, 1.0f);
    runSilence (*p, 2, 1, 1);
    EXPECT_EQ (p->engine.reverseMainOffset, 2.0f);
    EXPECT_EQ (p->engine.reverseDualOffset, 2.0f);
}

class ReverseWindow : public ::testing::TestWithParam<float> {};

TEST_P (ReverseWindow, PlaysTheWindowWithItsFades)
{
    // Constant input 0.01 into the lines, no feedback: every reverse read returns 0.01 once the
    // window reaches recorded audio, so the wet signal is 0.01 x the main envelope, through the
    // ladder. The first window reaches back before the first sample and is silent.
    const float d = GetParam();
    auto p = makeProcessor (fs, 256);
    setPlainDelay (*p, false, 0.01f);
    holdFreeDelay (*p, d);
    setParam (*p, ParameterIDs::reverse, 1.0f);
    p->engine.duckGainSmoother.setCurrentAndTargetValue (1.0f);

    const int total = (int) d * 5;
    const auto out = run (*p, constant (2, total, 0.01f), 256);

    CLadderFilter reference;
    reference.prepare ({ fs, 256, 1 });
    reference.setCutoffFrequencyHz (20100.0f);
    reference.setResonance (0.1f);
    reference.setDrive (1.0f);

    const float window = 2.0f * d;
    float a = 0.0f;
    float largestEnvelope = 0.0f;

    for (int i = 0; i < total; ++i)
    {
        a = a + 2.0f;
        if (a > window)
            a = 1.0f;

        const bool reachesRecordedAudio = (float) i - a >= 0.0f;
        const float l = envelope (a, window);
        const float y = reachesRecordedAudio ? 0.01f * l : 0.0f;
        if (reachesRecordedAudio)
            largestEnvelope = juce::jmax (largestEnvelope, l);

        ASSERT_EQ (out[0][(size_t) i], reference.processNextSample (y)) << i << " offset " << a;
    }

    if (window < 1200.0f)
        EXPECT_LT (largestEnvelope, 1.0f);   // the fades overlap: the window never reaches full level
    else
        EXPECT_EQ (largestEnvelope, 1.0f);
}

INSTANTIATE_TEST_SUITE_P (Delays, ReverseWindow, ::testing::Values (1000.0f, 500.0f, 700.0f));

TEST (Reverse, DualWindowIsHalfAsLongWithSync)
{
    auto p = makeProcessor (fs, 500);
    holdSyncDelay (*p, 0.65f);   // 24000 samples: main window 48000 units, dual window 24000
    ASSERT_EQ (p->engine.delayTimeSmoother.getCurrentValue(), 24000.0);
    setParam (*p, ParameterIDs::reverse, 1.0f);

    runSilence (*p, 2, 12000, 500);
    EXPECT_EQ (p->engine.reverseMainOffset, 24000.0f);
    EXPECT_EQ (p->engine.reverseDualOffset, 24000.0f);
    runSilence (*p, 2, 1, 1);
    EXPECT_EQ (p->engine.reverseMainOffset, 24002.0f);
    EXPECT_EQ (p->engine.reverseDualOffset, 1.0f);   // dual restarts, main goes on
    runSilence (*p, 2, 11999, 500);
    EXPECT_EQ (p->engine.reverseMainOffset, 48000.0f);
    EXPECT_EQ (p->engine.reverseDualOffset, 23999.0f);
    runSilence (*p, 2, 1, 1);
    EXPECT_EQ (p->engine.reverseMainOffset, 1.0f);
}

TEST (Reverse, WindowEndsWhenTheDelayShrinks)
{
    auto p = makeProcessor (fs, 1);
    setPlainDelay (*p, false, 0.01f);
    holdFreeDelay (*p, 1000.0f);
    setParam (*p, ParameterIDs::reverse, 1.0f);
    runSilence (*p, 2, 800, 100);
    ASSERT_EQ (p->engine.reverseMainOffset, 1600.0f);

    holdFreeDelay (*p, 700.0f);   // window 1400 < 1602
    runSilence (*p, 2, 1, 1);
    EXPECT_EQ (p->engine.reverseMainOffset, 1.0f);
}

TEST (Reverse, FrozenContentPlaysBackwards)
{
    // A rising ramp is recorded and frozen; with REVERSE the loop plays falling inside each window.
    auto p = makeProcessor (fs, 100);
    setPlainDelay (*p, false, 0.01f);
    holdFreeDelay (*p, 4000.0f);
    p->engine.duckGainSmoother.setCurrentAndTargetValue (1.0f);

    Signal ramp = silence (2, 8000);
    for (int i = 0; i < 8000; ++i)
        ramp[0][(size_t) i] = ramp[1][(size_t) i] = (float) i * 1.0e-5f;
    run (*p, ramp, 100);

    setParam (*p, ParameterIDs::freeze, 1.0f);
    setParam (*p, ParameterIDs::reverse, 1.0f);
    // While frozen, the input is something else entirely; it must not be heard.
    const auto out = run (*p, constant (2, 8000, -0.5f), 100);

    ASSERT_EQ (p->engine.mainLines[0].state, (int) CFreezableDelayLine::Looping);
    EXPECT_FALSE (p->engine.reverseSuppressed);

    // In the middle of each 4000-sample window (offsets 1200..6800) the output falls steadily.
    for (int start : { 600, 4600 })
    {
        int falling = 0;
        for (int i = start + 100; i < start + 3000; ++i)
            if (out[0][(size_t) i] < out[0][(size_t) i - 1])
                ++falling;
        EXPECT_EQ (falling, 2900) << start;
        EXPECT_GT (out[0][(size_t) start + 100], 0.0f);
    }
}

//==============================================================================
namespace
{
    float drawInRange (CRuntimeRandom& r, float low, float high)
    {
        return (float) r.next() * (high - low) / 32767.0f + low;
    }
}

TEST (Grains, AllRestartOnTheFirstGranularSampleAfterPreparation)
{
    auto p = makeProcessor (fs, 1);
    setPlainDelay (*p, false, 0.01f);
    setParam (*p, ParameterIDs::granular, 0.0f);
    holdFreeDelay (*p, 30000.0f);
    runSilence (*p, 2, 300, 100);   // granular off: the grain state stands still
    for (int k = 0; k < 32; ++k)
        ASSERT_EQ (p->engine.grainCountdown[0][k], 0);

    p->prepareToPlay (fs, 1);
    holdFreeDelay (*p, 30000.0f);
    setParam (*p, ParameterIDs::granular, 1.0f);
    setParam (*p, ParameterIDs::filter, 1.0f);
    CRuntimeRandom predictor = p->engine.random;

    runSilence (*p, 2, 1, 1);

    int above = 0, below = 0;
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 32; ++k)
        {
            SCOPED_TRACE (juce::String (c) + "/" + juce::String (k));
            const float r = drawInRange (predictor, 0.95f, 0.99f);
            float position = r * r * 30000.0f;
            const float pDraw = drawInRange (predictor, 0.0f, 1.0f);
            const float dev = drawInRange (predictor, 0.0f, 1.0f * 0.001f * 2.5e-7f);
            if (pDraw > 0.95f)
                position = position * 2.0f;

            EXPECT_EQ (p->engine.grainCountdown[c][k], (int) position);
            if (pDraw > 0.5f)
            {
                EXPECT_EQ (p->engine.grainRate[c][k], 1.0000005f + dev);
                EXPECT_GT (p->engine.grainRate[c][k], 1.0f);
                ++above;
            }
            else
            {
                EXPECT_EQ (p->engine.grainRate[c][k], 0.9999995f - dev);
                EXPECT_LT (p->engine.grainRate[c][k], 1.0f);
                ++below;
            }
            EXPECT_EQ (p->engine.grainOffset[c][k].getTargetValue(), pDraw > 0.95f ? -0.5f : 0.0f);
        }

    EXPECT_GT (above, 0);
    EXPECT_GT (below, 0);
    // Three draws per restart, nothing else: the sequences agree afterwards.
    EXPECT_EQ (predictor.next(), p->engine.random.next());
}

TEST (Grains, FrozenLowFeedbackNeverGlidesDown)
{
    // q * (1 - (1 - FEEDBACK)^2) cannot exceed 0.5 for FEEDBACK <= 1 - sqrt(0.5).
    for (const auto& [feedback, expectGlides] : { std::pair<float, bool> { 0.29f, false }, { 1.0f, true } })
    {
        SCOPED_TRACE (feedback);
        auto p = makeProcessor (fs, 64);
        setPlainDelay (*p, false, 0.01f);
        setParam (*p, ParameterIDs::granular, 1.0f);
        setParam (*p, ParameterIDs::feedback, 0.29f);
        holdFreeDelay (*p, 1200.0f);   // short grains: frequent restarts
        run (*p, constant (2, 2048, 0.1f), 64);

        setParam (*p, ParameterIDs::freeze, 1.0f);
        runSilence (*p, 2, 64, 64);            // engages the freeze below the suppression point
        setParam (*p, ParameterIDs::feedback, feedback);   // the latch holds; grains follow FEEDBACK

        int restarts = 0, glidesDown = 0;
        int previous[2][32];
        std::memcpy (previous, p->engine.grainCountdown, sizeof (previous));
        for (int blk = 0; blk < 2400; ++blk)
        {
            runSilence (*p, 2, 1, 1);
            for (int c = 0; c < 2; ++c)
                for (int k = 0; k < 32; ++k)
                    if (p->engine.grainCountdown[c][k] != previous[c][k] - 1)
                    {
                        ++restarts;
                        glidesDown += p->engine.grainOffset[c][k].getTargetValue() == 0.5f ? 1 : 0;
                    }
            std::memcpy (previous, p->engine.grainCountdown, sizeof (previous));
        }

        ASSERT_GT (restarts, 20);
        if (expectGlides)
        {
            EXPECT_GT (glidesDown, restarts / 4);
            EXPECT_LT (glidesDown, restarts * 3 / 4);
        }
        else
        {
            EXPECT_EQ (glidesDown, 0);
        }
    }
}

TEST (Grains, FrozenFeedbackOneLeavesOnlyTheGrains)
{
    // Right after a preparation every grain restarts with an envelope near 0, so for the first
    // samples the output is essentially the plain delay signal scaled by (1 - FEEDBACK).
    auto maxOutput = [] (float feedbackWhileFrozen)
    {
        auto p = makeProcessor (fs, 32);
        setPlainDelay (*p, false, 0.01f);
        setParam (*p, ParameterIDs::granular, 1.0f);
        setParam (*p, ParameterIDs::feedback, 0.5f);
        holdFreeDelay (*p, 4000.0f);
        run (*p, constant (2, 8192, 0.1f), 32);
        setParam (*p, ParameterIDs::freeze, 1.0f);
        runSilence (*p, 2, 32, 32);   // engaged, granular not suppressed

        p->prepareToPlay (fs, 32);    // the loop stays; the latch is cleared but not retaken
        p->engine.duckGainSmoother.setCurrentAndTargetValue (1.0f);
        holdFreeDelay (*p, 4000.0f);
        setParam (*p, ParameterIDs::feedback, feedbackWhileFrozen);
        EXPECT_EQ (p->engine.mainLines[0].state, (int) CFreezableDelayLine::Looping);

        const auto out = run (*p, silence (2, 32), 32);
        float m = 0.0f;
        for (const auto& ch : out)
            for (float x : ch)
                m = juce::jmax (m, std::abs (x));
        return m;
    };

    EXPECT_GT (maxOutput (0.5f), 1.0e-3f);
    EXPECT_LT (maxOutput (1.0f), 1.0e-5f);
}

TEST (Grains, FrozenRestartReducesByOneRingLengthOnce)
{
    // 960 BPM: ring 24000 samples, a whole note 12000. The first frozen restart after a
    // preparation builds on the old position (the sample rate, 48000) and lands beyond two rings.
    auto p = makeProcessor (fs, 64);
    FixedTempoPlayHead head (960.0);
    p->setPlayHead (&head);
    setPlainDelay (*p, true, 1.0f);
    setParam (*p, ParameterIDs::granular, 1.0f);
    setParam (*p, ParameterIDs::feedback, 0.5f);
    run (*p, constant (2, 12800, 0.1f), 64);
    setParam (*p, ParameterIDs::freeze, 1.0f);
    runSilence (*p, 2, 64, 64);
    ASSERT_EQ (p->engine.mainLines[0].length, 24000);

    p->prepareToPlay (fs, 64);
    setParam (*p, ParameterIDs::feedback, 1.0f);
    CRuntimeRandom predictor = p->engine.random;
    runSilence (*p, 2, 1, 1);

    const float d = (float) p->engine.delayTimeSmoother.getCurrentValue();
    ASSERT_EQ (d, 12000.0f);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 32; ++k)
        {
            const float r = drawInRange (predictor, 0.95f, 0.99f);
            float position = r * r * d;
            const float pDraw = drawInRange (predictor, 0.0f, 1.0f);
            drawInRange (predictor, 0.0f, 1.0f);   // rate deviation
            if (pDraw > 0.95f)
                position = position * 2.0f;
            drawInRange (predictor, 0.0f, 1.0f);   // q: the fourth draw while frozen
            position = 1.0f * 0.99f * 48000.0f + position;
            ASSERT_GT (position, 48000.0f);        // more than two rings
            position = position - 24000.0f;        // reduced once, not wrapped
            EXPECT_EQ (p->engine.grainCountdown[c][k], (int) position) << c << "/" << k;
            EXPECT_GT (p->engine.grainCountdown[c][k], 24000);
        }
}

//==============================================================================
TEST (Freeze, SuppressionIsStrictlyAbove055)
{
    const struct { float feedback; bool suppressed; } cases[] = { { 0.55f, false }, { 0.56f, true }, { 1.0f, true }, { 0.0f, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.feedback);
        auto p = makeProcessor (fs, 128);
        setParam (*p, ParameterIDs::granular, 1.0f);
        setParam (*p, ParameterIDs::reverse, 1.0f);
        setParam (*p, ParameterIDs::feedback, c.feedback);
        runSilence (*p, 2, 256, 128);
        if (c.feedback == 0.55f)
        {
            ASSERT_EQ (raw (*p, ParameterIDs::feedback), 0.55f);
        }

        setParam (*p, ParameterIDs::freeze, 1.0f);
        runSilence (*p, 2, 128, 128);
        EXPECT_EQ (p->engine.granularSuppressed, c.suppressed);
        EXPECT_EQ (p->engine.reverseSuppressed, c.suppressed);

        // Suppressed: the grains and the reverse windows wait for the whole freeze.
        int countdowns[2][32];
        std::memcpy (countdowns, p->engine.grainCountdown, sizeof (countdowns));
        const float offset = p->engine.reverseMainOffset;
        runSilence (*p, 2, 1024, 128);
        EXPECT_EQ (std::memcmp (countdowns, p->engine.grainCountdown, sizeof (countdowns)) == 0, c.suppressed);
        EXPECT_EQ (p->engine.reverseMainOffset == offset, c.suppressed);
    }
}

TEST (Freeze, LatchedScales)
{
    const struct { float feedback; float dual; float filter; float dualScale; float filterScale; } cases[] = {
        { 1.0f, 0.75f, 0.2f, 0.0f, 0.0f },
        { 0.0f, 0.5f, 0.0f, 0.75f, 1.0f },
        { 0.0f, 0.0f, 1.0f, 1.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        auto p = makeProcessor (fs, 128);
        setParam (*p, ParameterIDs::feedback, c.feedback);
        setParam (*p, ParameterIDs::dual, c.dual);
        setParam (*p, ParameterIDs::filter, c.filter);
        setParam (*p, ParameterIDs::freeze, 1.0f);
        runSilence (*p, 2, 128, 128);
        EXPECT_EQ (p->engine.freezeDualScale, c.dualScale) << c.feedback;
        EXPECT_EQ (p->engine.freezeFilterScale, c.filterScale) << c.feedback;
    }
}

TEST (Freeze, FeedbackOneOpensTheLadderAndDropsTheDualLine)
{
    // Both scales 0: DUAL and FILTER count as 0, the ladder is open (20100 Hz, resonance 0,
    // drive 1) and both channels carry the main loop at full level.
    auto p = makeProcessor (fs, 64);
    setPlainDelay (*p, false, 0.01f);
    holdFreeDelay (*p, 3000.0f);
    setParam (*p, ParameterIDs::dual, 0.8f);
    setParam (*p, ParameterIDs::filter, 0.7f);
    p->engine.duckGainSmoother.setCurrentAndTargetValue (1.0f);
    Signal in = silence (2, 6016);
    juce::Random rng (3);
    for (int i = 0; i < 6016; ++i)
        in[0][(size_t) i] = in[1][(size_t) i] = rng.nextFloat() * 0.02f - 0.01f;
    run (*p, in, 64);

    setParam (*p, ParameterIDs::feedback, 1.0f);
    setParam (*p, ParameterIDs::freeze, 1.0f);

    // Replay the left main line's reads on a copy to know what it returns, and run them through
    // an open ladder. The processor's ladder glides there from FILTER 0.7's cutoff over 50 ms and
    // forgets its earlier state within a few samples: compare once both have settled.
    auto line = std::make_unique<CFreezableDelayLine> (p->engine.mainLines[0]);
    CLadderFilter reference;
    reference.prepare ({ fs, 64, 1 });
    reference.setCutoffFrequencyHz (20100.0f);
    reference.setResonance (0.0f);
    reference.setDrive (1.0f);
    reference.reset();

    const auto out = run (*p, silence (2, 6400), 64);
    EXPECT_EQ (p->engine.freezeDualScale, 0.0f);
    EXPECT_EQ (p->engine.freezeFilterScale, 0.0f);

    float largest = 0.0f;
    const juce::ScopedNoDenormals noDenormals;
    for (int i = 0; i < 6400; ++i)
    {
        const float m = line->read (3000.0f, true, false);
        line->advance (3000.0f);
        const float expected = reference.processNextSample (m);
        if (i >= 3200)
        {
            ASSERT_NEAR (out[0][(size_t) i], expected, 2.0e-6f) << i;
            // cross = 1: the right channel carries its own (identical) main loop at full level;
            // its ladder started from another state (it heard the dual line before the freeze).
            ASSERT_NEAR (out[1][(size_t) i], expected, 2.0e-6f) << i;
            largest = juce::jmax (largest, std::abs (expected));
        }
    }
    EXPECT_GT (largest, 5.0e-3f);
}

TEST (Freeze, LatchHoldsWhileFrozenAndIsRetakenAfterOffAndOn)
{
    auto p = makeProcessor (fs, 256);
    setParam (*p, ParameterIDs::feedback, 0.2f);
    setParam (*p, ParameterIDs::dual, 0.5f);
    setParam (*p, ParameterIDs::freeze, 1.0f);
    runSilence (*p, 2, 256, 256);
    const float scale = p->engine.freezeDualScale;
    const float feedback = raw (*p, ParameterIDs::feedback);
    EXPECT_EQ (scale, (1.0f - feedback * feedback) * 0.75f);
    EXPECT_FALSE (p->engine.granularSuppressed);

    setParam (*p, ParameterIDs::feedback, 0.9f);
    setParam (*p, ParameterIDs::dual, 0.1f);
    runSilence (*p, 2, 1024, 256);
    EXPECT_EQ (p->engine.freezeDualScale, scale);
    EXPECT_FALSE (p->engine.granularSuppressed);

    setParam (*p, ParameterIDs::freeze, 0.0f);
    runSilence (*p, 2, 256, 256);   // longer than the 128-sample release
    EXPECT_EQ (p->engine.mainLines[0].state, (int) CFreezableDelayLine::Normal);
    EXPECT_EQ (p->engine.freezeDualScale, scale);   // stored, unused

    setParam (*p, ParameterIDs::freeze, 1.0f);
    runSilence (*p, 2, 256, 256);
    EXPECT_TRUE (p->engine.granularSuppressed);
    EXPECT_NE (p->engine.freezeDualScale, scale);
}

TEST (Freeze, LoopPhaseIsZeroInTheFirstFrozenBlock)
{
    auto p = makeProcessor (fs, 512);
    setPlainDelay (*p, true, 0.65f);   // 24000-sample loop
    holdSyncDelay (*p, 0.65f);
    runSilence (*p, 2, 2048);
    EXPECT_EQ (p->freezeLoopPhase.load(), 0.0f);

    setParam (*p, ParameterIDs::freeze, 1.0f);
    runSilence (*p, 2, 512);
    EXPECT_EQ (p->freezeLoopPhase.load(), 0.0f);
    EXPECT_EQ (p->engine.mainLines[0].state, (int) CFreezableDelayLine::Looping);

    runSilence (*p, 2, 512);
    EXPECT_EQ (p->freezeLoopPhase.load(), 511.0f / 24000.0f);   // the last read of the first block

    setParam (*p, ParameterIDs::freeze, 0.0f);
    runSilence (*p, 2, 512);
    runSilence (*p, 2, 512);
    EXPECT_EQ (p->freezeLoopPhase.load(), 0.0f);
}

TEST (Freeze, RefreezingDuringTheReleaseKeepsTheLineReleasing)
{
    auto p = makeProcessor (fs, 64);
    setParam (*p, ParameterIDs::feedback, 0.3f);
    setParam (*p, ParameterIDs::freeze, 1.0f);
    runSilence (*p, 2, 64, 64);
    ASSERT_EQ (p->engine.mainLines[0].state, (int) CFreezableDelayLine::Looping);

    setParam (*p, ParameterIDs::freeze, 0.0f);
    runSilence (*p, 2, 64, 64);
    ASSERT_EQ (p->engine.mainLines[0].state, (int) CFreezableDelayLine::Releasing);
    ASSERT_EQ (p->engine.mainLines[0].releaseCount, 64);

    // Frozen again: nothing is written, so the release cannot finish, and the latch is taken
    // at every block because the left main line is not Looping.
    setParam (*p, ParameterIDs::freeze, 1.0f);
    for (float feedback : { 0.3f, 0.8f, 0.1f })
    {
        setParam (*p, ParameterIDs::feedback, feedback);
        runSilence (*p, 2, 64, 64);
        EXPECT_EQ (p->engine.mainLines[0].state, (int) CFreezableDelayLine::Releasing);
        EXPECT_EQ (p->engine.mainLines[0].releaseCount, 64);
        EXPECT_EQ (p->engine.granularSuppressed, feedback > 0.55f);
    }

    setParam (*p, ParameterIDs::freeze, 0.0f);
    runSilence (*p, 2, 63, 63);
    EXPECT_EQ (p->engine.mainLines[0].state, (int) CFreezableDelayLine::Releasing);
    runSilence (*p, 2, 1, 1);
    EXPECT_EQ (p->engine.mainLines[0].state, (int) CFreezableDelayLine::Normal);
    EXPECT_EQ (p->engine.mainLines[0].loopLength, 1);
}

TEST (Freeze, NewInputNeverReachesTheLinesWhileFrozen)
{
    // Two instances with the same history; while frozen one gets loud noise, the other silence.
    // Wet-only output: if the frozen instance recorded anything, the outputs would differ.
    auto a = makeProcessor (fs, 256);
    auto b = makeProcessor (fs, 256);
    juce::Random rng (17);
    Signal history = silence (2, 24576);
    for (auto& ch : history)
        for (auto& x : ch)
            x = std::sin ((float) (&x - ch.data()) * 0.03f) * 0.2f;
    Signal loud = silence (2, 48000);
    for (auto& ch : loud)
        for (auto& x : ch)
            x = rng.nextFloat() - 0.5f;

    for (auto* p : { a.get(), b.get() })
    {
        setParam (*p, ParameterIDs::mix, 1.0f);
        setParam (*p, ParameterIDs::duck, 0.0f);
        setParam (*p, ParameterIDs::reverb, 0.0f);
        setParam (*p, ParameterIDs::feedback, 0.4f);   // granular stays on while frozen
        setParam (*p, ParameterIDs::time, 0.1f);
        run (*p, history, 256);
        setParam (*p, ParameterIDs::freeze, 1.0f);
    }

    const auto outA = run (*a, loud, 256);
    const auto outB = run (*b, silence (2, 48000), 256);
    EXPECT_EQ (outA, outB);
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ (std::memcmp (a->engine.mainLines[c].buffer, b->engine.mainLines[c].buffer, sizeof (a->engine.mainLines[c].buffer)), 0);
        EXPECT_EQ (std::memcmp (a->engine.dualLines[c].buffer, b->engine.dualLines[c].buffer, sizeof (a->engine.dualLines[c].buffer)), 0);
    }
    float level = 0.0f;
    for (float x : outA[0])
        level = juce::jmax (level, std::abs (x));
    EXPECT_GT (level, 1.0e-3f);   // the loop is heard

    // Unfrozen, new input is recorded again.
    setParam (*a, ParameterIDs::freeze, 0.0f);
    setParam (*b, ParameterIDs::freeze, 0.0f);
    EXPECT_NE (run (*a, loud, 256), run (*b, silence (2, 48000), 256));
}

// The block engine through processBlock: delay time in both SYNC modes, ring length, channels,
// block size, on/off, the dry/wet law, the ladder filter, ducking and the reverb switch.

#include "tests/common/TestSupport.h"

#include <cmath>
#include <cstring>

using namespace brivalto_test;

namespace
{
    constexpr float echoThreshold = 1.0e-3f;

    /** Free delay in samples for a TIME value as the tree holds it. */
    float freeDelay (double fs, float time)
    {
        return (float) (fs * (double) 1.999f * (double) time + 1.0);
    }

    Signal noiseSignal (int channels, int samples, int seed, float amplitude = 0.3f)
    {
        juce::Random rng (seed);
        Signal s = silence (channels, samples);
        for (auto& ch : s)
            for (auto& x : ch)
                x = (rng.nextFloat() * 2.0f - 1.0f) * amplitude;
        return s;
    }

    Signal slice (const Signal& s, int start, int count)
    {
        Signal out;
        for (const auto& ch : s)
            out.emplace_back (ch.begin() + start, ch.begin() + start + count);
        return out;
    }
}

//==============================================================================
// An impulse comes back where the free delay says, on the main (left) and dual (right) lines.
class FreeDelay : public ::testing::TestWithParam<std::pair<double, float>> {};

TEST_P (FreeDelay, EchoesAtTheSmoothedDelayAfterTheRamp)
{
    const double fs = GetParam().first;
    auto p = makeProcessor (fs);
    setPlainDelay (*p, false, GetParam().second);
    setParam (*p, ParameterIDs::dual, 1.0f);   // cross = 0: left hears only the main line, right only the dual line
    const float time = raw (*p, ParameterIDs::time);

    runSilence (*p, 2, (int) fs + 1000);
    ASSERT_FALSE (p->engine.delayTimeSmoother.isSmoothing());
    ASSERT_EQ (p->engine.delayTimeSmoother.getCurrentValue(), (double) time);

    const float d = freeDelay (fs, time);
    const float dualDelay = 0.618f * d;
    // Both taps of the interpolated echo clearly non-zero, so the first one marks the delay.
    const float frac = d - std::floor (d);
    const float dualFrac = dualDelay - std::floor (dualDelay);
    ASSERT_TRUE (frac == 0.0f || (frac > 0.1f && frac < 0.9f)) << d;
    ASSERT_TRUE (dualFrac == 0.0f || (dualFrac > 0.1f && dualFrac < 0.9f)) << dualDelay;

    Signal in = silence (2, (int) d + 2000);
    in[0][10] = in[1][10] = 0.5f;
    const auto out = run (*p, in, 512);

    EXPECT_EQ (firstAbove (out[0], echoThreshold), 10 + (int) std::floor (d));
    EXPECT_EQ (firstAbove (out[1], echoThreshold), 10 + (int) std::floor (dualDelay));
}

INSTANTIATE_TEST_SUITE_P (RatesAndTimes, FreeDelay,
                          ::testing::Values (std::make_pair (44100.0, 0.60f), std::make_pair (44100.0, 0.30f),
                                             std::make_pair (48000.0, 0.30f), std::make_pair (48000.0, 0.25f)));

TEST (DelayTime, RetargetRuleOnTheGrid)
{
    // The target moves only when |target - TIME| > 0.0099999998 (in double). On the snapped grid
    // some one-step moves pass that test and others don't.
    const struct { float from; float to; bool retargets; } cases[] = {
        { 0.30f, 0.31f, true },  { 0.31f, 0.30f, true },  { 0.31f, 0.32f, false },
        { 0.60f, 0.61f, true },  { 0.50f, 0.51f, false }, { 0.51f, 0.50f, false },
        { 0.05f, 0.06f, true },  { 0.00f, 0.01f, false }, { 0.50f, 0.52f, true },
        { 0.50f, 0.50f, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.from) + " -> " + juce::String (c.to));
        auto p = makeProcessor (48000.0, 512);
        setPlainDelay (*p, false, c.from);
        const float fromRaw = raw (*p, ParameterIDs::time);
        p->engine.delayTimeSmoother.setCurrentAndTargetValue ((double) fromRaw);
        runSilence (*p, 2, 512);
        ASSERT_EQ (p->engine.delayTimeSmoother.getTargetValue(), (double) fromRaw);

        setParam (*p, ParameterIDs::time, c.to);
        runSilence (*p, 2, 512);

        if (c.retargets)
        {
            EXPECT_EQ (p->engine.delayTimeSmoother.getTargetValue(), (double) raw (*p, ParameterIDs::time));
            // A new ramp over the full second, whatever the distance: 512 steps taken.
            auto copy = p->engine.delayTimeSmoother;
            int left = 0;
            while (copy.isSmoothing())
            {
                copy.getNextValue();
                ++left;
            }
            EXPECT_EQ (left, 48000 - 512);
        }
        else
        {
            EXPECT_EQ (p->engine.delayTimeSmoother.getTargetValue(), (double) fromRaw);
            EXPECT_FALSE (p->engine.delayTimeSmoother.isSmoothing());
        }
    }
}

TEST (DelayTime, SmallMovesAccumulateUntilTheyPassTheThreshold)
{
    auto p = makeProcessor (48000.0, 256);
    setPlainDelay (*p, false, 0.50f);
    p->engine.delayTimeSmoother.setCurrentAndTargetValue ((double) raw (*p, ParameterIDs::time));
    const double start = p->engine.delayTimeSmoother.getTargetValue();

    setParam (*p, ParameterIDs::time, 0.51f);
    runSilence (*p, 2, 256);
    EXPECT_EQ (p->engine.delayTimeSmoother.getTargetValue(), start);

    setParam (*p, ParameterIDs::time, 0.52f);
    runSilence (*p, 2, 256);
    EXPECT_EQ (p->engine.delayTimeSmoother.getTargetValue(), (double) raw (*p, ParameterIDs::time));
}

TEST (DelayTime, SyncAt120BpmTimeOneAndZero)
{
    // TIME 1: a whole note, 4 beats at 120 BPM = 2 s. TIME 0: "1/32T", 0.020625 of a whole note.
    const struct { float time; int echo; } cases[] = { { 1.0f, 96000 }, { 0.0f, 1980 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.time);
        auto p = makeProcessor (48000.0);
        FixedTempoPlayHead head (120.0);
        p->setPlayHead (&head);
        setPlainDelay (*p, true, c.time);

        runSilence (*p, 2, 9728);   // the 0.2 s glide after SYNC comes on
        ASSERT_FALSE (p->engine.delayTimeSmoother.isSmoothing());

        Signal in = silence (2, c.echo + 1000);
        in[0][5] = 0.5f;
        const auto out = run (*p, in, 512);
        EXPECT_EQ (firstAbove (out[0], 1.0e-2f), 5 + c.echo);
        EXPECT_NEAR (p->engine.syncDelayAsTime, (float) c.echo / 96000.0f, 1.0e-6f);
    }
}

TEST (DelayTime, SyncGlideLengthsAndStart)
{
    // SYNC on from free mode: 0.2 s glide starting at the free delay that was in use.
    auto p = makeProcessor (48000.0, 1);
    setPlainDelay (*p, false, 0.50f);
    p->engine.delayTimeSmoother.setCurrentAndTargetValue ((double) raw (*p, ParameterIDs::time));
    runSilence (*p, 2, 1, 1);
    const double freeInUse = 48000.0 * (double) 1.999f * p->engine.delayTimeSmoother.getCurrentValue() + 1.0;

    setParam (*p, ParameterIDs::sync, 1.0f);
    setParam (*p, ParameterIDs::time, 0.65f);   // "1/4": 24000 samples
    runSilence (*p, 2, 1, 1);
    EXPECT_EQ (p->engine.delayTimeSmoother.getTargetValue(), 24000.0);
    EXPECT_NEAR (p->engine.delayTimeSmoother.getCurrentValue(), freeInUse + (24000.0 - freeInUse) / 9600.0, 1.0e-6);
    EXPECT_EQ (rampLengthOf (p->engine.delayTimeSmoother), 9600);

    // Still synced across a new preparation: the glide is now a full second.
    p->prepareToPlay (44100.0, 512);
    runSilence (*p, 2, 1, 1);
    EXPECT_EQ (rampLengthOf (p->engine.delayTimeSmoother), 44100);
    EXPECT_EQ (p->engine.delayTimeSmoother.getTargetValue(), 22050.0);
}

TEST (DelayTime, SyncOffStartsFromTheLastSyncedDelay)
{
    auto p = makeProcessor (48000.0, 512);
    setPlainDelay (*p, true, 0.65f);   // 24000 samples at 120 BPM
    runSilence (*p, 2, 10240);
    ASSERT_EQ (p->engine.delayTimeSmoother.getCurrentValue(), 24000.0);
    const double asTime = (double) p->engine.syncDelayAsTime;
    EXPECT_EQ (p->engine.syncDelayAsTime, 0.25f);

    setParam (*p, ParameterIDs::sync, 0.0f);
    setParam (*p, ParameterIDs::time, 0.75f);
    runSilence (*p, 2, 512);

    const double time = (double) raw (*p, ParameterIDs::time);
    EXPECT_EQ (p->engine.delayTimeSmoother.getTargetValue(), time);
    EXPECT_NEAR (p->engine.delayTimeSmoother.getCurrentValue(), asTime + 512.0 * (time - asTime) / 48000.0, 1.0e-9);
    EXPECT_EQ (rampLengthOf (p->engine.delayTimeSmoother), 48000);
}

TEST (DelayTime, SyncOffAfterAPreparationStartsFromOneSample)
{
    auto p = makeProcessor (48000.0, 512);
    setPlainDelay (*p, true, 0.65f);
    runSilence (*p, 2, 10240);

    p->prepareToPlay (48000.0, 512);
    setParam (*p, ParameterIDs::sync, 0.0f);
    setParam (*p, ParameterIDs::time, 0.5f);
    runSilence (*p, 2, 1, 1);

    // One step from 0 towards TIME over 48000 steps: the free delay is about 1 sample.
    const double current = p->engine.delayTimeSmoother.getCurrentValue();
    EXPECT_NEAR (current, 0.5 / 48000.0, 1.0e-12);
    EXPECT_LT (48000.0 * 1.999 * current + 1.0, 2.0);

    runSilence (*p, 2, 48000);
    EXPECT_FALSE (p->engine.delayTimeSmoother.isSmoothing());
    EXPECT_EQ (p->engine.delayTimeSmoother.getCurrentValue(), 0.5);
}

TEST (DelayTime, RingLengthFollowsTempo)
{
    const struct { std::optional<double> bpm; bool withHead; int length; } cases[] = {
        { 120.0, true, 192000 },
        { {}, false, 192000 },                                          // no play head
        { {}, true, 192000 },                                           // play head without tempo
        { 0.0, true, 192000 },                                          // unusable tempos count as missing
        { -40.0, true, 192000 },
        { std::numeric_limits<double>::quiet_NaN(), true, 192000 },
        { std::numeric_limits<double>::infinity(), true, 192000 },
        { 1.0, true, 767998 },
        { 0.001, true, 767998 },                                        // eight beats far beyond an int
        { 240.0, true, 96000 },
        { 31.0, true, 743225 },
        { 30.0, true, 767998 },                                         // exactly 768000: capped
        { 20.0, true, 767998 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bpm.has_value() ? juce::String (*c.bpm) : juce::String ("none"));
        auto p = makeProcessor (48000.0);
        FixedTempoPlayHead head (c.bpm);
        if (c.withHead)
            p->setPlayHead (&head);

        setParam (*p, ParameterIDs::freeze, 1.0f);   // all modes on: delays must stay finite and positive
        setParam (*p, ParameterIDs::reverse, 1.0f);
        setParam (*p, ParameterIDs::feedback, 0.3f);
        const auto out = run (*p, noiseSignal (2, 2048, 3), 512);

        for (auto* lines : { p->engine.mainLines, p->engine.dualLines })
            for (int ch = 0; ch < 2; ++ch)
                EXPECT_EQ (lines[ch].length, c.length);

        for (const auto& ch : out)
            for (float x : ch)
                ASSERT_TRUE (std::isfinite (x));
        for (int i = 0; i < 2048; ++i)
            ASSERT_TRUE (std::isfinite (p->engine.delayTimeSmoother.getCurrentValue()));
    }
}

//==============================================================================
TEST (Channels, MonoRunsChannelZeroWithTheCrossWeightOnTheDualLine)
{
    // 1/4 at 120 BPM: main echo at 24000, dual (ratio 0.5) at 12000. DUAL 0.5: cross 0.75.
    auto mono = makeProcessor (48000.0, 512, 1);
    auto stereo = makeProcessor (48000.0, 512, 2);
    ASSERT_EQ (mono->getTotalNumInputChannels(), 1);

    for (auto* p : { mono.get(), stereo.get() })
    {
        setPlainDelay (*p, true, 0.65f);
        setParam (*p, ParameterIDs::dual, 0.5f);
        // Past the SYNC-on glide and the ducking gain's first rise from 0 (0.5 s in mono).
        runSilence (*p, p->getTotalNumInputChannels(), 24576);
    }

    Signal monoIn = silence (1, 26000);
    monoIn[0][0] = 0.01f;   // small: the ladder's saturation stays linear
    Signal stereoIn = silence (2, 26000);
    stereoIn[0][0] = stereoIn[1][0] = 0.01f;

    const auto monoOut = run (*mono, monoIn, 512);
    const auto stereoOut = run (*stereo, stereoIn, 512);

    // Mono is the stereo left channel, bit for bit.
    EXPECT_EQ (monoOut[0], stereoOut[0]);

    auto peakNear = [] (const std::vector<float>& x, int at)
    {
        float m = 0.0f;
        for (int i = at; i < at + 64; ++i)
            m = juce::jmax (m, std::abs (x[(size_t) i]));
        return m;
    };

    // Left/mono: main at full level, dual at cross * DUAL = 0.375. Right: main at cross, dual at DUAL.
    const float monoMain = peakNear (monoOut[0], 24000);
    EXPECT_NEAR (peakNear (monoOut[0], 12000) / monoMain, 0.375f, 0.005f);
    EXPECT_NEAR (peakNear (stereoOut[1], 24000) / monoMain, 0.75f, 0.005f);
    EXPECT_NEAR (peakNear (stereoOut[1], 12000) / monoMain, 0.5f, 0.005f);

    // Mono never touches the right channel's lines.
    EXPECT_EQ (mono->engine.mainLines[1].writeIndex, 0);
    EXPECT_EQ (mono->engine.dualLines[1].writeIndex, 0);
}

// A block longer than the engine's 4096-sample piece runs whole, as successive pieces: fed in long
// blocks, a run equals (bit for bit, output, display values and final state) the same input fed
// as the pieces themselves.
struct LongBlockCase
{
    const char* name;
    int channels;
    std::vector<std::pair<const char*, float>> settings;   // applied before the first block
    bool freezeAfterFirstBlock;                            // FREEZE engages on the second block
};

class LongBlocks : public ::testing::TestWithParam<LongBlockCase> {};

TEST_P (LongBlocks, RunAsTheirPieces)
{
    const auto& param = GetParam();
    const int channels = param.channels;
    // Long blocks with short ones between them, so pieces start at every phase of the groups.
    const int blocks[] = { 4097, 1, 8192, 700, 12289, 1, 16384, 700, 5000 };
    int total = 0;
    for (const int b : blocks)
        total += b;

    const auto in = noiseSignal (channels, total, 47, 0.5f);

    auto whole = makeProcessor (48000.0, 16384, channels);
    auto pieces = makeProcessor (48000.0, 16384, channels);

    for (auto* p : { whole.get(), pieces.get() })
        for (const auto& [id, value] : param.settings)
            setParam (*p, id, value);

    juce::MidiBuffer midi;
    int start = 0;

    for (size_t b = 0; b < std::size (blocks); ++b)
    {
        const int length = blocks[b];

        if (param.freezeAfterFirstBlock && b == 1)
            for (auto* p : { whole.get(), pieces.get() })
                setParam (*p, ParameterIDs::freeze, 1.0f);

        juce::AudioBuffer<float> wholeBuffer (channels, length);
        for (int c = 0; c < channels; ++c)
            wholeBuffer.copyFrom (c, 0, in[(size_t) c].data() + start, length);
        whole->processBlock (wholeBuffer, midi);

        for (int from = 0; from < length; from += CDelayAudioProcessor::maxBlockSamples)
        {
            const int n = juce::jmin (CDelayAudioProcessor::maxBlockSamples, length - from);
            juce::AudioBuffer<float> piece (channels, n);
            for (int c = 0; c < channels; ++c)
                piece.copyFrom (c, 0, in[(size_t) c].data() + start + from, n);
            pieces->processBlock (piece, midi);

            for (int c = 0; c < channels; ++c)
                ASSERT_TRUE (sameFloats (wholeBuffer.getReadPointer (c, from), piece.getReadPointer (c), (size_t) n))
                    << param.name << ": block " << b << " (" << length << " samples), channel " << c << ", piece at " << from;
        }

        ASSERT_EQ (bitsOf (whole->outputPeak.load()), bitsOf (pieces->outputPeak.load())) << param.name << " block " << b;
        ASSERT_EQ (bitsOf (whole->freezeLoopPhase.load()), bitsOf (pieces->freezeLoopPhase.load())) << param.name << " block " << b;
        ASSERT_EQ (bitsOf (whole->getReverseProgress()), bitsOf (pieces->getReverseProgress())) << param.name << " block " << b;
        start += length;
    }

    // The whole run was processed: the lines moved on through every sample.
    EXPECT_EQ (whole->engine.mainLines[0].writeIndex, pieces->engine.mainLines[0].writeIndex);
    expectSameEngineState (*whole, *pieces, param.name);
}

INSTANTIATE_TEST_SUITE_P (BlockSize, LongBlocks, ::testing::Values (
    LongBlockCase { "defaults", 2, {}, false },
    LongBlockCase { "granular_off", 2, { { ParameterIDs::granular, 0.0f } }, false },
    LongBlockCase { "reverse", 2, { { ParameterIDs::reverse, 1.0f } }, false },
    LongBlockCase { "freeze_engaged", 2, {}, true },
    LongBlockCase { "duck_and_reverb", 2, { { ParameterIDs::duck, 1.0f }, { ParameterIDs::reverb, 1.0f } }, false },
    LongBlockCase { "mono", 1, {}, false }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// Every sample of a long block is processed: the lines advance through all of them, and the
// samples after the first piece carry echoes, not the dry input.
TEST (BlockSize, EverySampleOfALongBlockIsProcessed)
{
    auto p = makeProcessor (48000.0, 8192);
    setPlainDelay (*p, false, 0.01f);   // a short echo, heard inside the block
    runSilence (*p, 2, 48000 + 1000, 4096);
    const int before = p->engine.mainLines[0].writeIndex;

    const auto in = noiseSignal (2, 8192, 11);
    const auto out = run (*p, in, 8192);

    for (int c = 0; c < 2; ++c)
        EXPECT_NE (std::memcmp (out[(size_t) c].data() + 4096, in[(size_t) c].data() + 4096, 4096 * sizeof (float)), 0);

    const int length = p->engine.mainLines[0].length;
    EXPECT_EQ (p->engine.mainLines[0].writeIndex, (before + 8192) % length);
    EXPECT_EQ (p->engine.dualLines[1].writeIndex, (before + 8192) % length);
}

TEST (OnOff, OffPassesInputBitForBitWhileTheLinesRecord)
{
    auto p = makeProcessor (48000.0, 512);
    setParam (*p, ParameterIDs::onOff, 0.0f);   // everything else at its default, REVERB and GRANULAR included

    setParam (*p, ParameterIDs::feedback, 0.0f);   // so the lines hold exactly the input

    const auto in = noiseSignal (2, 8192, 5);
    const auto out = run (*p, in, 512);
    EXPECT_EQ (out, in);
    EXPECT_EQ (p->engine.mainLines[0].writeIndex, 8192);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 8192; ++i)
        {
            ASSERT_EQ (p->engine.mainLines[c].buffer[i], in[(size_t) c][(size_t) i]) << c << " " << i;
            ASSERT_EQ (p->engine.dualLines[c].buffer[i], in[(size_t) c][(size_t) i]) << c << " " << i;
        }
}

TEST (OnOff, TurningOnPlaysWhatWasRecordedWhileOff)
{
    auto p = makeProcessor (48000.0, 512);
    setPlainDelay (*p, true, 0.65f);   // 24000 samples
    runSilence (*p, 2, 10240);

    setParam (*p, ParameterIDs::onOff, 0.0f);
    Signal in = silence (2, 1024);
    in[0][0] = 0.5f;
    EXPECT_EQ (run (*p, in, 512), in);

    setParam (*p, ParameterIDs::onOff, 1.0f);
    const auto out = run (*p, silence (2, 24000), 512);
    EXPECT_EQ (firstAbove (out[0], echoThreshold), 24000 - 1024);
}

TEST (OnOff, DuckingGainHoldsWhileOff)
{
    auto p = makeProcessor (48000.0, 512);
    setParam (*p, ParameterIDs::duck, 1.0f);
    run (*p, noiseSignal (2, 512, 9, 0.9f), 512);   // loud: next block ducks
    run (*p, silence (2, 512), 512);
    ASSERT_TRUE (p->engine.duckGainSmoother.isSmoothing());
    const float held = p->engine.duckGainSmoother.getCurrentValue();

    setParam (*p, ParameterIDs::onOff, 0.0f);
    run (*p, silence (2, 2048), 512);
    EXPECT_EQ (p->engine.duckGainSmoother.getCurrentValue(), held);
}

//==============================================================================
TEST (Mix, DryWetLaw)
{
    // The wet signal does not depend on MIX (MIX only shapes the output and the reverb, which is
    // off here), so MIX 1 gives w and every other MIX must give dry * x + wet * w exactly.
    const auto in = noiseSignal (2, 6000, 21);
    const struct { float mix; float dry; float wet; } cases[] = {
        { 0.0f, 1.0f, 0.0f }, { 0.25f, 1.0f, 0.5f }, { 0.5f, 1.0f, 1.0f }, { 0.75f, 0.5f, 1.0f },
    };

    auto runWith = [&] (float mix)
    {
        auto p = makeProcessor (48000.0, 512);
        setParam (*p, ParameterIDs::reverb, 0.0f);
        setParam (*p, ParameterIDs::duck, 0.0f);
        setParam (*p, ParameterIDs::sync, 1.0f);
        setParam (*p, ParameterIDs::time, 0.0f);   // shortest division: echoes inside the run
        setParam (*p, ParameterIDs::mix, mix);
        runSilence (*p, 2, 12288);   // the ducking gain rises from 0 to 1 after the first preparation
        return run (*p, in, 512);
    };

    const auto wet = runWith (1.0f);
    bool anyWet = false;
    for (float x : wet[0])
        anyWet = anyWet || x != 0.0f;
    ASSERT_TRUE (anyWet);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mix);
        const auto out = runWith (c.mix);
        for (int ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < in[0].size(); ++i)
                ASSERT_EQ (out[(size_t) ch][i], c.dry * in[(size_t) ch][i] + c.wet * wet[(size_t) ch][i]) << ch << " " << i;
    }
}

TEST (LadderFilter, FilterZeroFeedbackZeroIsTheOpenLadder)
{
    // The wet output is the delayed impulse through a ladder at 20100 Hz, resonance 0.1, drive 1.
    const double fs = 48000.0;
    auto p = makeProcessor (fs, 512);
    setPlainDelay (*p, true, 0.65f);   // 24000 samples, DUAL 0: y is the delayed input alone

    Signal in = silence (2, 36000);
    in[0][11000] = 0.8f;
    in[0][11001] = -0.3f;
    const auto out = run (*p, in, 512);

    // The same ladder, prepared and set the same way, fed with the signal the lines return.
    // The delay glides from 1 sample to 24000 over the first 9600 samples, while the input is
    // still silent, so the lines return the input shifted by 24000 samples.
    CLadderFilter reference;
    reference.prepare ({ fs, 512, 1 });
    reference.setCutoffFrequencyHz (20100.0f);
    reference.setResonance (0.1f);
    reference.setDrive (1.0f);

    const juce::ScopedNoDenormals noDenormals;   // as inside processBlock: the tail flushes alike
    for (int i = 0; i < 36000; ++i)
    {
        const float y = i >= 24000 ? in[0][(size_t) (i - 24000)] : 0.0f;
        const float expected = reference.processNextSample (y);

        // The ducking gain rises from 0 to 1 over the first 12000 stereo frames after the
        // first preparation; compare from there on.
        if (i >= 12000)
        {
            ASSERT_EQ (out[0][(size_t) i], expected) << i;
        }
    }
}

//==============================================================================
TEST (Ducking, TargetFromThePreviousBlocksInputPeak)
{
    auto p = makeProcessor (48000.0, 512);
    setParam (*p, ParameterIDs::duck, 0.5f);

    Signal loud = silence (2, 512);
    loud[1][77] = -0.5f;   // peak 0.5 on the right channel
    run (*p, loud, 512);
    EXPECT_EQ (p->engine.inputPeak, 0.5f);
    EXPECT_EQ (p->engine.duckGainSmoother.getTargetValue(), 1.0f);   // set before this block's peak was known

    run (*p, silence (2, 512), 512);
    EXPECT_EQ (p->engine.duckGainSmoother.getTargetValue(), 0.152587890625f);

    // Below the threshold (0.125) the target is 1 again.
    Signal quiet = silence (2, 512);
    quiet[0][3] = 0.125f;
    run (*p, quiet, 512);
    run (*p, silence (2, 512), 512);
    EXPECT_EQ (p->engine.duckGainSmoother.getTargetValue(), 1.0f);
}

TEST (Ducking, OneSharedSmootherStepsTwicePerStereoFrame)
{
    // The 0.5 s ramp (24000 steps at 48 kHz) completes in 12000 stereo frames, 24000 mono ones.
    for (int channels : { 2, 1 })
    {
        SCOPED_TRACE (channels);
        auto p = makeProcessor (48000.0, 500, channels);
        setParam (*p, ParameterIDs::duck, 1.0f);

        Signal loud = silence (channels, 500);
        loud[0][0] = 0.5f;
        run (*p, loud, 500);                      // sets the peak
        run (*p, silence (channels, 500), 500);   // ducks: target 0.5^4, ramp started
        ASSERT_EQ (p->engine.duckGainSmoother.getTargetValue(), 0.0625f);
        // Back up: from the next block on the target is 1 again.
        const int framesToFinish = 24000 / channels;
        run (*p, silence (channels, framesToFinish - 500), 500);
        EXPECT_TRUE (p->engine.duckGainSmoother.isSmoothing());
        run (*p, silence (channels, 500), 500);
        EXPECT_FALSE (p->engine.duckGainSmoother.isSmoothing());
        EXPECT_EQ (p->engine.duckGainSmoother.getCurrentValue(), 1.0f);
    }
}

//==============================================================================
TEST (Reverb, SkippedAtOneThousandthAndWithOnOffOff)
{
    const auto in = noiseSignal (2, 4096, 31);

    auto runWith = [&] (float reverbRaw, bool on)
    {
        auto p = makeProcessor (48000.0, 512);
        setParam (*p, ParameterIDs::mix, 1.0f);
        setParam (*p, ParameterIDs::onOff, on ? 1.0f : 0.0f);
        // Values off the 0.01 grid: set the tree's raw value directly.
        p->parameterTree.getRawParameterValue (ParameterIDs::reverb)->store (reverbRaw);
        return run (*p, in, 512);
    };

    const auto noReverb = runWith (0.0f, true);
    EXPECT_EQ (runWith (0.001f, true), noReverb);   // strictly above 0.001 to run
    EXPECT_NE (runWith (0.0011f, true), noReverb);
    EXPECT_NE (runWith (1.0f, true), noReverb);
    EXPECT_EQ (runWith (1.0f, false), in);          // ONOFF off: no reverb, input unchanged
}

TEST (Reverb, ParametersFollowReverbAndMix)
{
    auto p = makeProcessor (48000.0, 512);
    setParam (*p, ParameterIDs::reverb, 1.0f);
    setParam (*p, ParameterIDs::mix, 1.0f);
    runSilence (*p, 2, 512);
    const auto params = p->engine.reverb.getParameters();
    EXPECT_EQ (params.roomSize, 0.9f);
    EXPECT_EQ (params.damping, 0.6f);
    EXPECT_EQ (params.wetLevel, 0.5f);
    EXPECT_EQ (params.dryLevel, 0.0f);
    EXPECT_EQ (params.width, 1.0f);
    EXPECT_EQ (params.freezeMode, 0.0f);
}

//==============================================================================
TEST (Instances, IdenticalInputGivesIdenticalOutput)
{
    // Every mode on; each instance has its own random source, so interleaving them changes nothing.
    auto a = makeProcessor (48000.0, 256);
    auto b = makeProcessor (48000.0, 256);
    auto solo = makeProcessor (48000.0, 256);

    const auto in = noiseSignal (2, 256 * 40, 41);
    for (auto* p : { a.get(), b.get(), solo.get() })
    {
        setParam (*p, ParameterIDs::sync, 1.0f);
        setParam (*p, ParameterIDs::time, 0.1f);
        setParam (*p, ParameterIDs::reverse, 1.0f);
        setParam (*p, ParameterIDs::feedback, 0.4f);
    }

    Signal outA = in, outB = in;
    for (int blk = 0; blk < 40; ++blk)
    {
        if (blk == 20)
            for (auto* p : { a.get(), b.get(), solo.get() })
                setParam (*p, ParameterIDs::freeze, 1.0f);

        const auto part = slice (in, blk * 256, 256);
        const auto ra = run (*a, part, 256);
        const auto rb = run (*b, part, 256);
        for (int c = 0; c < 2; ++c)
        {
            std::copy (ra[(size_t) c].begin(), ra[(size_t) c].end(), outA[(size_t) c].begin() + blk * 256);
            std::copy (rb[(size_t) c].begin(), rb[(size_t) c].end(), outB[(size_t) c].begin() + blk * 256);
        }
    }

    setParam (*solo, ParameterIDs::freeze, 0.0f);
    auto soloOut = run (*solo, slice (in, 0, 256 * 20), 256);
    setParam (*solo, ParameterIDs::freeze, 1.0f);
    const auto soloRest = run (*solo, slice (in, 256 * 20, 256 * 20), 256);
    for (int c = 0; c < 2; ++c)
        soloOut[(size_t) c].insert (soloOut[(size_t) c].end(), soloRest[(size_t) c].begin(), soloRest[(size_t) c].end());

    EXPECT_EQ (outA, outB);
    EXPECT_EQ (outA, soloOut);
    EXPECT_NE (outA, in);
}

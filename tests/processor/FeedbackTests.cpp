// The feedback chain at FEEDBACK > 0, FREEZE off, with GRANULAR on and off.
//
// Per sample and channel the engine feeds the ladder output w back twice: w * FEEDBACK goes
// through the high-pass (GRANULAR on only) and the compressor into the main line, then the same
// product goes through both again into the dual line. The filter and the compressor are shared by
// the two lines, so each sample steps them twice. These tests hold the lines' written values and
// the filters' state to a reference built from fresh framework objects, one sample at a time and
// over three echoes of a loud burst (loud enough for the compressor to act).
//
// They test the engine: CDelayEngine runs through brivalto_test::EngineRig, which hands it the
// parameter values and the tempo a processor would (EngineRigTests.cpp), in 512-sample blocks.

#include "dsp/Biquad.h"
#include "engine/DelayEngine.h"
#include "tests/common/EngineRig.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

using namespace brivalto_test;

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int echoDelay = 24000;   // 1/4 at 120 BPM
    constexpr int dualDelay = 12000;   // ratio 0.5 with SYNC on
    constexpr int warmUp = 24576;      // past the SYNC glide and the ducking gain's first rise

    /** The compressor as the engine prepares it, fresh. */
    juce::dsp::Compressor<float> makeCompressor()
    {
        juce::dsp::Compressor<float> c;
        c.setThreshold (0.75f);
        c.setRatio (8.0f);
        c.setAttack (5.0f);
        c.setRelease (5.0f);
        c.prepare ({ sampleRate, 512, 2 });
        c.reset();
        return c;
    }

    SO_BUTTERWORTH_HPF makeHighPass()
    {
        SO_BUTTERWORTH_HPF h;
        h.calculateCoefficients (150.0, sampleRate);
        return h;
    }

    /** The compressor's envelope is private: compare two compressors by what they do to loud
        probes (an envelope above the threshold makes the gain depend on the stored level). */
    void expectSameCompressorState (const juce::dsp::Compressor<float>& actual,
                                    const juce::dsp::Compressor<float>& expected, const char* where)
    {
        for (int c = 0; c < 2; ++c)
        {
            auto a = actual;
            auto e = expected;

            for (const float probe : { 100.0f, 1000.0f, 3.0f })
                EXPECT_EQ (bitsOf (a.processSample (c, probe)), bitsOf (e.processSample (c, probe)))
                    << where << ": channel " << c << " probe " << probe;
        }
    }

    void expectSameHighPassState (const SO_BUTTERWORTH_HPF& actual, const SO_BUTTERWORTH_HPF& expected,
                                  int channel, const char* where)
    {
        EXPECT_EQ (actual.x1, expected.x1) << where << " " << channel;
        EXPECT_EQ (actual.x2, expected.x2) << where << " " << channel;
        EXPECT_EQ (actual.y1, expected.y1) << where << " " << channel;
        EXPECT_EQ (actual.y2, expected.y2) << where << " " << channel;
    }

    /** The engine, stereo at 48 kHz: SYNC on at 120 BPM, 1/4, wet only, no reverb, no ducking,
        FREEZE off; warmed up on silence. */
    std::unique_ptr<EngineRig<>> makeFeedbackEngine (bool granular, float feedback, float dual, float filter)
    {
        auto rig = std::make_unique<EngineRig<>> (sampleRate, 512, 2);
        rig->setTempo (120.0);
        setPlainDelay (*rig, true, 0.65f);
        rig->set (ParameterIDs::feedback, feedback);
        rig->set (ParameterIDs::dual, dual);
        rig->set (ParameterIDs::filter, filter);
        rig->set (ParameterIDs::granular, granular ? 1.0f : 0.0f);
        runSilence (*rig, 2, warmUp);

        // After silence the chain holds nothing: the references below start fresh.
        for (int c = 0; c < 2; ++c)
            expectSameHighPassState (rig->engine->highPassFilters[c], makeHighPass(), c, "after warm-up");
        expectSameCompressorState (rig->engine->feedbackCompressor, makeCompressor(), "after warm-up");
        return rig;
    }

    int ringIndex (const CFreezableDelayLine& line, int delay)
    {
        return (line.writeIndex - delay + line.length) % line.length;
    }
}

//==============================================================================
struct FeedbackCase
{
    const char* name;
    bool granular;
    float feedback;
};

class FeedbackChain : public ::testing::TestWithParam<FeedbackCase> {};

// One sample: the main line takes compressor(high-pass(w * FEEDBACK)) + x, the dual line the same
// product through a second high-pass step and a second compressor step, plus x.
TEST_P (FeedbackChain, OneSampleOfEachLineStepsTheHighPassAndCompressorTwice)
{
    const auto& param = GetParam();
    auto rig = makeFeedbackEngine (param.granular, param.feedback, 0.5f, 0.0f);
    CDelayEngine& engine = *rig->engine;
    const float feedback = rig->get (ParameterIDs::feedback);

    // Something to echo: values at both lines' read positions.
    const float mainEcho[2] = { 0.9f, -0.7f };
    const float dualEcho[2] = { 0.5f, 0.3f };
    int written[2];

    for (int c = 0; c < 2; ++c)
    {
        engine.mainLines[c].buffer[ringIndex (engine.mainLines[c], echoDelay)] = mainEcho[c];
        engine.dualLines[c].buffer[ringIndex (engine.dualLines[c], dualDelay)] = dualEcho[c];
        written[c] = engine.mainLines[c].writeIndex;
        ASSERT_EQ (engine.dualLines[c].writeIndex, written[c]);
    }

    Signal in = silence (2, 1);
    in[0][0] = 0.25f;
    in[1][0] = -0.125f;
    const auto out = run (*rig, in, 1);

    auto highPass = makeHighPass();
    auto compressor = makeCompressor();

    for (int c = 0; c < 2; ++c)
    {
        // MIX 1 and a settled ducking gain of 1: the output is the ladder's w itself.
        const float w = out[(size_t) c][0];
        ASSERT_NE (w, 0.0f) << c;
        const float x = in[(size_t) c][0];

        if (c == 1)
            highPass = makeHighPass();   // one filter per channel; the compressor has two channels

        float f = w * feedback;
        if (param.granular)
            f = highPass.processSample (f);
        const float expectedMain = compressor.processSample (c, f) + x;

        f = w * feedback;
        if (param.granular)
            f = highPass.processSample (f);
        const float expectedDual = compressor.processSample (c, f) + x;

        EXPECT_EQ (bitsOf (engine.mainLines[c].buffer[written[c]]), bitsOf (expectedMain)) << "main " << c;
        EXPECT_EQ (bitsOf (engine.dualLines[c].buffer[written[c]]), bitsOf (expectedDual)) << "dual " << c;
        EXPECT_NE (expectedMain, x) << c;   // the feedback really contributes

        expectSameHighPassState (engine.highPassFilters[c], param.granular ? highPass : makeHighPass(), c,
                                 "after one sample");
    }

    expectSameCompressorState (engine.feedbackCompressor, compressor, "after one sample");
}

// A loud burst and its first three echoes (at D, 2D, 3D). Every value the lines took over the
// run is the feedback of the output heard at that sample (MIX 1: the output is w), through a
// high-pass and compressor stepped twice per sample; with GRANULAR off the whole output is
// also rebuilt from the echo loop: y = the main line D samples back (DUAL 0), w = ladder(y).
TEST_P (FeedbackChain, SecondAndThirdEchoesFollowTheChain)
{
    const auto& param = GetParam();
    auto rig = makeFeedbackEngine (param.granular, param.feedback, 0.0f, 0.0f);
    CDelayEngine& engine = *rig->engine;
    const float feedback = rig->get (ParameterIDs::feedback);
    const int ring = engine.mainLines[0].length;
    ASSERT_EQ (ring, 192000);   // eight beats: the whole run fits without wrapping onto itself

    const int total = 3 * echoDelay + 2048;   // the third echo and the window its peak is taken over
    int start[2];

    for (int c = 0; c < 2; ++c)
    {
        start[c] = engine.mainLines[c].writeIndex;

        // The lines hold silence over the last echo delay.
        for (int t = 1; t <= echoDelay; ++t)
            ASSERT_EQ (engine.mainLines[c].buffer[(start[c] - t + ring) % ring], 0.0f) << c << " " << t;
    }

    // A 25 ms square burst, loud enough to saturate the ladder. (Its output stays below the
    // compressor's threshold of 0.75 dB but for a few samples: the compressor's part here is
    // its envelope state, which the probes compare.)
    Signal in = silence (2, total);
    for (int t = 0; t < 1200; ++t)
    {
        const float s = (t / 300) % 2 == 0 ? 1.0f : -1.0f;
        in[0][(size_t) t] = 3.0f * s;
        in[1][(size_t) t] = -2.5f * s;
    }

    const auto out = run (*rig, in, 512);

    const juce::ScopedNoDenormals noDenormals;   // as inside the engine's process

    auto compressor = makeCompressor();   // two channels, each stepped only by its own

    for (int c = 0; c < 2; ++c)
    {
        // The lines' history against the chain applied to the output.
        auto highPass = makeHighPass();
        std::vector<float> mainHistory ((size_t) total);

        for (int t = 0; t < total; ++t)
        {
            const float w = out[(size_t) c][(size_t) t];
            const float x = in[(size_t) c][(size_t) t];

            float f = w * feedback;
            if (param.granular)
                f = highPass.processSample (f);
            const float f1 = compressor.processSample (c, f);

            f = w * feedback;
            if (param.granular)
                f = highPass.processSample (f);
            const float f2 = compressor.processSample (c, f);

            mainHistory[(size_t) t] = f1 + x;
            ASSERT_EQ (engine.mainLines[c].buffer[(start[c] + t) % ring], f1 + x) << "main " << c << " " << t;
            ASSERT_EQ (engine.dualLines[c].buffer[(start[c] + t) % ring], f2 + x) << "dual " << c << " " << t;
        }

        expectSameHighPassState (engine.highPassFilters[c], highPass, c, "after the echoes");

        // Second and third echoes are there, each fed from the one before.
        auto peak = [&] (int from)
        {
            float m = 0.0f;
            for (int t = from; t < from + 2048; ++t)
                m = juce::jmax (m, std::abs (out[(size_t) c][(size_t) t]));
            return m;
        };

        const float first = peak (echoDelay - 512);
        EXPECT_GT (first, 0.05f) << c;
        EXPECT_GT (peak (2 * echoDelay - 512), 0.1f * first * feedback) << c;
        EXPECT_GT (peak (3 * echoDelay - 512), 0.01f * first * feedback * feedback) << c;

        if (param.granular)
            continue;


        // GRANULAR off: the output itself, rebuilt from the loop with a ladder of the engine's
        // settings (FILTER 0: 20100 Hz, drive 1) that saw the same warm-up silence.
        CLadderFilter ladder;
        ladder.prepare ({ sampleRate, 512, 1 });
        ladder.setCutoffFrequencyHz (20100.0f);
        ladder.setResonance ((1.0f - feedback) * 0.1f);
        ladder.setDrive (1.0f);

        for (int t = 0; t < warmUp; ++t)
            ladder.processNextSample (0.0f);

        for (int t = 0; t < total; ++t)
        {
            const float m = t >= echoDelay ? mainHistory[(size_t) (t - echoDelay)] : 0.0f;
            const float w = ladder.processNextSample (m);
            ASSERT_EQ (out[(size_t) c][(size_t) t], w) << "output " << c << " " << t;
        }
    }

    expectSameCompressorState (engine.feedbackCompressor, compressor, "after the echoes");
}

INSTANTIATE_TEST_SUITE_P (GranularOnAndOff, FeedbackChain,
                          ::testing::Values (FeedbackCase { "GranularOff", false, 1.0f },
                                             FeedbackCase { "GranularOn", true, 1.0f },
                                             FeedbackCase { "GranularOffHalf", false, 0.5f },
                                             FeedbackCase { "GranularOnHalf", true, 0.5f }),
                          [] (const ::testing::TestParamInfo<FeedbackCase>& caseInfo) { return std::string (caseInfo.param.name); });

#include <gtest/gtest.h>

#include "HostSupport.h"

#include <cmath>
#include <cstring>
#include <limits>

/*
    Audio through the host: the instance is prepared at 48 kHz with 512-sample blocks, the host
    reports its tempo through a play head, and an impulse played into the plug-in must come back
    where the delay time asks, on the channel and with the weight the dual line gives it.

    The wet path always runs through the ladder low-pass (fully open at FILTER 0, but still a
    filter), so an echo is located by its peak and measured by the sum of its samples around
    that peak: linear interpolation and the filter spread an impulse but keep its sum. The
    impulses are small so the filter's saturation stays out of the way.
*/

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    constexpr float impulseLevel = 0.05f;
    constexpr int settleSamples = 72000;     // 1.5 s: the delay-time glide takes 1 s
    constexpr int echoHalfWidth = 48;        // samples summed either side of an echo

    /** Free-running delay in samples for TIME t, as the engine computes it. */
    double freeDelaySamples (double time)
    {
        return sampleRate * (double) 1.999f * time + 1.0;
    }

    struct Settings
    {
        bool sync = false;
        float time = 0.25f;
        float dual = 0.5f;
        bool freeze = false;
    };

    /** An instance set up for clean echoes: wet only, no feedback, reverb, ducking, grains. */
    std::unique_ptr<juce::AudioPluginInstance> createEchoInstance (const Settings& s,
                                                                   juce::AudioPlayHead* playHead,
                                                                   bool mono = false)
    {
        auto instance = hostsupport::createInstance (sampleRate, blockSize);

        if (instance == nullptr)
            return {};

        if (mono)
        {
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (juce::AudioChannelSet::mono());
            layout.outputBuses.add (juce::AudioChannelSet::mono());

            if (! instance->setBusesLayout (layout))
                return {};
        }

        const std::pair<const char*, float> values[] = {
            { "Sync", s.sync ? 1.0f : 0.0f }, { "Time", s.time }, { "Mix", 1.0f }, { "Dual", s.dual },
            { "Feedback", 0.0f }, { "Reverb", 0.0f }, { "Filter", 0.0f }, { "Duck", 0.0f },
            { "Freeze", s.freeze ? 1.0f : 0.0f }, { "Granular", 0.0f }, { "Reverse", 0.0f }, { "OnOff", 1.0f },
        };

        for (const auto& [name, value] : values)
            hostsupport::setParameter (*instance, name, value);

        instance->setPlayHead (playHead);
        instance->prepareToPlay (sampleRate, blockSize);
        return instance;
    }

    /** Plays a signal through the instance block by block, as the host's audio callback would.
        `beforeBlock` runs between blocks (host automation), given the block's first sample. */
    juce::AudioBuffer<float> render (juce::AudioPluginInstance& instance,
                                     const juce::AudioBuffer<float>& input,
                                     const std::function<void (int)>& beforeBlock = {})
    {
        const int channels = input.getNumChannels();
        juce::AudioBuffer<float> output (channels, input.getNumSamples());
        juce::AudioBuffer<float> block (channels, blockSize);
        juce::MidiBuffer midi;

        for (int start = 0; start < input.getNumSamples(); start += blockSize)
        {
            const int n = juce::jmin (blockSize, input.getNumSamples() - start);

            if (beforeBlock)
                beforeBlock (start);

            block.setSize (channels, n, false, false, true);

            for (int c = 0; c < channels; ++c)
                block.copyFrom (c, 0, input, c, start, n);

            instance.processBlock (block, midi);

            for (int c = 0; c < channels; ++c)
                output.copyFrom (c, start, block, c, 0, n);
        }

        return output;
    }

    juce::AudioBuffer<float> impulses (int channels, int length, std::initializer_list<int> positions)
    {
        juce::AudioBuffer<float> buffer (channels, length);
        buffer.clear();

        for (auto p : positions)
            for (int c = 0; c < channels; ++c)
                buffer.setSample (c, p, impulseLevel);

        return buffer;
    }

    struct Echo
    {
        int peak = -1;       // sample index of the largest |value| near the expected place
        double sum = 0.0;    // sum of the samples around the expected place, / impulse level
    };

    Echo measureEcho (const juce::AudioBuffer<float>& out, int channel, int expected)
    {
        Echo e;
        float largest = 0.0f;

        for (int i = expected - echoHalfWidth; i <= expected + echoHalfWidth; ++i)
        {
            if (i < 0 || i >= out.getNumSamples())
                continue;

            const auto v = out.getSample (channel, i);
            e.sum += v;

            if (std::abs (v) > largest)
            {
                largest = std::abs (v);
                e.peak = i;
            }
        }

        e.sum /= impulseLevel;
        return e;
    }

    float peakIn (const juce::AudioBuffer<float>& out, int channel, int from, int to)
    {
        from = juce::jlimit (0, out.getNumSamples(), from);
        to = juce::jlimit (from, out.getNumSamples(), to);
        return out.getMagnitude (channel, from, to - from);
    }

    /** Indices of the local maxima above a threshold, at least `gap` samples apart. */
    std::vector<int> findPeaks (const juce::AudioBuffer<float>& out, int channel, int from, int to, float threshold, int gap)
    {
        std::vector<int> peaks;

        for (int i = juce::jmax (1, from); i < juce::jmin (to, out.getNumSamples() - 1); ++i)
        {
            const auto v = std::abs (out.getSample (channel, i));

            if (v < threshold || v < std::abs (out.getSample (channel, i - 1)) || v < std::abs (out.getSample (channel, i + 1)))
                continue;

            if (! peaks.empty() && i - peaks.back() < gap)
            {
                if (v > std::abs (out.getSample (channel, peaks.back())))
                    peaks.back() = i;

                continue;
            }

            peaks.push_back (i);
        }

        return peaks;
    }
}

//==============================================================================
namespace
{
    struct FreeCase
    {
        float time, dual;
    };

    class HostEchoFree : public ::testing::TestWithParam<FreeCase> {};
}

TEST_P (HostEchoFree, ImpulseReturnsAtTheMainAndDualDelaysWithTheirWeights)
{
    const auto param = GetParam();
    hostsupport::FixedTempoPlayHead playHead (120.0);
    auto instance = createEchoInstance ({ false, param.time, param.dual }, &playHead);
    ASSERT_NE (instance, nullptr);

    const auto mainDelay = freeDelaySamples (param.time);
    const auto dualDelay = (double) 0.618f * mainDelay;
    const int atMain = settleSamples + (int) std::lround (mainDelay);
    const int atDual = settleSamples + (int) std::lround (dualDelay);

    const auto out = render (*instance, impulses (2, atMain + 4096, { settleSamples }));

    // Left carries the main line in full and the dual line reduced by cross = 1 - DUAL^2;
    // right the other way round. The dual term is also scaled by DUAL.
    const double cross = 1.0 - (double) param.dual * param.dual;
    const double mainWeight[] = { 1.0, cross };
    const double dualWeight[] = { cross * param.dual, (double) param.dual };

    // Gain of the wet path, taken from the left main echo (weight 1).
    const auto reference = measureEcho (out, 0, atMain);
    ASSERT_GT (std::abs (reference.sum), 0.3)
        << "no echo at the main delay (" << atMain - settleSamples << " samples) on the left";
    const auto gain = reference.sum;

    for (int c = 0; c < 2; ++c)
    {
        SCOPED_TRACE (c == 0 ? "left" : "right");
        const auto main = measureEcho (out, c, atMain);
        const auto dual = measureEcho (out, c, atDual);

        EXPECT_NEAR (main.sum / gain, mainWeight[c], 0.03);
        EXPECT_NEAR (dual.sum / gain, dualWeight[c], 0.03);

        if (mainWeight[c] > 0.1)
        {
            EXPECT_NEAR (main.peak - settleSamples, mainDelay, 3.0) << "main echo misplaced";
        }

        if (dualWeight[c] > 0.1)
        {
            EXPECT_NEAR (dual.peak - settleSamples, dualDelay, 3.0) << "dual echo misplaced";
        }

        // Nothing before the first echo: the path is wet only.
        EXPECT_LT (peakIn (out, c, 0, atDual - echoHalfWidth), 1.0e-4f);
    }
}

INSTANTIATE_TEST_SUITE_P (Dual, HostEchoFree,
                          ::testing::Values (FreeCase { 0.25f, 0.0f },
                                             FreeCase { 0.25f, 0.5f },
                                             FreeCase { 0.25f, 1.0f },
                                             FreeCase { 0.5f, 0.75f },
                                             FreeCase { 0.1f, 0.5f }));

//==============================================================================
namespace
{
    struct SyncCase
    {
        const char* label;
        double bpm;          // 0: the host gives no play head
        float time;
        int delaySamples;    // the division's length at that tempo
    };

    class HostEchoSync : public ::testing::TestWithParam<SyncCase> {};
}

TEST_P (HostEchoSync, ImpulseReturnsAfterTheNoteDivisionOfTheHostTempo)
{
    const auto param = GetParam();
    SCOPED_TRACE (param.label);

    hostsupport::FixedTempoPlayHead playHead (param.bpm);
    // DUAL 1: the left carries only the main line, the right only the dual line (half the delay
    // in sync mode).
    auto instance = createEchoInstance ({ true, param.time, 1.0f }, param.bpm > 0.0 ? &playHead : nullptr);
    ASSERT_NE (instance, nullptr);

    const int atMain = settleSamples + param.delaySamples;
    const int atDual = settleSamples + param.delaySamples / 2;
    const auto out = render (*instance, impulses (2, atMain + 4096, { settleSamples }));

    const auto left = measureEcho (out, 0, atMain);
    const auto right = measureEcho (out, 1, atDual);

    ASSERT_GT (std::abs (left.sum), 0.3) << "no echo after " << param.delaySamples << " samples on the left";
    EXPECT_NEAR (left.peak - settleSamples, param.delaySamples, 3);
    EXPECT_NEAR (right.peak - settleSamples, param.delaySamples / 2, 3);
    EXPECT_NEAR (right.sum / left.sum, 1.0, 0.03);

    // Only one echo per channel.
    EXPECT_LT (peakIn (out, 0, 0, atMain - echoHalfWidth), 1.0e-4f);
    EXPECT_LT (peakIn (out, 1, 0, atDual - echoHalfWidth), 1.0e-4f);
    EXPECT_LT (peakIn (out, 1, atDual + echoHalfWidth, out.getNumSamples()), 1.0e-4f);
}

INSTANTIATE_TEST_SUITE_P (Tempo, HostEchoSync,
                          ::testing::Values (SyncCase { "120 BPM, TIME 1: one bar of 4/4", 120.0, 1.0f, 96000 },
                                             SyncCase { "120 BPM, 1/4", 120.0, 0.65f, 24000 },
                                             SyncCase { "90 BPM, 1/4", 90.0, 0.65f, 32000 },
                                             SyncCase { "no play head: 120 BPM, 1/4", 0.0, 0.65f, 24000 },
                                             SyncCase { "120 BPM, 1/8", 120.0, 0.47f, 12000 }));

//==============================================================================
TEST (HostEchoMono, AMonoInstanceCarriesTheMainLineAndTheReducedDualLine)
{
    hostsupport::FixedTempoPlayHead playHead (120.0);
    auto instance = createEchoInstance ({ false, 0.25f, 0.5f }, &playHead, true);
    ASSERT_NE (instance, nullptr) << "mono/mono was refused";
    ASSERT_EQ (instance->getTotalNumInputChannels(), 1);
    ASSERT_EQ (instance->getTotalNumOutputChannels(), 1);

    const auto mainDelay = freeDelaySamples (0.25);
    const int atMain = settleSamples + (int) std::lround (mainDelay);
    const int atDual = settleSamples + (int) std::lround ((double) 0.618f * mainDelay);
    const auto out = render (*instance, impulses (1, atMain + 4096, { settleSamples }));

    const auto main = measureEcho (out, 0, atMain);
    const auto dual = measureEcho (out, 0, atDual);
    ASSERT_GT (std::abs (main.sum), 0.3) << "no echo at the main delay";
    EXPECT_NEAR (main.peak - settleSamples, mainDelay, 3.0);
    EXPECT_NEAR (dual.sum / main.sum, 0.75 * 0.5, 0.03);
}

//==============================================================================
TEST (HostFreeze, CapturedAudioKeepsRepeatingAndNewInputIsRecordedAfterRelease)
{
    hostsupport::FixedTempoPlayHead playHead (120.0);
    auto instance = createEchoInstance ({ false, 0.25f, 0.0f }, &playHead);
    ASSERT_NE (instance, nullptr);

    const auto d = freeDelaySamples (0.25);
    const int delay = (int) std::lround (d);
    const auto alignToBlock = [] (double n) { return (int) (n / blockSize) * blockSize; };

    const int captured = settleSamples;                                 // in the loop when frozen
    const int freezeAt = alignToBlock (captured + 0.5 * d);
    const int whileFrozen = alignToBlock (freezeAt + 0.25 * d) + 100;   // must not be recorded
    const int releaseAt = alignToBlock (freezeAt + 4.0 * d);
    const int afterRelease = alignToBlock (releaseAt + 2.0 * d) + 100;  // recorded again
    const int length = afterRelease + 2 * delay + 4096;

    const auto input = impulses (2, length, { captured, whileFrozen, afterRelease });

    auto* freeze = hostsupport::findParameter (*instance, "Freeze");
    ASSERT_NE (freeze, nullptr);

    const auto out = render (*instance, input, [&] (int blockStart)
    {
        if (blockStart == freezeAt)
            freeze->setValueNotifyingHost (1.0f);
        else if (blockStart == releaseAt)
            freeze->setValueNotifyingHost (0.0f);
    });

    // FEEDBACK is 0, so without the freeze the captured impulse would sound once. Frozen, it
    // keeps coming back with the period of the delay until the release.
    const auto repeats = findPeaks (out, 0, freezeAt, releaseAt, 0.2f * impulseLevel, delay / 2);
    ASSERT_GE (repeats.size(), 3u) << "the frozen loop does not keep sounding";

    EXPECT_NEAR (repeats.front() - captured, d, 4.0) << "first repeat misplaced";

    for (size_t i = 1; i < repeats.size(); ++i)
        EXPECT_NEAR (repeats[i] - repeats[i - 1], d, 4.0) << "repeat " << i << " not one delay after the last";

    // The impulse played while frozen never reaches the lines: every peak in the frozen stretch
    // is a repeat of the captured one.
    for (auto p : repeats)
    {
        const auto phase = std::fmod ((double) (p - captured), d);
        EXPECT_TRUE (phase < 6.0 || phase > d - 6.0) << "a peak at " << p << " is not a repeat of the loop";
    }

    // After the release the lines record again: the new impulse comes back once, one delay
    // later, and the old loop is gone.
    const auto newEcho = measureEcho (out, 0, afterRelease + delay);
    EXPECT_GT (std::abs (newEcho.sum), 0.3) << "input after the release is not recorded";
    EXPECT_NEAR (newEcho.peak - afterRelease, d, 3.0);

    EXPECT_LT (peakIn (out, 0, releaseAt + (int) (1.2 * d), afterRelease + delay - echoHalfWidth), 1.0e-3f)
        << "the old loop still sounds long after the release";
    EXPECT_LT (peakIn (out, 0, afterRelease + delay + echoHalfWidth, length), 1.0e-3f);
}

//==============================================================================
// A host that hands the plug-in a bad block: NaN, infinities, the float limit, huge and
// subnormal values, in the plug-in's main modes. The blocks after it are finite at MIX 0 and
// MIX 1, through the VST3 wrapper's own buffers.
TEST (HostHostileAudio, OutputAfterABadBlockIsFinite)
{
    const std::pair<const char*, float> badValues[] = {
        { "NaN", std::numeric_limits<float>::quiet_NaN() }, { "+Inf", std::numeric_limits<float>::infinity() },
        { "-Inf", -std::numeric_limits<float>::infinity() }, { "FLT_MAX", std::numeric_limits<float>::max() },
        { "1e30", 1.0e30f }, { "subnormal", 1.0e-40f },
    };

    struct Mode
    {
        const char* name;
        bool mono, granular, freeze, reverse;
    };

    const Mode modes[] = {
        { "defaults", false, true, false, false },
        { "granular off", false, false, false, false },
        { "freeze+reverse+granular", false, true, true, true },
        { "mono", true, true, false, false },
    };

    for (const auto& mode : modes)
        for (const auto& [badName, bad] : badValues)
            for (const float mix : { 0.0f, 1.0f })
            {
                SCOPED_TRACE (::testing::Message() << mode.name << ", " << badName << ", MIX " << mix);
                auto instance = hostsupport::createInstance (sampleRate, blockSize);
                ASSERT_NE (instance, nullptr);

                if (mode.mono)
                {
                    juce::AudioProcessor::BusesLayout layout;
                    layout.inputBuses.add (juce::AudioChannelSet::mono());
                    layout.outputBuses.add (juce::AudioChannelSet::mono());
                    ASSERT_TRUE (instance->setBusesLayout (layout));
                }

                hostsupport::setParameter (*instance, "Mix", mix);
                hostsupport::setParameter (*instance, "Granular", mode.granular ? 1.0f : 0.0f);
                hostsupport::setParameter (*instance, "Reverse", mode.reverse ? 1.0f : 0.0f);
                instance->prepareToPlay (sampleRate, blockSize);

                const int channels = mode.mono ? 1 : 2;
                const int warmUp = 8 * blockSize, badStart = warmUp, total = warmUp + 4 * blockSize;
                juce::AudioBuffer<float> input (channels, total);

                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < total; ++i)
                        input.setSample (c, i, 0.5f * std::sin ((float) i * 0.0288f + (float) c));

                for (int c = 0; c < channels; ++c)
                    for (int i = badStart; i < badStart + blockSize; i += 7)
                        input.setSample (c, i, bad);

                const auto out = render (*instance, input, [&] (int start)
                {
                    if (start == 6 * blockSize && mode.freeze)
                        hostsupport::setParameter (*instance, "Freeze", 1.0f);
                });

                bool finite = true;
                for (int c = 0; c < channels; ++c)
                    for (int i = badStart + blockSize; i < total; ++i)
                        finite = finite && std::isfinite (out.getSample (c, i));

                EXPECT_TRUE (finite);
            }
}

//==============================================================================
// A host running 8192-sample buffers: every sample of a block is processed, exactly as if the
// host had delivered its halves as blocks of their own (the engine's pieces are 4096 samples).
TEST (HostLongBlocks, ABlockOf8192SamplesEqualsItsTwoHalves)
{
    constexpr int longBlock = 8192, half = longBlock / 2, blocks = 12;

    for (const bool granular : { true, false })
    {
        SCOPED_TRACE (granular ? "defaults" : "GRANULAR off");
        auto whole = hostsupport::createInstance (sampleRate, longBlock);
        auto halves = hostsupport::createInstance (sampleRate, longBlock);
        ASSERT_NE (whole, nullptr);
        ASSERT_NE (halves, nullptr);

        for (auto* instance : { whole.get(), halves.get() })
        {
            hostsupport::setParameter (*instance, "Granular", granular ? 1.0f : 0.0f);
            instance->prepareToPlay (sampleRate, longBlock);
        }

        juce::Random rng (5);
        juce::AudioBuffer<float> wholeBlock (2, longBlock), halfBlock (2, half);
        juce::MidiBuffer midi;

        for (int b = 0; b < blocks; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < longBlock; ++i)
                    wholeBlock.setSample (c, i, 0.25f * (rng.nextFloat() * 2.0f - 1.0f));

            const juce::AudioBuffer<float> input (wholeBlock);
            whole->processBlock (wholeBlock, midi);

            for (int from = 0; from < longBlock; from += half)
            {
                for (int c = 0; c < 2; ++c)
                    halfBlock.copyFrom (c, 0, input, c, from, half);

                halves->processBlock (halfBlock, midi);

                for (int c = 0; c < 2; ++c)
                    ASSERT_EQ (std::memcmp (halfBlock.getReadPointer (c), wholeBlock.getReadPointer (c, from),
                                            (size_t) half * sizeof (float)), 0)
                        << "block " << b << ", channel " << c << ", from " << from;
            }

            // The second half carries the effect, not the dry input.
            EXPECT_NE (std::memcmp (wholeBlock.getReadPointer (0, half), input.getReadPointer (0, half),
                                    (size_t) half * sizeof (float)), 0) << "block " << b;
        }
    }
}

#pragma once

#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

// Helpers shared by the processor-layer tests. Processors are ~13 MB: always on the heap.
namespace brivalto_test
{
    /** All twelve parameter IDs in the order the host sees them. */
    inline const char* const parameterIds[] = { "SYNC", "TIME", "MIX", "DUAL", "FEEDBACK", "REVERB",
                                                "FILTER", "DUCK", "FREEZE", "GRANULAR", "REVERSE", "ONOFF" };

    /** A play head that reports a fixed tempo, or no tempo at all. */
    class FixedTempoPlayHead : public juce::AudioPlayHead
    {
    public:
        explicit FixedTempoPlayHead (std::optional<double> bpmToReport) : bpm (bpmToReport) {}

        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            if (bpm.has_value())
                info.setBpm (*bpm);
            return info;
        }

        std::optional<double> bpm;
    };

    inline std::unique_ptr<CDelayAudioProcessor> makeProcessor (double sampleRate = 48000.0, int blockSize = 512,
                                                                 int channels = 2)
    {
        auto p = std::make_unique<CDelayAudioProcessor>();

        if (channels == 1)
        {
            juce::AudioProcessor::BusesLayout mono;
            mono.inputBuses.add (juce::AudioChannelSet::mono());
            mono.outputBuses.add (juce::AudioChannelSet::mono());
            EXPECT_TRUE (p->setBusesLayout (mono));
        }

        p->setRateAndBufferSizeDetails (sampleRate, blockSize);
        p->prepareToPlay (sampleRate, blockSize);
        return p;
    }

    /** Sets a parameter the way the host does (normalised value; the framework snaps it). */
    inline void setParam (CDelayAudioProcessor& p, const char* id, float value)
    {
        auto* parameter = p.parameterTree.getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (value);
    }

    inline float raw (const CDelayAudioProcessor& p, const char* id)
    {
        return p.parameterTree.getRawParameterValue (id)->load();
    }

    /** The plain-delay set-up: wet only, no feedback, no modes, no reverb, no ducking. */
    inline void setPlainDelay (CDelayAudioProcessor& p, bool sync, float time)
    {
        setParam (p, "SYNC", sync ? 1.0f : 0.0f);
        setParam (p, "TIME", time);
        setParam (p, "MIX", 1.0f);
        setParam (p, "DUAL", 0.0f);
        setParam (p, "FEEDBACK", 0.0f);
        setParam (p, "REVERB", 0.0f);
        setParam (p, "FILTER", 0.0f);
        setParam (p, "DUCK", 0.0f);
        setParam (p, "FREEZE", 0.0f);
        setParam (p, "GRANULAR", 0.0f);
        setParam (p, "REVERSE", 0.0f);
        setParam (p, "ONOFF", 1.0f);
    }

    /** Per-channel signal. */
    using Signal = std::vector<std::vector<float>>;

    inline Signal silence (int channels, int samples)
    {
        return Signal ((size_t) channels, std::vector<float> ((size_t) samples, 0.0f));
    }

    /** Runs `input` through the processor in blocks of `blockSize`; returns the output. */
    inline Signal run (CDelayAudioProcessor& p, const Signal& input, int blockSize)
    {
        const int channels = (int) input.size();
        const int total = (int) input[0].size();
        Signal output = input;
        juce::AudioBuffer<float> buffer (channels, blockSize);
        juce::MidiBuffer midi;

        for (int start = 0; start < total; start += blockSize)
        {
            const int len = juce::jmin (blockSize, total - start);
            buffer.setSize (channels, len, false, false, true);

            for (int c = 0; c < channels; ++c)
                buffer.copyFrom (c, 0, input[(size_t) c].data() + start, len);

            p.processBlock (buffer, midi);

            for (int c = 0; c < channels; ++c)
                std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + len,
                           output[(size_t) c].begin() + start);
        }

        return output;
    }

    /** Processes `samples` samples of silence (to run ramps out). */
    inline void runSilence (CDelayAudioProcessor& p, int channels, int samples, int blockSize = 512)
    {
        run (p, silence (channels, samples), blockSize);
    }

    /** Steps a copy of a smoother after a fresh target to count its ramp length in steps. */
    template <typename Smoother>
    int rampLengthOf (Smoother smoother)
    {
        smoother.setCurrentAndTargetValue (smoother.getTargetValue());
        smoother.setTargetValue (smoother.getTargetValue() + 1);
        int steps = 0;
        while (smoother.isSmoothing() && steps < 100000000)
        {
            smoother.getNextValue();
            ++steps;
        }
        return steps;
    }

    /** Index of the first sample whose magnitude exceeds `threshold`, from `from` on; -1 if none. */
    inline int firstAbove (const std::vector<float>& x, float threshold, int from = 0)
    {
        for (int i = from; i < (int) x.size(); ++i)
            if (std::abs (x[(size_t) i]) > threshold)
                return i;
        return -1;
    }
}

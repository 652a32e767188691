#pragma once

#include "processor/ParameterIDs.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

// Helpers shared by the test programs that link the plug-in's code (processor, state, fuzz,
// allocation, thread, grain reference and editor tests). Processors are ~13 MB: always on the
// heap. Message thread, unless a test says otherwise.
namespace brivalto_test
{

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

    /** A processor as a host creates it, before any preparation. */
    inline std::unique_ptr<CDelayAudioProcessor> makeUnpreparedProcessor()
    {
        return std::make_unique<CDelayAudioProcessor>();
    }

    /** A processor prepared at the given rate and block size, stereo or mono. */
    inline std::unique_ptr<CDelayAudioProcessor> makeProcessor (double sampleRate = 48000.0, int blockSize = 512,
                                                                 int channels = 2)
    {
        auto p = makeUnpreparedProcessor();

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

    /** Sets a parameter to a value in its own range, converted as the host's text entry does. */
    inline void setParamValue (CDelayAudioProcessor& p, const char* id, float value)
    {
        auto* parameter = p.parameterTree.getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    /** The parameter's current value in its own range, as the engine reads it. */
    inline float raw (const CDelayAudioProcessor& p, const char* id)
    {
        return p.parameterTree.getRawParameterValue (id)->load();
    }

    /** The plain-delay set-up: wet only, no feedback, no modes, no reverb, no ducking. */
    inline void setPlainDelay (CDelayAudioProcessor& p, bool sync, float time)
    {
        setParam (p, ParameterIDs::sync, sync ? 1.0f : 0.0f);
        setParam (p, ParameterIDs::time, time);
        setParam (p, ParameterIDs::mix, 1.0f);
        setParam (p, ParameterIDs::dual, 0.0f);
        setParam (p, ParameterIDs::feedback, 0.0f);
        setParam (p, ParameterIDs::reverb, 0.0f);
        setParam (p, ParameterIDs::filter, 0.0f);
        setParam (p, ParameterIDs::duck, 0.0f);
        setParam (p, ParameterIDs::freeze, 0.0f);
        setParam (p, ParameterIDs::granular, 0.0f);
        setParam (p, ParameterIDs::reverse, 0.0f);
        setParam (p, ParameterIDs::onOff, 1.0f);
    }

    /** The bit pattern of a float: compares results exactly, NaN payloads and signed zeros included. */
    inline std::uint32_t bitsOf (float x)
    {
        std::uint32_t bits;
        std::memcpy (&bits, &x, sizeof (bits));
        return bits;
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

#pragma once

#include "dsp/FreezableDelayLine.h"
#include "processor/ParameterIDs.h"
#include "processor/PluginProcessor.h"
#include "tests/common/EngineRig.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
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

    /** Runs `input` in blocks of `blockSize` through `process` (called with each block's
        juce::AudioBuffer<float>&, in place); returns the output. */
    template <typename Process>
    Signal runBlocks (const Signal& input, int blockSize, Process&& process)
    {
        const int channels = (int) input.size();
        const int total = (int) input[0].size();
        Signal output = input;
        juce::AudioBuffer<float> buffer (channels, blockSize);

        for (int start = 0; start < total; start += blockSize)
        {
            const int len = juce::jmin (blockSize, total - start);
            buffer.setSize (channels, len, false, false, true);

            for (int c = 0; c < channels; ++c)
                buffer.copyFrom (c, 0, input[(size_t) c].data() + start, len);

            process (buffer);

            for (int c = 0; c < channels; ++c)
                std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + len,
                           output[(size_t) c].begin() + start);
        }

        return output;
    }

    /** Runs `input` through the processor in blocks of `blockSize`; returns the output. */
    inline Signal run (CDelayAudioProcessor& p, const Signal& input, int blockSize)
    {
        juce::MidiBuffer midi;
        return runBlocks (input, blockSize, [&] (juce::AudioBuffer<float>& buffer) { p.processBlock (buffer, midi); });
    }

    /** Processes `samples` samples of silence (to run ramps out). */
    inline void runSilence (CDelayAudioProcessor& p, int channels, int samples, int blockSize = 512)
    {
        run (p, silence (channels, samples), blockSize);
    }

    //==============================================================================
    // The same helpers for an engine driven through EngineRig, which hands it the parameter
    // values and the tempo a processor would (EngineRigTests.cpp holds it to one).

    template <class Engine>
    void setParam (EngineRig<Engine>& rig, const char* id, float value)
    {
        rig.set (id, value);
    }

    template <class Engine>
    float raw (const EngineRig<Engine>& rig, const char* id)
    {
        return rig.get (id);
    }

    template <class Engine>
    void setPlainDelay (EngineRig<Engine>& rig, bool sync, float time)
    {
        rig.set (ParameterIDs::sync, sync ? 1.0f : 0.0f);
        rig.set (ParameterIDs::time, time);
        rig.set (ParameterIDs::mix, 1.0f);
        rig.set (ParameterIDs::dual, 0.0f);
        rig.set (ParameterIDs::feedback, 0.0f);
        rig.set (ParameterIDs::reverb, 0.0f);
        rig.set (ParameterIDs::filter, 0.0f);
        rig.set (ParameterIDs::duck, 0.0f);
        rig.set (ParameterIDs::freeze, 0.0f);
        rig.set (ParameterIDs::granular, 0.0f);
        rig.set (ParameterIDs::reverse, 0.0f);
        rig.set (ParameterIDs::onOff, 1.0f);
    }

    template <class Engine>
    Signal run (EngineRig<Engine>& rig, const Signal& input, int blockSize)
    {
        return runBlocks (input, blockSize, [&] (juce::AudioBuffer<float>& buffer) { rig.process (buffer); });
    }

    template <class Engine>
    void runSilence (EngineRig<Engine>& rig, int channels, int samples, int blockSize = 512)
    {
        run (rig, silence (channels, samples), blockSize);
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

    inline bool sameFloats (const float* a, const float* b, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            if (bitsOf (a[i]) != bitsOf (b[i]))
                return false;
        return true;
    }

    /** Everything the engine carries from block to block, display values included: rings, seams,
        grains, filters, compressor, smoothers, reverse windows, peaks, random source. Consumes one
        ladder, compressor and random step of each processor. */
    inline void expectSameEngineState (CDelayEngine& a, CDelayEngine& b, const char* where)
    {
        for (int c = 0; c < CDelayEngine::numChannels; ++c)
        {
            for (int k = 0; k < CDelayEngine::numGrains; ++k)
            {
                ASSERT_EQ (a.grainCountdown[c][k], b.grainCountdown[c][k]) << where << " c " << c << " k " << k;
                ASSERT_EQ (bitsOf (a.grainPosition[c][k]), bitsOf (b.grainPosition[c][k])) << where << " c " << c << " k " << k;
                ASSERT_EQ (bitsOf (a.grainRate[c][k]), bitsOf (b.grainRate[c][k])) << where;
                ASSERT_EQ (bitsOf (a.grainOffset[c][k].getCurrentValue()), bitsOf (b.grainOffset[c][k].getCurrentValue())) << where;
                ASSERT_EQ (bitsOf (a.grainOffset[c][k].getTargetValue()), bitsOf (b.grainOffset[c][k].getTargetValue())) << where;
            }

            const CFreezableDelayLine* linesA[] = { &a.mainLines[c], &a.dualLines[c] };
            const CFreezableDelayLine* linesB[] = { &b.mainLines[c], &b.dualLines[c] };

            for (int l = 0; l < 2; ++l)
            {
                const auto& x = *linesA[l];
                const auto& y = *linesB[l];
                ASSERT_EQ (x.state, y.state) << where << " c " << c << " line " << l;
                ASSERT_EQ (x.writeIndex, y.writeIndex) << where;
                ASSERT_EQ (x.length, y.length) << where;
                ASSERT_EQ (x.captureLoop, y.captureLoop) << where;
                ASSERT_EQ (x.loopStart, y.loopStart) << where;
                ASSERT_EQ (x.loopLength, y.loopLength) << where;
                ASSERT_EQ (x.releaseCount, y.releaseCount) << where;
                ASSERT_EQ (bitsOf (x.loopPhase), bitsOf (y.loopPhase)) << where;
                ASSERT_TRUE (sameFloats (x.buffer, y.buffer, (size_t) CFreezableDelayLine::capacity)) << where << " c " << c << " line " << l;
                ASSERT_TRUE (sameFloats (x.seam, y.seam, (size_t) CFreezableDelayLine::seamLength)) << where;
            }

            const auto& hpA = a.highPassFilters[c];
            const auto& hpB = b.highPassFilters[c];
            const float filterA[] = { hpA.x1, hpA.x2, hpA.y1, hpA.y2 };
            const float filterB[] = { hpB.x1, hpB.x2, hpB.y1, hpB.y2 };
            ASSERT_TRUE (sameFloats (filterA, filterB, 4)) << where << " high-pass c " << c;
        }

        // The ladders and the compressor: one more sample through each must agree.
        for (int c = 0; c < CDelayEngine::numChannels; ++c)
        {
            ASSERT_EQ (bitsOf (a.ladderFilters[c].processNextSample (0.25f)), bitsOf (b.ladderFilters[c].processNextSample (0.25f))) << where;
            ASSERT_EQ (bitsOf (a.feedbackCompressor.processSample (c, 0.9f)), bitsOf (b.feedbackCompressor.processSample (c, 0.9f))) << where;
        }

        ASSERT_EQ (bitsOf (a.reverseMainOffset), bitsOf (b.reverseMainOffset)) << where;
        ASSERT_EQ (bitsOf (a.reverseDualOffset), bitsOf (b.reverseDualOffset)) << where;
        ASSERT_EQ (bitsOf ((float) a.delayTimeSmoother.getCurrentValue()), bitsOf ((float) b.delayTimeSmoother.getCurrentValue())) << where;
        ASSERT_EQ (bitsOf (a.duckGainSmoother.getCurrentValue()), bitsOf (b.duckGainSmoother.getCurrentValue())) << where;
        ASSERT_EQ (bitsOf (a.inputPeak), bitsOf (b.inputPeak)) << where;
        ASSERT_EQ (bitsOf (a.outputPeak.load()), bitsOf (b.outputPeak.load())) << where;
        ASSERT_EQ (bitsOf (a.freezeLoopPhase.load()), bitsOf (b.freezeLoopPhase.load())) << where;
        ASSERT_EQ (bitsOf (a.getReverseProgress()), bitsOf (b.getReverseProgress())) << where;
        ASSERT_EQ (a.random.next(), b.random.next()) << where;   // same number of draws so far
    }

    inline void expectSameEngineState (CDelayAudioProcessor& a, CDelayAudioProcessor& b, const char* where)
    {
        expectSameEngineState (a.engine, b.engine, where);
    }

    /** Input for the long random side-by-side runs: bursts of noise at random levels (a burst
        silent with `silenceChance`), single full-scale impulses, and with `badSampleChance` above 0
        now and then a NaN or an infinite sample. Every value is drawn from `uniform` (in [0, 1)), in
        a fixed order, so a run's seed fixes its input. */
    struct NoiseBursts
    {
        float silenceChance = 0.5f;
        float badSampleChance = 0.0f;
        int noiseLeft = 0;        // samples left in the current burst (counted on channel 0)
        float noiseLevel = 0.0f;

        template <typename Uniform>
        void fill (juce::AudioBuffer<float>& buffer, int channels, int numSamples, Uniform&& uniform)
        {
            auto chance = [&] (float p) { return uniform() < p; };

            for (int c = 0; c < channels; ++c)
            {
                float* samples = buffer.getWritePointer (c);

                for (int i = 0; i < numSamples; ++i)
                {
                    if (c == 0 && noiseLeft <= 0)
                    {
                        noiseLeft = 200 + (int) (uniform() * 20000.0f);
                        noiseLevel = chance (silenceChance) ? 0.0f : uniform();
                    }

                    if (c == 0)
                        --noiseLeft;

                    samples[i] = noiseLevel * (uniform() * 2.0f - 1.0f);

                    if (chance (0.0005f))
                        samples[i] = 1.0f;

                    if (badSampleChance > 0.0f && chance (badSampleChance))
                        samples[i] = chance (0.5f) ? std::numeric_limits<float>::quiet_NaN()
                                                   : std::numeric_limits<float>::infinity();
                }
            }
        }
    };
}

// The order of one sample of one channel (sampleValue, then finishSample), which every engine
// follows, and the per-sample steps the block engines share with it, inlined into each engine's
// loop. Private to the engine's files (DelayEngine.cpp, BlockEngine.cpp, FrozenBlock.cpp,
// Grains.cpp). Audio thread only.

#pragma once

#include "engine/DelayEngine.h"
#include "dsp/BlockValues.h"

#include <atomic>
#include <cmath>

// Called once per sample and channel: inlined into each engine's loop.
#define BRIVALTO_ENGINE_INLINE inline __attribute__ ((always_inline))

namespace SampleSteps
{
    /** The grains' sum is scaled by this before the ladder filter. */
    constexpr float grainOutputScale = 0.1875f;

    inline bool isOn (float switchValue) noexcept  { return switchValue != 0.0f; }

    /** The reads' delays and envelopes for a group of n samples from delays d: the plain delays
        with envelopes of 1, or the reverse windows, a short recurrence run sample by sample
        from the channel's offsets (which it moves on). Depends on no audio, so a block engine
        may run it ahead of the group's writes. Publishes the reverse progress as the group's
        last sample leaves it. */
    template <int n, class Group, class Run>
    BRIVALTO_ENGINE_INLINE void groupReads (Group& group, const float* d, float ratio, bool reverse, Run& run,
                                            std::atomic<float>& reverseProgress) noexcept
    {
        if (! reverse)
        {
            for (int s = 0; s < n; ++s)
            {
                group.mainDelays[s] = d[s];
                group.dualDelays[s] = ratio * d[s];
                group.mainEnvelopes[s] = 1.0f;
                group.dualEnvelopes[s] = 1.0f;
            }

            return;
        }

        float mainOffset = run.mainOffset;
        float dualOffset = run.dualOffset;
        float mainWindow = 0.0f;

        for (int s = 0; s < n; ++s)
        {
            mainWindow = 2.0f * d[s];
            mainOffset = mainOffset + 2.0f;
            if (mainOffset > mainWindow)
                mainOffset = 1.0f;

            group.mainEnvelopes[s] = BlockValues::reverseEnvelope (mainOffset, mainWindow);
            group.mainDelays[s] = mainOffset;

            const float dualWindow = (ratio * 2.0f) * d[s];
            dualOffset = dualOffset + 2.0f;
            if (dualOffset > dualWindow)
                dualOffset = 1.0f;

            group.dualEnvelopes[s] = BlockValues::reverseEnvelope (dualOffset, dualWindow);
            group.dualDelays[s] = dualOffset;
        }

        run.mainOffset = mainOffset;
        run.dualOffset = dualOffset;
        reverseProgress.store (mainOffset / mainWindow, std::memory_order_relaxed);
    }

    /** The value sample s of a group hands to the ladder filter, read through the lines' own
        reads (frozen: the looped reads), each read after the writes before it: for the groups
        a vector kernel cannot take. The same float operations in the same order as the
        per-sample engine and the kernels. */
    template <bool frozen, class Line, class Group>
    BRIVALTO_ENGINE_INLINE float groupSampleValue (Line& mainLine, Line& dualLine, const Group& group, int s,
                                                   float mainWeight, float dualWeight, float dual, float ratio,
                                                   bool granular, float grainInputScale) noexcept
    {
        const float m = mainLine.read (group.mainDelays[s], frozen, false);
        const float v = dualLine.read (group.dualDelays[s], frozen, false);
        float value = m * (group.mainEnvelopes[s] * mainWeight) + v * (group.dualEnvelopes[s] * dualWeight * dual);

        if (! granular)
            return value;

        value = value * grainInputScale;

        for (int k = 0; k < CDelayEngine::numGrains; ++k)
        {
            const float g4 = group.grainWeights[k][s];
            value = value + mainLine.read (group.grainDelays[k][s], frozen, true) * g4;
            value = value + dualLine.read (ratio * group.grainDelays[k][s], frozen, true) * (g4 * dual);
        }

        return value * grainOutputScale;
    }
}

//==============================================================================
// One sample of one channel, in order. sampleValue: the reads (plain, or the reverse windows with
// their set-up reads), the weighted sum of the main and dual lines, the grains. finishSample:
// the ladder filter, the feedback writes (high-pass in granular mode, compressor) unless frozen,
// the advances, the input peak, the ducked dry/wet output, the output peak. The block engines
// compute sampleValue for a group of samples at once and run finishSample per sample.

template <typename Grains>
BRIVALTO_ENGINE_INLINE float CDelayEngine::sampleValue (const CEngineBlock& block, ChannelRun& run, int i) noexcept
{
    const int c = run.channel;
    auto& mainLine = mainLines[c];
    auto& dualLine = dualLines[c];
    const bool freeze = block.freeze;
    const float ratio = block.ratio;
    const float mainWeight = c == 0 ? 1.0f : block.cross;
    const float dualWeight = c == 0 ? block.cross : 1.0f;

    const float d = block.delay[i];
    float m, v;
    float mainEnvelope = 1.0f, dualEnvelope = 1.0f;

    if (! block.reverse)
    {
        m = mainLine.read (d, freeze, false);
        v = dualLine.read (ratio * d, freeze, false);
    }
    else
    {
        float& mainOffset = run.mainOffset;
        float& dualOffset = run.dualOffset;

        const float mainWindow = 2.0f * d;
        mainOffset = mainOffset + 2.0f;
        if (mainOffset > mainWindow)
            mainOffset = 1.0f;

        reverseProgress.store (mainOffset / mainWindow, std::memory_order_relaxed);
        mainEnvelope = BlockValues::reverseEnvelope (mainOffset, mainWindow);

        // Set-up reads at the true delays keep a frozen loop tied to the delay time while the
        // reads below wander.
        if (d != (float) mainLine.loopLength || (freeze && mainLine.state != CFreezableDelayLine::Looping))
        {
            mainLine.setCaptureLoop (true);
            dualLine.setCaptureLoop (true);
            mainLine.read (d, freeze, false);
            dualLine.read (ratio * d, freeze, false);
            mainLine.setCaptureLoop (false);
            dualLine.setCaptureLoop (false);
        }

        m = mainLine.read (mainOffset, freeze, false);

        const float dualWindow = (ratio * 2.0f) * d;
        dualOffset = dualOffset + 2.0f;
        if (dualOffset > dualWindow)
            dualOffset = 1.0f;

        dualEnvelope = BlockValues::reverseEnvelope (dualOffset, dualWindow);
        v = dualLine.read (dualOffset, freeze, false);
    }

    float y = m * (mainEnvelope * mainWeight) + v * (dualEnvelope * dualWeight * block.dual);

    if (block.granular)
        y = Grains::add (*this, c, y, d, ratio, block.dual, block.feedback, block.filterUnscaled, freeze);

    return y;
}

BRIVALTO_ENGINE_INLINE void CDelayEngine::finishSample (const CEngineBlock& block, ChannelRun& run, int i, float y) noexcept
{
    const int c = run.channel;
    auto& mainLine = mainLines[c];
    auto& dualLine = dualLines[c];
    auto& highPass = highPassFilters[c];
    const float feedback = block.feedback;
    const float x = run.input[i];

    const float w = ladderFilters[c].processNextSample (y);

    if (! block.freeze)
    {
        float f = w * feedback;
        if (block.granular)
            f = highPass.processSample (f);
        const float f1 = feedbackCompressor.processSample (c, f);
        mainLine.write (f1 + x);

        f = w * feedback;
        if (block.granular)
            f = highPass.processSample (f);
        const float f2 = feedbackCompressor.processSample (c, f);
        dualLine.write (f2 + x);
    }

    mainLine.advance (block.lastDelay);
    dualLine.advance (block.ratio * block.lastDelay);

    run.blockInputPeak = juce::jmax (run.blockInputPeak, std::abs (x));

    if (SampleSteps::isOn (block.onOff->load (std::memory_order_relaxed)))
    {
        const float duckGain = duckGainSmoother.getNextValue();
        run.samples[i] = block.dry * x + (duckGain * block.wet) * w;
    }

    run.blockOutputPeak = juce::jmax (run.blockOutputPeak, std::abs (run.samples[i]));
}

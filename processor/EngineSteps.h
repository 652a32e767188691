// The per-sample steps that every engine shares, inlined into each engine's loop: finishSample
// (ladder, feedback writes, advances, peaks, output) and the small helpers around it. Private to
// the engine's files (DelayEngine.cpp, BlockEngine.cpp, FrozenBlock.cpp, Grains.cpp). Audio
// thread only.

#pragma once

#include "processor/PluginProcessor.h"

#include <cmath>

// Called once per sample and channel: inlined into each engine's loop.
#define BRIVALTO_ENGINE_INLINE inline __attribute__ ((always_inline))

namespace EngineSteps
{
    /** The grains' sum is scaled by this before the ladder filter. */
    constexpr float grainOutputScale = 0.1875f;

    inline bool isOn (float switchValue) noexcept  { return switchValue != 0.0f; }
}

BRIVALTO_ENGINE_INLINE void CDelayAudioProcessor::finishSample (const CEngineBlock& block, ChannelRun& run, int i, float y) noexcept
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

    if (EngineSteps::isOn (params.onOff->load (std::memory_order_relaxed)))
    {
        const float duckGain = duckGainSmoother.getNextValue();
        run.samples[i] = block.dry * x + (duckGain * block.wet) * w;
    }

    run.blockOutputPeak = juce::jmax (run.blockOutputPeak, std::abs (run.samples[i]));
}

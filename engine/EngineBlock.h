#pragma once

#include <atomic>

/**
    The values the delay engine holds fixed for one block, worked out once before
    the channels run (see CDelayEngine::process). Plain data; audio thread.
*/
struct CEngineBlock
{
    int numSamples = 0;            // samples the engine processes (at most maxBlockSamples)
    const float* delay = nullptr;  // numSamples per-sample delays, samples, shared by the channels
    float lastDelay = 0.0f;        // delay[numSamples - 1] (0 for an empty block): the loop length
    float ratio = 0.0f;            // dual delay / main delay
    float dual = 0.0f;             // DUAL, scaled while frozen
    float feedback = 0.0f;
    float filterUnscaled = 0.0f;   // FILTER as set (the grains' rate deviation)
    float cross = 0.0f;            // weight of the other line: 1 - dual^2
    float dry = 0.0f;
    float wet = 0.0f;
    bool freeze = false;
    bool granular = false;
    bool reverse = false;
    const std::atomic<float>* onOff = nullptr;   // ONOFF, read at every sample
};

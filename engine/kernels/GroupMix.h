#pragma once

/**
    What the vector kernels (GroupKernel.h, FrozenKernel.h) need to mix a group's reads into the
    value each sample hands to the ladder filter:
        y = m * (mainEnvelope * mainWeight) + v * (dualEnvelope * dualWeight * dual)
    and, with the grains, (y * grainInputScale + the grains' terms) * 0.1875.

    Plain data only: this header is shared by code compiled for different instruction sets.
*/
struct CGroupMix
{
    const float* mainDelays;     // lanes: delay of each sample's main read
    const float* dualDelays;     // lanes: delay of each sample's dual read
    const float* mainEnvelopes;  // lanes: reverse envelope (1 without reverse)
    const float* dualEnvelopes;

    float mainWeight;
    float dualWeight;
    float dual;

    bool granular;
    float grainInputScale;       // the delayed signal's factor before the grains are added
    float ratio;                 // the grains' dual reads are at ratio * delay
};

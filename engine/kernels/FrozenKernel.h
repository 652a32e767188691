#pragma once

#include "engine/kernels/GroupMix.h"

#include <cstdint>

/**
    The frozen-block kernel: for one channel and a group of consecutive samples (8 for AVX2, 16
    for AVX-512) of a block in which both of its lines hold a steady loop (nothing is written,
    so every read depends only on the loop and the write positions), the value each sample
    hands to the ladder filter, computed in vector lanes, one sample per lane. Each lane
    performs exactly the per-sample engine's looped reads (dsp/LoopedRead.h) and float operations in the same
    order, so the results are bit for bit the same.

    A read whose delay lies more than one ring length outside [0, L] (or is NaN) takes the
    line's full read; the kernel reports such a group and the caller runs it sample by sample.

    Plain data only: this header is shared by code compiled for different instruction sets.
*/
template <int groupLanes>
struct CFrozenFrameOf : CGroupMix
{
    static constexpr int lanes = groupLanes;
    static constexpr int numGrains = 32;

    struct Line
    {
        const float* buffer;     // the ring
        const float* seam;       // the seam crossfade, seamLength entries
        int loopStart;
        int loopLength;
        const int* writeIndex;   // lanes: the line's write index at each sample of the group
    };

    Line mainLine, dualLine;
    int length;                  // ring length of both lines, 1..capacity

    // The delays, envelopes, weights and grain factors of the group: CGroupMix.
    const float (*grainDelays)[lanes];    // [numGrains][lanes]: each grain's read delay per sample
    const float (*grainWeights)[lanes];   // [numGrains][lanes]: each grain's envelope g^4 per sample
    std::uint32_t plateau;                // bit k: grain k's weights are exactly 1 at every sample

    // Per line (main, dual) and read (grains 0..31, then the delayed signal's read): how many
    // loop lengths the read's position needed adding last time. Any start (0) is right; a good
    // guess saves the step-by-step fold. Kept by the caller from group to group.
    int (*foldSteps)[numGrains + 1];      // [2][numGrains + 1]
};

using CFrozenFrame = CFrozenFrameOf<8>;      // AVX2
using CFrozenFrame16 = CFrozenFrameOf<16>;   // AVX-512

/** What the group's last read of each line leaves: its distance to the loop's end (the line's
    loop phase follows from it). */
struct CFrozenDistances
{
    int main;
    int dual;
};

/** Fills y[0..7] and the last distances and returns true, or returns false (y undefined) when
    the group must run sample by sample. Requires AVX2; call only where the CPU supports it. */
bool computeFrozenGroupAvx2 (const CFrozenFrame& frame, float* y, CFrozenDistances& last) noexcept;

/** The same for groups of sixteen samples: fills y[0..15]. Requires AVX-512F; call only where
    the CPU supports it. */
bool computeFrozenGroupAvx512 (const CFrozenFrame16& frame, float* y, CFrozenDistances& last) noexcept;

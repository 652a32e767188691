#pragma once

#include "engine/kernels/GroupMix.h"

#include <cstdint>

/**
    The block engine's vector step: for one channel and a group of consecutive samples (8 for
    AVX2, 16 for AVX-512), the value each sample hands to the ladder filter (the delayed signal,
    weighted, plus the grains, scaled), computed in vector lanes, one sample per lane. Every
    lane performs exactly the per-sample engine's float operations in the same order, so the
    results are bit for bit the same.

    A group may be computed ahead of its own writes only when no sample of it reads what an
    earlier sample of the group writes: every read lies at least `minimumReadLag (lanes)`
    samples behind its sample's write position and inside the ring (delays in [lag, L]).
    Computed before the previous group's writes as well, it needs `minimumReadLagAhead (lanes)`.
    The kernel checks that for every read and reports a group that fails it; the caller then
    runs the group sample by sample.

    Plain data only: this header is shared by code compiled for different instruction sets.
*/
struct CGroupFrame : CGroupMix
{
    static constexpr int numGrains = 32;

    /** lanes - 1 earlier writes, a sample of interpolation, rounding. */
    static constexpr float minimumReadLag (int lanes) noexcept       { return (float) lanes + 2.0f; }

    /** The same, computed before the previous group's writes. */
    static constexpr float minimumReadLagAhead (int lanes) noexcept  { return 2.0f * (float) lanes + 2.0f; }

    const float* mainBuffer;     // the lines' rings (Normal state: plain reads, no freeze)
    const float* dualBuffer;
    int length;                  // ring length of both lines, at least 2 x lanes, up to capacity
    int mainWrite;               // write positions at the group's first sample, < length
    int dualWrite;
    float readLag;               // samples: how far behind its write position every read must lie

    // The delays, envelopes, weights and grain factors of the group: CGroupMix.
    const float* grainDelays;    // [numGrains][lanes]: each grain's read delay per sample
    const float* grainWeights;   // [numGrains][lanes]: each grain's envelope g^4 per sample
    std::uint32_t plateau;       // bit k: grain k's weights are exactly 1 at every sample
};

/** Fills y[0..7] and returns true, or returns false (y undefined) when the group must run
    sample by sample. Requires AVX2; call only where the CPU supports it. */
bool computeGroupAvx2 (const CGroupFrame& frame, float* y) noexcept;

/** The same for groups of 16 samples: fills y[0..15]. Requires AVX-512F; call only where the
    CPU supports it. */
bool computeGroupAvx512 (const CGroupFrame& frame, float* y) noexcept;

/**
    The channel's 32 grains through a group of samples (a multiple of eight) in which none of
    them runs out: per grain and sample the read delay (its position) and the envelope g^4,
    then the positions and countdowns that many samples on.
*/
struct CGrainRun
{
    int samples;                // 8 or 16
    float* positions;           // [numGrains], in and out
    int* countdowns;            // [numGrains], in and out; each at least `samples` on the way in
    const float* rates;         // [numGrains]
    const float* offsets;       // [samples][numGrains]: each grain's offset step at each sample
    float* delays;              // [numGrains][samples], out
    float* weights;             // [numGrains][samples], out
    std::uint32_t plateau;      // out: bit k set when all of grain k's weights are exactly 1
};

/** Requires AVX2; call only where the CPU supports it. */
void advanceGrainsAvx2 (CGrainRun& run) noexcept;

/** The same for 16 samples only. Requires AVX-512F; call only where the CPU supports it. */
void advanceGrainsAvx512 (CGrainRun& run) noexcept;

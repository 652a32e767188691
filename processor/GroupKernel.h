#pragma once

/**
    The block engine's vector step: for one channel and a group of eight consecutive samples,
    the value each sample hands to the ladder filter (the delayed signal, weighted, plus the
    grains, scaled), computed in eight lanes at once, one sample per lane. Every lane performs
    exactly the per-sample engine's float operations in the same order, so the results are
    bit for bit the same.

    A group may be computed ahead of its own writes only when no sample of it reads what an
    earlier sample of the group writes: every read lies at least `minimumReadLag` samples
    behind its sample's write position and inside the ring (delays in [minimumReadLag, L]).
    Computed before the previous group's writes as well, it needs `minimumReadLagAhead`.
    The kernel checks that for every read and reports a group that fails it; the caller then
    runs the group sample by sample.

    Plain data only: this header is shared by code compiled for different instruction sets.
*/
struct CGroupFrame
{
    static constexpr int lanes = 8;
    static constexpr int numGrains = 32;
    static constexpr float minimumReadLag = 10.0f;        // 7 earlier writes, a sample of interpolation, rounding
    static constexpr float minimumReadLagAhead = 18.0f;   // the same, computed before the previous group's 8 writes

    const float* mainBuffer;     // the lines' rings (Normal state: plain reads, no freeze)
    const float* dualBuffer;
    int length;                  // ring length of both lines, 16..capacity
    int mainWrite;               // write positions at the group's first sample, < length
    int dualWrite;
    float readLag;               // samples: how far behind its write position every read must lie

    const float* mainDelays;     // lanes: delay of each sample's main read
    const float* dualDelays;     // lanes: delay of each sample's dual read
    const float* mainEnvelopes;  // lanes: reverse envelope (1 without reverse)
    const float* dualEnvelopes;

    float mainWeight;
    float dualWeight;
    float dual;

    bool granular;
    float grainInputScale;       // the delayed signal's factor before the grains are added
    float ratio;
    const float (*grainDelays)[lanes];    // [numGrains][lanes]: each grain's read delay per sample
    const float (*grainWeights)[lanes];   // [numGrains][lanes]: each grain's envelope g^4 per sample
};

/** Fills y[0..7] and returns true, or returns false (y undefined) when the group must run
    sample by sample. Requires AVX2; call only where the CPU supports it. */
bool computeGroupAvx2 (const CGroupFrame& frame, float* y) noexcept;

/**
    The channel's 32 grains through a group of eight samples in which none of them runs out:
    per grain and sample the read delay (its position) and the envelope g^4, then the positions
    and countdowns eight samples on. Each grain's offset counts as its target for all eight
    samples (the caller redoes grains whose offset is ramping).
*/
struct CGrainRun
{
    float* positions;           // [numGrains], in and out
    int* countdowns;            // [numGrains], in and out; each at least 8 on the way in
    const float* rates;         // [numGrains]
    const float* offsets;       // [numGrains]: the offset's target
    float (*delays)[CGroupFrame::lanes];    // [numGrains][lanes], out
    float (*weights)[CGroupFrame::lanes];   // [numGrains][lanes], out
};

/** Requires AVX2; call only where the CPU supports it. */
void advanceGrainsAvx2 (const CGrainRun& run) noexcept;

// The block engine's group step for AVX2 (eight float lanes). Compiled for AVX2 function by
// function (the target pragma below), so the rest of the binary stays baseline x86-64; the
// processor calls it only where the CPU supports AVX2. No FMA: the target does not enable it
// and the build keeps -ffp-contract=off. Everything but the entry point has internal linkage,
// so no AVX2 copy of a shared inline function can stand in for the baseline one.

#include "processor/GroupKernel.h"

#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target ("avx2")

namespace
{
    struct ReadLanes
    {
        __m256 value;
        __m256 unsafe;   // all bits set in a lane whose read the group may not run ahead of
    };

    /** The line's plain read (Normal state, no freeze) of eight delays at eight write positions:
        the delay brought into [0, L] by one ring length at most, p = w - delay wrapped by L,
        interpolated between the samples at trunc(p) and the next, wrapping. A lane whose read
        would need more (a delay beyond one ring length, NaN, an index past the ring) or lies
        closer than the minimum lag behind its write position is marked unsafe and reads index 0. */
    inline ReadLanes readLanes (const float* buffer, __m256i lengthLanes, __m256 L, __m256 writePositions,
                                __m256 delay) noexcept
    {
        const __m256 zero = _mm256_setzero_ps();
        const __m256 above = _mm256_sub_ps (delay, L);
        const __m256 below = _mm256_add_ps (delay, L);

        const __m256 inRing = _mm256_and_ps (_mm256_cmp_ps (delay, zero, _CMP_GE_OQ), _mm256_cmp_ps (delay, L, _CMP_LE_OQ));
        const __m256 fromAbove = _mm256_and_ps (_mm256_cmp_ps (delay, L, _CMP_GT_OQ), _mm256_cmp_ps (above, L, _CMP_LE_OQ));
        const __m256 fromBelow = _mm256_and_ps (_mm256_cmp_ps (delay, zero, _CMP_LT_OQ), _mm256_cmp_ps (below, zero, _CMP_GE_OQ));

        __m256 reduced = zero;
        reduced = _mm256_blendv_ps (reduced, below, fromBelow);
        reduced = _mm256_blendv_ps (reduced, above, fromAbove);
        reduced = _mm256_blendv_ps (reduced, delay, inRing);

        __m256 p = _mm256_sub_ps (writePositions, reduced);
        p = _mm256_add_ps (p, _mm256_and_ps (_mm256_cmp_ps (p, zero, _CMP_LT_OQ), L));

        const __m256i i = _mm256_cvttps_epi32 (p);
        const __m256 f = _mm256_sub_ps (p, _mm256_cvtepi32_ps (i));

        // (unsigned) i < length, for lengths below 2^31: i >= 0 and i < length.
        const __m256i indexInside = _mm256_andnot_si256 (_mm256_cmpgt_epi32 (_mm256_setzero_si256(), i),
                                                         _mm256_cmpgt_epi32 (lengthLanes, i));
        const __m256 common = _mm256_and_ps (_mm256_or_ps (inRing, _mm256_or_ps (fromAbove, fromBelow)),
                                             _mm256_castsi256_ps (indexInside));
        const __m256 farEnough = _mm256_cmp_ps (reduced, _mm256_set1_ps (CGroupFrame::minimumReadLag), _CMP_GE_OQ);
        const __m256 safe = _mm256_and_ps (common, farEnough);

        const __m256i lower = _mm256_and_si256 (i, _mm256_castps_si256 (safe));
        const __m256i next = _mm256_add_epi32 (lower, _mm256_set1_epi32 (1));
        const __m256i wraps = _mm256_cmpgt_epi32 (lengthLanes, next);   // next < length: keeps next
        const __m256i upper = _mm256_blendv_epi8 (_mm256_sub_epi32 (next, lengthLanes), next, wraps);

        const __m256 bi = _mm256_i32gather_ps (buffer, lower, 4);
        const __m256 bj = _mm256_i32gather_ps (buffer, upper, 4);
        const __m256 one = _mm256_set1_ps (1.0f);

        ReadLanes r;
        r.value = _mm256_add_ps (_mm256_mul_ps (f, bj), _mm256_mul_ps (_mm256_sub_ps (one, f), bi));
        r.unsafe = _mm256_xor_ps (safe, _mm256_castsi256_ps (_mm256_set1_epi32 (-1)));
        return r;
    }

    /** Write positions of the group's eight samples: w, w + 1, ... wrapping to 0 at length. */
    inline __m256 writePositionsFrom (int write, __m256i lengthLanes) noexcept
    {
        __m256i w = _mm256_add_epi32 (_mm256_set1_epi32 (write), _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7));
        const __m256i inside = _mm256_cmpgt_epi32 (lengthLanes, w);
        w = _mm256_blendv_epi8 (_mm256_sub_epi32 (w, lengthLanes), w, inside);
        return _mm256_cvtepi32_ps (w);
    }
}

bool computeGroupAvx2 (const CGroupFrame& frame, float* y) noexcept
{
    const __m256i lengthLanes = _mm256_set1_epi32 (frame.length);
    const __m256 L = _mm256_set1_ps ((float) frame.length);
    const __m256 mainWrite = writePositionsFrom (frame.mainWrite, lengthLanes);
    const __m256 dualWrite = writePositionsFrom (frame.dualWrite, lengthLanes);

    const auto m = readLanes (frame.mainBuffer, lengthLanes, L, mainWrite, _mm256_loadu_ps (frame.mainDelays));
    const auto v = readLanes (frame.dualBuffer, lengthLanes, L, dualWrite, _mm256_loadu_ps (frame.dualDelays));
    __m256 unsafe = _mm256_or_ps (m.unsafe, v.unsafe);

    // y = m * (mainEnvelope * mainWeight) + v * (dualEnvelope * dualWeight * dual)
    const __m256 mainFactor = _mm256_mul_ps (_mm256_loadu_ps (frame.mainEnvelopes), _mm256_set1_ps (frame.mainWeight));
    const __m256 dualFactor = _mm256_mul_ps (_mm256_mul_ps (_mm256_loadu_ps (frame.dualEnvelopes), _mm256_set1_ps (frame.dualWeight)),
                                             _mm256_set1_ps (frame.dual));
    __m256 sum = _mm256_add_ps (_mm256_mul_ps (m.value, mainFactor), _mm256_mul_ps (v.value, dualFactor));

    if (frame.granular)
    {
        sum = _mm256_mul_ps (sum, _mm256_set1_ps (frame.grainInputScale));

        const __m256 ratio = _mm256_set1_ps (frame.ratio);
        const __m256 dual = _mm256_set1_ps (frame.dual);

        // Grain by grain, main term then dual term, as the per-sample engine adds them.
        for (int k = 0; k < CGroupFrame::numGrains; ++k)
        {
            const __m256 position = _mm256_loadu_ps (frame.grainDelays[k]);
            const __m256 weight = _mm256_loadu_ps (frame.grainWeights[k]);

            const auto gm = readLanes (frame.mainBuffer, lengthLanes, L, mainWrite, position);
            const auto gv = readLanes (frame.dualBuffer, lengthLanes, L, dualWrite, _mm256_mul_ps (ratio, position));
            unsafe = _mm256_or_ps (unsafe, _mm256_or_ps (gm.unsafe, gv.unsafe));

            sum = _mm256_add_ps (sum, _mm256_mul_ps (gm.value, weight));
            sum = _mm256_add_ps (sum, _mm256_mul_ps (gv.value, _mm256_mul_ps (weight, dual)));
        }

        sum = _mm256_mul_ps (sum, _mm256_set1_ps (0.1875f));
    }

    if (_mm256_movemask_ps (unsafe) != 0)
        return false;

    _mm256_storeu_ps (y, sum);
    return true;
}

#pragma GCC pop_options

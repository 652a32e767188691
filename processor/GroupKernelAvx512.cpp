// The block engine's group step for AVX-512 (sixteen float lanes, groups of 16 samples).
// Compiled for AVX-512F function by function (the target pragma below), so the rest of the
// binary stays baseline x86-64; the processor calls it only where the CPU (and the operating
// system) support AVX-512F. No FMA: nothing here asks for a fused operation and the build keeps
// -ffp-contract=off. Everything but the entry point has internal linkage, and the only shared
// templates used here are instantiated over the AVX-512 lane type (see dsp/RingRead.h), so no
// AVX-512 copy of a shared inline function can stand in for the baseline one.

// GCC 12's AVX-512 intrinsics start from a deliberately undefined register (_mm512_undefined_*),
// which -Wmaybe-uninitialized reports inside the compiler's own header at every use.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "dsp/LanesAvx512.h"
#include "processor/GroupKernel.h"

#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target ("avx512f")

namespace
{
    using V = Lanes::Avx512;

    /** Lanes whose delay lies in [lag, L] (none for NaN). */
    inline __mmask16 inReadRange (__m512 delay, __m512 lag, __m512 L) noexcept
    {
        return _mm512_mask_cmp_ps_mask (_mm512_cmp_ps_mask (delay, lag, _CMP_GE_OQ), delay, L, _CMP_LE_OQ);
    }

    /** The line's plain read (Normal state, no freeze) of sixteen delays in [minimumReadLag, L]
        at sixteen write positions (the arithmetic in dsp/RingRead.h). When every lane's index
        lies within the 32 ring samples from the first lane's, and they do not wrap, the samples
        come from four loads and two two-table permutes, branch-free; otherwise by gathers at
        indices wrapped as the ring does (trunc(p) can come out as the length itself). */
    inline __m512 readLanes (const float* buffer, __m512i lengthLanes, int length, __m512 L,
                             __m512 writePositions, __m512 delay) noexcept
    {
        const auto at = Lanes::ringPosition<V> (writePositions, delay, L);
        const int first = _mm_cvtsi128_si32 (_mm512_castsi512_si128 (at.index));
        const __m512i offset = _mm512_sub_epi32 (at.index, _mm512_set1_epi32 (first));

        if (_mm512_cmple_epu32_mask (offset, _mm512_set1_epi32 (31)) == 0xFFFF && first <= length - 33)
        {
            const float* const window = buffer + first;
            const __m512 bi = _mm512_permutex2var_ps (_mm512_loadu_ps (window), offset, _mm512_loadu_ps (window + 16));
            const __m512 bj = _mm512_permutex2var_ps (_mm512_loadu_ps (window + 1), offset, _mm512_loadu_ps (window + 17));
            return Lanes::interpolate<V> (at.fraction, bi, bj);
        }

        return Lanes::readRing<V> (buffer, { V::wrapBelow (at.index, lengthLanes), at.fraction }, lengthLanes);
    }

    /** Write positions of the group's sixteen samples: w, w + 1, ... wrapping to 0 at length. */
    inline __m512 writePositionsFrom (int write, __m512i lengthLanes) noexcept
    {
        return V::toFloat (V::wrapBelow (_mm512_add_epi32 (_mm512_set1_epi32 (write), V::ramp()), lengthLanes));
    }
}

bool computeGroupAvx512 (const CGroupFrame& frame, float* y) noexcept
{
    constexpr int lanes = V::lanes;
    const int length = frame.length;
    const __m512i lengthLanes = _mm512_set1_epi32 (length);
    const __m512 L = _mm512_set1_ps ((float) length);
    const __m512 lag = _mm512_set1_ps (frame.readLag);
    const __m512 mainWrite = writePositionsFrom (frame.mainWrite, lengthLanes);
    const __m512 dualWrite = writePositionsFrom (frame.dualWrite, lengthLanes);

    // Every read must lie in [minimumReadLag, L]. The grains' dual delays are ratio * delay with
    // 0 < ratio < 1, so the grains' smallest and largest delay bound them too (rounding keeps
    // the order).
    const __m512 mainDelays = _mm512_loadu_ps (frame.mainDelays);
    const __m512 dualDelays = _mm512_loadu_ps (frame.dualDelays);
    __mmask16 safe = inReadRange (mainDelays, lag, L) & inReadRange (dualDelays, lag, L);

    if (frame.granular)
    {
        __m512 smallest = _mm512_loadu_ps (frame.grainDelays);
        __m512 largest = smallest;
        __mmask16 notANumber = _mm512_cmp_ps_mask (smallest, smallest, _CMP_UNORD_Q);

        for (int k = 1; k < CGroupFrame::numGrains; ++k)
        {
            const __m512 position = _mm512_loadu_ps (frame.grainDelays + k * lanes);
            smallest = _mm512_min_ps (smallest, position);
            largest = _mm512_max_ps (largest, position);
            notANumber |= _mm512_cmp_ps_mask (position, position, _CMP_UNORD_Q);
        }

        safe &= inReadRange (smallest, lag, L);
        safe &= inReadRange (largest, lag, L);
        safe &= inReadRange (_mm512_mul_ps (_mm512_set1_ps (frame.ratio), smallest), lag, L);
        safe &= (__mmask16) ~notANumber;
    }

    if (safe != 0xFFFF)
        return false;

    const __m512 m = readLanes (frame.mainBuffer, lengthLanes, length, L, mainWrite, mainDelays);
    const __m512 v = readLanes (frame.dualBuffer, lengthLanes, length, L, dualWrite, dualDelays);

    // y = m * (mainEnvelope * mainWeight) + v * (dualEnvelope * dualWeight * dual)
    const __m512 mainFactor = _mm512_mul_ps (_mm512_loadu_ps (frame.mainEnvelopes), _mm512_set1_ps (frame.mainWeight));
    const __m512 dualFactor = _mm512_mul_ps (_mm512_mul_ps (_mm512_loadu_ps (frame.dualEnvelopes), _mm512_set1_ps (frame.dualWeight)),
                                             _mm512_set1_ps (frame.dual));
    __m512 sum = _mm512_add_ps (_mm512_mul_ps (m, mainFactor), _mm512_mul_ps (v, dualFactor));

    if (frame.granular)
    {
        sum = _mm512_mul_ps (sum, _mm512_set1_ps (frame.grainInputScale));

        const __m512 ratio = _mm512_set1_ps (frame.ratio);
        const __m512 dual = _mm512_set1_ps (frame.dual);

        // Grain by grain, main term then dual term, as the per-sample engine adds them. On the
        // envelope's plateau the weight is exactly 1: gm * 1 == gm and 1 * dual == dual.
        for (int k = 0; k < CGroupFrame::numGrains; ++k)
        {
            const __m512 position = _mm512_loadu_ps (frame.grainDelays + k * lanes);

            const __m512 gm = readLanes (frame.mainBuffer, lengthLanes, length, L, mainWrite, position);
            const __m512 gv = readLanes (frame.dualBuffer, lengthLanes, length, L, dualWrite, _mm512_mul_ps (ratio, position));

            if ((frame.plateau >> k) & 1u)
            {
                sum = _mm512_add_ps (sum, gm);
                sum = _mm512_add_ps (sum, _mm512_mul_ps (gv, dual));
            }
            else
            {
                const __m512 weight = _mm512_loadu_ps (frame.grainWeights + k * lanes);
                sum = _mm512_add_ps (sum, _mm512_mul_ps (gm, weight));
                sum = _mm512_add_ps (sum, _mm512_mul_ps (gv, _mm512_mul_ps (weight, dual)));
            }
        }

        sum = _mm512_mul_ps (sum, _mm512_set1_ps (0.1875f));
    }

    _mm512_storeu_ps (y, sum);
    return true;
}

#pragma GCC pop_options

#pragma GCC diagnostic pop

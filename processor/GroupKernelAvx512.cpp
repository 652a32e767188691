// The block engine's group step for AVX-512 (sixteen float lanes, groups of 16 samples).
// Compiled for AVX-512F function by function (the target pragma below), so the rest of the
// binary stays baseline x86-64; the processor calls it only where the CPU (and the operating
// system) support AVX-512F. No FMA: nothing here asks for a fused operation and the build keeps
// -ffp-contract=off. Everything but the entry point has internal linkage, and the only shared
// templates used here are instantiated over the AVX-512 lane type (see dsp/RingRead.h), so no
// AVX-512 copy of a shared inline function can stand in for the baseline one.

// GCC 12's AVX-512 intrinsics start from a deliberately undefined register (_mm512_undefined_*),
// which -W(maybe-)uninitialized reports inside the compiler's own header at every use.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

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

    /** The samples at `base` + offset and the ones after them, when every offset lies in
        [0, 31] and the window does not leave the ring: four loads and two two-table permutes. */
    inline bool readWindow (const float* buffer, int length, int base, __m512i index, __m512& bi, __m512& bj) noexcept
    {
        const __m512i offset = _mm512_sub_epi32 (index, _mm512_set1_epi32 (base));

        if (_mm512_cmple_epu32_mask (offset, _mm512_set1_epi32 (31)) != 0xFFFF || base > length - 33)
            return false;

        const float* const window = buffer + base;
        bi = _mm512_permutex2var_ps (_mm512_loadu_ps (window), offset, _mm512_loadu_ps (window + 16));
        bj = _mm512_permutex2var_ps (_mm512_loadu_ps (window + 1), offset, _mm512_loadu_ps (window + 17));
        return true;
    }

    /** The line's plain read (Normal state, no freeze) of sixteen delays in [minimumReadLag, L]
        at sixteen write positions (the arithmetic in dsp/RingRead.h). The samples come from a
        32-sample window of the ring where one holds them all: from the first lane's index (the
        grains, a steady delay: positions that move forward), else from the smallest index (the
        reverse reads, which move backward); otherwise by gathers at indices wrapped as the
        ring does (trunc(p) can come out as the length itself). */
    inline __m512 readLanes (const float* buffer, __m512i lengthLanes, int length, __m512 L,
                             __m512 writePositions, __m512 delay) noexcept
    {
        const auto at = Lanes::ringPosition<V> (writePositions, delay, L);
        __m512 bi, bj;

        if (readWindow (buffer, length, _mm_cvtsi128_si32 (_mm512_castsi512_si128 (at.index)), at.index, bi, bj)
            || readWindow (buffer, length, _mm512_reduce_min_epi32 (at.index), at.index, bi, bj))
            return Lanes::interpolate<V> (at.fraction, bi, bj);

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

//==============================================================================
namespace
{
    /** rows[s] lane k -> rows[k] lane s, for a 16 x 16 block of floats. */
    inline void transpose16 (__m512 (&r)[16]) noexcept
    {
        __m512 t[16];

        // Pairs of rows interleaved, then pairs of pairs: r[4i + c] holds columns c, c + 4,
        // c + 8, c + 12 of rows 4i..4i + 3, one column per 128-bit lane.
        for (int i = 0; i < 8; ++i)
        {
            t[2 * i] = _mm512_unpacklo_ps (r[2 * i], r[2 * i + 1]);
            t[2 * i + 1] = _mm512_unpackhi_ps (r[2 * i], r[2 * i + 1]);
        }

        for (int i = 0; i < 4; ++i)
        {
            const __m512d a = _mm512_castps_pd (t[4 * i]), b = _mm512_castps_pd (t[4 * i + 1]);
            const __m512d c = _mm512_castps_pd (t[4 * i + 2]), d = _mm512_castps_pd (t[4 * i + 3]);
            r[4 * i] = _mm512_castpd_ps (_mm512_unpacklo_pd (a, c));
            r[4 * i + 1] = _mm512_castpd_ps (_mm512_unpackhi_pd (a, c));
            r[4 * i + 2] = _mm512_castpd_ps (_mm512_unpacklo_pd (b, d));
            r[4 * i + 3] = _mm512_castpd_ps (_mm512_unpackhi_pd (b, d));
        }

        // Then the 128-bit lanes: of rows 0..7 and 8..15, and of those together.
        for (int half = 0; half < 16; half += 8)
        {
            for (int c = 0; c < 4; ++c)
            {
                t[half + c] = _mm512_shuffle_f32x4 (r[half + c], r[half + 4 + c], 0x88);
                t[half + 4 + c] = _mm512_shuffle_f32x4 (r[half + c], r[half + 4 + c], 0xDD);
            }
        }

        for (int c = 0; c < 8; ++c)
        {
            r[c] = _mm512_shuffle_f32x4 (t[c], t[8 + c], 0x88);
            r[8 + c] = _mm512_shuffle_f32x4 (t[c], t[8 + c], 0xDD);
        }
    }
}

void advanceGrainsAvx512 (CGrainRun& run) noexcept
{
    constexpr int lanes = V::lanes;
    const __m512 fade = _mm512_set1_ps (800.0f);
    const __m512i fadeSamples = _mm512_set1_epi32 (800);
    std::uint32_t plateau = 0;

    // Sixteen grains at a time, one grain per lane, stepping through the sixteen samples.
    for (int first = 0; first < CGroupFrame::numGrains; first += lanes)
    {
        __m512 position = _mm512_loadu_ps (run.positions + first);
        const __m512 rate = _mm512_loadu_ps (run.rates + first);
        const __m512i countdown = _mm512_loadu_si512 (run.countdowns + first);

        __m512 delays[lanes], weights[lanes];

        for (int s = 0; s < lanes; ++s)
        {
            delays[s] = position;
            position = _mm512_mul_ps (rate, position);
            position = _mm512_add_ps (_mm512_loadu_ps (run.offsets + s * CGroupFrame::numGrains + first), position);
        }

        // Envelope: g = countdown / 800 in the fade-out, else (position - countdown) / 800 in the
        // fade-in, else 800 / 800 = 1 exactly; grains that stay on the plateau through the group
        // are found as in the AVX2 advance.
        __m512 smallest = delays[0];
        for (int s = 1; s < lanes; ++s)
            smallest = _mm512_min_ps (smallest, delays[s]);

        const __m512i firstLeft = _mm512_sub_epi32 (countdown, _mm512_set1_epi32 (1));
        const __m512i lastLeft = _mm512_sub_epi32 (countdown, _mm512_set1_epi32 (lanes));
        const __mmask16 flat = _mm512_mask_cmp_ps_mask (_mm512_cmpgt_epi32_mask (lastLeft, _mm512_set1_epi32 (799)),
                                                        _mm512_sub_ps (smallest, _mm512_cvtepi32_ps (firstLeft)), fade, _CMP_GE_OQ);

        if (flat == 0xFFFF)
        {
            for (int s = 0; s < lanes; ++s)
                weights[s] = _mm512_set1_ps (1.0f);
        }
        else
        {
            for (int s = 0; s < lanes; ++s)
            {
                const __m512i left = _mm512_sub_epi32 (countdown, _mm512_set1_epi32 (s + 1));
                const __m512 leftFloat = _mm512_cvtepi32_ps (left);
                const __m512 age = _mm512_sub_ps (delays[s], leftFloat);

                __m512 numerator = _mm512_mask_blend_ps (_mm512_cmp_ps_mask (age, fade, _CMP_LT_OQ), fade, age);
                numerator = _mm512_mask_blend_ps (_mm512_cmpgt_epi32_mask (fadeSamples, left), numerator, leftFloat);

                const __m512 g = _mm512_div_ps (numerator, fade);
                const __m512 g2 = _mm512_mul_ps (g, g);
                weights[s] = _mm512_mul_ps (g2, g2);
            }
        }

        transpose16 (delays);
        transpose16 (weights);

        for (int k = 0; k < lanes; ++k)
        {
            _mm512_storeu_ps (run.delays + (first + k) * lanes, delays[k]);
            _mm512_storeu_ps (run.weights + (first + k) * lanes, weights[k]);
        }

        _mm512_storeu_ps (run.positions + first, position);
        _mm512_storeu_si512 (run.countdowns + first, lastLeft);
        plateau |= (std::uint32_t) flat << first;
    }

    run.plateau = plateau;
}

#pragma GCC pop_options

#pragma GCC diagnostic pop

// The block engine's group step for AVX2 (eight float lanes). Compiled for AVX2 function by
// function (the target pragma below), so the rest of the binary stays baseline x86-64; the
// processor calls it only where the CPU supports AVX2. No FMA: the target does not enable it
// and the build keeps -ffp-contract=off. Everything but the entry points has internal linkage,
// and the only shared templates used here are instantiated over the AVX2 lane type (see
// dsp/RingRead.h), so no AVX2 copy of a shared inline function can stand in for the baseline one.

#include "dsp/LanesAvx2.h"
#include "processor/GroupKernel.h"

#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target ("avx2")

namespace
{
    /** Every lane set to the smallest of the eight. */
    inline __m256i smallestLane (__m256i x) noexcept
    {
        x = _mm256_min_epi32 (x, _mm256_permute2x128_si256 (x, x, 0x01));
        x = _mm256_min_epi32 (x, _mm256_shuffle_epi32 (x, 0x4E));
        return _mm256_min_epi32 (x, _mm256_shuffle_epi32 (x, 0xB1));
    }

    /** True in every lane whose delay lies in [lag, L] (false for NaN). */
    inline __m256 inReadRange (__m256 delay, __m256 lag, __m256 L) noexcept
    {
        return _mm256_and_ps (_mm256_cmp_ps (delay, lag, _CMP_GE_OQ),
                              _mm256_cmp_ps (delay, L, _CMP_LE_OQ));
    }

    using V = Lanes::Avx2;

    /** The line's plain read (Normal state, no freeze) of eight delays in [minimumReadLag, L] at
        eight write positions (the arithmetic in dsp/RingRead.h). The samples come from a window
        of the ring where one can: one sample on per lane, or within 16 ring samples that do not
        wrap, by loads and in-register permutes; otherwise by gathers at indices wrapped as the
        ring does (trunc(p) can come out as the length itself). */
    inline __m256 readLanes (const float* buffer, __m256i lengthLanes, __m256 L, __m256 writePositions,
                             __m256 delay) noexcept
    {
        const auto at = Lanes::ringPosition<V> (writePositions, delay, L);
        const __m256i i = at.index;
        const int length = _mm256_cvtsi256_si32 (lengthLanes);

        __m256 bi, bj;
        const int first = _mm256_cvtsi256_si32 (i);
        const __m256i consecutive = _mm256_add_epi32 (_mm256_set1_epi32 (first), V::ramp());

        if (_mm256_movemask_epi8 (_mm256_cmpeq_epi32 (i, consecutive)) == -1 && first <= length - 9)
        {
            // One sample on per lane (a grain, a steady delay): two plain loads.
            bi = _mm256_loadu_ps (buffer + first);
            bj = _mm256_loadu_ps (buffer + first + 1);
        }
        else
        {
            const __m256i base = smallestLane (i);
            const __m256i offset = _mm256_sub_epi32 (i, base);
            const int baseIndex = _mm256_cvtsi256_si32 (base);

            if (_mm256_movemask_epi8 (_mm256_cmpgt_epi32 (offset, _mm256_set1_epi32 (7))) == 0 && baseIndex <= length - 16)
            {
                bi = _mm256_permutevar8x32_ps (_mm256_loadu_ps (buffer + baseIndex), offset);
                bj = _mm256_permutevar8x32_ps (_mm256_loadu_ps (buffer + baseIndex + 1), offset);
            }
            else if (_mm256_movemask_epi8 (_mm256_cmpgt_epi32 (offset, _mm256_set1_epi32 (14))) == 0 && baseIndex <= length - 17)
            {
                const __m256 high = _mm256_castsi256_ps (_mm256_cmpgt_epi32 (offset, _mm256_set1_epi32 (7)));
                bi = _mm256_blendv_ps (_mm256_permutevar8x32_ps (_mm256_loadu_ps (buffer + baseIndex), offset),
                                       _mm256_permutevar8x32_ps (_mm256_loadu_ps (buffer + baseIndex + 8), offset), high);
                bj = _mm256_blendv_ps (_mm256_permutevar8x32_ps (_mm256_loadu_ps (buffer + baseIndex + 1), offset),
                                       _mm256_permutevar8x32_ps (_mm256_loadu_ps (buffer + baseIndex + 9), offset), high);
            }
            else
            {
                return Lanes::readRing<V> (buffer, { V::wrapBelow (i, lengthLanes), at.fraction }, lengthLanes);
            }
        }

        return Lanes::interpolate<V> (at.fraction, bi, bj);
    }

    /** Write positions of the group's eight samples: w, w + 1, ... wrapping to 0 at length. */
    inline __m256 writePositionsFrom (int write, __m256i lengthLanes) noexcept
    {
        return V::toFloat (V::wrapBelow (_mm256_add_epi32 (_mm256_set1_epi32 (write), V::ramp()), lengthLanes));
    }
}

bool computeGroupAvx2 (const CGroupFrame& frame, float* y) noexcept
{
    const __m256i lengthLanes = _mm256_set1_epi32 (frame.length);
    const __m256 L = _mm256_set1_ps ((float) frame.length);
    const __m256 lag = _mm256_set1_ps (frame.readLag);
    const __m256 mainWrite = writePositionsFrom (frame.mainWrite, lengthLanes);
    const __m256 dualWrite = writePositionsFrom (frame.dualWrite, lengthLanes);

    // Every read must lie in [minimumReadLag, L]. The grains' dual delays are ratio * delay with
    // 0 < ratio < 1, so the grains' smallest and largest delay bound them too (rounding keeps
    // the order).
    const __m256 mainDelays = _mm256_loadu_ps (frame.mainDelays);
    const __m256 dualDelays = _mm256_loadu_ps (frame.dualDelays);
    __m256 safe = _mm256_and_ps (inReadRange (mainDelays, lag, L), inReadRange (dualDelays, lag, L));

    if (frame.granular)
    {
        __m256 smallest = _mm256_loadu_ps (frame.grainDelays);
        __m256 largest = smallest;
        __m256 notANumber = _mm256_cmp_ps (smallest, smallest, _CMP_UNORD_Q);

        for (int k = 1; k < CGroupFrame::numGrains; ++k)
        {
            const __m256 position = _mm256_loadu_ps (frame.grainDelays + k * V::lanes);
            smallest = _mm256_min_ps (smallest, position);
            largest = _mm256_max_ps (largest, position);
            notANumber = _mm256_or_ps (notANumber, _mm256_cmp_ps (position, position, _CMP_UNORD_Q));
        }

        safe = _mm256_and_ps (safe, inReadRange (smallest, lag, L));
        safe = _mm256_and_ps (safe, inReadRange (largest, lag, L));
        safe = _mm256_and_ps (safe, inReadRange (_mm256_mul_ps (_mm256_set1_ps (frame.ratio), smallest), lag, L));
        safe = _mm256_andnot_ps (notANumber, safe);
    }

    if (_mm256_movemask_ps (safe) != 0xFF)
        return false;

    const __m256 m = readLanes (frame.mainBuffer, lengthLanes, L, mainWrite, mainDelays);
    const __m256 v = readLanes (frame.dualBuffer, lengthLanes, L, dualWrite, dualDelays);

    // y = m * (mainEnvelope * mainWeight) + v * (dualEnvelope * dualWeight * dual)
    const __m256 mainFactor = _mm256_mul_ps (_mm256_loadu_ps (frame.mainEnvelopes), _mm256_set1_ps (frame.mainWeight));
    const __m256 dualFactor = _mm256_mul_ps (_mm256_mul_ps (_mm256_loadu_ps (frame.dualEnvelopes), _mm256_set1_ps (frame.dualWeight)),
                                             _mm256_set1_ps (frame.dual));
    __m256 sum = _mm256_add_ps (_mm256_mul_ps (m, mainFactor), _mm256_mul_ps (v, dualFactor));

    if (frame.granular)
    {
        sum = _mm256_mul_ps (sum, _mm256_set1_ps (frame.grainInputScale));

        const __m256 ratio = _mm256_set1_ps (frame.ratio);
        const __m256 dual = _mm256_set1_ps (frame.dual);

        // Grain by grain, main term then dual term, as the per-sample engine adds them. On the
        // envelope's plateau the weight is exactly 1: gm * 1 == gm and 1 * dual == dual.
        for (int k = 0; k < CGroupFrame::numGrains; ++k)
        {
            const __m256 position = _mm256_loadu_ps (frame.grainDelays + k * V::lanes);

            const __m256 gm = readLanes (frame.mainBuffer, lengthLanes, L, mainWrite, position);
            const __m256 gv = readLanes (frame.dualBuffer, lengthLanes, L, dualWrite, _mm256_mul_ps (ratio, position));

            if ((frame.plateau >> k) & 1u)
            {
                sum = _mm256_add_ps (sum, gm);
                sum = _mm256_add_ps (sum, _mm256_mul_ps (gv, dual));
            }
            else
            {
                const __m256 weight = _mm256_loadu_ps (frame.grainWeights + k * V::lanes);
                sum = _mm256_add_ps (sum, _mm256_mul_ps (gm, weight));
                sum = _mm256_add_ps (sum, _mm256_mul_ps (gv, _mm256_mul_ps (weight, dual)));
            }
        }

        sum = _mm256_mul_ps (sum, _mm256_set1_ps (0.1875f));
    }

    _mm256_storeu_ps (y, sum);
    return true;
}

//==============================================================================
namespace
{
    /** rows[s] lane k -> rows[k] lane s, for an 8 x 8 block of floats. */
    inline void transpose8 (__m256 (&r)[8]) noexcept
    {
        const __m256 t0 = _mm256_unpacklo_ps (r[0], r[1]);
        const __m256 t1 = _mm256_unpackhi_ps (r[0], r[1]);
        const __m256 t2 = _mm256_unpacklo_ps (r[2], r[3]);
        const __m256 t3 = _mm256_unpackhi_ps (r[2], r[3]);
        const __m256 t4 = _mm256_unpacklo_ps (r[4], r[5]);
        const __m256 t5 = _mm256_unpackhi_ps (r[4], r[5]);
        const __m256 t6 = _mm256_unpacklo_ps (r[6], r[7]);
        const __m256 t7 = _mm256_unpackhi_ps (r[6], r[7]);

        const __m256 u0 = _mm256_shuffle_ps (t0, t2, 0x44);
        const __m256 u1 = _mm256_shuffle_ps (t0, t2, 0xEE);
        const __m256 u2 = _mm256_shuffle_ps (t1, t3, 0x44);
        const __m256 u3 = _mm256_shuffle_ps (t1, t3, 0xEE);
        const __m256 u4 = _mm256_shuffle_ps (t4, t6, 0x44);
        const __m256 u5 = _mm256_shuffle_ps (t4, t6, 0xEE);
        const __m256 u6 = _mm256_shuffle_ps (t5, t7, 0x44);
        const __m256 u7 = _mm256_shuffle_ps (t5, t7, 0xEE);

        r[0] = _mm256_permute2f128_ps (u0, u4, 0x20);
        r[1] = _mm256_permute2f128_ps (u1, u5, 0x20);
        r[2] = _mm256_permute2f128_ps (u2, u6, 0x20);
        r[3] = _mm256_permute2f128_ps (u3, u7, 0x20);
        r[4] = _mm256_permute2f128_ps (u0, u4, 0x31);
        r[5] = _mm256_permute2f128_ps (u1, u5, 0x31);
        r[6] = _mm256_permute2f128_ps (u2, u6, 0x31);
        r[7] = _mm256_permute2f128_ps (u3, u7, 0x31);
    }
}

void advanceGrainsAvx2 (CGrainRun& run) noexcept
{
    constexpr int lanes = V::lanes;
    const int samples = run.samples;
    const __m256 fade = _mm256_set1_ps (800.0f);
    const __m256i fadeSamples = _mm256_set1_epi32 (800);
    std::uint32_t plateau = 0;

    // Eight grains at a time, one grain per lane, stepping through the samples eight at a time.
    for (int first = 0; first < CGroupFrame::numGrains; first += lanes)
    {
        __m256 position = _mm256_loadu_ps (run.positions + first);
        const __m256 rate = _mm256_loadu_ps (run.rates + first);
        __m256i countdown = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (run.countdowns + first));
        int onPlateau = 0xFF;

        for (int from = 0; from < samples; from += lanes)
        {
            __m256 delays[lanes], weights[lanes];

            for (int s = 0; s < lanes; ++s)
            {
                delays[s] = position;
                position = _mm256_mul_ps (rate, position);
                position = _mm256_add_ps (_mm256_loadu_ps (run.offsets + (from + s) * CGroupFrame::numGrains + first), position);
            }

            // Envelope: g = countdown / 800 in the fade-out, else (position - countdown) / 800
            // in the fade-in, else 800 / 800 = 1 exactly. A grain whose countdown stays at 800
            // or more through the eight samples and whose smallest position there lies at least
            // 800 above its first countdown has g = 1 at each of them (a float subtraction
            // rounds monotonically, so every later age is at least that far): its weights are
            // 1 without a division.
            __m256 smallest = delays[0];
            for (int s = 1; s < lanes; ++s)
                smallest = _mm256_min_ps (smallest, delays[s]);

            const __m256i firstLeft = _mm256_sub_epi32 (countdown, _mm256_set1_epi32 (1));
            const __m256i lastLeft = _mm256_sub_epi32 (countdown, _mm256_set1_epi32 (lanes));
            const __m256 flat = _mm256_and_ps (_mm256_cmp_ps (_mm256_sub_ps (smallest, _mm256_cvtepi32_ps (firstLeft)), fade, _CMP_GE_OQ),
                                               _mm256_castsi256_ps (_mm256_cmpgt_epi32 (lastLeft, _mm256_set1_epi32 (799))));
            const int flatLanes = _mm256_movemask_ps (flat);
            onPlateau &= flatLanes;

            if (flatLanes == 0xFF)
            {
                for (int s = 0; s < lanes; ++s)
                    weights[s] = _mm256_set1_ps (1.0f);
            }
            else
            {
                for (int s = 0; s < lanes; ++s)
                {
                    const __m256i left = _mm256_sub_epi32 (countdown, _mm256_set1_epi32 (s + 1));
                    const __m256 leftFloat = _mm256_cvtepi32_ps (left);
                    const __m256 age = _mm256_sub_ps (delays[s], leftFloat);

                    __m256 numerator = _mm256_blendv_ps (fade, age, _mm256_cmp_ps (age, fade, _CMP_LT_OQ));
                    numerator = _mm256_blendv_ps (numerator, leftFloat, _mm256_castsi256_ps (_mm256_cmpgt_epi32 (fadeSamples, left)));

                    const __m256 g = _mm256_div_ps (numerator, fade);
                    const __m256 g2 = _mm256_mul_ps (g, g);
                    weights[s] = _mm256_mul_ps (g2, g2);
                }
            }

            countdown = lastLeft;

            transpose8 (delays);
            transpose8 (weights);

            for (int k = 0; k < lanes; ++k)
            {
                _mm256_storeu_ps (run.delays + (first + k) * samples + from, delays[k]);
                _mm256_storeu_ps (run.weights + (first + k) * samples + from, weights[k]);
            }
        }

        _mm256_storeu_ps (run.positions + first, position);
        _mm256_storeu_si256 (reinterpret_cast<__m256i*> (run.countdowns + first), countdown);
        plateau |= (std::uint32_t) onPlateau << first;
    }

    run.plateau = plateau;
}

#pragma GCC pop_options

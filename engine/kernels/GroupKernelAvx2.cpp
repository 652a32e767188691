// The block engine's group step for AVX2 (eight float lanes). Compiled for AVX2 function by
// function (the target pragma below), so the rest of the binary stays baseline x86-64; the
// engine calls it only where the CPU supports AVX2. No FMA: the target does not enable it
// and the build keeps -ffp-contract=off. Everything but the entry points has internal linkage,
// and the only shared templates used here are instantiated over the AVX2 lane type (see
// dsp/RingRead.h), so no AVX2 copy of a shared inline function can stand in for the baseline one.
// The kernels' bodies are shared with the AVX-512 file (engine/kernels/GroupKernelLanes.h); what is
// here is particular to AVX2: the read's window loads and permutes, the 8 x 8 transpose.

#include "dsp/LanesAvx2.h"
#include "engine/kernels/GroupKernel.h"

#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target ("avx2")

#include "engine/kernels/GroupKernelLanes.h"

namespace
{
    /** Every lane set to the smallest of the eight. */
    inline __m256i smallestLane (__m256i x) noexcept
    {
        x = _mm256_min_epi32 (x, _mm256_permute2x128_si256 (x, x, 0x01));
        x = _mm256_min_epi32 (x, _mm256_shuffle_epi32 (x, 0x4E));
        return _mm256_min_epi32 (x, _mm256_shuffle_epi32 (x, 0xB1));
    }

    using V = Lanes::Avx2;

    /** What is particular to AVX2 in the shared kernel bodies (engine/kernels/GroupKernelLanes.h). */
    struct Kernel
    {
        /** The line's plain read (Normal state, no freeze) of eight delays in [minimumReadLag, L] at
            eight write positions (the arithmetic in dsp/RingRead.h). The samples come from a window
            of the ring where one can: one sample on per lane, or within 16 ring samples that do not
            wrap, by loads and in-register permutes; otherwise by gathers at indices wrapped as the
            ring does (trunc(p) can come out as the length itself). */
        static __m256 read (const float* buffer, __m256i lengthLanes, int length, __m256 L,
                            __m256 writePositions, __m256 delay) noexcept
        {
            const auto at = Lanes::ringPosition<V> (writePositions, delay, L);
            const __m256i i = at.index;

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

        /** rows[s] lane k -> rows[k] lane s, for an 8 x 8 block of floats. */
        static void transpose (__m256 (&r)[8]) noexcept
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
    };
}

bool computeGroupAvx2 (const CGroupFrame& frame, float* y) noexcept
{
    return computeGroupLanes<V, Kernel> (frame, y);
}

void advanceGrainsAvx2 (CGrainRun& run) noexcept
{
    advanceGrainsLanes<V, Kernel> (run, run.samples);
}

#pragma GCC pop_options

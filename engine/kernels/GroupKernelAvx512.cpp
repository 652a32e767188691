// The block engine's group step for AVX-512 (sixteen float lanes, groups of 16 samples).
// Compiled for AVX-512F function by function (the target pragma below), so the rest of the
// binary stays baseline x86-64; the engine calls it only where the CPU (and the operating
// system) support AVX-512F. No FMA: nothing here asks for a fused operation and the build keeps
// -ffp-contract=off. Everything but the entry point has internal linkage, and the only shared
// templates used here are instantiated over the AVX-512 lane type (see dsp/RingRead.h), so no
// AVX-512 copy of a shared inline function can stand in for the baseline one.
// The kernels' bodies are shared with the AVX2 file (engine/kernels/GroupKernelLanes.h); what is here
// is particular to AVX-512: the read's window loads and two-table permutes, the 16 x 16
// transpose.

// GCC 12's AVX-512 intrinsics start from a deliberately undefined register (_mm512_undefined_*),
// which -W(maybe-)uninitialized reports inside the compiler's own header at every use.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

#include "dsp/LanesAvx512.h"
#include "engine/kernels/GroupKernel.h"

#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target ("avx512f")

#include "engine/kernels/GroupKernelLanes.h"

namespace
{
    using V = Lanes::Avx512;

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

    /** What is particular to AVX-512 in the shared kernel bodies (engine/kernels/GroupKernelLanes.h). */
    struct Kernel
    {
        /** The line's plain read (Normal state, no freeze) of sixteen delays in [minimumReadLag, L]
            at sixteen write positions (the arithmetic in dsp/RingRead.h). The samples come from a
            32-sample window of the ring where one holds them all: from the first lane's index (the
            grains, a steady delay: positions that move forward), else from the smallest index (the
            reverse reads, which move backward); otherwise by gathers at indices wrapped as the
            ring does (trunc(p) can come out as the length itself). */
        static __m512 read (const float* buffer, __m512i lengthLanes, int length, __m512 L,
                            __m512 writePositions, __m512 delay) noexcept
        {
            const auto at = Lanes::ringPosition<V> (writePositions, delay, L);
            __m512 bi, bj;

            if (readWindow (buffer, length, _mm_cvtsi128_si32 (_mm512_castsi512_si128 (at.index)), at.index, bi, bj)
                || readWindow (buffer, length, _mm512_reduce_min_epi32 (at.index), at.index, bi, bj))
                return Lanes::interpolate<V> (at.fraction, bi, bj);

            return Lanes::readRing<V> (buffer, { V::wrapBelow (at.index, lengthLanes), at.fraction }, lengthLanes);
        }

        /** rows[s] lane k -> rows[k] lane s, for a 16 x 16 block of floats. */
        static void transpose (__m512 (&r)[16]) noexcept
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
    };
}

bool computeGroupAvx512 (const CGroupFrame& frame, float* y) noexcept
{
    return computeGroupLanes<V, Kernel> (frame, y);
}

void advanceGrainsAvx512 (CGrainRun& run) noexcept
{
    advanceGrainsLanes<V, Kernel> (run, V::lanes);
}

#pragma GCC pop_options

#pragma GCC diagnostic pop

#pragma once

/**
    The AVX-512 lane type: sixteen floats per register, one sample per lane. Include only from a
    file compiled for AVX-512F (the block engine's AVX-512 kernel), and only this one lane header
    there: it opens its own AVX-512F target region around the shared ring-read templates
    (dsp/RingRead.h explains why that keeps every AVX-512 instantiation out of baseline code).
    Everything here has internal linkage. No FMA: the build keeps -ffp-contract=off and nothing
    here asks for a fused operation.
*/

#if defined (BRIVALTO_SCALAR_LANES) || defined (BRIVALTO_VECTOR_LANES)
 #error "dsp/LanesAvx512.h must be the only lane header of a file compiled for AVX-512"
#endif

#define BRIVALTO_VECTOR_LANES 1

#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target ("avx512f")

#include "dsp/RingRead.h"
#include "dsp/LoopedRead.h"

namespace Lanes
{
    namespace
    {
        struct Avx512
        {
            static constexpr int lanes = 16;

            using Float = __m512;
            using Int = __m512i;
            using Mask = __mmask16;

            static Float zero() noexcept                          { return _mm512_setzero_ps(); }
            static Float one() noexcept                           { return _mm512_set1_ps (1.0f); }
            static Float splat (float x) noexcept                 { return _mm512_set1_ps (x); }
            static Float add (Float a, Float b) noexcept          { return _mm512_add_ps (a, b); }
            static Float sub (Float a, Float b) noexcept          { return _mm512_sub_ps (a, b); }
            static Float mul (Float a, Float b) noexcept          { return _mm512_mul_ps (a, b); }
            static Mask lessThan (Float a, Float b) noexcept      { return _mm512_cmp_ps_mask (a, b, _CMP_LT_OQ); }
            static Float onlyWhere (Mask m, Float x) noexcept     { return _mm512_maskz_mov_ps (m, x); }
            static Int truncate (Float x) noexcept                { return _mm512_cvttps_epi32 (x); }
            static Float toFloat (Int i) noexcept                 { return _mm512_cvtepi32_ps (i); }
            static Int increment (Int i) noexcept                 { return _mm512_add_epi32 (i, _mm512_set1_epi32 (1)); }

            static Int wrapBelow (Int i, Int n) noexcept
            {
                return _mm512_mask_sub_epi32 (i, _mm512_cmpge_epi32_mask (i, n), i, n);
            }

            static Float gather (const float* b, Int i) noexcept  { return _mm512_i32gather_ps (i, b, 4); }

            static Float load (const float* p) noexcept           { return _mm512_loadu_ps (p); }
            static void store (float* p, Float x) noexcept        { _mm512_storeu_ps (p, x); }

            // For the block engine's group step and grain advance (engine/kernels/GroupKernelLanes.h); it
            // also uses the looped read's compares, masks and integer steps below.
            static Float div (Float a, Float b) noexcept          { return _mm512_div_ps (a, b); }
            static Float min (Float a, Float b) noexcept          { return _mm512_min_ps (a, b); }
            static Float max (Float a, Float b) noexcept          { return _mm512_max_ps (a, b); }
            static Mask unordered (Float x) noexcept              { return _mm512_cmp_ps_mask (x, x, _CMP_UNORD_Q); }
            static Mask butNot (Mask a, Mask b) noexcept          { return (Mask) (a & ~b); }
            static unsigned bits (Mask m) noexcept                { return m; }

            /** The lanes with x in [low, high] (none for NaN). */
            static Mask within (Float x, Float low, Float high) noexcept
            {
                return _mm512_mask_cmp_ps_mask (_mm512_cmp_ps_mask (x, low, _CMP_GE_OQ), x, high, _CMP_LE_OQ);
            }

            static Int loadInts (const int* p) noexcept           { return _mm512_loadu_si512 (p); }
            static void storeInts (int* p, Int x) noexcept        { _mm512_storeu_si512 (p, x); }

            /** The lanes' values 0, 1, ..., 15. */
            static Int ramp() noexcept
            {
                return _mm512_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
            }

            // For the looped read (dsp/LoopedRead.h): masks are the sixteen compare bits.
            static Int splat (int x) noexcept                     { return _mm512_set1_epi32 (x); }
            static Int add (Int a, Int b) noexcept                { return _mm512_add_epi32 (a, b); }
            static Int sub (Int a, Int b) noexcept                { return _mm512_sub_epi32 (a, b); }
            static Mask lessOrEqual (Float a, Float b) noexcept   { return _mm512_cmp_ps_mask (a, b, _CMP_LE_OQ); }
            static Mask greaterThan (Float a, Float b) noexcept   { return _mm512_cmp_ps_mask (a, b, _CMP_GT_OQ); }
            static Mask greaterOrEqual (Float a, Float b) noexcept { return _mm512_cmp_ps_mask (a, b, _CMP_GE_OQ); }
            static Mask lessThan (Int a, Int b) noexcept          { return _mm512_cmplt_epi32_mask (a, b); }
            static Mask greaterThan (Int a, Int b) noexcept       { return _mm512_cmpgt_epi32_mask (a, b); }
            static Mask both (Mask a, Mask b) noexcept            { return (Mask) (a & b); }
            static Mask either (Mask a, Mask b) noexcept          { return (Mask) (a | b); }
            static bool any (Mask m) noexcept                     { return m != 0; }
            static bool all (Mask m) noexcept                     { return m == 0xFFFF; }
            static Float select (Mask m, Float a, Float b) noexcept { return _mm512_mask_blend_ps (m, b, a); }
            static Int select (Mask m, Int a, Int b) noexcept     { return _mm512_mask_blend_epi32 (m, b, a); }

            /** i >= n compared unsigned (a negative i counts as huge). */
            static Mask outsideRing (Int i, int n) noexcept       { return _mm512_cmpge_epu32_mask (i, _mm512_set1_epi32 (n)); }

            /** Lane by lane (rare: a loop reaching past a ring that has since grown shorter). */
            static Int wrapIntoRing (Int i, int n) noexcept
            {
                int index[lanes];   // unaligned moves: mingw-w64 does not align the stack to 64
                _mm512_storeu_si512 (index, i);

                for (int& k : index)
                {
                    if ((unsigned) k >= (unsigned) n)
                    {
                        k %= n;
                        k = k < 0 ? k + n : k;
                    }
                }

                return _mm512_loadu_si512 (index);
            }

            /** buffer[i] and the next ring sample, i in [0, n) (lengths: n). One grain's sixteen
                consecutive reads lie within a few samples from the first: two plain loads and an
                in-register permute where they lie within 32 samples of it, gathers elsewhere
                (the ring's end, the jump back into a loop). */
            static void loadPair (const float* buffer, Int i, Int lengths, int n, Float& atI, Float& atJ) noexcept
            {
                const int first = _mm_cvtsi128_si32 (_mm512_castsi512_si128 (i));
                const Int offset = _mm512_sub_epi32 (i, _mm512_set1_epi32 (first));

                // Offsets in [0, 31] (compared unsigned: a lane below the first counts as far).
                if (_mm512_cmpgt_epu32_mask (offset, _mm512_set1_epi32 (31)) == 0 && first <= n - 33)
                {
                    atI = _mm512_permutex2var_ps (_mm512_loadu_ps (buffer + first), offset, _mm512_loadu_ps (buffer + first + 16));
                    atJ = _mm512_permutex2var_ps (_mm512_loadu_ps (buffer + first + 1), offset, _mm512_loadu_ps (buffer + first + 17));
                    return;
                }

                atI = _mm512_i32gather_ps (i, buffer, 4);
                atJ = _mm512_i32gather_ps (wrapBelow (increment (i), lengths), buffer, 4);
            }

            static Float gatherWhere (const float* table, Int i, Mask m) noexcept
            {
                return _mm512_mask_i32gather_ps (_mm512_setzero_ps(), m, i, table, 4);
            }
        };
    }
}

#pragma GCC pop_options

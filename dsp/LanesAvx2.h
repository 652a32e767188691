#pragma once

/**
    The AVX2 lane type: eight floats per register, one sample per lane. Include only from a file
    compiled for AVX2 (the block engine's AVX2 kernel), and only this one lane header there: it
    opens its own AVX2 target region around the shared ring-read templates (dsp/RingRead.h
    explains why that keeps every AVX2 instantiation out of baseline code). Everything here has
    internal linkage. No FMA: the target does not enable it, and the build keeps
    -ffp-contract=off.
*/

#if defined (BRIVALTO_SCALAR_LANES) || defined (BRIVALTO_VECTOR_LANES)
 #error "dsp/LanesAvx2.h must be the only lane header of a file compiled for AVX2"
#endif

#define BRIVALTO_VECTOR_LANES 1

#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target ("avx2")

#include "dsp/RingRead.h"
#include "dsp/LoopedRead.h"

namespace Lanes
{
    namespace
    {
        struct Avx2
        {
            static constexpr int lanes = 8;

            using Float = __m256;
            using Int = __m256i;
            using Mask = __m256;

            static Float zero() noexcept                          { return _mm256_setzero_ps(); }
            static Float one() noexcept                           { return _mm256_set1_ps (1.0f); }
            static Float splat (float x) noexcept                 { return _mm256_set1_ps (x); }
            static Float add (Float a, Float b) noexcept          { return _mm256_add_ps (a, b); }
            static Float sub (Float a, Float b) noexcept          { return _mm256_sub_ps (a, b); }
            static Float mul (Float a, Float b) noexcept          { return _mm256_mul_ps (a, b); }
            static Mask lessThan (Float a, Float b) noexcept      { return _mm256_cmp_ps (a, b, _CMP_LT_OQ); }
            static Float onlyWhere (Mask m, Float x) noexcept     { return _mm256_and_ps (m, x); }
            static Int truncate (Float x) noexcept                { return _mm256_cvttps_epi32 (x); }
            static Float toFloat (Int i) noexcept                 { return _mm256_cvtepi32_ps (i); }
            static Int increment (Int i) noexcept                 { return _mm256_add_epi32 (i, _mm256_set1_epi32 (1)); }

            static Int wrapBelow (Int i, Int n) noexcept
            {
                return _mm256_blendv_epi8 (_mm256_sub_epi32 (i, n), i, _mm256_cmpgt_epi32 (n, i));
            }

            static Float gather (const float* b, Int i) noexcept  { return _mm256_i32gather_ps (b, i, 4); }

            static Float load (const float* p) noexcept           { return _mm256_loadu_ps (p); }
            static void store (float* p, Float x) noexcept        { _mm256_storeu_ps (p, x); }

            /** The lanes' values 0, 1, ..., 7. */
            static Int ramp() noexcept                            { return _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7); }

            // For the looped read (dsp/LoopedRead.h). Masks of int compares are cast to the
            // float mask type: all bits set in a lane where true either way.
            static Int splat (int x) noexcept                     { return _mm256_set1_epi32 (x); }
            static Int add (Int a, Int b) noexcept                { return _mm256_add_epi32 (a, b); }
            static Int sub (Int a, Int b) noexcept                { return _mm256_sub_epi32 (a, b); }
            static Mask lessOrEqual (Float a, Float b) noexcept   { return _mm256_cmp_ps (a, b, _CMP_LE_OQ); }
            static Mask greaterThan (Float a, Float b) noexcept   { return _mm256_cmp_ps (a, b, _CMP_GT_OQ); }
            static Mask greaterOrEqual (Float a, Float b) noexcept { return _mm256_cmp_ps (a, b, _CMP_GE_OQ); }
            static Mask lessThan (Int a, Int b) noexcept          { return _mm256_castsi256_ps (_mm256_cmpgt_epi32 (b, a)); }
            static Mask greaterThan (Int a, Int b) noexcept       { return _mm256_castsi256_ps (_mm256_cmpgt_epi32 (a, b)); }
            static Mask both (Mask a, Mask b) noexcept            { return _mm256_and_ps (a, b); }
            static Mask either (Mask a, Mask b) noexcept          { return _mm256_or_ps (a, b); }
            static bool any (Mask m) noexcept                     { return ! _mm256_testz_ps (m, m); }
            static bool all (Mask m) noexcept                     { return _mm256_movemask_ps (m) == 0xFF; }
            static Float select (Mask m, Float a, Float b) noexcept { return _mm256_blendv_ps (b, a, m); }

            static Int select (Mask m, Int a, Int b) noexcept
            {
                return _mm256_castps_si256 (_mm256_blendv_ps (_mm256_castsi256_ps (b), _mm256_castsi256_ps (a), m));
            }

            /** i >= n compared unsigned (a negative i counts as huge). */
            static Mask outsideRing (Int i, int n) noexcept
            {
                return _mm256_castsi256_ps (_mm256_cmpeq_epi32 (_mm256_max_epu32 (i, _mm256_set1_epi32 (n)), i));
            }

            /** Lane by lane (rare: a loop reaching past a ring that has since grown shorter). */
            static Int wrapIntoRing (Int i, int n) noexcept
            {
                int index[lanes];   // unaligned moves: mingw-w64 does not align the stack to 32
                _mm256_storeu_si256 (reinterpret_cast<__m256i*> (index), i);

                for (int& k : index)
                {
                    if ((unsigned) k >= (unsigned) n)
                    {
                        k %= n;
                        k = k < 0 ? k + n : k;
                    }
                }

                return _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (index));
            }

            /** buffer[i] and the next ring sample, i in [0, n) (lengths: n). One grain's
                eight consecutive reads lie within a few samples from the first: plain loads and
                in-register permutes where they do, gathers elsewhere (the ring's end, the jump
                back into a loop). */
            static void loadPair (const float* buffer, Int i, Int lengths, int n, Float& atI, Float& atJ) noexcept
            {
                const int first = _mm256_cvtsi256_si32 (i);
                const Int offset = _mm256_sub_epi32 (i, _mm256_broadcastd_epi32 (_mm256_castsi256_si128 (i)));

                // Offsets in [0, 7] (compared unsigned: a lane below the first counts as far).
                const Int near = _mm256_cmpeq_epi32 (_mm256_min_epu32 (offset, _mm256_set1_epi32 (7)), offset);

                if (_mm256_movemask_epi8 (near) == -1 && first <= n - 9)
                {
                    atI = _mm256_permutevar8x32_ps (_mm256_loadu_ps (buffer + first), offset);
                    atJ = _mm256_permutevar8x32_ps (_mm256_loadu_ps (buffer + first + 1), offset);
                    return;
                }

                const Int within = _mm256_cmpeq_epi32 (_mm256_min_epu32 (offset, _mm256_set1_epi32 (14)), offset);

                if (_mm256_movemask_epi8 (within) == -1 && first <= n - 17)
                {
                    const __m256 high = _mm256_castsi256_ps (_mm256_cmpgt_epi32 (offset, _mm256_set1_epi32 (7)));
                    atI = _mm256_blendv_ps (_mm256_permutevar8x32_ps (_mm256_loadu_ps (buffer + first), offset),
                                            _mm256_permutevar8x32_ps (_mm256_loadu_ps (buffer + first + 8), offset), high);
                    atJ = _mm256_blendv_ps (_mm256_permutevar8x32_ps (_mm256_loadu_ps (buffer + first + 1), offset),
                                            _mm256_permutevar8x32_ps (_mm256_loadu_ps (buffer + first + 9), offset), high);
                    return;
                }

                atI = _mm256_i32gather_ps (buffer, i, 4);
                atJ = _mm256_i32gather_ps (buffer, wrapBelow (increment (i), lengths), 4);
            }

            // For the block engine's group step and grain advance (engine/kernels/GroupKernelLanes.h).
            static Float div (Float a, Float b) noexcept          { return _mm256_div_ps (a, b); }
            static Float min (Float a, Float b) noexcept          { return _mm256_min_ps (a, b); }
            static Float max (Float a, Float b) noexcept          { return _mm256_max_ps (a, b); }
            static Mask unordered (Float x) noexcept              { return _mm256_cmp_ps (x, x, _CMP_UNORD_Q); }
            static Mask butNot (Mask a, Mask b) noexcept          { return _mm256_andnot_ps (b, a); }
            static unsigned bits (Mask m) noexcept                { return (unsigned) _mm256_movemask_ps (m); }

            /** True in every lane with x in [low, high] (false for NaN). */
            static Mask within (Float x, Float low, Float high) noexcept
            {
                return _mm256_and_ps (_mm256_cmp_ps (x, low, _CMP_GE_OQ), _mm256_cmp_ps (x, high, _CMP_LE_OQ));
            }

            static Int loadInts (const int* p) noexcept           { return _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (p)); }
            static void storeInts (int* p, Int x) noexcept        { _mm256_storeu_si256 (reinterpret_cast<__m256i*> (p), x); }

            static Float gatherWhere (const float* table, Int i, Mask m) noexcept
            {
                return _mm256_mask_i32gather_ps (_mm256_setzero_ps(), table, i, m, 4);
            }
        };
    }
}

#pragma GCC pop_options

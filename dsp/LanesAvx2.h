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
        };
    }
}

#pragma GCC pop_options

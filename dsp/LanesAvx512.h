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

            /** The lanes' values 0, 1, ..., 15. */
            static Int ramp() noexcept
            {
                return _mm512_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
            }
        };
    }
}

#pragma GCC pop_options

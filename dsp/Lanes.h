#pragma once

/**
    The scalar lane type: one float per "lane", for the delay line's own reads (baseline code).
    The plain ring read over it is in dsp/RingRead.h; the block engine's vector lane types are in
    dsp/LanesAvx2.h and dsp/LanesAvx512.h, included only by the files compiled for those
    instruction sets. See dsp/RingRead.h for why the two kinds never meet in one file.
*/

#ifdef BRIVALTO_VECTOR_LANES
 #error "dsp/Lanes.h is baseline code: a file compiled for a vector instruction set must not include it"
#endif

#define BRIVALTO_SCALAR_LANES 1

#include "dsp/RingRead.h"

namespace Lanes
{
    struct Scalar
    {
        using Float = float;
        using Int = int;
        using Mask = bool;

        static Float zero() noexcept                       { return 0.0f; }
        static Float one() noexcept                        { return 1.0f; }
        static Float add (Float a, Float b) noexcept       { return a + b; }
        static Float sub (Float a, Float b) noexcept       { return a - b; }
        static Float mul (Float a, Float b) noexcept       { return a * b; }
        static Mask lessThan (Float a, Float b) noexcept   { return a < b; }
        static Float onlyWhere (Mask m, Float x) noexcept  { return m ? x : 0.0f; }
        static Int truncate (Float x) noexcept             { return (int) x; }
        static Float toFloat (Int i) noexcept              { return (float) i; }
        static Int increment (Int i) noexcept              { return i + 1; }
        static Int wrapBelow (Int i, Int n) noexcept       { return i >= n ? i - n : i; }
        static Float gather (const float* b, Int i) noexcept { return b[i]; }
    };
}

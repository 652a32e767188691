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
#include "dsp/LoopedRead.h"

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

        // For the looped read (dsp/LoopedRead.h).
        static Float splat (float x) noexcept                  { return x; }
        static Int splat (int x) noexcept                      { return x; }
        static Int add (Int a, Int b) noexcept                 { return a + b; }
        static Int sub (Int a, Int b) noexcept                 { return a - b; }
        static Mask lessOrEqual (Float a, Float b) noexcept    { return a <= b; }
        static Mask greaterThan (Float a, Float b) noexcept    { return a > b; }
        static Mask greaterOrEqual (Float a, Float b) noexcept { return a >= b; }
        static Mask lessThan (Int a, Int b) noexcept           { return a < b; }
        static Mask greaterThan (Int a, Int b) noexcept        { return a > b; }
        static Mask both (Mask a, Mask b) noexcept             { return a && b; }
        static Mask either (Mask a, Mask b) noexcept           { return a || b; }
        static bool any (Mask m) noexcept                      { return m; }
        static bool all (Mask m) noexcept                      { return m; }
        static Float select (Mask m, Float a, Float b) noexcept { return m ? a : b; }
        static Int select (Mask m, Int a, Int b) noexcept      { return m ? a : b; }
        static Mask outsideRing (Int i, int n) noexcept        { return (unsigned) i >= (unsigned) n; }

        static Int wrapIntoRing (Int i, int n) noexcept
        {
            i %= n;
            return i < 0 ? i + n : i;
        }

        static void loadPair (const float* b, Int i, Int n, int, Float& atI, Float& atJ) noexcept
        {
            atI = b[i];
            atJ = b[Lanes::nextIndex<Scalar> (i, n)];
        }

        static Float gatherWhere (const float* b, Int i, Mask) noexcept { return b[i]; }
    };
}

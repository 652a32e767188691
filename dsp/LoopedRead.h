#pragma once

/**
    The looped read of a frozen delay line, written once for every lane type: the delay line's
    own reads (dsp/Lanes.h) run it on one float at a time, the frozen-block kernel
    (dsp/LanesAvx2.h) on eight samples at once. Included by the lane headers only, like
    dsp/RingRead.h, whose linkage rules it shares.

    Besides what dsp/RingRead.h lists, a lane type V provides for this read:
        splat (float) -> Float, splat (int) -> Int
        add, sub (Int, Int)
        lessOrEqual, greaterThan, greaterOrEqual (Float, Float) -> Mask
        lessThan, greaterThan (Int, Int) -> Mask
        both, either (Mask, Mask) -> Mask          and, or
        any (Mask), all (Mask) -> bool             in some lane, in every lane
        select (Mask, a, b)                        a where the mask holds, else b (Float or Int)
        outsideRing (Int i, int length) -> Mask    i outside [0, length)
        wrapIntoRing (Int i, int length) -> Int    i modulo length, in [0, length)
        loadPair (buffer, Int i, Int length, int length, Float& atI, Float& atJ)
                                                   buffer[i] and buffer[nextIndex (i, length)],
                                                   i in [0, length)
        gatherWhere (table, Int index, Mask)       table[index] where the mask holds

    Loops that the scalar read runs "while a condition holds" run here while it holds in any
    lane, changing only the lanes where it does: a lane whose condition has failed never changes
    again in those loops, so each lane takes exactly its scalar number of steps.
*/

#ifndef BRIVALTO_LANES_INLINE
 #define BRIVALTO_LANES_INLINE inline __attribute__ ((always_inline))
#endif

namespace Lanes
{
    constexpr int loopMaxFoldSteps = 10;   // fold steps each way into the loop
    constexpr int loopSeamLength = 128;    // samples of the seam crossfade before the loop's end

    /** What a looped read needs of its line: the ring, the seam and the loop, as plain values
        and in lanes (set up once for many reads). */
    template <class V>
    struct Loop
    {
        Loop (const float* ring, const float* seamTable, int ringLength, int start, int length) noexcept
            : buffer (ring), seam (seamTable), len (ringLength), loopStart (start),
              startPosition (V::splat ((float) start)), loopSpan (V::splat ((float) length)),
              lengthPosition (V::splat ((float) ringLength)), lengthLanes (V::splat (ringLength)),
              startLanes (V::splat (start)), spanLanes (V::splat (length)),
              foldable (length >= 1)
        {
        }

        const float* buffer;
        const float* seam;
        int len;          // ring length in use, 1..capacity
        int loopStart;
        typename V::Float startPosition, loopSpan, lengthPosition;
        typename V::Int lengthLanes, startLanes, spanLanes;
        bool foldable;    // readInLoopFolded may be tried
    };

    template <class V>
    struct LoopSample
    {
        typename V::Float value;
        typename V::Int distance;   // to the loop's end, 1 at its last sample
    };

    /** The read at ring position p of a Looping line: folded into the captured loop (at most
        loopMaxFoldSteps each way), wrapped into the ring once, interpolated, and replaced by the
        seam at distances 1..127 from the loop's end. The caller turns the distance into the
        loop phase. */
    template <class V>
    BRIVALTO_LANES_INLINE LoopSample<V> readInLoop (const Loop<V>& loop, typename V::Float p) noexcept
    {
        for (int n = 0; n < loopMaxFoldSteps; ++n)
        {
            const auto below = V::lessThan (p, loop.startPosition);
            if (! V::any (below))
                break;
            p = V::select (below, V::add (p, loop.loopSpan), p);
        }

        for (int n = 0; n < loopMaxFoldSteps; ++n)
        {
            const auto above = V::greaterOrEqual (p, loop.startPosition);
            if (! V::any (above))
                break;
            p = V::select (above, V::sub (p, loop.loopSpan), p);
        }

        const auto wrapped = V::lessThan (p, V::zero());
        p = V::select (wrapped, V::add (p, loop.lengthPosition), p);

        // A position a hair below 0 plus the length rounds to the length itself, and a write
        // position left past the ring reads past it: wrap such an index as the ring does.
        const auto iRaw = V::truncate (p);
        const auto f = V::sub (p, V::toFloat (iRaw));
        auto i = iRaw;

        if (V::any (V::outsideRing (i, loop.len)))
            i = V::wrapIntoRing (i, loop.len);

        typename V::Float atI, atJ;
        V::loadPair (loop.buffer, i, loop.lengthLanes, loop.len, atI, atJ);
        auto value = interpolate<V> (f, atI, atJ);

        // The loop position counts in unwrapped positions.
        auto m = V::select (wrapped, V::sub (iRaw, loop.lengthLanes), iRaw);

        for (int n = 0; n < loopMaxFoldSteps; ++n)
        {
            const auto below = V::lessThan (m, loop.startLanes);
            if (V::all (below))
                break;
            m = V::select (below, m, V::sub (m, loop.spanLanes));
        }

        const auto d = V::sub (loop.startLanes, m);
        const auto inSeam = V::both (V::greaterThan (d, V::splat (0)), V::lessThan (d, V::splat (loopSeamLength)));

        if (V::any (inSeam))
            value = V::select (inSeam, V::gatherWhere (loop.seam, V::sub (V::splat (loopSeamLength), d), inSeam), value);

        return { value, d };
    }

    /** readInLoop for a read whose lanes all fold by the same steps into the loop and land
        clear of the seam: `upSteps` spans added (0: every position starts at or past the loop's
        start), then one subtracted. Those steps and the ring wrap are readInLoop's own float
        operations, and the checks prove that readInLoop takes exactly them in every lane and
        that the rest of it changes nothing: the position after `upSteps` adds (and not before)
        has reached loopStart and is below it again after one subtract (the span is at least 1,
        so each add keeps or raises the position), the index lies inside the ring, and the
        distance to the loop's end is 128 or more, so the loop position needs no fold and no
        seam sample replaces the value. Returns false, leaving `out` alone, when a check fails
        in any lane: the caller then takes readInLoop. Requires loop.foldable and
        upSteps <= loopMaxFoldSteps. */
    template <class V>
    BRIVALTO_LANES_INLINE bool readInLoopFolded (const Loop<V>& loop, typename V::Float p, int upSteps,
                                                 LoopSample<V>& out) noexcept
    {
        auto before = p;

        for (int n = 0; n < upSteps; ++n)
        {
            before = p;
            p = V::add (p, loop.loopSpan);
        }

        const auto reached = V::greaterOrEqual (p, loop.startPosition);
        const auto folded = upSteps == 0 ? reached : V::both (V::lessThan (before, loop.startPosition), reached);

        auto q = V::sub (p, loop.loopSpan);
        const auto steps = V::both (folded, V::lessThan (q, loop.startPosition));

        const auto wrapped = V::lessThan (q, V::zero());
        q = V::select (wrapped, V::add (q, loop.lengthPosition), q);

        const auto i = V::truncate (q);
        const auto d = V::sub (loop.startLanes, V::select (wrapped, V::sub (i, loop.lengthLanes), i));
        const auto otherwise = V::either (V::outsideRing (i, loop.len), V::lessThan (d, V::splat (loopSeamLength)));

        if (! V::all (steps) || V::any (otherwise))
            return false;

        typename V::Float atI, atJ;
        V::loadPair (loop.buffer, i, loop.lengthLanes, loop.len, atI, atJ);
        out = { interpolate<V> (V::sub (q, V::toFloat (i)), atI, atJ), d };
        return true;
    }

    template <class V>
    struct Reduced
    {
        typename V::Float delay;   // in [0, L] where `valid`
        typename V::Mask valid;    // false: beyond one ring length either way, or NaN
    };

    /** A delay brought into [0, L] by at most one ring length either way, as the line's reads
        do before anything else; what needs more (or is NaN) is marked invalid. */
    template <class V>
    BRIVALTO_LANES_INLINE Reduced<V> reduceOnce (typename V::Float delay, typename V::Float L) noexcept
    {
        const auto zero = V::zero();
        const auto above = V::sub (delay, L);
        const auto below = V::add (delay, L);
        const auto inRing = V::both (V::greaterOrEqual (delay, zero), V::lessOrEqual (delay, L));
        const auto fromAbove = V::both (V::greaterThan (delay, L), V::lessOrEqual (above, L));
        const auto fromBelow = V::both (V::lessThan (delay, zero), V::greaterOrEqual (below, zero));

        auto reduced = V::select (fromBelow, below, delay);   // the three cases exclude each other
        reduced = V::select (fromAbove, above, reduced);
        return { reduced, V::either (inRing, V::either (fromAbove, fromBelow)) };
    }
}

#pragma once

/**
    The frozen-block kernel (FrozenKernel.h), written once over a vector lane type V
    (dsp/LanesAvx2.h, dsp/LanesAvx512.h) and a kernel K that holds what is truly particular to an
    instruction set:
        K::allLanes()           a mask with every lane set
        K::firstLane (Float)    lane 0 as a float
        K::lastLane (Int)       the last lane as an int

    Include only from a vector kernel's file, after its lane header and inside its own target
    region, once per file: everything here lives in an unnamed namespace and is instantiated over
    that file's lane type only, so the code generated for one instruction set can never reach
    baseline code or another kernel (the reasoning of dsp/RingRead.h). Every lane performs the
    per-sample engine's looped reads and float operations in its order; nothing here may fuse or
    reorder them.
*/

#if ! defined (BRIVALTO_VECTOR_LANES)
 #error "include a vector lane header (dsp/LanesAvx2.h or dsp/LanesAvx512.h) before engine/kernels/FrozenKernelLanes.h"
#endif

#include "engine/kernels/FrozenKernel.h"

namespace
{
    /** A line's looped read of one delay per lane at the group's write positions. `reduce`: the
        delays may lie outside [0, L] and are first brought into it (lanes that cannot be are
        cleared in `valid`). `foldSteps`: how many spans this read added last time, the guess for
        now (readInLoopFolded checks it exactly, and a wrong guess takes the full looped read and
        guesses again from the first lane). */
    template <class V, class K, bool reduce>
    inline Lanes::LoopSample<V> readFrozenLine (const Lanes::Loop<V>& loop, int& foldSteps, typename V::Float L,
                                                typename V::Float writePositions, typename V::Float delay,
                                                typename V::Mask& valid) noexcept
    {
        if (reduce)
        {
            const auto reduced = Lanes::reduceOnce<V> (delay, L);
            valid = V::both (valid, reduced.valid);
            delay = reduced.delay;
        }

        const typename V::Float p = V::sub (writePositions, delay);
        Lanes::LoopSample<V> sample;

        if (loop.foldable && Lanes::readInLoopFolded<V> (loop, p, foldSteps, sample))
            return sample;

        // The first lane's spans added, as the looped read counts them.
        float first = K::firstLane (p);
        const float start = (float) loop.loopStart;
        const float span = K::firstLane (loop.loopSpan);
        int steps = 0;

        for (; steps < Lanes::loopMaxFoldSteps && first < start; ++steps)
            first = first + span;

        foldSteps = steps;
        return Lanes::readInLoop<V> (loop, p);
    }

    /** Fills y[0 .. V::lanes) and the last distances and returns true, or returns false when the
        group must run sample by sample. `reduceGrains`: the grains' delays may lie outside [0, L]. */
    template <class V, class K, bool reduceGrains>
    inline bool frozenGroupLanes (const CFrozenFrameOf<V::lanes>& frame, float* y, CFrozenDistances& last) noexcept
    {
        using Float = typename V::Float;
        using Frame = CFrozenFrameOf<V::lanes>;

        const int len = frame.length;
        const Float L = V::splat ((float) len);
        const Float mainWrite = V::toFloat (V::loadInts (frame.mainLine.writeIndex));
        const Float dualWrite = V::toFloat (V::loadInts (frame.dualLine.writeIndex));

        typename V::Mask valid = K::allLanes();

        const Lanes::Loop<V> mainLoop { frame.mainLine.buffer, frame.mainLine.seam, len, frame.mainLine.loopStart, frame.mainLine.loopLength };
        const Lanes::Loop<V> dualLoop { frame.dualLine.buffer, frame.dualLine.seam, len, frame.dualLine.loopStart, frame.dualLine.loopLength };
        int* const mainFoldSteps = frame.foldSteps[0];
        int* const dualFoldSteps = frame.foldSteps[1];

        const auto m = readFrozenLine<V, K, true> (mainLoop, mainFoldSteps[Frame::numGrains], L, mainWrite, V::load (frame.mainDelays), valid);
        const auto v = readFrozenLine<V, K, true> (dualLoop, dualFoldSteps[Frame::numGrains], L, dualWrite, V::load (frame.dualDelays), valid);

        if (! V::all (valid))
            return false;

        typename V::Int mainDistance = m.distance;
        typename V::Int dualDistance = v.distance;

        // y = m * (mainEnvelope * mainWeight) + v * (dualEnvelope * dualWeight * dual)
        const Float mainFactor = V::mul (V::load (frame.mainEnvelopes), V::splat (frame.mainWeight));
        const Float dualFactor = V::mul (V::mul (V::load (frame.dualEnvelopes), V::splat (frame.dualWeight)),
                                         V::splat (frame.dual));
        Float sum = V::add (V::mul (m.value, mainFactor), V::mul (v.value, dualFactor));

        if (frame.granular)
        {
            sum = V::mul (sum, V::splat (frame.grainInputScale));

            const Float ratio = V::splat (frame.ratio);
            const Float dual = V::splat (frame.dual);

            // Grain by grain, main term then dual term, as the per-sample engine adds them. On the
            // envelope's plateau the weight is exactly 1: gm * 1 == gm and 1 * dual == dual.
            for (int k = 0; k < Frame::numGrains; ++k)
            {
                const Float position = V::load (frame.grainDelays[k]);

                const auto gm = readFrozenLine<V, K, reduceGrains> (mainLoop, mainFoldSteps[k], L, mainWrite, position, valid);
                const auto gv = readFrozenLine<V, K, reduceGrains> (dualLoop, dualFoldSteps[k], L, dualWrite, V::mul (ratio, position), valid);

                if ((frame.plateau >> k) & 1u)
                {
                    sum = V::add (sum, gm.value);
                    sum = V::add (sum, V::mul (gv.value, dual));
                }
                else
                {
                    const Float weight = V::load (frame.grainWeights[k]);
                    sum = V::add (sum, V::mul (gm.value, weight));
                    sum = V::add (sum, V::mul (gv.value, V::mul (weight, dual)));
                }

                mainDistance = gm.distance;
                dualDistance = gv.distance;
            }

            if (reduceGrains && ! V::all (valid))
                return false;

            sum = V::mul (sum, V::splat (0.1875f));
        }

        V::store (y, sum);
        last.main = K::lastLane (mainDistance);
        last.dual = K::lastLane (dualDistance);
        return true;
    }

    /** True when every grain read of the group has its delay in [0, L] already, so no read
        needs reducing: the main delays lie between their smallest and largest, and the dual
        delays ratio * delay between ratio times those two (a rounded product by a constant
        keeps or reverses the order). */
    template <class V>
    inline bool frozenGrainDelaysInRing (const CFrozenFrameOf<V::lanes>& frame) noexcept
    {
        using Float = typename V::Float;

        Float smallest = V::load (frame.grainDelays[0]);
        Float largest = smallest;
        auto notANumber = V::unordered (smallest);

        for (int k = 1; k < CFrozenFrameOf<V::lanes>::numGrains; ++k)
        {
            const Float position = V::load (frame.grainDelays[k]);
            smallest = V::min (smallest, position);
            largest = V::max (largest, position);
            notANumber = V::either (notANumber, V::unordered (position));
        }

        const Float L = V::splat ((float) frame.length);
        const Float zero = V::zero();
        const Float ratio = V::splat (frame.ratio);
        const Float dualSmallest = V::mul (ratio, smallest);
        const Float dualLargest = V::mul (ratio, largest);

        auto inRing = [&] (Float x) { return V::both (V::greaterOrEqual (x, zero), V::lessOrEqual (x, L)); };

        auto inside = V::both (inRing (smallest), inRing (largest));
        inside = V::both (inside, V::both (inRing (dualSmallest), inRing (dualLargest)));
        return V::all (V::butNot (inside, notANumber));
    }

    /** The kernel's entry: the grains' reads reduced only where some grain delay needs it. */
    template <class V, class K>
    inline bool computeFrozenGroupLanes (const CFrozenFrameOf<V::lanes>& frame, float* y, CFrozenDistances& last) noexcept
    {
        if (frame.granular && ! frozenGrainDelaysInRing<V> (frame))
            return frozenGroupLanes<V, K, true> (frame, y, last);

        return frozenGroupLanes<V, K, false> (frame, y, last);
    }
}

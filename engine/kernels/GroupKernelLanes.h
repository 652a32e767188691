#pragma once

/**
    The block engine's group step and grain advance (GroupKernel.h), written once over a vector
    lane type V (dsp/LanesAvx2.h, dsp/LanesAvx512.h) and a kernel K that holds what is truly
    particular to an instruction set:
        K::read (buffer, lengthLanes, length, L, writePositions, delays) -> V::Float
                                            the plain ring read of one delay per lane
        K::transpose (V::Float (&)[V::lanes])   rows[s] lane k -> rows[k] lane s

    Include only from a vector kernel's file, after its lane header and inside its own target
    region, once per file: everything here lives in an unnamed namespace and is instantiated over
    that file's lane type only, so the code generated for one instruction set can never reach
    baseline code or another kernel (the reasoning of dsp/RingRead.h). Every lane performs the
    per-sample engine's float operations in its order; nothing here may fuse or reorder them.
*/

#if ! defined (BRIVALTO_VECTOR_LANES)
 #error "include a vector lane header (dsp/LanesAvx2.h or dsp/LanesAvx512.h) before engine/kernels/GroupKernelLanes.h"
#endif

#include "engine/kernels/GroupKernel.h"

#include <cstdint>

namespace
{
    /** Write positions of the group's samples: w, w + 1, ... wrapping to 0 at length. */
    template <class V>
    BRIVALTO_LANES_INLINE typename V::Float writePositionsFrom (int write, typename V::Int lengthLanes) noexcept
    {
        return V::toFloat (V::wrapBelow (V::add (V::splat (write), V::ramp()), lengthLanes));
    }

    /** Fills y[0 .. V::lanes) and returns true, or returns false when a read of the group lies
        outside [frame.readLag, L] (or is NaN) and the group must run sample by sample. */
    template <class V, class K>
    BRIVALTO_LANES_INLINE bool computeGroupLanes (const CGroupFrame& frame, float* y) noexcept
    {
        using Float = typename V::Float;
        constexpr int lanes = V::lanes;

        const int length = frame.length;
        const auto lengthLanes = V::splat (length);
        const Float L = V::splat ((float) length);
        const Float lag = V::splat (frame.readLag);
        const Float mainWrite = writePositionsFrom<V> (frame.mainWrite, lengthLanes);
        const Float dualWrite = writePositionsFrom<V> (frame.dualWrite, lengthLanes);

        // Every read must lie in [minimumReadLag, L]. The grains' dual delays are ratio * delay
        // with 0 < ratio < 1, so the grains' smallest and largest delay bound them too (rounding
        // keeps the order).
        const Float mainDelays = V::load (frame.mainDelays);
        const Float dualDelays = V::load (frame.dualDelays);
        auto safe = V::both (V::within (mainDelays, lag, L), V::within (dualDelays, lag, L));

        if (frame.granular)
        {
            Float smallest = V::load (frame.grainDelays);
            Float largest = smallest;
            auto notANumber = V::unordered (smallest);

            for (int k = 1; k < CGroupFrame::numGrains; ++k)
            {
                const Float position = V::load (frame.grainDelays + k * lanes);
                smallest = V::min (smallest, position);
                largest = V::max (largest, position);
                notANumber = V::either (notANumber, V::unordered (position));
            }

            safe = V::both (safe, V::within (smallest, lag, L));
            safe = V::both (safe, V::within (largest, lag, L));
            safe = V::both (safe, V::within (V::mul (V::splat (frame.ratio), smallest), lag, L));
            safe = V::butNot (safe, notANumber);
        }

        if (! V::all (safe))
            return false;

        const Float m = K::read (frame.mainBuffer, lengthLanes, length, L, mainWrite, mainDelays);
        const Float v = K::read (frame.dualBuffer, lengthLanes, length, L, dualWrite, dualDelays);

        // y = m * (mainEnvelope * mainWeight) + v * (dualEnvelope * dualWeight * dual)
        const Float mainFactor = V::mul (V::load (frame.mainEnvelopes), V::splat (frame.mainWeight));
        const Float dualFactor = V::mul (V::mul (V::load (frame.dualEnvelopes), V::splat (frame.dualWeight)),
                                         V::splat (frame.dual));
        Float sum = V::add (V::mul (m, mainFactor), V::mul (v, dualFactor));

        if (frame.granular)
        {
            sum = V::mul (sum, V::splat (frame.grainInputScale));

            const Float ratio = V::splat (frame.ratio);
            const Float dual = V::splat (frame.dual);

            // Grain by grain, main term then dual term, as the per-sample engine adds them. On the
            // envelope's plateau the weight is exactly 1: gm * 1 == gm and 1 * dual == dual.
            for (int k = 0; k < CGroupFrame::numGrains; ++k)
            {
                const Float position = V::load (frame.grainDelays + k * lanes);

                const Float gm = K::read (frame.mainBuffer, lengthLanes, length, L, mainWrite, position);
                const Float gv = K::read (frame.dualBuffer, lengthLanes, length, L, dualWrite, V::mul (ratio, position));

                if ((frame.plateau >> k) & 1u)
                {
                    sum = V::add (sum, gm);
                    sum = V::add (sum, V::mul (gv, dual));
                }
                else
                {
                    const Float weight = V::load (frame.grainWeights + k * lanes);
                    sum = V::add (sum, V::mul (gm, weight));
                    sum = V::add (sum, V::mul (gv, V::mul (weight, dual)));
                }
            }

            sum = V::mul (sum, V::splat (0.1875f));
        }

        V::store (y, sum);
        return true;
    }

    /** The grain advance (CGrainRun) through `samples` samples, a multiple of V::lanes: V::lanes
        grains at a time, one grain per lane, stepping through the samples V::lanes at a time. */
    template <class V, class K>
    BRIVALTO_LANES_INLINE void advanceGrainsLanes (CGrainRun& run, int samples) noexcept
    {
        using Float = typename V::Float;
        using Int = typename V::Int;
        constexpr int lanes = V::lanes;
        constexpr unsigned allLanes = (1u << lanes) - 1u;

        const Float fade = V::splat (800.0f);
        const Int fadeSamples = V::splat (800);
        std::uint32_t plateau = 0;

        for (int first = 0; first < CGroupFrame::numGrains; first += lanes)
        {
            Float position = V::load (run.positions + first);
            const Float rate = V::load (run.rates + first);
            Int countdown = V::loadInts (run.countdowns + first);
            unsigned onPlateau = allLanes;

            for (int from = 0; from < samples; from += lanes)
            {
                Float delays[lanes], weights[lanes];

                for (int s = 0; s < lanes; ++s)
                {
                    delays[s] = position;
                    position = V::mul (rate, position);
                    position = V::add (V::load (run.offsets + (from + s) * CGroupFrame::numGrains + first), position);
                }

                // Envelope: g = countdown / 800 in the fade-out, else (position - countdown) / 800
                // in the fade-in, else 800 / 800 = 1 exactly. A grain whose countdown stays at
                // 800 or more through these samples and whose smallest position there lies at
                // least 800 above its first countdown has g = 1 at each of them (a float
                // subtraction rounds monotonically, so every later age is at least that far):
                // its weights are 1 without a division.
                Float smallest = delays[0];
                for (int s = 1; s < lanes; ++s)
                    smallest = V::min (smallest, delays[s]);

                const Int firstLeft = V::sub (countdown, V::splat (1));
                const Int lastLeft = V::sub (countdown, V::splat (lanes));
                const unsigned flatLanes = V::bits (V::both (V::greaterOrEqual (V::sub (smallest, V::toFloat (firstLeft)), fade),
                                                             V::greaterThan (lastLeft, V::splat (799))));
                onPlateau &= flatLanes;

                if (flatLanes == allLanes)
                {
                    for (int s = 0; s < lanes; ++s)
                        weights[s] = V::one();
                }
                else
                {
                    for (int s = 0; s < lanes; ++s)
                    {
                        const Int left = V::sub (countdown, V::splat (s + 1));
                        const Float leftFloat = V::toFloat (left);
                        const Float age = V::sub (delays[s], leftFloat);

                        Float numerator = V::select (V::lessThan (age, fade), age, fade);
                        numerator = V::select (V::greaterThan (fadeSamples, left), leftFloat, numerator);

                        const Float g = V::div (numerator, fade);
                        const Float g2 = V::mul (g, g);
                        weights[s] = V::mul (g2, g2);
                    }
                }

                countdown = lastLeft;

                K::transpose (delays);
                K::transpose (weights);

                for (int k = 0; k < lanes; ++k)
                {
                    V::store (run.delays + (first + k) * samples + from, delays[k]);
                    V::store (run.weights + (first + k) * samples + from, weights[k]);
                }
            }

            V::store (run.positions + first, position);
            V::storeInts (run.countdowns + first, countdown);
            plateau |= (std::uint32_t) onPlateau << first;
        }

        run.plateau = plateau;
    }
}

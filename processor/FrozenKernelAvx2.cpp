// The frozen-block kernel for AVX2 (eight float lanes). Compiled for AVX2 function by function
// (the target pragma below), so the rest of the binary stays baseline x86-64; the processor calls
// it only where the CPU supports AVX2. No FMA: the target does not enable it and the build keeps
// -ffp-contract=off. Everything but the entry points has internal linkage, and the only shared
// templates used here are instantiated over the AVX2 lane type (see dsp/RingRead.h), so no AVX2
// copy of a shared inline function can stand in for the baseline one.

#include "dsp/LanesAvx2.h"
#include "processor/FrozenKernel.h"

#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target ("avx2")

namespace
{
    using V = Lanes::Avx2;

    /** A line's looped read of eight delays at the group's write positions. `reduce`: the delays
        may lie outside [0, L] and are first brought into it (lanes that cannot be are cleared
        in `valid`). `foldSteps`: how many spans this read added last time, the guess for now
        (readInLoopFolded checks it exactly, and a wrong guess takes the full looped read and
        guesses again from the first lane). */
    template <bool reduce>
    inline Lanes::LoopSample<V> readLine (const Lanes::Loop<V>& loop, int& foldSteps, __m256 L, __m256 writePositions,
                                          __m256 delay, __m256& valid) noexcept
    {
        if (reduce)
        {
            const auto reduced = Lanes::reduceOnce<V> (delay, L);
            valid = V::both (valid, reduced.valid);
            delay = reduced.delay;
        }

        const __m256 p = _mm256_sub_ps (writePositions, delay);
        Lanes::LoopSample<V> sample;

        if (loop.foldable && Lanes::readInLoopFolded<V> (loop, p, foldSteps, sample))
            return sample;

        // The first lane's spans added, as the looped read counts them.
        float first = _mm256_cvtss_f32 (p);
        const float start = (float) loop.loopStart;
        const float span = _mm256_cvtss_f32 (loop.loopSpan);
        int steps = 0;

        for (; steps < Lanes::loopMaxFoldSteps && first < start; ++steps)
            first = first + span;

        foldSteps = steps;
        return Lanes::readInLoop<V> (loop, p);
    }

    template <bool reduceGrains>
    inline bool computeGroup (const CFrozenFrame& frame, float* y, CFrozenDistances& last) noexcept
    {
        const int len = frame.length;
        const __m256 L = _mm256_set1_ps ((float) len);
        const __m256 mainWrite = _mm256_cvtepi32_ps (_mm256_loadu_si256 (reinterpret_cast<const __m256i*> (frame.mainLine.writeIndex)));
        const __m256 dualWrite = _mm256_cvtepi32_ps (_mm256_loadu_si256 (reinterpret_cast<const __m256i*> (frame.dualLine.writeIndex)));

        __m256 valid = _mm256_castsi256_ps (_mm256_set1_epi32 (-1));

        const Lanes::Loop<V> mainLoop { frame.mainLine.buffer, frame.mainLine.seam, len, frame.mainLine.loopStart, frame.mainLine.loopLength };
        const Lanes::Loop<V> dualLoop { frame.dualLine.buffer, frame.dualLine.seam, len, frame.dualLine.loopStart, frame.dualLine.loopLength };
        int* const mainFoldSteps = frame.foldSteps[0];
        int* const dualFoldSteps = frame.foldSteps[1];

        const auto m = readLine<true> (mainLoop, mainFoldSteps[CFrozenFrame::numGrains], L, mainWrite, _mm256_loadu_ps (frame.mainDelays), valid);
        const auto v = readLine<true> (dualLoop, dualFoldSteps[CFrozenFrame::numGrains], L, dualWrite, _mm256_loadu_ps (frame.dualDelays), valid);

        if (! V::all (valid))
            return false;

        __m256i mainDistance = m.distance;
        __m256i dualDistance = v.distance;

        // y = m * (mainEnvelope * mainWeight) + v * (dualEnvelope * dualWeight * dual)
        const __m256 mainFactor = _mm256_mul_ps (_mm256_loadu_ps (frame.mainEnvelopes), _mm256_set1_ps (frame.mainWeight));
        const __m256 dualFactor = _mm256_mul_ps (_mm256_mul_ps (_mm256_loadu_ps (frame.dualEnvelopes), _mm256_set1_ps (frame.dualWeight)),
                                                 _mm256_set1_ps (frame.dual));
        __m256 sum = _mm256_add_ps (_mm256_mul_ps (m.value, mainFactor), _mm256_mul_ps (v.value, dualFactor));

        if (frame.granular)
        {
            sum = _mm256_mul_ps (sum, _mm256_set1_ps (frame.grainInputScale));

            const __m256 ratio = _mm256_set1_ps (frame.ratio);
            const __m256 dual = _mm256_set1_ps (frame.dual);

            // Grain by grain, main term then dual term, as the per-sample engine adds them. On the
            // envelope's plateau the weight is exactly 1: gm * 1 == gm and 1 * dual == dual.
            for (int k = 0; k < CFrozenFrame::numGrains; ++k)
            {
                const __m256 position = _mm256_loadu_ps (frame.grainDelays[k]);

                const auto gm = readLine<reduceGrains> (mainLoop, mainFoldSteps[k], L, mainWrite, position, valid);
                const auto gv = readLine<reduceGrains> (dualLoop, dualFoldSteps[k], L, dualWrite, _mm256_mul_ps (ratio, position), valid);

                if ((frame.plateau >> k) & 1u)
                {
                    sum = _mm256_add_ps (sum, gm.value);
                    sum = _mm256_add_ps (sum, _mm256_mul_ps (gv.value, dual));
                }
                else
                {
                    const __m256 weight = _mm256_loadu_ps (frame.grainWeights[k]);
                    sum = _mm256_add_ps (sum, _mm256_mul_ps (gm.value, weight));
                    sum = _mm256_add_ps (sum, _mm256_mul_ps (gv.value, _mm256_mul_ps (weight, dual)));
                }

                mainDistance = gm.distance;
                dualDistance = gv.distance;
            }

            if (reduceGrains && ! V::all (valid))
                return false;

            sum = _mm256_mul_ps (sum, _mm256_set1_ps (0.1875f));
        }

        _mm256_storeu_ps (y, sum);
        last.main = _mm256_extract_epi32 (mainDistance, 7);
        last.dual = _mm256_extract_epi32 (dualDistance, 7);
        return true;
    }

    /** True when every grain read of the group has its delay in [0, L] already, so no read
        needs reducing: the main delays lie between their smallest and largest, and the dual
        delays ratio * delay between ratio times those two (a rounded product by a constant
        keeps or reverses the order). */
    inline bool grainDelaysInRing (const CFrozenFrame& frame) noexcept
    {
        __m256 smallest = _mm256_loadu_ps (frame.grainDelays[0]);
        __m256 largest = smallest;
        __m256 notANumber = _mm256_cmp_ps (smallest, smallest, _CMP_UNORD_Q);

        for (int k = 1; k < CFrozenFrame::numGrains; ++k)
        {
            const __m256 position = _mm256_loadu_ps (frame.grainDelays[k]);
            smallest = _mm256_min_ps (smallest, position);
            largest = _mm256_max_ps (largest, position);
            notANumber = _mm256_or_ps (notANumber, _mm256_cmp_ps (position, position, _CMP_UNORD_Q));
        }

        const __m256 L = _mm256_set1_ps ((float) frame.length);
        const __m256 zero = _mm256_setzero_ps();
        const __m256 ratio = _mm256_set1_ps (frame.ratio);
        const __m256 dualSmallest = _mm256_mul_ps (ratio, smallest);
        const __m256 dualLargest = _mm256_mul_ps (ratio, largest);

        auto inRing = [&] (__m256 x) { return _mm256_and_ps (_mm256_cmp_ps (x, zero, _CMP_GE_OQ), _mm256_cmp_ps (x, L, _CMP_LE_OQ)); };

        __m256 inside = _mm256_and_ps (inRing (smallest), inRing (largest));
        inside = _mm256_and_ps (inside, _mm256_and_ps (inRing (dualSmallest), inRing (dualLargest)));
        inside = _mm256_andnot_ps (notANumber, inside);
        return _mm256_movemask_ps (inside) == 0xFF;
    }
}

bool computeFrozenGroupAvx2 (const CFrozenFrame& frame, float* y, CFrozenDistances& last) noexcept
{
    if (frame.granular && ! grainDelaysInRing (frame))
        return computeGroup<true> (frame, y, last);

    return computeGroup<false> (frame, y, last);
}

#pragma GCC pop_options

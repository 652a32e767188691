// The frozen-block kernel for AVX-512 (sixteen float lanes): the AVX2 kernel's reads and float
// operations lane for lane, in wider registers. Compiled for AVX-512F function by function (the
// target pragma below), so the rest of the binary stays baseline x86-64; the processor calls it
// only where the CPU supports AVX-512F. No FMA: nothing here asks for a fused operation and the
// build keeps -ffp-contract=off. Everything but the entry point has internal linkage, and the
// only shared templates used here are instantiated over the AVX-512 lane type (see
// dsp/RingRead.h), so no AVX-512 copy of a shared inline function can stand in for the baseline
// one.

// GCC 12's AVX-512 intrinsics start from a deliberately undefined register (_mm512_undefined_*),
// which -W(maybe-)uninitialized reports inside the compiler's own header at every use.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

#include "dsp/LanesAvx512.h"
#include "processor/FrozenKernel.h"

#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target ("avx512f")

namespace
{
    using V = Lanes::Avx512;

    /** A line's looped read of eight delays at the group's write positions. `reduce`: the delays
        may lie outside [0, L] and are first brought into it (lanes that cannot be are cleared
        in `valid`). `foldSteps`: how many spans this read added last time, the guess for now
        (readInLoopFolded checks it exactly, and a wrong guess takes the full looped read and
        guesses again from the first lane). */
    template <bool reduce>
    inline Lanes::LoopSample<V> readLine (const Lanes::Loop<V>& loop, int& foldSteps, __m512 L, __m512 writePositions,
                                          __m512 delay, V::Mask& valid) noexcept
    {
        if (reduce)
        {
            const auto reduced = Lanes::reduceOnce<V> (delay, L);
            valid = V::both (valid, reduced.valid);
            delay = reduced.delay;
        }

        const __m512 p = _mm512_sub_ps (writePositions, delay);
        Lanes::LoopSample<V> sample;

        if (loop.foldable && Lanes::readInLoopFolded<V> (loop, p, foldSteps, sample))
            return sample;

        // The first lane's spans added, as the looped read counts them.
        float first = _mm512_cvtss_f32 (p);
        const float start = (float) loop.loopStart;
        const float span = _mm512_cvtss_f32 (loop.loopSpan);
        int steps = 0;

        for (; steps < Lanes::loopMaxFoldSteps && first < start; ++steps)
            first = first + span;

        foldSteps = steps;
        return Lanes::readInLoop<V> (loop, p);
    }

    template <bool reduceGrains>
    inline bool computeGroup (const CFrozenFrame16& frame, float* y, CFrozenDistances& last) noexcept
    {
        const int len = frame.length;
        const __m512 L = _mm512_set1_ps ((float) len);
        const __m512 mainWrite = _mm512_cvtepi32_ps (_mm512_loadu_si512 (frame.mainLine.writeIndex));
        const __m512 dualWrite = _mm512_cvtepi32_ps (_mm512_loadu_si512 (frame.dualLine.writeIndex));

        V::Mask valid = 0xFFFF;

        const Lanes::Loop<V> mainLoop { frame.mainLine.buffer, frame.mainLine.seam, len, frame.mainLine.loopStart, frame.mainLine.loopLength };
        const Lanes::Loop<V> dualLoop { frame.dualLine.buffer, frame.dualLine.seam, len, frame.dualLine.loopStart, frame.dualLine.loopLength };
        int* const mainFoldSteps = frame.foldSteps[0];
        int* const dualFoldSteps = frame.foldSteps[1];

        const auto m = readLine<true> (mainLoop, mainFoldSteps[CFrozenFrame16::numGrains], L, mainWrite, _mm512_loadu_ps (frame.mainDelays), valid);
        const auto v = readLine<true> (dualLoop, dualFoldSteps[CFrozenFrame16::numGrains], L, dualWrite, _mm512_loadu_ps (frame.dualDelays), valid);

        if (! V::all (valid))
            return false;

        __m512i mainDistance = m.distance;
        __m512i dualDistance = v.distance;

        // y = m * (mainEnvelope * mainWeight) + v * (dualEnvelope * dualWeight * dual)
        const __m512 mainFactor = _mm512_mul_ps (_mm512_loadu_ps (frame.mainEnvelopes), _mm512_set1_ps (frame.mainWeight));
        const __m512 dualFactor = _mm512_mul_ps (_mm512_mul_ps (_mm512_loadu_ps (frame.dualEnvelopes), _mm512_set1_ps (frame.dualWeight)),
                                                 _mm512_set1_ps (frame.dual));
        __m512 sum = _mm512_add_ps (_mm512_mul_ps (m.value, mainFactor), _mm512_mul_ps (v.value, dualFactor));

        if (frame.granular)
        {
            sum = _mm512_mul_ps (sum, _mm512_set1_ps (frame.grainInputScale));

            const __m512 ratio = _mm512_set1_ps (frame.ratio);
            const __m512 dual = _mm512_set1_ps (frame.dual);

            // Grain by grain, main term then dual term, as the per-sample engine adds them. On the
            // envelope's plateau the weight is exactly 1: gm * 1 == gm and 1 * dual == dual.
            for (int k = 0; k < CFrozenFrame16::numGrains; ++k)
            {
                const __m512 position = _mm512_loadu_ps (frame.grainDelays[k]);

                const auto gm = readLine<reduceGrains> (mainLoop, mainFoldSteps[k], L, mainWrite, position, valid);
                const auto gv = readLine<reduceGrains> (dualLoop, dualFoldSteps[k], L, dualWrite, _mm512_mul_ps (ratio, position), valid);

                if ((frame.plateau >> k) & 1u)
                {
                    sum = _mm512_add_ps (sum, gm.value);
                    sum = _mm512_add_ps (sum, _mm512_mul_ps (gv.value, dual));
                }
                else
                {
                    const __m512 weight = _mm512_loadu_ps (frame.grainWeights[k]);
                    sum = _mm512_add_ps (sum, _mm512_mul_ps (gm.value, weight));
                    sum = _mm512_add_ps (sum, _mm512_mul_ps (gv.value, _mm512_mul_ps (weight, dual)));
                }

                mainDistance = gm.distance;
                dualDistance = gv.distance;
            }

            if (reduceGrains && ! V::all (valid))
                return false;

            sum = _mm512_mul_ps (sum, _mm512_set1_ps (0.1875f));
        }

        _mm512_storeu_ps (y, sum);
        last.main = _mm_extract_epi32 (_mm512_extracti32x4_epi32 (mainDistance, 3), 3);   // lane 15
        last.dual = _mm_extract_epi32 (_mm512_extracti32x4_epi32 (dualDistance, 3), 3);
        return true;
    }

    /** True when every grain read of the group has its delay in [0, L] already, so no read
        needs reducing: the main delays lie between their smallest and largest, and the dual
        delays ratio * delay between ratio times those two (a rounded product by a constant
        keeps or reverses the order). */
    inline bool grainDelaysInRing (const CFrozenFrame16& frame) noexcept
    {
        __m512 smallest = _mm512_loadu_ps (frame.grainDelays[0]);
        __m512 largest = smallest;
        __mmask16 notANumber = _mm512_cmp_ps_mask (smallest, smallest, _CMP_UNORD_Q);

        for (int k = 1; k < CFrozenFrame16::numGrains; ++k)
        {
            const __m512 position = _mm512_loadu_ps (frame.grainDelays[k]);
            smallest = _mm512_min_ps (smallest, position);
            largest = _mm512_max_ps (largest, position);
            notANumber = (__mmask16) (notANumber | _mm512_cmp_ps_mask (position, position, _CMP_UNORD_Q));
        }

        const __m512 L = _mm512_set1_ps ((float) frame.length);
        const __m512 zero = _mm512_setzero_ps();
        const __m512 ratio = _mm512_set1_ps (frame.ratio);
        const __m512 dualSmallest = _mm512_mul_ps (ratio, smallest);
        const __m512 dualLargest = _mm512_mul_ps (ratio, largest);

        auto inRing = [&] (__m512 x) { return (unsigned) (_mm512_cmp_ps_mask (x, zero, _CMP_GE_OQ) & _mm512_cmp_ps_mask (x, L, _CMP_LE_OQ)); };

        const unsigned inside = inRing (smallest) & inRing (largest) & inRing (dualSmallest) & inRing (dualLargest)
                              & ~(unsigned) notANumber;
        return (inside & 0xFFFFu) == 0xFFFFu;
    }
}

bool computeFrozenGroupAvx512 (const CFrozenFrame16& frame, float* y, CFrozenDistances& last) noexcept
{
    if (frame.granular && ! grainDelaysInRing (frame))
        return computeGroup<true> (frame, y, last);

    return computeGroup<false> (frame, y, last);
}

#pragma GCC pop_options
#pragma GCC diagnostic pop

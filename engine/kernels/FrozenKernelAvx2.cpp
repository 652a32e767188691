// The frozen-block kernel for AVX2 (eight float lanes). Compiled for AVX2 function by function
// (the target pragma below), so the rest of the binary stays baseline x86-64; the engine calls
// it only where the CPU supports AVX2. No FMA: the target does not enable it and the build keeps
// -ffp-contract=off. Everything but the entry points has internal linkage, and the only shared
// templates used here are instantiated over the AVX2 lane type (see dsp/RingRead.h), so no AVX2
// copy of a shared inline function can stand in for the baseline one.
// The kernel's body is shared with the AVX-512 file (engine/kernels/FrozenKernelLanes.h); what is here
// is particular to AVX2: the all-lanes mask and the single-lane extracts.

#include "dsp/LanesAvx2.h"
#include "engine/kernels/FrozenKernel.h"

#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target ("avx2")

#include "engine/kernels/FrozenKernelLanes.h"

namespace
{
    using V = Lanes::Avx2;

    /** What is particular to AVX2 in the shared kernel body (engine/kernels/FrozenKernelLanes.h). */
    struct Kernel
    {
        static __m256 allLanes() noexcept          { return _mm256_castsi256_ps (_mm256_set1_epi32 (-1)); }
        static float firstLane (__m256 x) noexcept { return _mm256_cvtss_f32 (x); }
        static int lastLane (__m256i x) noexcept   { return _mm256_extract_epi32 (x, 7); }
    };
}

bool computeFrozenGroupAvx2 (const CFrozenFrame& frame, float* y, CFrozenDistances& last) noexcept
{
    return computeFrozenGroupLanes<V, Kernel> (frame, y, last);
}

#pragma GCC pop_options

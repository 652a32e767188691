// The frozen-block kernel for AVX-512 (sixteen float lanes): the AVX2 kernel's reads and float
// operations lane for lane, in wider registers. Compiled for AVX-512F function by function (the
// target pragma below), so the rest of the binary stays baseline x86-64; the engine calls it
// only where the CPU supports AVX-512F. No FMA: nothing here asks for a fused operation and the
// build keeps -ffp-contract=off. Everything but the entry point has internal linkage, and the
// only shared templates used here are instantiated over the AVX-512 lane type (see
// dsp/RingRead.h), so no AVX-512 copy of a shared inline function can stand in for the baseline
// one.
// The kernel's body is shared with the AVX2 file (engine/kernels/FrozenKernelLanes.h); what is here
// is particular to AVX-512: the all-lanes mask and the single-lane extracts.

// GCC 12's AVX-512 intrinsics start from a deliberately undefined register (_mm512_undefined_*),
// which -W(maybe-)uninitialized reports inside the compiler's own header at every use.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

#include "dsp/LanesAvx512.h"
#include "engine/kernels/FrozenKernel.h"

#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target ("avx512f")

#include "engine/kernels/FrozenKernelLanes.h"

namespace
{
    using V = Lanes::Avx512;

    /** What is particular to AVX-512 in the shared kernel body (engine/kernels/FrozenKernelLanes.h). */
    struct Kernel
    {
        static __mmask16 allLanes() noexcept       { return 0xFFFF; }
        static float firstLane (__m512 x) noexcept { return _mm512_cvtss_f32 (x); }

        static int lastLane (__m512i x) noexcept
        {
            return _mm_extract_epi32 (_mm512_extracti32x4_epi32 (x, 3), 3);   // lane 15
        }
    };
}

bool computeFrozenGroupAvx512 (const CFrozenFrame16& frame, float* y, CFrozenDistances& last) noexcept
{
    return computeFrozenGroupLanes<V, Kernel> (frame, y, last);
}

#pragma GCC pop_options

#pragma GCC diagnostic pop

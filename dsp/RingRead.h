#pragma once

/**
    The delay line's plain ring read, written once for every lane type: p = w - delay, wrapped
    by the ring length L, split into a whole index (truncated) and a fraction, and interpolated
    between the sample at the index and the next one, f * b[j] + (1 - f) * b[i], the next index
    wrapping at the ring's end. The scalar line (dsp/Lanes.h) and the block engine's vector
    kernels (dsp/LanesAvx2.h, dsp/LanesAvx512.h) instantiate the same templates, so every lane
    performs exactly the scalar read's float operations in the same order.

    A lane type V provides:
        Float, Int                                  one value per lane
        zero(), one()                               Float constants
        add, sub, mul (Float, Float)                IEEE single precision, never fused
        lessThan (Float, Float) -> Mask
        onlyWhere (Mask, Float) -> Float            the value where the mask holds, else +0
        truncate (Float) -> Int                     toward zero, as a C++ cast
        toFloat (Int) -> Float
        increment (Int) -> Int                      + 1
        wrapBelow (Int i, Int n) -> Int             i >= n ? i - n : i
        gather (const float*, Int) -> Float         the floats at the lanes' indices

    Linkage: these templates have external linkage, and the code the compiler generates for
    them follows the instruction set in force where they are defined. The scalar header defines
    them in baseline code. A vector lane header defines them inside its own target region, and
    refuses to share a translation unit with the scalar header (each header stops the build if
    the other was included first, and this one is included once per unit). So a vector unit
    can only instantiate them over its own vector lane type, which lives in an unnamed namespace:
    such instantiations have internal linkage, and the linker can never hand baseline code a
    copy compiled for AVX2 or AVX-512.
*/

#ifndef BRIVALTO_LANES_INLINE
 #define BRIVALTO_LANES_INLINE inline __attribute__ ((always_inline))
#endif

namespace Lanes
{
    /** A read position in the ring: the whole index below it and the fraction above that. */
    template <class V>
    struct RingPosition
    {
        typename V::Int index;      // trunc (p): inside [0, length] for a delay in [0, L]
        typename V::Float fraction;
    };

    /** The position `delay` samples before `write` in a ring of `L` samples, for a delay in
        [-L, 2L] reduced to [0, L] (p then lies in [0, L]; it equals L when a hair below 0
        plus L rounds to L). The wrap adds L or +0: p is never -0 here, so adding +0 keeps it. */
    template <class V>
    BRIVALTO_LANES_INLINE RingPosition<V> ringPosition (typename V::Float write, typename V::Float delay,
                                                        typename V::Float L) noexcept
    {
        auto p = V::sub (write, delay);
        p = V::add (p, V::onlyWhere (V::lessThan (p, V::zero()), L));

        const auto i = V::truncate (p);
        return { i, V::sub (p, V::toFloat (i)) };
    }

    /** The index after i in a ring of `length` samples (i inside [0, length)). */
    template <class V>
    BRIVALTO_LANES_INLINE typename V::Int nextIndex (typename V::Int i, typename V::Int length) noexcept
    {
        return V::wrapBelow (V::increment (i), length);
    }

    /** The interpolated value at fraction f between the sample below and the one above it. */
    template <class V>
    BRIVALTO_LANES_INLINE typename V::Float interpolate (typename V::Float f, typename V::Float below,
                                                         typename V::Float above) noexcept
    {
        return V::add (V::mul (f, above), V::mul (V::sub (V::one(), f), below));
    }

    /** The interpolated read at a position whose index lies inside [0, length). */
    template <class V>
    BRIVALTO_LANES_INLINE typename V::Float readRing (const float* buffer, RingPosition<V> at,
                                                      typename V::Int length) noexcept
    {
        return interpolate<V> (at.fraction, V::gather (buffer, at.index),
                               V::gather (buffer, nextIndex<V> (at.index, length)));
    }
}

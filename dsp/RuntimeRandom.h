#pragma once

#include <cstdint>

/**
    The random sequence of the 64-bit Windows C runtime's rand(), as the granular engine expects
    it: a 32-bit state that starts at 1; each draw sets state = state * 214013 + 2531011
    (mod 2^32) and returns bits 16..30, an integer from 0 to 32767.

    A plain value type with no shared state, so each processor owns one and instances never
    disturb each other's sequence (std::rand shares one state per process, has another range on
    other platforms and may lock). Audio thread only.
*/
class CRuntimeRandom
{
public:
    static constexpr int maxValue = 32767;

    int next() noexcept
    {
        state = state * 214013u + 2531011u;
        return (int) ((state >> 16) & 0x7fffu);
    }

    /** Back to the sequence's start, as in a freshly loaded runtime. */
    void reset() noexcept { state = 1u; }

private:
    std::uint32_t state = 1u;
};

#include "dsp/FreezableDelayLine.h"

#include <cmath>

/*
    Implementation notes.

    Arithmetic, operation by operation: single-precision floats, every float-to-int
    conversion a C++ cast (truncation toward zero), sums and products in the written order. The
    build compiles with -ffp-contract=off and without fast-math, so nothing is fused or reordered.

    Safety guards and choices at the edges of the domain:

    - Construction clears `seam` as well as `buffer` and sets `loopStart` and `loopPhase` to 0, so a
      fresh line is fully deterministic.
    - `length` is clamped to 1..capacity inside read, write, advance and the seam build (the field
      itself is left as the owner set it).
    - A non-finite delay reads as a delay of 0. A non-finite advance delay while Looping returns
      writeIndex to loopStart at once (as a delay of 0 would), and a Looping writeIndex never runs
      further than 2^30 past 0, so it can never overflow.
    - Delay reduction: the common cases (delay within [-L, 2L]) take one add or subtract, exactly as
      the reference loops do. Beyond that, the reduction uses fmodf, which is exact: for |delay| below
      2^24 every step of the reference repeated subtraction (addition) is exact as well, so the result
      is bit for bit the same. Above 2^24 that loop would round at each step (and may never
      end); fmodf gives the exactly reduced value in bounded time.
    - Every buffer index is kept inside [0, length): the interpolation index i can come out equal to
      `length` (a position a hair below 0 plus L rounds to exactly L) or past it (the release read
      skips the folding, so a writeIndex left past the ring by a long loop reads past it too; a
      length shrunk by the owner below writeIndex); such an index wraps as the ring does (modulo
      length). The loop position still counts with the unwrapped index.
    - A write at a writeIndex outside [0, length) (the first write after releasing a long loop)
      stores at writeIndex modulo length. writeIndex itself is left alone, so the next advance wraps
      it to 0 as usual. (That first release write keeps the old sample whole anyway.)
    - The seam build brings both of its indices into [0, length) the same way.
    - loopPhase of a loop of length 0 (captured at a delay below one sample) is 0.
*/

namespace
{
    inline int clampLength (int length) noexcept
    {
        if (length < 1)
            return 1;
        if (length > CFreezableDelayLine::capacity)
            return CFreezableDelayLine::capacity;
        return length;
    }

    // Brings any index into [0, len) as the ring wraps; len >= 1.
    inline int wrapIndex (int index, int len) noexcept
    {
        if ((unsigned) index < (unsigned) len)
            return index;

        index %= len;
        return index < 0 ? index + len : index;
    }

    // Step 1.1 beyond the common cases, with the same result (see the notes above).
    float reduceLargeDelay (float delay, float L) noexcept
    {
        if (! std::isfinite (delay))
            return 0.0f;

        const float r = std::fmod (delay, L);   // exact, |r| < L, sign of delay

        if (delay > 0.0f)
            return r == 0.0f ? L : r;           // the subtraction loop stops at L, not at 0

        return r == 0.0f ? 0.0f : r + L;        // the addition loop stops at 0; the last add rounds
    }
}

CFreezableDelayLine::CFreezableDelayLine()
    : buffer {}, seam {}, loopStart (0), loopPhase (0.0f)
{
}

float CFreezableDelayLine::seamCrossfade (float a, float b, int k) noexcept
{
    const float t = (float) k * crossfadeStep;
    const float u = 1.0f - t;
    return (1.0f - u * u) * a + (1.0f - t * t) * b;
}

void CFreezableDelayLine::rebuildSeam (float delay) noexcept
{
    const int len = clampLength (length);

    for (int k = 0; k < seamLength; ++k)
    {
        const int e = loopStart + k - seamLength;
        const int i1 = wrapIndex (e, len);
        const int i2 = wrapIndex ((int) ((float) e - delay), len);
        seam[k] = seamCrossfade (buffer[i2], buffer[i1], k);
    }
}

float CFreezableDelayLine::readFull (float delay, bool freeze, bool grain) noexcept
{
    const int len = clampLength (length);
    const float L = (float) len;

    // 1. Delay reduction into [0, L]. One step covers [-L, 2L]; anything else (and NaN) is cold.
    if (delay > L)
    {
        delay -= L;
        if (delay > L)
            delay = reduceLargeDelay (delay, L);
    }
    else if (! (delay >= 0.0f))
    {
        if (delay < 0.0f)
        {
            delay += L;
            if (delay < 0.0f)
                delay = reduceLargeDelay (delay, L);
        }
        else
        {
            delay = 0.0f;   // NaN
        }
    }

    // 2./3. The freeze state machine.
    if (freeze)
    {
        if (state == Normal)
        {
            state = Looping;
            loopStart = writeIndex;
        }

        if (! grain && captureLoop && state == Looping && (int) delay != loopLength)
        {
            loopLength = (int) delay;
            rebuildSeam (delay);
        }
    }
    else if (state == Looping)
    {
        state = Releasing;   // from here on a plain read: no folding, no loop position
        releaseCount = releaseLength;
    }

    // 4. Read position.
    float p = (float) writeIndex - delay;

    // 5.-8. Folding, wrap, interpolation, loop position and seam, while Looping.
    if (state == Looping)
    {
        const auto sample = readInLoop (p, len);
        loopPhase = loopPhaseAt (loopLength, sample.distance);
        return sample.value;
    }

    // 6./7. Ring wrap and interpolation. p >= 0 after the wrap for any writeIndex >= 0, so the
    // index is >= 0 and the fraction in [0, 1). An index at the length or past it wraps as the
    // ring does.
    auto at = Lanes::ringPosition<Lanes::Scalar> ((float) writeIndex, delay, L);
    at.index = wrapIndex (at.index, len);
    return Lanes::readRing<Lanes::Scalar> (buffer, at, len);
}

void CFreezableDelayLine::writeFull (float x) noexcept
{
    const int w = wrapIndex (writeIndex, clampLength (length));

    if (state == Releasing)
    {
        const int c = releaseCount;
        releaseCount = c - 1;
        const float t = (float) c * crossfadeStep;
        buffer[w] = t * buffer[w] + (1.0f - t) * x;

        if (releaseCount <= 0)
        {
            state = Normal;
            loopLength = 1;
        }
    }
    else
    {
        buffer[w] = x;
    }
}

void CFreezableDelayLine::advanceFull (float loopDelay) noexcept
{
    if (state == Looping)
    {
        writeIndex = loopingWriteIndexAfter (writeIndex, loopStart, loopDelay);
    }
    else
    {
        ++writeIndex;

        if (writeIndex >= clampLength (length))
            writeIndex = 0;
    }
}

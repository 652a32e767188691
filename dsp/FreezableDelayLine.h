#pragma once

#include "dsp/Lanes.h"

/**
    A mono delay line that can freeze into a seamless loop.

    Keeps the most recent input in a fixed ring of `capacity` floats (the first `length` in use)
    and reads it back at fractional delays by linear interpolation. A read with the freeze flag
    set captures the last `delay` samples as a loop that later reads repeat, with a 128-sample
    seam crossfade from the loop's end into its start; clearing the flag releases the loop, and
    the next 128 writes blend new input over it. All arithmetic is single precision and every
    float-to-int conversion truncates toward zero.

    The ring is inline: a line never allocates. Audio thread only, driven once per sample as
    reads, then write (unless frozen), then advance.

    Outside its normal domain the line stays safe (see FreezableDelayLine.cpp): `length` counts as
    1..capacity, a non-finite delay reads as 0, and every buffer index is kept inside [0, length).
*/
class CFreezableDelayLine
{
public:
    static constexpr int capacity = 768000;
    static constexpr int seamLength = Lanes::loopSeamLength;
    static constexpr int releaseLength = 128;
    static constexpr float crossfadeStep = 0.0078125f;   // 1 / 128
    static constexpr int maxLoopingWriteIndex = 1 << 30; // a Looping writeIndex returns to loopStart here at the latest
    static constexpr int maxFoldSteps = Lanes::loopMaxFoldSteps;

    enum State : int
    {
        Normal = 0,
        Looping = 1,     // frozen: reads fold into the captured loop
        Releasing = 2    // the next writes crossfade the loop into new input
    };

    CFreezableDelayLine();

    /** The interpolated sample `delay` samples before writeIndex, running the freeze state
        machine. `grain` marks the granular engine's reads, which never rebuild the seam. */
    float read (float delay, bool freeze, bool grain) noexcept
    {
        // Inline: the everyday read (no state change, a delay within the ring, a valid length,
        // an index inside the ring), with exactly readFull's arithmetic. Everything else there.
        if (grainReadIsPlain (freeze) && (unsigned) (length - 1) < (unsigned) capacity
            && delay >= 0.0f && delay <= (float) length)
        {
            const auto at = Lanes::ringPosition<Lanes::Scalar> ((float) writeIndex, delay, (float) length);

            if ((unsigned) at.index < (unsigned) length)
                return Lanes::readRing<Lanes::Scalar> (buffer, at, length);
        }

        return readFull (delay, freeze, grain);
    }

    /** Stores x at writeIndex (crossfading while Releasing). */
    void write (float x) noexcept
    {
        if (state != Releasing && (unsigned) writeIndex < (unsigned) length && length <= capacity)
            buffer[writeIndex] = x;
        else
            writeFull (x);
    }

    /** Moves writeIndex on by one; while Looping it returns to loopStart after loopDelay samples. */
    void advance (float loopDelay) noexcept
    {
        if (state != Looping && (unsigned) (length - 1) < (unsigned) capacity)
        {
            ++writeIndex;

            if (writeIndex >= length)
                writeIndex = 0;
        }
        else if (state == Looping)
        {
            writeIndex = loopingWriteIndexAfter (writeIndex, loopStart, loopDelay);
        }
        else
        {
            advanceFull (loopDelay);
        }
    }

    void setCaptureLoop (bool shouldCapture) noexcept { captureLoop = shouldCapture; }

    /** The loop phase a looped read leaves: `distance` samples before the end of a loop of
        `loopLength` samples (0 for a loop of length 0). */
    static float loopPhaseAt (int loopLength, int distance) noexcept
    {
        return loopLength != 0 ? (float) (loopLength - distance) / (float) loopLength : 0.0f;
    }

    /** Where a Looping line's writeIndex goes on one advance with `loopDelay`: one on, back to
        loopStart at the loop's end (see advanceFull). */
    static int loopingWriteIndexAfter (int writeIndex, int loopStart, float loopDelay) noexcept
    {
        ++writeIndex;

        // The test float(writeIndex) >= float(loopStart) + loopDelay, written so that a NaN delay
        // returns at once; the bound keeps an infinite delay from overflowing writeIndex.
        if (! ((float) writeIndex < (float) loopStart + loopDelay) || writeIndex >= maxLoopingWriteIndex)
            writeIndex = loopStart;

        return writeIndex;
    }

    /** Position inside the loop, 0..1, while Looping; 0 otherwise. */
    float getLoopPhase() const noexcept { return state == Looping ? loopPhase : 0.0f; }

    /** The seam crossfade at step k of 128: (1 - (1-t)^2) * a + (1 - t^2) * b, t = k / 128. */
    static float seamCrossfade (float a, float b, int k) noexcept;

    //==============================================================================
    // Grain reads for the granular engine's hot loop (audio thread). After the sample's own
    // non-grain read has run the state machine with the same freeze flag, a grain read changes
    // nothing but loopPhase. These batch versions give, for each delay in turn, exactly the
    // value of read (delay, freeze, true), and leave loopPhase as the last of those reads would;
    // the line's fields are read once per batch instead of once per read, and the common case
    // runs without the per-read state machine, length checks and loop-phase division.

    static constexpr int maxGrainReads = 32;   // delays per batch

    /** True when read (delay, freeze, true) is a plain ring read that changes nothing. */
    bool grainReadIsPlain (bool freeze) const noexcept   { return state == Releasing || (state == Normal && ! freeze); }

    /** True when read (delay, freeze, true) folds into the loop and changes only loopPhase. */
    bool grainReadIsLooped (bool freeze) const noexcept  { return state == Looping && freeze; }

    /** values[k] = read (delays[k], freeze, true) for k < count (at most maxGrainReads), when
        grainReadIsPlain (freeze). */
    void readGrainsPlain (const float* delays, float* values, int count, bool freeze) noexcept
    {
        const int len = clampLength (length);
        const float L = (float) len;
        const float writePosition = (float) writeIndex;

        // Positions and fractions of every read, with the common delay reductions (at most one
        // ring length either way). Anything else (beyond one ring length, NaN, an index past
        // the ring) is marked and read in full below; its lane reads index 0 meanwhile.
        int lower[maxGrainReads];
        float fraction[maxGrainReads];
        int full[maxGrainReads];

        for (int k = 0; k < count; ++k)
        {
            // Branch-free (bitwise tests, selects) so that the loop vectorises.
            const float delay = delays[k];
            const float above = delay - L;
            const float below = delay + L;
            const bool inRing = (delay >= 0.0f) & (delay <= L);
            const bool fromAbove = (delay > L) & (above <= L);
            const bool fromBelow = (delay < 0.0f) & (below >= 0.0f);

            float reduced = 0.0f;                       // the three cases exclude each other
            reduced = fromBelow ? below : reduced;
            reduced = fromAbove ? above : reduced;
            reduced = inRing ? delay : reduced;

            const auto at = Lanes::ringPosition<Lanes::Scalar> (writePosition, reduced, L);
            const bool common = (inRing | fromAbove | fromBelow) & ((unsigned) at.index < (unsigned) len);

            lower[k] = common ? at.index : 0;
            fraction[k] = at.fraction;
            full[k] = common ? 0 : 1;
        }

        int anyFull = 0;

        for (int k = 0; k < count; ++k)
        {
            values[k] = Lanes::readRing<Lanes::Scalar> (buffer, { lower[k], fraction[k] }, len);
            anyFull |= full[k];
        }

        if (anyFull != 0)
            for (int k = 0; k < count; ++k)
                if (full[k] != 0)
                    values[k] = readFull (delays[k], freeze, true);
    }

    /** values[k] = read (delays[k], true, true) for k < count (at most maxGrainReads), when
        grainReadIsLooped (true); loopPhase ends as after the last of those reads. */
    void readGrainsLooped (const float* delays, float* values, int count) noexcept
    {
        const int len = clampLength (length);
        const float L = (float) len;
        const float writePosition = (float) writeIndex;
        const int loopLen = loopLength;

        int lastDistance = 0;
        bool phasePending = false;   // false: the last read was a full read, which set loopPhase

        for (int k = 0; k < count; ++k)
        {
            float delay = delays[k];

            if (! (delay >= 0.0f && delay <= L))   // the common case needs no reducing
            {
                const auto reduced = Lanes::reduceOnce<Lanes::Scalar> (delay, L);

                if (! reduced.valid)
                {
                    values[k] = readFull (delay, true, true);   // beyond one ring length, or NaN
                    phasePending = false;
                    continue;
                }

                delay = reduced.delay;
            }

            const auto sample = readInLoop (writePosition - delay, len);
            values[k] = sample.value;
            lastDistance = sample.distance;
            phasePending = true;
        }

        if (phasePending)
            loopPhase = loopPhaseAt (loopLen, lastDistance);
    }

    // Fields, in this order. The owner sets `length` every block and reads `length`, `state`,
    // `loopLength` and `captureLoop` directly.
    float buffer[capacity];
    float seam[seamLength];      // entries 1..127 are read; cleared at construction for determinism
    int length = capacity;       // ring length in use, 1..capacity
    int writeIndex = 0;
    bool captureLoop = true;
    int state = Normal;
    int releaseCount = 0;
    int loopStart = 0;
    int loopLength = 0;
    float loopPhase = 0.0f;

private:
    void rebuildSeam (float delay) noexcept;

    using LoopSample = Lanes::LoopSample<Lanes::Scalar>;

    /** The read at ring position p of a Looping line (see Lanes::readInLoop). */
    LoopSample readInLoop (float p, int len) const noexcept
    {
        const Lanes::Loop<Lanes::Scalar> loop { buffer, seam, len, loopStart, loopLength };
        return Lanes::readInLoop<Lanes::Scalar> (loop, p);
    }

    // The complete operations, every state and every edge of the domain; read, write and
    // advance above handle the everyday cases inline and hand the rest to these.
    float readFull (float delay, bool freeze, bool grain) noexcept;
    void writeFull (float x) noexcept;
    void advanceFull (float loopDelay) noexcept;

    static int clampLength (int len) noexcept
    {
        return len < 1 ? 1 : (len > capacity ? capacity : len);
    }
};

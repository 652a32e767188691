#pragma once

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
    static constexpr int seamLength = 128;
    static constexpr int releaseLength = 128;
    static constexpr float crossfadeStep = 0.0078125f;   // 1 / 128
    static constexpr int maxFoldSteps = 10;

    enum State : int
    {
        Normal = 0,
        Looping = 1,     // frozen: reads fold into the captured loop
        Releasing = 2    // the next writes crossfade the loop into new input
    };

    CFreezableDelayLine();

    /** The interpolated sample `delay` samples before writeIndex, running the freeze state
        machine. `grain` marks the granular engine's reads, which never rebuild the seam. */
    float read (float delay, bool freeze, bool grain) noexcept;

    /** Stores x at writeIndex (crossfading while Releasing). */
    void write (float x) noexcept;

    /** Moves writeIndex on by one; while Looping it returns to loopStart after loopDelay samples. */
    void advance (float loopDelay) noexcept;

    void setCaptureLoop (bool shouldCapture) noexcept { captureLoop = shouldCapture; }

    /** Position inside the loop, 0..1, while Looping; 0 otherwise. */
    float getLoopPhase() const noexcept { return state == Looping ? loopPhase : 0.0f; }

    /** The seam crossfade at step k of 128: (1 - (1-t)^2) * a + (1 - t^2) * b, t = k / 128. */
    static float seamCrossfade (float a, float b, int k) noexcept;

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
};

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

    //==============================================================================
    // Grain reads for the granular engine's hot loop (audio thread). After the sample's own
    // non-grain read has run the state machine with the same freeze flag, a grain read changes
    // nothing but loopPhase; these inline versions return read (delay, freeze, true)'s value bit
    // for bit in that situation, with the per-call state machine and length checks left out.
    // Between two calls the line must not be written, advanced or resized.

    /** True when read (delay, freeze, true) is a plain ring read that changes nothing. */
    bool grainReadIsPlain (bool freeze) const noexcept   { return state == Releasing || (state == Normal && ! freeze); }

    /** True when read (delay, freeze, true) folds into the loop and changes only loopPhase. */
    bool grainReadIsLooped (bool freeze) const noexcept  { return state == Looping && freeze; }

    /** read (delay, freeze, true) when grainReadIsPlain (freeze). */
    float readGrainPlain (float delay, bool freeze) noexcept
    {
        const int len = clampLength (length);
        const float L = (float) len;

        if (! (delay >= 0.0f && delay <= L))
        {
            if (delay > L && delay - L <= L)
                delay -= L;
            else if (delay < 0.0f && delay + L >= 0.0f)
                delay += L;
            else
                return read (delay, freeze, true);   // beyond one ring length, or NaN: rare
        }

        float p = (float) writeIndex - delay;

        if (p < 0.0f)
            p += L;

        return interpolate (p, len);
    }

    /** read (delay, true, true)'s value when grainReadIsLooped (true), but without writing
        loopPhase (a division per read): loopDistance receives the read's distance to the end
        of the loop and phasePending becomes true, so that setLoopPhaseFromDistance after the
        last read leaves loopPhase as read would have. A delay beyond one ring length takes the
        full read, which writes loopPhase itself, and phasePending becomes false. */
    float readGrainLooped (float delay, int& loopDistance, bool& phasePending) noexcept
    {
        const int len = clampLength (length);
        const float L = (float) len;

        if (! (delay >= 0.0f && delay <= L))
        {
            if (delay > L && delay - L <= L)
                delay -= L;
            else if (delay < 0.0f && delay + L >= 0.0f)
                delay += L;
            else
            {
                phasePending = false;
                return read (delay, true, true);
            }
        }

        float p = (float) writeIndex - delay;
        const float start = (float) loopStart;
        const float loopLen = (float) loopLength;

        for (int n = 0; n < maxFoldSteps && p < start; ++n)
            p += loopLen;

        for (int n = 0; n < maxFoldSteps && p >= start; ++n)
            p -= loopLen;

        bool wrapped = false;
        if (p < 0.0f)
        {
            p += L;
            wrapped = true;
        }

        const int iRaw = (int) p;
        float value = interpolate (p, len);

        int m = wrapped ? iRaw - len : iRaw;

        for (int n = 0; n < maxFoldSteps && m >= loopStart; ++n)
            m -= loopLength;

        const int d = loopStart - m;

        if (d >= 1 && d < seamLength)
            value = seam[seamLength - d];

        loopDistance = d;
        phasePending = true;
        return value;
    }

    /** loopPhase as a looping read at distance d from the loop's end leaves it. */
    void setLoopPhaseFromDistance (int d) noexcept
    {
        loopPhase = loopLength != 0 ? (float) (loopLength - d) / (float) loopLength : 0.0f;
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

    static int clampLength (int len) noexcept
    {
        return len < 1 ? 1 : (len > capacity ? capacity : len);
    }

    // The interpolation at ring position p >= 0 (truncated, indices wrapped as the ring wraps).
    float interpolate (float p, int len) const noexcept
    {
        const int iRaw = (int) p;
        const float f = p - (float) iRaw;
        int i = iRaw;

        if ((unsigned) i >= (unsigned) len)
        {
            i %= len;
            i = i < 0 ? i + len : i;
        }

        const int j = i + 1 >= len ? i + 1 - len : i + 1;
        return f * buffer[j] + (1.0f - f) * buffer[i];
    }
};

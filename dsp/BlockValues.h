#pragma once

/**
    The delay engine's per-block and per-sample arithmetic that needs no state: delay times,
    ring length, ladder filter values, ducking target, dry/wet gains, the reverse and grain
    envelopes and the freeze latch. Plain functions, single precision where the engine computes
    in single precision, every operation in the engine's order (the build keeps
    -ffp-contract=off). Any thread.
*/

#include <cmath>

namespace BlockValues
{
    constexpr float freeDelaySpan = 1.999f;       // free delay = fs * 1.999 * TIME + 1 samples
    constexpr int maxRingLength = 767998;
    constexpr int ringCapacity = 768000;          // CFreezableDelayLine::capacity
    constexpr float reverseFadeUnits = 600.0f;    // offset units: 300 samples at 2 units/sample
    constexpr float grainFadeSamples = 800.0f;
    constexpr float freezeLatchFeedback = 0.55f;

    /** The tempo the engine runs at, from what the host reports: its tempo as a float, or 120 BPM
        when it reports none or one that is zero, below zero, not finite, or so slow that a beat
        is not a finite number of seconds. */
    inline float engineTempo (bool hostHasTempo, double hostBpm) noexcept
    {
        if (hostHasTempo)
        {
            const auto candidate = (float) hostBpm;

            if (std::isfinite (candidate) && candidate > 0.0f && std::isfinite (60.0f / candidate))
                return candidate;
        }

        return 120.0f;
    }

    /** Free-running delay in samples for the smoothed TIME value (0..1) at rate fs. */
    inline float freeDelay (double fs, double smoothedTime) noexcept
    {
        return (float) (fs * (double) freeDelaySpan * smoothedTime + 1.0);
    }

    /** Synced delay in samples for a division of `wholeNotes` whole notes (four beats each) at
        `bpm`, at rate fs. */
    inline float syncedDelay (float bpm, float wholeNotes, double fs) noexcept
    {
        const float seconds = (60.0f / bpm) * (wholeNotes * 4.0f);
        return (float) ((double) seconds * fs);
    }

    /** Ring length: eight beats, capped below the ring's capacity, never below one sample. The
        cap is applied before truncating: at very slow tempos eight beats exceed the int range. */
    inline int ringLength (float bpm, double fs) noexcept
    {
        const float ringSamples = (float) ((double) (60.0f / bpm) * fs) * 8.0f;
        const int length = ringSamples >= (float) ringCapacity ? maxRingLength : (int) ringSamples;
        return length < 1 ? 1 : length;
    }

    struct LadderValues
    {
        float cutoff;      // Hz
        float resonance;
        float drive;
    };

    /** The ladder low-pass for FILTER (as scaled by a freeze) and FEEDBACK. */
    inline LadderValues ladderValues (float filter, float feedback) noexcept
    {
        const float base = 1.0f - filter * 0.999f;
        return { base * 20000.0f * base * base * base + 100.0f,
                 (1.0f - feedback) * 0.1f,
                 (1.0f - base * base) * 3.0f + 1.0f };
    }

    /** The ducking gain to glide to, from the last block's input peak and DUCK. */
    inline float duckTarget (float inputPeak, float duck) noexcept
    {
        const float threshold = (1.0f - duck) * ((1.0f - duck) * (1.0f - duck));
        const float excess = inputPeak - threshold;

        if (excess > 0.0f)
        {
            const float g = 1.0f - (0.99f < excess ? 0.99f : excess);
            return g * g * g * g;
        }

        return 1.0f;
    }

    struct DryWet
    {
        float dry;
        float wet;
    };

    /** Dry/wet law: both at full level at MIX 0.5, the dry side falling above it, the wet below. */
    inline DryWet dryWetGains (float mix) noexcept
    {
        return { mix < 0.5f ? 1.0f : 2.0f - 2.0f * mix,
                 mix > 0.5f ? 1.0f : 2.0f * mix };
    }

    /** Fade-in/fade-out envelope of a reverse window of `window` offset units at offset u. */
    inline float reverseEnvelope (float u, float window) noexcept
    {
        if (u < reverseFadeUnits)
            return u / reverseFadeUnits;
        if (u > window - reverseFadeUnits)
            return (window - u) / reverseFadeUnits;
        return 1.0f;
    }

    /** A grain's envelope g^4 with `countdown` samples left at read delay `position`: fade-in
        over the first 800 samples of its life, fade-out over the last 800, 1 between (800 / 800
        is exactly 1). */
    inline float grainEnvelope (int countdown, float position) noexcept
    {
        float g = 1.0f;
        if (countdown < 800)
            g = (float) countdown / grainFadeSamples;
        else if (position - (float) countdown < grainFadeSamples)
            g = (position - (float) countdown) / grainFadeSamples;

        return (g * g) * (g * g);
    }

    /** What a freeze latches as it engages: whether the granular and reverse modes are held
        off (above FEEDBACK 0.55), and the factors DUAL and FILTER are scaled by while frozen. */
    struct FreezeLatch
    {
        bool granularSuppressed;
        bool reverseSuppressed;
        float dualScale;
        float filterScale;
    };

    inline FreezeLatch freezeLatch (float feedback, float dual, float filter, bool granular, bool reverse) noexcept
    {
        return { feedback > freezeLatchFeedback && granular,
                 feedback > freezeLatchFeedback && reverse,
                 (1.0f - feedback * feedback) * (1.0f - dual * dual),
                 (1.0f - feedback * feedback) * (1.0f - filter * filter) };
    }
}

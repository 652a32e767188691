#pragma once

/** The level meter's display curve: where the needle stands (0..1 of its travel) for a held
    peak level (linear, 1 = full scale; above it the needle stays at the end). Fast rise at low
    levels: -20 dBFS already moves it a fifth of the way.

    Plain float arithmetic in a fixed order, shared by the panel (which moves the needle) and
    the skin generator (which prints the scale), so the printed marks are where the needle
    goes. A NaN level gives NaN, as the panel has always passed it on. */
inline float levelMeterPosition (float level) noexcept
{
    const float x = 1.0f < level ? 1.0f : level;   // juce::jmin (level, 1.0f)
    return 1.0f - (1.0f - x) * (1.0f - x);
}

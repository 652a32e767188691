#pragma once

#include <juce_core/juce_core.h>

/** Number of tempo-sync note divisions that TIME selects while SYNC is on. */
constexpr int numSyncDivisions = 16;

/** Division lengths in whole notes (four beats each), longest straight value first. The triplets
    are the decimals 0.33, 0.165, ... as single floats, not exact thirds: delay times depend on it. */
constexpr float syncDivisionBeats[numSyncDivisions] = {
    1.0f, 0.75f, 0.5f, 0.33f, 0.375f, 0.25f, 0.165f, 0.1875f,
    0.125f, 0.0825f, 0.09375f, 0.0625f, 0.04125f, 0.046875f, 0.03125f, 0.020625f
};

/** Display names of the divisions ("1" is a whole note, "." dotted, "T" triplet); one table
    shared by every instance, built when the library loads. */
extern const juce::String syncDivisionNames[numSyncDivisions];

/** The division that a TIME value (0..1) selects: int((1 - TIME) * 0.99 * 16) in single
    precision, truncated toward zero. TIME 1 gives 0, TIME 0 gives 15. A TIME that is not a
    number, or lies outside 0..1, is kept inside the tables. */
int syncDivisionIndex (float time) noexcept;

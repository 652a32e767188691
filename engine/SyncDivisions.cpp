#include "engine/SyncDivisions.h"

#include <cmath>

const juce::String syncDivisionNames[numSyncDivisions] = {
    "1", "1/2.", "1/2", "1/2T", "1/4.", "1/4", "1/4T", "1/8.",
    "1/8", "1/8T", "1/16.", "1/16", "1/16T", "1/32.", "1/32", "1/32T"
};

int syncDivisionIndex (float time) noexcept
{
    const float scaled = (1.0f - time) * 0.99f * 16.0f;

    // The parameter's range keeps TIME in 0..1; only a NaN or an out-of-range value
    // handed in directly can leave the tables, so clamp before truncating.
    if (! (scaled >= 0.0f))
        return std::isnan (scaled) ? numSyncDivisions - 1 : 0;
    if (scaled >= (float) numSyncDivisions)
        return numSyncDivisions - 1;

    return (int) scaled;
}

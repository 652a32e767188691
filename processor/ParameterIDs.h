#pragma once

/**
    The twelve parameter IDs, as hosts store them in projects and automation: never rename one.
    Every ID carries the version hint 1. Any thread; plain constants, no JUCE needed.
*/
namespace ParameterIDs
{
    inline constexpr int versionHint = 1;

    inline constexpr const char* sync = "SYNC";
    inline constexpr const char* time = "TIME";
    inline constexpr const char* mix = "MIX";
    inline constexpr const char* dual = "DUAL";
    inline constexpr const char* feedback = "FEEDBACK";
    inline constexpr const char* reverb = "REVERB";
    inline constexpr const char* filter = "FILTER";
    inline constexpr const char* duck = "DUCK";
    inline constexpr const char* freeze = "FREEZE";
    inline constexpr const char* granular = "GRANULAR";
    inline constexpr const char* reverse = "REVERSE";
    inline constexpr const char* onOff = "ONOFF";

    /** All twelve, in the order the host sees them. */
    inline constexpr const char* inHostOrder[] = { sync, time, mix, dual, feedback, reverb,
                                                   filter, duck, freeze, granular, reverse, onOff };
}

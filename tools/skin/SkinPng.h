#pragma once

#include <juce_graphics/juce_graphics.h>

namespace skin
{
    /** The image as a PNG file: 8-bit RGBA (colour type 6), not interlaced, whatever its pixels,
        deflated at zlib's level 9 with the row filters and strategy that give the smallest file
        (tried in a fixed order, so the same pixels always give the same bytes). */
    juce::MemoryBlock encodePng (const juce::Image& image);
}

#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace skin
{
    /** One image of the skin: a single picture (frameCount 1) or a strip of frames stacked
        from top to bottom, frame 0 at the top. */
    struct SkinImage
    {
        juce::String name;          // file name without ".png"
        int frameWidth = 0;
        int frameHeight = 0;
        int frameCount = 1;
        juce::Image image;          // ARGB, frameWidth x (frameHeight * frameCount)

        juce::Image getFrame (int index) const;
    };

    /** A mark of the level meter's printed scale: a peak level in dBFS and where the needle
        shows it (0..1 of its travel, from the panel's display curve). */
    struct MeterMark
    {
        float dBFS = 0.0f;
        float position = 0.0f;
        bool numbered = false;      // carries a numeral
        bool redFromHere = false;   // the red zone starts at this mark
    };

    /** The meter's marks, left to right. */
    std::vector<MeterMark> meterMarks();

    /** Every text the generator painted in this process, in order (all of it goes through one
        function), for checking what the artwork says. */
    juce::StringArray paintedTexts();

    /** Draws all 24 images of the skin. Deterministic: the same pixels on every run. */
    std::vector<SkinImage> drawSkin();

    /** The panel as the plug-in shows it at the given edge length in pixels (256..1024): the
        background with every control composited at its place, for judging the artwork. */
    juce::Image drawPanelPreview (const std::vector<SkinImage>& images, int edge);

    /** A sheet with the panel preview and every strip's first, middle and last frame and every
        single picture, each labelled with its name. */
    juce::Image drawContactSheet (const std::vector<SkinImage>& images);
}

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

    /** Draws all 24 images of the skin. Deterministic: the same pixels on every run. */
    std::vector<SkinImage> drawSkin();

    /** The panel as the plug-in shows it at the given edge length in pixels (256..1024): the
        background with every control composited at its place, for judging the artwork. */
    juce::Image drawPanelPreview (const std::vector<SkinImage>& images, int edge);

    /** A sheet with the panel preview and every strip's first, middle and last frame and every
        single picture, each labelled with its name. */
    juce::Image drawContactSheet (const std::vector<SkinImage>& images);
}

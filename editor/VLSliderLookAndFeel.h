#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

/**
    Draws a slider as one frame of an embedded image strip and nothing else (no track, thumb,
    text box or outline).

    The strip is chosen once, by a type number given to the constructor, and decoded through
    the image cache at construction. Rotary sliders read the strip as square frames whose side
    is the strip's width; linear sliders read it as 128 square frames whose side is the strip's
    height / 128 and assume a 0..1 range. A strip that failed to decode is drawn as the white
    text "No Image" (rotary) or not at all (linear).

    Message thread only. The instance must outlive every component that uses it.
*/
class VLSliderLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** Loads the strip of the given type (0 to 14; any other number loads type 0's strip).
        The type is stored unchanged in `stripType`. */
    explicit VLSliderLookAndFeel (int stripType);
    ~VLSliderLookAndFeel() override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPos, float minSliderPos, float maxSliderPos,
                           juce::Slider::SliderStyle, juce::Slider&) override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPosProportional, float rotaryStartAngle,
                           float rotaryEndAngle, juce::Slider&) override;

    /** The strip of this instance's type, shared with the image cache; null if it did not decode. */
    juce::Image strip;

    /** The type number given to the constructor, as given. */
    int stripType;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VLSliderLookAndFeel)
};

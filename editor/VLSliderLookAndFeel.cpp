/*
 * Loads one embedded image strip per look-and-feel instance and draws a slider by copying a single
 * frame of that strip into the slider's area. The constructor picks the strip by type number
 * through loadStrip. Each draw override then turns the slider's value into a frame index and
 * scales that frame into place. Rotary frames are read by the strip's width and linear frames by a
 * fixed count of 128.
 */
#include "editor/VLSliderLookAndFeel.h"

#include "BinaryData.h"

#include <cmath>

namespace
{
    /** The strip of a type, decoded (or found) in the image cache; a null image if the PNG
        does not decode. Numbers outside 0..14 get type 0's strip. */
    juce::Image loadStrip (int type)
    {
        // Type 0's data is set before the switch, so any number the switch does not name keeps it.
        const void* data = BinaryData::knob_thumb_stack_png;
        int size = BinaryData::knob_thumb_stack_pngSize;

        switch (type)
        {
            case 1:  data = BinaryData::knob_round_gold_stack_png;  size = BinaryData::knob_round_gold_stack_pngSize;  break;
            case 2:  data = BinaryData::knob_metal_mesh_png;        size = BinaryData::knob_metal_mesh_pngSize;        break;
            case 3:  data = BinaryData::knob_66_black2_png;         size = BinaryData::knob_66_black2_pngSize;         break;
            case 4:  data = BinaryData::Vintage_png;                size = BinaryData::Vintage_pngSize;                break;
            case 5:  data = BinaryData::switch_metal_png;           size = BinaryData::switch_metal_pngSize;           break;
            case 6:  data = BinaryData::VintageNoDigits_png;        size = BinaryData::VintageNoDigits_pngSize;        break;
            case 7:  data = BinaryData::knob_plastic_png;           size = BinaryData::knob_plastic_pngSize;           break;
            case 8:  data = BinaryData::Vintage_VUMeter_png;        size = BinaryData::Vintage_VUMeter_pngSize;        break;
            case 9:  data = BinaryData::SliderWGreenIndicator_png;  size = BinaryData::SliderWGreenIndicator_pngSize;  break;
            case 10: data = BinaryData::Knob_3Pos_png;              size = BinaryData::Knob_3Pos_pngSize;              break;
            case 11: data = BinaryData::PulsingLightStack_png;      size = BinaryData::PulsingLightStack_pngSize;      break;
            case 12: data = BinaryData::PulsingLightLeftStack_png;  size = BinaryData::PulsingLightLeftStack_pngSize;  break;
            case 13: data = BinaryData::CircularMeterBrown_png;     size = BinaryData::CircularMeterBrown_pngSize;     break;
            case 14: data = BinaryData::HorizSliderSlotMeter_png;   size = BinaryData::HorizSliderSlotMeter_pngSize;   break;
            default: break;   // 0 and every number outside 0..14: the 90 x 2790 knob strip
        }

        // The image cache hands back an already decoded image for data it has seen, so instances
        // of one type share one strip.
        return juce::ImageCache::getFromMemory (data, size);
    }
}

VLSliderLookAndFeel::VLSliderLookAndFeel (int type)
    : strip(), stripType (type)
{
    strip = loadStrip (type);
}

VLSliderLookAndFeel::~VLSliderLookAndFeel() = default;

void VLSliderLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                            float, float, float, juce::Slider& slider)
{
    if (strip.isNull())
    {
        g.setColour (juce::Colours::white);

        // Relative to the slider's own origin, not to (x, y).
        const auto area = juce::Rectangle<float> ((float) width * 0.65f * 0.5f + 1.0f,
                                                  (float) height * 0.5f,
                                                  (float) width * 0.35f,
                                                  (float) height * 0.5f).getSmallestIntegerContainer();

        g.drawFittedText ("No Image", area, juce::Justification::centred, 1, 0.0f);
        return;
    }

    // Linear in the value: the framework's proportion (which follows any skew) is not used.
    const double minimum = slider.getMinimum();
    const double maximum = slider.getMaximum();
    // A zero or inverted range gives proportion 0 (the first frame) instead of dividing by zero.
    const double proportion = maximum > minimum ? (slider.getValue() - minimum) / (maximum - minimum)
                                                : 0.0;

    const int stripWidth = strip.getWidth();
    // Integer division drops any partial frame at the bottom: a 90 x 2790 strip holds 31 frames.
    const int frameCount = strip.getHeight() / stripWidth;
    // Rounding up means any value above the minimum leaves frame 0. With 31 frames, proportion
    // 0.01 gives 0.3, which becomes frame 1, and proportion 0.5 gives frame 15.
    const int frameIndex = (int) std::ceil ((frameCount - 1.0) * proportion);

    const float halfWidth = (float) width * 0.5f;
    const float halfHeight = (float) height * 0.5f;
    // The smaller half keeps the square inside the area: 100 x 60 gives radius 30 and a 60-pixel
    // square.
    const float radius = juce::jmin (halfWidth, halfHeight);

    // The square sits one pixel left of centre.
    const int left = (int) ((float) x + halfWidth - radius - 1.0f);
    const int top = (int) ((float) y + halfHeight - radius);
    // An odd side loses a pixel: width and height 61 give radius 30.5 and side 60.
    const int side = 2 * (int) radius;

    g.drawImage (strip, left, top, side, side,
                 0, stripWidth * frameIndex, stripWidth, stripWidth, false);
}

void VLSliderLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                            float, float, float, juce::Slider::SliderStyle,
                                            juce::Slider& slider)
{
    if (strip.isNull())
        return;

    // Frames are counted as 128 whatever the strip's width; each source frame is taken as side x
    // side.
    const int side = strip.getHeight() / 128;

    // The drawing assumes a 0..1 range, whatever the slider's.
    const float v = juce::jlimit (0.0f, 1.0f, (float) slider.getValue());
    const int i = (int) (v * 128.0);
    // The value is scaled to 0..128, less one. A value of 1 gives 128, which becomes frame 127,
    // and 0.5 gives frame 63. Anything below 2/128 stays on frame 0.
    const int frameIndex = i > 0 ? i - 1 : 0;

    // A non-square area ignores its given width and is drawn 1.5 times its height wide, so height
    // 40 draws 60 wide, stretching the square frame.
    const int destinationWidth = width == height ? width : (int) (height * 1.5);

    g.drawImage (strip, x, y, destinationWidth, height,
                 0, side * frameIndex, side, side, false);
}

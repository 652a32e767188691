#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/**
    The slider behind every image-strip control of the editor.

    A juce::Slider that can bind itself to a parameter of a parameter tree by ID; once bound,
    double-click and Ctrl+click return it to the parameter's default and no drag ever switches
    to velocity mode. Holding Shift makes a drag ten times finer. In the LinearVertical style
    the value range lies on the stretch of the track from 1/6 to 1/6 + 0.7 of its length.

    Paints nothing itself: its look-and-feel (a VLSliderLookAndFeel) draws it.
    Message thread only.
*/
class VLSlider : public juce::Slider
{
public:
    VLSlider();
    ~VLSlider() override;

    /** Shift held: the drag distance from the mouse-down point counts a tenth. */
    void mouseDrag (const juce::MouseEvent&) override;

    double proportionOfLengthToValue (double proportion) override;
    double valueToProportionOfLength (double value) override;

    /** Double-click and Ctrl+click return to the current return value; velocity drag is off
        and cannot be switched on by a modifier key. */
    virtual void applyMouseSettings();

    /** Binds the slider to the parameter with the given ID (nothing is bound when the tree has
        no such parameter), then applies the mouse settings. */
    virtual void attachToParameter (juce::AudioProcessorValueTreeState& tree, juce::String parameterID);

    /** The binding to the parameter; empty until attachToParameter is called. */
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> sliderAttachment;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VLSlider)
};

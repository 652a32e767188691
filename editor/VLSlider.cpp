#include "editor/VLSlider.h"

VLSlider::VLSlider() = default;

VLSlider::~VLSlider()
{
    // The attachment stops listening to this slider before the slider base goes.
    sliderAttachment.reset();
}

void VLSlider::attachToParameter (juce::AudioProcessorValueTreeState& tree, juce::String parameterID)
{
    // An unknown ID leaves the slider unbound, its old binding (if any) gone; the framework's
    // attachment would also stay unbound, but asserts in a debug build.
    if (tree.getParameter (parameterID) == nullptr)
    {
        sliderAttachment.reset();
        applyMouseSettings();
        return;
    }

    // The new binding is complete before the old one (if any) goes.
    auto attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (tree, parameterID, *this);
    sliderAttachment = std::move (attachment);

    applyMouseSettings();
}

void VLSlider::applyMouseSettings()
{
    // Ctrl alone, instead of the attachment's Alt, returns to the parameter's default.
    setDoubleClickReturnValue (true, getDoubleClickReturnValue(), juce::ModifierKeys::ctrlModifier);

    // No modifier key can switch a drag into velocity mode.
    setVelocityBasedMode (false);
    setVelocityModeParameters ((double) 0.1f, 0, 0.0, false, juce::ModifierKeys::noModifiers);
}

void VLSlider::mouseDrag (const juce::MouseEvent& e)
{
    if (! e.mods.isShiftDown())
    {
        juce::Slider::mouseDrag (e);
        return;
    }

    // Fine drag: a tenth of the whole distance from the mouse-down point. Whole pixels,
    // rounded half to even (the framework's roundToInt), then single-precision arithmetic.
    const auto downX = (float) e.getMouseDownX();
    const auto downY = (float) e.getMouseDownY();
    const auto distanceX = (float) e.getDistanceFromDragStartX();
    const auto distanceY = (float) e.getDistanceFromDragStartY();

    const juce::Point<float> finePosition (downX + distanceX * 0.1f,
                                           downY + distanceY * 0.1f);

    juce::Slider::mouseDrag (e.withNewPosition (finePosition));
}

double VLSlider::valueToProportionOfLength (double value)
{
    // LinearVertical: the range lies on the track from 1/6 for 0.7 of its length.
    if (getSliderStyle() == LinearVertical)
        return value * (double) 0.7f + (double) 0.16666667f;

    return juce::Slider::valueToProportionOfLength (value);
}

double VLSlider::proportionOfLengthToValue (double proportion)
{
    if (getSliderStyle() == LinearVertical)
        return (proportion - (double) 0.16666667f) / (double) 0.7f;

    return juce::Slider::proportionOfLengthToValue (proportion);
}

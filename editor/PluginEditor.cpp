#include "editor/PluginEditor.h"

#include "BinaryData.h"
#include "editor/LevelMeterCurve.h"
#include "processor/ParameterIDs.h"

namespace
{
    // Every display slider and knob starts on 0..1 in steps of the single-precision 0.01; the
    // attachment then replaces the knobs' range with their parameter's.
    constexpr double sliderInterval = (double) 0.01f;

    // Refresh period of the labels, the level meter and the indicators.
    constexpr int refreshIntervalMs = 100;

    // Per-tick decay of the meter's held peak: about 35 % left after one second.
    constexpr float meterDecay = 0.9f;

    juce::Image imageFromMemory (const void* data, int size)
    {
        return juce::ImageCache::getFromMemory (data, size);
    }

    bool isSwitchOn (juce::AudioProcessorValueTreeState& tree, const char* parameterID)
    {
        return tree.getRawParameterValue (parameterID)->load() != 0.0f;
    }
}

//==============================================================================
CDelayAudioProcessorEditor::CDelayAudioProcessorEditor (CDelayAudioProcessor& p)
    : audioProcessor (p)
{
    lookAndFeels[bigKnobStrip]     = std::make_unique<VLSliderLookAndFeel> (6);
    lookAndFeels[smallKnobStrip]   = std::make_unique<VLSliderLookAndFeel> (7);
    lookAndFeels[meterStrip]       = std::make_unique<VLSliderLookAndFeel> (8);
    lookAndFeels[reverseLampStrip] = std::make_unique<VLSliderLookAndFeel> (11);
    lookAndFeels[freezeLampStrip]  = std::make_unique<VLSliderLookAndFeel> (12);

    auto& tree = audioProcessor.parameterTree;

    setUpSlider (timeKnob, bigKnobStrip, 0.5, true);
    timeKnob.attachToParameter (tree, ParameterIDs::time);

    setUpSlider (mixKnob, bigKnobStrip, 0.5, true);
    mixKnob.attachToParameter (tree, ParameterIDs::mix);

    // The meter stays unbound: a drag turns it, the next refresh sets it back.
    setUpSlider (levelMeter, meterStrip, 0.0, false);

    setUpSlider (reverseIndicator, reverseLampStrip, 0.0, false);
    reverseIndicator.setInterceptsMouseClicks (false, false);

    setUpSlider (freezeIndicator, freezeLampStrip, 0.0, false);
    freezeIndicator.setInterceptsMouseClicks (false, false);

    setUpSlider (dualKnob, smallKnobStrip, 0.5, true);
    dualKnob.attachToParameter (tree, ParameterIDs::dual);

    const auto switchOff = imageFromMemory (BinaryData::switch_metal_off_png, BinaryData::switch_metal_off_pngSize);
    const auto switchOn  = imageFromMemory (BinaryData::switch_metal_on_png,  BinaryData::switch_metal_on_pngSize);
    const auto lightOff  = imageFromMemory (BinaryData::LightOff_png, BinaryData::LightOff_pngSize);
    const auto lightOn   = imageFromMemory (BinaryData::LightOn_png,  BinaryData::LightOn_pngSize);

    setUpButton (syncSwitch,     switchOff, switchOn, ParameterIDs::sync,     0);
    setUpButton (syncLight,      lightOff,  lightOn,  ParameterIDs::sync,     1);
    setUpButton (freezeSwitch,   switchOff, switchOn, ParameterIDs::freeze,   2);
    setUpButton (freezeLight,    lightOff,  lightOn,  ParameterIDs::freeze,   3);
    setUpButton (granularSwitch, switchOff, switchOn, ParameterIDs::granular, 4);
    setUpButton (granularLight,  lightOff,  lightOn,  ParameterIDs::granular, 5);
    setUpButton (reverseSwitch,  switchOff, switchOn, ParameterIDs::reverse,  6);
    setUpButton (reverseLight,   lightOff,  lightOn,  ParameterIDs::reverse,  7);
    setUpButton (onOffSwitch,
                 imageFromMemory (BinaryData::HorizOnOffSliderSwitchStackOff_png, BinaryData::HorizOnOffSliderSwitchStackOff_pngSize),
                 imageFromMemory (BinaryData::HorizOnOffSliderSwitchStackOn_png,  BinaryData::HorizOnOffSliderSwitchStackOn_pngSize),
                 ParameterIDs::onOff, 8);

    setUpSlider (feedbackKnob, smallKnobStrip, 0.5, true);
    feedbackKnob.attachToParameter (tree, ParameterIDs::feedback);

    setUpSlider (reverbKnob, smallKnobStrip, 0.5, true);
    reverbKnob.attachToParameter (tree, ParameterIDs::reverb);

    setUpSlider (filterKnob, smallKnobStrip, 0.5, true);
    filterKnob.attachToParameter (tree, ParameterIDs::filter);

    setUpSlider (duckKnob, smallKnobStrip, 0.5, true);
    duckKnob.attachToParameter (tree, ParameterIDs::duck);

    setUpLabel (timeLabel);
    setUpLabel (mixLabel);

    // The logo is a toggle of the panel's own: an invisible rectangle until clicked, then
    // the notice plate. Its state is stored nowhere.
    setUpButton (logoButton,
                 imageFromMemory (BinaryData::BrivaltoCopyrightOff_png, BinaryData::BrivaltoCopyrightOff_pngSize),
                 imageFromMemory (BinaryData::BrivaltoCopyrightOn_png,  BinaryData::BrivaltoCopyrightOn_pngSize),
                 nullptr, -1);

    // Only now that every control is complete may a parameter change reach this panel.
    tree.addParameterListener (ParameterIDs::time, this);
    tree.addParameterListener (ParameterIDs::sync, this);
    tree.addParameterListener (ParameterIDs::mix, this);

    needsUpdate = true;   // the first tick fills the labels

    startTimer (refreshIntervalMs);
}

CDelayAudioProcessorEditor::~CDelayAudioProcessorEditor()
{
    // Stop hearing about parameter changes before anything of the panel goes.
    auto& tree = audioProcessor.parameterTree;
    tree.removeParameterListener (ParameterIDs::time, this);
    tree.removeParameterListener (ParameterIDs::sync, this);
    tree.removeParameterListener (ParameterIDs::mix, this);

    // No slider may point at a look-and-feel while it is deleted.
    for (auto* slider : { &timeKnob, &mixKnob, &levelMeter, &reverseIndicator, &freezeIndicator,
                          &dualKnob, &feedbackKnob, &reverbKnob, &filterKnob, &duckKnob })
        slider->setLookAndFeel (nullptr);

    for (auto& stripLookAndFeel : lookAndFeels)
        stripLookAndFeel.reset();
}

//==============================================================================
void CDelayAudioProcessorEditor::setUpSlider (VLSlider& slider, LookAndFeelIndex strip, double initialValue,
                                              bool willBeBound)
{
    slider.setLookAndFeel (lookAndFeels[strip].get());
    slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    slider.setRange (0.0, 1.0, sliderInterval);

    // A knob's placeholder value is replaced by its parameter's as soon as it is bound. Its change
    // message must not be left pending: when the host opens the editor on a thread that JUCE does
    // not count as its message thread, the binding's own first update is deferred too, and the
    // placeholder's message would arrive first and be written to the parameter.
    slider.setValue (initialValue, willBeBound ? juce::dontSendNotification : juce::sendNotificationAsync);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 20, 40);
    addAndMakeVisible (slider);
}

void CDelayAudioProcessorEditor::setUpButton (juce::ImageButton& button,
                                              const juce::Image& offImage, const juce::Image& onImage,
                                              const char* parameterID, int attachmentIndex)
{
    button.setClickingTogglesState (true);

    // Stretched to the button's bounds, never tinted; the whole rectangle takes clicks.
    const auto noOverlay = juce::Colours::transparentBlack;
    button.setImages (false, true, false,
                      offImage, 1.0f, noOverlay,
                      offImage, 1.0f, noOverlay,
                      onImage,  1.0f, noOverlay,
                      0.0f);

    if (parameterID != nullptr)
        buttonAttachments[attachmentIndex] = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
            audioProcessor.parameterTree, parameterID, button);

    button.setWantsKeyboardFocus (false);
    addAndMakeVisible (button);
}

void CDelayAudioProcessorEditor::setUpLabel (juce::Label& label)
{
    addAndMakeVisible (label);

    // The labels lie over the knobs: drags on them must turn the knob beneath.
    label.setInterceptsMouseClicks (false, false);
    label.setColour (juce::Label::textColourId, juce::Colour (0xff008000));
    label.setFont (juce::Font (12.0f, juce::Font::bold));
    label.setJustificationType (juce::Justification::horizontallyCentred);
}

//==============================================================================
void CDelayAudioProcessorEditor::resized()
{
    timeKnob        .setBounds (68,  176, 115, 115);
    mixKnob         .setBounds (336, 175, 115, 115);
    timeLabel       .setBounds (66,  175, 115, 115);
    mixLabel        .setBounds (334, 175, 115, 115);
    levelMeter      .setBounds (369, 44,  78,  78);
    onOffSwitch     .setBounds (82,  66,  42,  22);
    syncSwitch      .setBounds (232, 184, 50,  50);
    syncLight       .setBounds (242, 131, 28,  28);
    dualKnob        .setBounds (171, 437, 46,  46);
    feedbackKnob    .setBounds (213, 437, 46,  46);
    reverbKnob      .setBounds (255, 437, 46,  46);
    filterKnob      .setBounds (297, 437, 46,  46);
    duckKnob        .setBounds (235, 248, 46,  46);
    freezeLight     .setBounds (178, 322, 28,  28);
    freezeSwitch    .setBounds (167, 372, 50,  50);
    granularLight   .setBounds (243, 322, 28,  28);
    granularSwitch  .setBounds (231, 372, 50,  50);
    reverseLight    .setBounds (307, 322, 28,  28);
    reverseSwitch   .setBounds (296, 372, 50,  50);
    reverseIndicator.setBounds (401, 373, 49,  49);
    freezeIndicator .setBounds (63,  373, 48,  48);

    // The logo takes half its picture's pixel size (the art is drawn for a 2x window),
    // dropping an odd pixel.
    const int logoHeight = imageFromMemory (BinaryData::BrivaltoCopyrightOn_png, BinaryData::BrivaltoCopyrightOn_pngSize).getHeight();
    const int logoWidth  = imageFromMemory (BinaryData::BrivaltoCopyrightOn_png, BinaryData::BrivaltoCopyrightOn_pngSize).getWidth();
    logoButton.setBounds (194, 48, logoWidth / 2, logoHeight / 2);
}

void CDelayAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));

    // Looked up at every paint rather than held: the image cache keeps it while in use.
    const auto background = imageFromMemory (BinaryData::sp_bgnd_png, BinaryData::sp_bgnd_pngSize);

    if (background.isValid())
        g.drawImage (background,
                     juce::Rectangle<float> (0.0f, 0.0f, (float) getWidth(), (float) getHeight()),
                     juce::RectanglePlacement::stretchToFit, false);
}

//==============================================================================
void CDelayAudioProcessorEditor::parameterChanged (const juce::String&, float)
{
    // May run on the audio thread: wait-free, nothing but the flag.
    needsUpdate = true;
}

void CDelayAudioProcessorEditor::timerCallback()
{
    auto& tree = audioProcessor.parameterTree;

    // Cleared before anything is read: a change arriving meanwhile sets it again for the next tick.
    if (needsUpdate.exchange (false))
    {
        timeLabel.setText (audioProcessor.getTimeText(), juce::dontSendNotification);

        const float mix = tree.getRawParameterValue (ParameterIDs::mix)->load();
        mixLabel.setText (juce::String::formatted ("%.2f", (double) mix), juce::dontSendNotification);
    }

    // Level meter: a rise shows at once, a fall decays per tick. A NaN peak counts as a fall.
    const float peak = audioProcessor.outputPeak.load (std::memory_order_relaxed);

    if (peak > smoothedLevel)
        smoothedLevel = peak;
    else
        smoothedLevel *= meterDecay;

    const float meter = levelMeterPosition (smoothedLevel);   // fast rise at low levels
    levelMeter.setValue ((double) meter, juce::sendNotificationAsync);

    // The indicators follow the switches, not whether the engine is actually reversing or frozen.
    if (isSwitchOn (tree, ParameterIDs::reverse))
    {
        reverseIndicator.setVisible (true);
        reverseIndicator.setValue ((double) audioProcessor.getReverseProgress(), juce::sendNotificationAsync);
    }
    else
    {
        reverseIndicator.setVisible (false);
    }

    if (isSwitchOn (tree, ParameterIDs::freeze))
    {
        freezeIndicator.setVisible (true);
        freezeIndicator.setValue ((double) audioProcessor.freezeLoopPhase.load (std::memory_order_relaxed),
                                  juce::sendNotificationAsync);
    }
    else
    {
        freezeIndicator.setVisible (false);
    }
}

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>

#include "editor/VLSlider.h"
#include "editor/VLSliderLookAndFeel.h"
#include "processor/PluginProcessor.h"

/**
    The editor's panel: every knob, switch, lamp, meter, indicator and label of Brivalto, laid
    out and painted in a fixed 512 x 512 space. The resizable window that holds it
    (WrappedRasterAudioProcessorEditor) gives it that size once and scales it with a transform.

    The knobs and buttons are bound to the processor's parameters through the framework's
    attachments. A 100 ms timer refreshes the two value labels, the level meter and the reverse
    and freeze indicators; a parameter listener on TIME, SYNC and MIX tells it when the labels
    are stale.

    Threads: built, painted, refreshed and destroyed on the message thread. parameterChanged
    may be called on any thread (the audio thread among them) and only sets an atomic flag.
*/
class CDelayAudioProcessorEditor : public juce::Component,
                                   public juce::AudioProcessorValueTreeState::Listener,
                                   public juce::Timer
{
public:
    explicit CDelayAudioProcessorEditor (CDelayAudioProcessor&);
    ~CDelayAudioProcessorEditor() override;

    //==============================================================================
    void paint (juce::Graphics&) override;
    void resized() override;

    /** Any thread: marks the labels stale for the next refresh, nothing else. */
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    /** Message thread, every 100 ms: labels (when stale), level meter, indicators. */
    void timerCallback() override;

private:
    //==============================================================================
    // One look-and-feel per strip type the sliders use, shared by all sliders of that type;
    // made in this order and deleted in the destructor after every slider has let go of it.
    enum LookAndFeelIndex { bigKnobStrip, smallKnobStrip, meterStrip, reverseLampStrip,
                            freezeLampStrip, numLookAndFeels };
    std::unique_ptr<VLSliderLookAndFeel> lookAndFeels[numLookAndFeels];

    VLSlider timeKnob;
    juce::ImageButton syncSwitch;
    juce::ImageButton syncLight;
    juce::ImageButton freezeSwitch;
    juce::ImageButton freezeLight;
    juce::ImageButton granularSwitch;
    juce::ImageButton granularLight;
    juce::ImageButton reverseSwitch;
    juce::ImageButton reverseLight;
    juce::ImageButton onOffSwitch;
    VLSlider dualKnob;
    VLSlider mixKnob;
    VLSlider feedbackKnob;
    VLSlider reverbKnob;
    VLSlider filterKnob;
    VLSlider levelMeter;
    VLSlider reverseIndicator;
    VLSlider freezeIndicator;
    VLSlider duckKnob;
    juce::ImageButton logoButton;

    // One per bound image button, in the order the buttons are set up (syncSwitch to onOffSwitch).
    static constexpr int numBoundButtons = 9;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> buttonAttachments[numBoundButtons];

    CDelayAudioProcessor& audioProcessor;

    // Set by parameterChanged on any thread, swapped back to false by the timer.
    std::atomic<bool> needsUpdate { false };

    // Peak hold with decay behind the level meter (linear level, before the meter's curve).
    float smoothedLevel = 0.0f;

    juce::Label timeLabel;
    juce::Label mixLabel;

    //==============================================================================
    void setUpSlider (VLSlider&, LookAndFeelIndex strip, double initialValue, bool willBeBound);
    void setUpButton (juce::ImageButton&, const juce::Image& offImage, const juce::Image& onImage,
                      const char* parameterID, int attachmentIndex);
    void setUpLabel (juce::Label&);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CDelayAudioProcessorEditor)
};

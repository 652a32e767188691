#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"

/**
    Brivalto's editor window: the object the host's plug-in window holds.

    Draws nothing itself. It shows the 512 x 512 panel (CDelayAudioProcessorEditor) scaled
    uniformly by window width / 512, keeps the window square between 256 and 1024 pixels
    (host resizing and a corner handle), and remembers the size as "sizeRatio" (width / 512)
    in the settings file common to all users, falling back to the per-user file when the
    common one cannot be written.

    Message thread only.
*/
class WrappedRasterAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit WrappedRasterAudioProcessorEditor (CDelayAudioProcessor&);
    ~WrappedRasterAudioProcessorEditor() override;

    void resized() override;

private:
    CDelayAudioProcessorEditor panel;
    juce::ApplicationProperties appProperties;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WrappedRasterAudioProcessorEditor)
};

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include "PluginModule.h"

#include <memory>
#include <optional>

/*
    What the host-level tests share: where the plug-in is, how a host finds and instantiates
    it, and small helpers for driving an instance. Everything here runs on the message thread,
    which is also the thread that plays the host's audio thread in these tests.
*/
namespace hostsupport
{
    // setPluginPath, getPluginPath and getModuleBinary: PluginModule.h

    /** What JUCE's VST3 host lists for the plug-in (empty when it cannot be loaded). */
    juce::OwnedArray<juce::PluginDescription> findDescriptions();

    /** A new instance, created synchronously on the message thread as a DAW does. */
    std::unique_ptr<juce::AudioPluginInstance> createInstance (double sampleRate = 48000.0,
                                                               int blockSize = 512,
                                                               juce::String* error = nullptr);

    /** The host-side parameter with this display name, or null. */
    juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance&, const juce::String& name);

    /** Sets a parameter from the host (normalised 0..1) as automation would. */
    void setParameter (juce::AudioPluginInstance&, const juce::String& name, float normalised);

    /** The plug-in's own state chunk (the "Parameters" XML) inside the host's saved state. */
    std::unique_ptr<juce::XmlElement> getPluginParametersXml (juce::AudioPluginInstance&);

    /** Value of one PARAM element of the plug-in's state, if present. */
    std::optional<double> getStoredValue (const juce::XmlElement& parametersXml, const juce::String& id);

    /** Runs the host's message loop (plug-in timers, window events, repaints) for a while. */
    void pumpMessages (int milliseconds);

    /** Pumps messages until the predicate holds or the time is up; returns the predicate. */
    bool pumpUntil (std::function<bool()> predicate, int timeoutMilliseconds);

    //==============================================================================
    /** A host transport that reports a fixed tempo, as a DAW does while stopped. */
    class FixedTempoPlayHead final : public juce::AudioPlayHead
    {
    public:
        explicit FixedTempoPlayHead (double bpmToReport) : bpm (bpmToReport) {}

        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setBpm (bpm);
            info.setTimeSignature (TimeSignature { 4, 4 });
            info.setIsPlaying (false);
            return info;
        }

    private:
        double bpm;
    };
}

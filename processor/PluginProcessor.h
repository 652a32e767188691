#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

#include "engine/DelayEngine.h"

/**
    Brivalto's audio processor: one instance per plug-in instance in the host.

    The plug-in shell around the delay engine: the parameters and their tree, the buses and the
    identity, preparation, the state chunk (StateChunk.h checks what it restores), and the
    block: the parameter snapshot and the tempo, once per block, handed to the engine in pieces
    of at most maxBlockSamples. Owns every piece of audio state by value through `engine`, so
    nothing of the delay engine is allocated after construction. The editor reaches
    `parameterTree` for its attachments and reads the three display values (`outputPeak`,
    `freezeLoopPhase`, `getReverseProgress`), which the audio thread writes as relaxed atomics.
*/
class CDelayAudioProcessor : public juce::AudioProcessor
{
public:
    CDelayAudioProcessor();
    ~CDelayAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    /** The twelve parameters, in the order the host sees them. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** Text for the delay time: the division name with SYNC on, "%03d" milliseconds otherwise.
        Any thread. */
    juce::String getTimeText() const;

    /** Progress through the current reverse window, 0..1 (display value). */
    float getReverseProgress() const noexcept { return engine.getReverseProgress(); }

    static constexpr int numChannels = CDelayEngine::numChannels;
    static constexpr int maxBlockSamples = CDelayEngine::maxBlockSamples;   // longer blocks run in pieces

    //==============================================================================
    juce::AudioProcessorValueTreeState parameterTree;

    /** All audio state and the code that runs it, owned by value: nothing of it is allocated
        after construction. The processor hands it each block's parameter values, tempo and
        channels. */
    CDelayEngine engine;

    /** The engine's display values the editor reads: the output peak of the last block and the
        left main line's freeze-loop phase (relaxed atomics written by the audio thread). */
    std::atomic<float>& outputPeak = engine.outputPeak;
    std::atomic<float>& freezeLoopPhase = engine.freezeLoopPhase;

private:
    // Cached atomic parameter values (the tree's own storage); looked up once, read per block.
    struct ParameterValues
    {
        std::atomic<float>* sync = nullptr;
        std::atomic<float>* time = nullptr;
        std::atomic<float>* mix = nullptr;
        std::atomic<float>* dual = nullptr;
        std::atomic<float>* feedback = nullptr;
        std::atomic<float>* reverb = nullptr;
        std::atomic<float>* filter = nullptr;
        std::atomic<float>* duck = nullptr;
        std::atomic<float>* freeze = nullptr;
        std::atomic<float>* granular = nullptr;
        std::atomic<float>* reverse = nullptr;
        std::atomic<float>* onOff = nullptr;
    };
    ParameterValues params;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CDelayAudioProcessor)
};

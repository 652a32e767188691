/*
 * Wraps the delay engine as a stereo or mono audio effect plug-in. The constructor builds the
 * parameter tree from createParameterLayout and caches each parameter's atomic value once.
 * processBlock reads those values and the host tempo once per block. It then hands them to the
 * engine in pieces of at most maxBlockSamples. State is saved as the tree's XML, and restored only
 * after StateChunk::read accepts the chunk and any NaN values have been replaced.
 */
#include "processor/PluginProcessor.h"

#include "dsp/BlockValues.h"
#include "engine/SyncDivisions.h"
#include "processor/FiniteParameters.h"
#include "processor/ParameterIDs.h"
#include "processor/StateChunk.h"

#include "editor/WrappedRasterAudioProcessorEditor.h"

#include <cmath>

namespace
{
    // Any nonzero value counts as on, so a switch holding 1 and a stray fraction both read as on.
    inline bool isOn (float switchValue) noexcept  { return switchValue != 0.0f; }

    inline float load (const std::atomic<float>* value) noexcept
    {
        // Relaxed order is enough because each value is read on its own, and no other memory
        // depends on it.
        return value->load (std::memory_order_relaxed);
    }

    /** The tempo the engine runs at: the play head's, as BlockValues::engineTempo takes it. */
    float tempoFromPlayHead (juce::AudioPlayHead* playHead) noexcept
    {
        // A missing play head, a missing position and a position without a BPM all fall through to
        // the same no-tempo case below.
        if (playHead != nullptr)
            if (const auto position = playHead->getPosition())
                if (const auto hostBpm = position->getBpm())
                    return BlockValues::engineTempo (true, *hostBpm);

        return BlockValues::engineTempo (false, 0.0);
    }
}

//==============================================================================
CDelayAudioProcessor::CDelayAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameterTree (*this, nullptr, juce::Identifier ("Parameters"), createParameterLayout())
{
    // These pointers belong to parameterTree, which lives as long as the processor. Each ID here
    // is one that createParameterLayout adds, so none of them is null.
    params.sync = parameterTree.getRawParameterValue (ParameterIDs::sync);
    params.time = parameterTree.getRawParameterValue (ParameterIDs::time);
    params.mix = parameterTree.getRawParameterValue (ParameterIDs::mix);
    params.dual = parameterTree.getRawParameterValue (ParameterIDs::dual);
    params.feedback = parameterTree.getRawParameterValue (ParameterIDs::feedback);
    params.reverb = parameterTree.getRawParameterValue (ParameterIDs::reverb);
    params.filter = parameterTree.getRawParameterValue (ParameterIDs::filter);
    params.duck = parameterTree.getRawParameterValue (ParameterIDs::duck);
    params.freeze = parameterTree.getRawParameterValue (ParameterIDs::freeze);
    params.granular = parameterTree.getRawParameterValue (ParameterIDs::granular);
    params.reverse = parameterTree.getRawParameterValue (ParameterIDs::reverse);
    params.onOff = parameterTree.getRawParameterValue (ParameterIDs::onOff);

    // The engine prepared itself at the default rate on construction: hosts and wrappers need
    // not prepare before they process.
}

CDelayAudioProcessor::~CDelayAudioProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout CDelayAudioProcessor::createParameterLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters;

    // Each parameter carries ParameterIDs::versionHint, so changing it changes how hosts identify
    // every parameter.
    auto addSwitch = [&] (const char* id, const char* name, bool defaultOn)
    {
        parameters.push_back (std::make_unique<FiniteBoolParameter> (
            juce::ParameterID { id, ParameterIDs::versionHint }, name, defaultOn));
    };
    // Every continuous control spans 0..1, and the engine interprets the normalised value itself.
    auto addControl = [&] (const char* id, const char* name, float defaultValue)
    {
        parameters.push_back (std::make_unique<FiniteFloatParameter> (
            juce::ParameterID { id, ParameterIDs::versionHint }, name, 0.0f, 1.0f, defaultValue));
    };

    // These calls follow the same order as ParameterIDs::inHostOrder, and the defaults here must
    // match the ones EngineRig sets up.
    addSwitch (ParameterIDs::sync, "Sync", true);
    addControl (ParameterIDs::time, "Time", 0.6f);
    addControl (ParameterIDs::mix, "Mix", 0.48f);
    addControl (ParameterIDs::dual, "Dual", 0.75f);
    addControl (ParameterIDs::feedback, "Feedback", 0.6f);
    addControl (ParameterIDs::reverb, "Reverb", 0.25f);
    addControl (ParameterIDs::filter, "Filter", 0.2f);
    addControl (ParameterIDs::duck, "Duck", 0.75f);
    addSwitch (ParameterIDs::freeze, "Freeze", false);
    addSwitch (ParameterIDs::granular, "Granular", true);
    addSwitch (ParameterIDs::reverse, "Reverse", false);
    addSwitch (ParameterIDs::onOff, "OnOff", true);

    // The layout takes ownership of every parameter in the vector.
    return { parameters.begin(), parameters.end() };
}

//==============================================================================
const juce::String CDelayAudioProcessor::getName() const   { return "Brivalto"; }
// With a zero tail, the host may stop calling processBlock as soon as its input goes silent.
double CDelayAudioProcessor::getTailLengthSeconds() const  { return 0.0; }
bool CDelayAudioProcessor::acceptsMidi() const             { return false; }
bool CDelayAudioProcessor::producesMidi() const            { return false; }
bool CDelayAudioProcessor::isMidiEffect() const            { return false; }

juce::AudioProcessorEditor* CDelayAudioProcessor::createEditor()  { return new WrappedRasterAudioProcessorEditor (*this); }
bool CDelayAudioProcessor::hasEditor() const                      { return true; }

// There is a single program with no name, and switching or renaming programs does nothing.
int CDelayAudioProcessor::getNumPrograms()                                 { return 1; }
int CDelayAudioProcessor::getCurrentProgram()                              { return 0; }
void CDelayAudioProcessor::setCurrentProgram (int)                         {}
const juce::String CDelayAudioProcessor::getProgramName (int)              { return {}; }
void CDelayAudioProcessor::changeProgramName (int, const juce::String&)    {}

// Only mono-to-mono and stereo-to-stereo pass; for example, mono in with stereo out is refused by
// the equality check.
bool CDelayAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

juce::String CDelayAudioProcessor::getTimeText() const
{
    const float sync = load (params.sync);
    const float time = load (params.time);

    // With SYNC on, TIME selects a division name through syncDivisionIndex.
    if (isOn (sync))
        return syncDivisionNames[syncDivisionIndex (time)];

    // With SYNC off, TIME maps to milliseconds over 0..2000, padded to three digits: 0.5 gives
    // "1000", 0.0 gives "000".
    return juce::String::formatted ("%03d", (int) (time * 2000.0f));
}

//==============================================================================
void CDelayAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = parameterTree.copyState();

    // If createXml yields null, destData is left as it was.
    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void CDelayAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The expected root tag is the tree's own type, "Parameters", compared without regard to case.
    const auto xml = StateChunk::read (data, sizeInBytes, parameterTree.state.getType().toString());

    // A refused chunk leaves every parameter at its current value.
    if (xml == nullptr)
        return;

    // A value that is not a number passes the parameters' range checks unchanged and would
    // reach the engine as NaN: such a parameter keeps its current value instead.
    for (auto* child : xml->getChildIterator())
        if (child->hasAttribute ("value") && std::isnan (child->getDoubleAttribute ("value")))
            if (auto* current = parameterTree.getRawParameterValue (child->getStringAttribute ("id")))
                child->setAttribute ("value", (double) current->load());

    parameterTree.replaceState (juce::ValueTree::fromXml (*xml));
}

//==============================================================================
void CDelayAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // The engine sizes itself from these arguments; releaseResources keeps that preparation.
    engine.prepare (sampleRate, maximumExpectedSamplesPerBlock);
}

void CDelayAudioProcessor::releaseResources()
{
    // Nothing is released: a later processBlock works without a new preparation.
}

//==============================================================================
void CDelayAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Denormals are flushed by the engine for each piece: nothing here computes with audio.

    // Channels: outputs without a matching input are silenced.
    const int numIn = juce::jmin (getTotalNumInputChannels(), numChannels);
    const int numOut = juce::jmin (getTotalNumOutputChannels(), numChannels);
    const int numSamples = buffer.getNumSamples();

    // Example: with one input and two outputs, channel 1 is cleared, so the engine never has to
    // touch it.
    for (int k = numIn; k < numOut; ++k)
        buffer.clear (k, 0, numSamples);

    // Tempo and the parameter snapshot, once per block (the engine reads ONOFF per sample).
    const float bpm = tempoFromPlayHead (getPlayHead());

    // All values come from a single snapshot, so a host change during the block takes effect from
    // the next block.
    CDelayEngine::BlockParameters values;
    values.sync = load (params.sync);
    values.time = load (params.time);
    values.mix = load (params.mix);
    values.dual = load (params.dual);
    values.feedback = load (params.feedback);
    values.reverb = load (params.reverb);
    values.filter = load (params.filter);
    values.duck = load (params.duck);
    values.freeze = load (params.freeze);
    values.granular = load (params.granular);
    values.reverse = load (params.reverse);
    // ONOFF is passed as the atomic itself rather than a copy, because the engine reads it per
    // sample.
    values.onOff = params.onOff;

    // The engine works in pieces of at most maxBlockSamples: a longer block runs as successive
    // pieces, each exactly as if the host had delivered it as a block of its own with these
    // values and this tempo. An empty block still runs its set-up once.
    float* channels[numChannels] = {};
    // The do-while guarantees a zero-sample block still makes one engine.process call with n = 0.
    // With maxBlockSamples M, a block of 2M+1 samples runs as pieces of M, M and 1.
    int start = 0;

    do
    {
        const int n = juce::jmin (numSamples - start, maxBlockSamples);

        // Only the first numIn pointers are set; the rest stay null and are not passed as
        // channels.
        for (int c = 0; c < numIn; ++c)
            channels[c] = buffer.getWritePointer (c) + start;

        engine.process (values, bpm, channels, numIn, n);
        start += n;
    }
    while (start < numSamples);
}

//==============================================================================
// The framework's factory hook: one processor per plug-in instance the host creates.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The framework owns and deletes the returned processor.
    return new CDelayAudioProcessor();
}

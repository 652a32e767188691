#include "processor/PluginProcessor.h"

#include "dsp/BlockValues.h"
#include "processor/FiniteParameters.h"
#include "processor/ParameterIDs.h"

#include "editor/WrappedRasterAudioProcessorEditor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
    // Constants of the delay engine, as single floats where the engine computes in float.
    constexpr float freeDualRatio = 0.618f;
    constexpr float syncDualRatio = 0.5f;
    constexpr float freeDelaySpan = 1.999f;        // free delay = fs * 1.999 * TIME + 1 samples
    constexpr float retargetThreshold = 0.01f;     // smallest TIME move that re-targets the smoother
    constexpr float syncRampSeconds = 0.2f;
    constexpr double highPassCutoffHz = 150.0;
    constexpr int defaultBlockSamples = 512;       // block size of the preparation at construction

    inline bool isOn (float switchValue) noexcept  { return switchValue != 0.0f; }

    inline float load (const std::atomic<float>* value) noexcept
    {
        return value->load (std::memory_order_relaxed);
    }

    /** The tempo the engine runs at: the host's when it gives a usable one, else 120 BPM.
        A tempo of zero, below zero, not finite, or so slow that a beat is not a finite number
        of seconds counts as missing. */
    float tempoFromPlayHead (juce::AudioPlayHead* playHead) noexcept
    {
        float bpm = 120.0f;

        if (playHead != nullptr)
            if (const auto position = playHead->getPosition())
                if (const auto hostBpm = position->getBpm())
                {
                    const auto candidate = (float) *hostBpm;

                    if (std::isfinite (candidate) && candidate > 0.0f && std::isfinite (60.0f / candidate))
                        bpm = candidate;
                }

        return bpm;
    }

    //==============================================================================
    /** The deepest element nesting a state chunk may have. The processor writes two levels, the
        "Parameters" root and its "PARAM" children; the rest is margin for hand-edited chunks.
        The framework's XML reader recurses once per level, and a chunk of a few thousand
        levels overflows a host's stack, so deeper chunks are refused before they are parsed. */
    constexpr int maxStateNesting = 8;

    using XmlCursor = juce::String::CharPointerType;

    bool isXmlIdentifierChar (juce::juce_wchar c) noexcept
    {
        return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == ':' || c == '.';
    }

    /** Steps over an entity reference at p (on its '&'). Only the five predefined entities and
        numeric character references pass; any other reference returns false, since the reader
        parses an unknown entity's name as markup, which would hide nesting from the scan. */
    bool skipEntity (XmlCursor& p) noexcept
    {
        ++p;

        for (const char* name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        {
            const int length = (int) std::strlen (name);

            if (p.compareIgnoreCaseUpTo (juce::CharPointer_ASCII (name), length) == 0)
            {
                p += length;
                return true;
            }
        }

        if (*p != '#')
            return false;

        ++p;
        const bool hex = *p == 'x' || *p == 'X';

        if (hex)
            ++p;

        int digits = 0;

        for (; *p != ';'; ++p)
        {
            const auto c = *p;
            const bool isDigit = hex ? juce::CharacterFunctions::getHexDigitValue (c) >= 0 : (c >= '0' && c <= '9');

            if (! isDigit || ++digits > 8)
                return false;
        }

        ++p;
        return digits > 0;
    }

    /** Moves p past the next occurrence of `terminator`; false when there is none. */
    bool skipPast (XmlCursor& p, const char* terminator) noexcept
    {
        const int at = p.indexOf (juce::CharPointer_ASCII (terminator));

        if (at < 0)
            return false;

        p += at + (int) std::strlen (terminator);
        return true;
    }

    /** Whether the text, walked character by character as the framework's reader walks it, nests
        its elements no deeper than maxStateNesting. Besides deep chunks it refuses what could let
        the reader nest deeper than this walk counts and what the processor never writes: a
        document type declaration (its entities expand into elements), entity references other
        than the predefined and numeric ones, and a tag holding anything but attributes. Text
        the reader stops at (an unterminated comment, value or tag) ends the walk. Message
        thread, or whichever thread the host restores state on. */
    bool stateNestingIsShallow (XmlCursor p) noexcept
    {
        int depth = 0;

        for (;;)
        {
            const auto c = *p;

            if (c == 0)
                return true;

            if (c == '&')
            {
                if (! skipEntity (p))
                    return false;
                continue;
            }

            if (c != '<')
            {
                ++p;
                continue;
            }

            if (p[1] == '!')
            {
                if (p[2] == '-' && p[3] == '-')
                {
                    p += 4;
                    if (! skipPast (p, "-->"))
                        return true;
                    continue;
                }

                if ((p + 2).compareUpTo (juce::CharPointer_ASCII ("[CDATA["), 7) == 0)
                {
                    p += 9;
                    if (! skipPast (p, "]]>"))
                        return true;
                    continue;
                }

                return false;
            }

            if (p[1] == '?')
            {
                p += 2;
                if (! skipPast (p, "?>"))
                    return true;
                continue;
            }

            if (p[1] == '/')
            {
                // A closing tag ends the innermost element; the reader stops after the root's.
                if (--depth <= 0 || ! skipPast (p, ">"))
                    return true;
                continue;
            }

            // An opening tag: its name, then attributes up to ">" or "/>".
            ++p;

            if (! isXmlIdentifierChar (*p) || ++depth > maxStateNesting)
                return false;

            while (isXmlIdentifierChar (*p))
                ++p;

            for (;;)
            {
                p.incrementToEndOfWhitespace();
                const auto t = *p;

                if (t == 0)
                    return true;

                if (t == '/' && p[1] == '>')
                {
                    p += 2;
                    --depth;
                    break;
                }

                if (t == '>')
                {
                    ++p;
                    break;
                }

                if (! isXmlIdentifierChar (t))
                    return false;

                while (isXmlIdentifierChar (*p))
                    ++p;

                p.incrementToEndOfWhitespace();

                if (*p != '=')
                    return false;

                ++p;
                p.incrementToEndOfWhitespace();
                const auto quote = *p;

                if (quote != '"' && quote != '\'')
                    return false;

                ++p;

                for (;;)
                {
                    const auto v = *p;

                    if (v == 0)
                        return true;

                    if (v == quote)
                    {
                        ++p;
                        break;
                    }

                    if (v == '&')
                    {
                        if (! skipEntity (p))
                            return false;
                    }
                    else
                    {
                        ++p;
                    }
                }
            }
        }
    }

    //==============================================================================
    /** True when one of the n samples is NaN or infinite, that is has every exponent bit set.
        Adding one to the exponent field carries into the sign bit for those alone, so the scan
        is a branch-free add and or over the bits, which vectorises: it runs over every block. */
    inline bool containsNonFinite (const float* samples, int n) noexcept
    {
        std::uint32_t carries = 0;

        for (int i = 0; i < n; ++i)
        {
            std::uint32_t bits;
            std::memcpy (&bits, samples + i, sizeof (bits));
            carries |= (bits & 0x7f800000u) + 0x00800000u;
        }

        return (carries & 0x80000000u) != 0;
    }

    /** For a block whose input held NaN or infinite samples, after the channels ran: the output
        peak, the largest finite |sample| of the processed channels. Such a sample reaches the
        output only where ONOFF was off, unchanged; if ONOFF has come on by the reverb pass, it
        becomes 0 first so that the reverb's state stays finite. */
    float settleNonFiniteOutput (juce::AudioBuffer<float>& buffer, int numIn, int n, bool reverbRuns) noexcept
    {
        float peak = 0.0f;

        for (int c = 0; c < numIn; ++c)
        {
            float* const samples = buffer.getWritePointer (c);

            for (int i = 0; i < n; ++i)
            {
                if (std::isfinite (samples[i]))
                    peak = juce::jmax (peak, std::abs (samples[i]));
                else if (reverbRuns)
                    samples[i] = 0.0f;
            }
        }

        return peak;
    }

    /** The largest |sample| the reverb takes in. Its rooms sum both channels and feed back their
        sums, so samples near the float limit (from input near it) would overflow its buffers to
        Inf or NaN for good; no audio comes near this level, which keeps them far below it. */
    constexpr float maxReverbInput = 1.0e30f;

    /** Limits the processed channels to +-maxReverbInput before the reverb pass. */
    void limitReverbInput (juce::AudioBuffer<float>& buffer, int numIn, int n) noexcept
    {
        for (int c = 0; c < numIn; ++c)
        {
            float* const samples = buffer.getWritePointer (c);

            for (int i = 0; i < n; ++i)
                samples[i] = juce::jlimit (-maxReverbInput, maxReverbInput, samples[i]);
        }
    }
    /** Drops text content at every level of a parsed state. A saved state has none; the
        framework's conversion to a value tree skips text elements anyway, but asserts on each
        one in debug builds. The nesting check has already kept the tree shallow. */
    void removeTextElements (juce::XmlElement& element)
    {
        element.deleteAllTextElements();

        for (auto* child : element.getChildIterator())
            removeTextElements (*child);
    }
}

//==============================================================================
CDelayAudioProcessor::CDelayAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameterTree (*this, nullptr, juce::Identifier ("Parameters"), createParameterLayout())
{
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

    setEnginePath (EnginePath::automatic);

    // Until the first preparation the grains hold a defined, harmless state: every grain
    // restarts at its first granular sample anyway.
    for (int c = 0; c < numChannels; ++c)
        for (int k = 0; k < numGrains; ++k)
        {
            grainCountdown[c][k] = 0;
            grainPosition[c][k] = (float) currentSampleRate;
            grainRate[c][k] = 1.0f;
        }

    // Hosts and wrappers need not prepare before they process: prepared here at the default
    // rate, a processBlock before the first prepareToPlay runs on set-up framework objects. A
    // later preparation redoes every step, so what follows it is as if this one never happened.
    CDelayAudioProcessor::prepareToPlay (currentSampleRate, defaultBlockSamples);
}

CDelayAudioProcessor::~CDelayAudioProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout CDelayAudioProcessor::createParameterLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters;

    auto addSwitch = [&] (const char* id, const char* name, bool defaultOn)
    {
        parameters.push_back (std::make_unique<FiniteBoolParameter> (
            juce::ParameterID { id, ParameterIDs::versionHint }, name, defaultOn));
    };
    auto addControl = [&] (const char* id, const char* name, float defaultValue)
    {
        parameters.push_back (std::make_unique<FiniteFloatParameter> (
            juce::ParameterID { id, ParameterIDs::versionHint }, name, 0.0f, 1.0f, defaultValue));
    };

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

    return { parameters.begin(), parameters.end() };
}

//==============================================================================
const juce::String CDelayAudioProcessor::getName() const   { return "Brivalto"; }
double CDelayAudioProcessor::getTailLengthSeconds() const  { return 0.0; }
bool CDelayAudioProcessor::acceptsMidi() const             { return false; }
bool CDelayAudioProcessor::producesMidi() const            { return false; }
bool CDelayAudioProcessor::isMidiEffect() const            { return false; }

juce::AudioProcessorEditor* CDelayAudioProcessor::createEditor()  { return new WrappedRasterAudioProcessorEditor (*this); }
bool CDelayAudioProcessor::hasEditor() const                      { return true; }

int CDelayAudioProcessor::getNumPrograms()                                 { return 1; }
int CDelayAudioProcessor::getCurrentProgram()                              { return 0; }
void CDelayAudioProcessor::setCurrentProgram (int)                         {}
const juce::String CDelayAudioProcessor::getProgramName (int)              { return {}; }
void CDelayAudioProcessor::changeProgramName (int, const juce::String&)    {}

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

    if (isOn (sync))
        return syncDivisionNames[syncDivisionIndex (time)];

    return juce::String::formatted ("%03d", (int) (time * 2000.0f));
}

//==============================================================================
void CDelayAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = parameterTree.copyState();

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void CDelayAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The framework's chunk reading (getXmlFromBinary), with one guard: its XML reader can step
    // a few bytes past the end of its text (a character reference such as "&#x41" cut off by
    // the end, or a multi-byte UTF-8 sequence cut off by it). The text is therefore parsed from
    // a copy followed by zero bytes, where such a step finds the end again.
    constexpr std::uint32_t xmlChunkMagic = 0x21324356;
    constexpr int readerOverrunGuardBytes = 64;

    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != xmlChunkMagic)
        return;

    const auto lengthField = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

    if (lengthField <= 0)
        return;

    const int textBytes = juce::jmin (sizeInBytes - 8, lengthField);
    juce::HeapBlock<char> text ((size_t) textBytes + readerOverrunGuardBytes, true);
    std::memcpy (text.get(), juce::addBytesToPointer (data, 8), (size_t) textBytes);

    const auto xmlText = juce::String::fromUTF8 (text.get(), textBytes + readerOverrunGuardBytes);

    // Nesting deeper than the format has is refused unparsed: the reader would recurse once
    // per level on the caller's stack.
    if (! stateNestingIsShallow (xmlText.getCharPointer()))
        return;

    const auto xml = juce::parseXML (xmlText);

    // The root tag is compared without case, as hasTagName does, but without its debug-build
    // assertion against differently cased tags (which this check accepts on purpose).
    if (xml != nullptr && xml->getTagName().equalsIgnoreCase (parameterTree.state.getType().toString()))
    {
        // A value that is not a number passes the parameters' range checks unchanged and would
        // reach the engine as NaN: such a parameter keeps its current value instead.
        for (auto* child : xml->getChildIterator())
            if (child->hasAttribute ("value") && std::isnan (child->getDoubleAttribute ("value")))
                if (auto* current = parameterTree.getRawParameterValue (child->getStringAttribute ("id")))
                    child->setAttribute ("value", (double) current->load());

        removeTextElements (*xml);
        parameterTree.replaceState (juce::ValueTree::fromXml (*xml));
    }
}

//==============================================================================
void CDelayAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const double fs = sampleRate;

    // 1. High-pass coefficients; the filters keep their past samples.
    for (auto& filter : highPassFilters)
        filter.calculateCoefficients (highPassCutoffHz, fs);

    // 2. Ladder filters: one channel each, state reset. Cutoff, resonance and drive are set
    //    per block by the engine.
    for (auto& ladder : ladderFilters)
        ladder.prepare ({ fs, (juce::uint32) juce::jmax (1, maximumExpectedSamplesPerBlock), 1 });

    // 3. Grains: every grain restarts at its next granular sample.
    const int grainRampSteps = (int) (2.0 * fs);

    for (int c = 0; c < numChannels; ++c)
        for (int k = 0; k < numGrains; ++k)
        {
            grainCountdown[c][k] = 0;
            grainPosition[c][k] = (float) fs;
            grainOffset[c][k].reset (grainRampSteps);
        }

    // 4. Smoothers keep their targets; their current values jump there.
    delayTimeSmoother.reset ((int) fs);
    duckGainSmoother.reset ((int) (fs * 0.5));
    currentSampleRate = fs;

    // 5. Reverb buffers for the new rate (its tail is gone).
    reverb.setSampleRate (fs);

    // 6. Peaks.
    outputPeak.store (0.0f, std::memory_order_relaxed);
    inputPeak = 0.0f;

    // 7. Feedback compressor.
    feedbackCompressor.setThreshold (0.75f);
    feedbackCompressor.setRatio (8.0f);
    feedbackCompressor.setAttack (5.0f);
    feedbackCompressor.setRelease (5.0f);
    feedbackCompressor.prepare ({ fs, (juce::uint32) juce::jmax (1, maximumExpectedSamplesPerBlock), 2 });
    feedbackCompressor.reset();

    // 8. Freeze latches and display values.
    granularSuppressed = false;
    reverseSuppressed = false;
    freezeLoopPhase.store (0.0f, std::memory_order_relaxed);
    reverseProgress.store (0.0f, std::memory_order_relaxed);
    syncDelayAsTime = 0.0f;
    freezeDualScale = 1.0f;
    freezeFilterScale = 1.0f;
}

void CDelayAudioProcessor::releaseResources()
{
    // Nothing is released: a later processBlock works without a new preparation.
}

//==============================================================================
void CDelayAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // 1. Denormals flushed for the whole block.
    juce::ScopedNoDenormals noDenormals;

    // 2. Channels: outputs without a matching input are silenced.
    const int numIn = juce::jmin (getTotalNumInputChannels(), numChannels);
    const int numOut = juce::jmin (getTotalNumOutputChannels(), numChannels);

    for (int k = numIn; k < numOut; ++k)
        buffer.clear (k, 0, buffer.getNumSamples());

    // 3. Tempo.
    const float bpm = tempoFromPlayHead (getPlayHead());

    // 4. Parameter snapshot, once per block (ONOFF per sample).
    float dual = load (params.dual);
    const float mix = load (params.mix);
    const float feedback = load (params.feedback);
    const bool freeze = isOn (load (params.freeze));
    bool granular = isOn (load (params.granular));
    bool reverse = isOn (load (params.reverse));
    const float reverbAmount = load (params.reverb);
    const float filterUnscaled = load (params.filter);
    float filter = filterUnscaled;
    const float duck = load (params.duck);
    const bool sync = isOn (load (params.sync));
    const int n = juce::jmin (buffer.getNumSamples(), maxBlockSamples);

    // 5. Freeze: the loop phase the editor shows, the latch taken when the freeze engages, and
    //    the block's adjusted values.
    freezeLoopPhase.store (mainLines[0].getLoopPhase(), std::memory_order_relaxed);

    if (freeze)
    {
        if (mainLines[0].state != CFreezableDelayLine::Looping)
        {
            const auto latch = BlockValues::freezeLatch (feedback, dual, filter, granular, reverse);
            granularSuppressed = latch.granularSuppressed;
            reverseSuppressed = latch.reverseSuppressed;
            freezeDualScale = latch.dualScale;
            freezeFilterScale = latch.filterScale;
        }

        granular = granular && ! granularSuppressed;
        reverse = reverse && ! reverseSuppressed;
        dual = dual * freezeDualScale;
        filter = filter * freezeFilterScale;
    }

    // 6. Reverb parameters (whether or not it runs) and the ducking target from the last
    //    block's input peak.
    {
        auto reverbParameters = reverb.getParameters();
        reverbParameters.roomSize = 0.9f;
        reverbParameters.damping = 0.6f;
        reverbParameters.wetLevel = reverbAmount * 0.5f * mix;
        reverbParameters.dryLevel = 0.5f - reverbAmount * 0.5f * mix;
        reverb.setParameters (reverbParameters);

        duckGainSmoother.setTargetValue (BlockValues::duckTarget (inputPeak, duck));
    }

    // 7. Per-sample delay times, shared by all channels.
    float delay[maxBlockSamples];
    const float ratio = sync ? syncDualRatio : freeDualRatio;

    if (sync)
    {
        if (! syncWasOn)
        {
            // SYNC has just been turned on: a short glide, starting from the free delay that
            // was in use so the echoes don't jump (the smoother held a TIME-scale value).
            const double startDelay = currentSampleRate * (double) freeDelaySpan * delayTimeSmoother.getCurrentValue() + 1.0;
            delayTimeSmoother.reset ((int) (currentSampleRate * (double) syncRampSeconds));
            delayTimeSmoother.setCurrentAndTargetValue (startDelay);
        }

        const float time = load (params.time);
        const int index = syncDivisionIndex (time);
        const float syncedDelay = BlockValues::syncedDelay (bpm, syncDivisionBeats[index], currentSampleRate);

        delayTimeSmoother.setTargetValue ((double) syncedDelay);

        for (int i = 0; i < n; ++i)
            delay[i] = (float) delayTimeSmoother.getNextValue();

        syncDelayAsTime = (float) ((double) syncedDelay / (currentSampleRate * 2.0));
        syncWasOn = true;
    }
    else
    {
        const float time = load (params.time);

        if (syncWasOn)
        {
            delayTimeSmoother.reset ((int) currentSampleRate);
            delayTimeSmoother.setCurrentAndTargetValue ((double) syncDelayAsTime);
            delayTimeSmoother.setTargetValue ((double) time);
        }
        else if (std::abs (delayTimeSmoother.getTargetValue() - (double) time) > (double) retargetThreshold)
        {
            delayTimeSmoother.setTargetValue ((double) time);
        }

        syncWasOn = false;

        for (int i = 0; i < n; ++i)
            delay[i] = BlockValues::freeDelay (currentSampleRate, delayTimeSmoother.getNextValue());
    }

    // 8. Ladder filter values for the block.
    const auto ladderValues = BlockValues::ladderValues (filter, feedback);

    const int ringLength = BlockValues::ringLength (bpm, currentSampleRate);

    const float cross = 1.0f - dual * dual;

    const auto gains = BlockValues::dryWetGains (mix);
    float blockInputPeak = 0.0f;
    float blockOutputPeak = 0.0f;
    float mainOffset = reverseMainOffset;
    float dualOffset = reverseDualOffset;
    bool inputWasSanitised = false;

    CEngineBlock block;
    block.numSamples = n;
    block.delay = delay;
    block.lastDelay = n > 0 ? delay[n - 1] : 0.0f;
    block.ratio = ratio;
    block.dual = dual;
    block.feedback = feedback;
    block.filterUnscaled = filterUnscaled;
    block.cross = cross;
    block.dry = gains.dry;
    block.wet = gains.wet;
    block.freeze = freeze;
    block.granular = granular;
    block.reverse = reverse;

    // 9. Channels, one after the other.
    for (int c = 0; c < numIn; ++c)
    {
        auto& mainLine = mainLines[c];
        auto& dualLine = dualLines[c];
        auto& ladder = ladderFilters[c];
        float* const samples = buffer.getWritePointer (c);
        const float* const input = engineInputFor (c, samples, n);
        inputWasSanitised = inputWasSanitised || input != samples;

        // Reverse windows restart when REVERSE has just come on (the lines' captureLoop flag is
        // only still raised then).
        if (reverse && mainLine.captureLoop)
        {
            reverseMainOffset = 0.0f;
            reverseDualOffset = 0.0f;
        }

        mainLine.setCaptureLoop (! reverse);
        dualLine.setCaptureLoop (! reverse);

        mainLine.length = ringLength;
        dualLine.length = ringLength;

        ladder.setCutoffFrequencyHz (ladderValues.cutoff);
        ladder.setResonance (ladderValues.resonance);
        ladder.setDrive (ladderValues.drive);

        mainOffset = reverseMainOffset;
        dualOffset = reverseDualOffset;

        ChannelRun run { c, samples, input, mainOffset, dualOffset, blockInputPeak, blockOutputPeak };
        processChannel (block, run);
        mainOffset = run.mainOffset;
        dualOffset = run.dualOffset;
        blockInputPeak = run.blockInputPeak;
        blockOutputPeak = run.blockOutputPeak;
    }

    // 10. Epilogue: reverb over the block, then the stored offsets and peaks.
    const bool reverbRuns = reverbAmount > 0.001f && isOn (load (params.onOff));

    if (inputWasSanitised)
        blockOutputPeak = settleNonFiniteOutput (buffer, numIn, n, reverbRuns);

    if (reverbRuns)
    {
        if (blockOutputPeak > maxReverbInput)
            limitReverbInput (buffer, numIn, n);

        if (numIn == 1)
            reverb.processMono (buffer.getWritePointer (0), n);
        else if (numIn == 2)
            reverb.processStereo (buffer.getWritePointer (0), buffer.getWritePointer (1), n);
    }

    if (numIn > 0)
    {
        reverseMainOffset = mainOffset;
        reverseDualOffset = dualOffset;
    }

    outputPeak.store (blockOutputPeak, std::memory_order_relaxed);
    inputPeak = blockInputPeak;
}

const float* CDelayAudioProcessor::engineInputFor (int c, const float* samples, int n) noexcept
{
    // A NaN or infinite input sample counts as silence for everything it feeds: the lines, the
    // input peak and the ducking, and its own dry share of the output, which is therefore the
    // wet signal alone. With ONOFF off the buffer keeps the sample as it came in.
    if (! containsNonFinite (samples, n))
        return samples;

    float* const copy = sanitisedInput[c];

    for (int i = 0; i < n; ++i)
        copy[i] = std::isfinite (samples[i]) ? samples[i] : 0.0f;

    return copy;
}
//==============================================================================
// The framework's factory hook: one processor per plug-in instance the host creates.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new CDelayAudioProcessor();
}

// The delay engine's construction, preparation and block: the order of one block (process), the
// choice of the engine that runs a channel's pass through it (the block engine where the CPU
// and the lines' states allow, else the per-sample engine), and the per-sample engine's loop.
// Audio thread only, except the construction.
//
// The per-sample engine runs every sample through the steps of SampleSteps.h: its reads, the
// grains (addGrains, Grains.cpp), the ladder filter, both feedback writes and the advances, one
// after the other. The block engines give the same bits faster: BlockEngine.cpp while both lines
// are in Normal state without freeze, FrozenBlock.cpp while both hold a steady loop.

#include "engine/SampleSteps.h"

#include "dsp/BlockValues.h"
#include "engine/SyncDivisions.h"

#include <cmath>

// The engine is plain DSP: it takes values, never the plug-in's processor or parameter tree.
#if defined (JUCE_AUDIO_PROCESSORS_H_INCLUDED)
 #error "the delay engine must not depend on juce_audio_processors"
#endif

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
    float settleNonFiniteOutput (float* const* channels, int numIn, int n, bool reverbRuns) noexcept
    {
        float peak = 0.0f;

        for (int c = 0; c < numIn; ++c)
        {
            float* const samples = channels[c];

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
    void limitReverbInput (float* const* channels, int numIn, int n) noexcept
    {
        for (int c = 0; c < numIn; ++c)
        {
            float* const samples = channels[c];

            for (int i = 0; i < n; ++i)
                samples[i] = juce::jlimit (-maxReverbInput, maxReverbInput, samples[i]);
        }
    }


    bool cpuSupportsAvx2() noexcept
    {
       #if defined (__GNUC__) && (defined (__x86_64__) || defined (__i386__))
        return __builtin_cpu_supports ("avx2") != 0;
       #else
        return false;
       #endif
    }

    // The AVX-512 path runs the AVX2 grain advance as well. GCC's check includes the operating
    // system's support for the wider registers.
    bool cpuSupportsAvx512() noexcept
    {
       #if defined (__GNUC__) && (defined (__x86_64__) || defined (__i386__))
        return __builtin_cpu_supports ("avx512f") != 0 && cpuSupportsAvx2();
       #else
        return false;
       #endif
    }
}

//==============================================================================
CDelayEngine::CDelayEngine()
{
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
    // rate, a block before the first preparation runs on set-up framework objects. A later
    // preparation redoes every step, so what follows it is as if this one never happened.
    prepare (currentSampleRate, defaultBlockSamples);
}

//==============================================================================
void CDelayEngine::prepare (double sampleRate, int maximumExpectedSamplesPerBlock)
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

//==============================================================================
void CDelayEngine::process (const BlockParameters& values, float bpm, float* const* channels, int numIn, int n) noexcept
{
    // 1. Denormals flushed for the whole block.
    juce::ScopedNoDenormals noDenormals;

    // 2. The block's values (ONOFF is read per sample).
    float dual = values.dual;
    const float mix = values.mix;
    const float feedback = values.feedback;
    const bool freeze = isOn (values.freeze);
    bool granular = isOn (values.granular);
    bool reverse = isOn (values.reverse);
    const float reverbAmount = values.reverb;
    const float filterUnscaled = values.filter;
    float filter = filterUnscaled;
    const float duck = values.duck;
    const bool sync = isOn (values.sync);

    // 3. Freeze: the loop phase the editor shows, the latch taken when the freeze engages, and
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

    // 4. Reverb parameters (whether or not it runs) and the ducking target from the last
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

    // 5. Per-sample delay times, shared by all channels.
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

        const float time = values.time;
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
        const float time = values.time;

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

    // 6. Ladder filter values for the block.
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
    block.onOff = values.onOff;

    // 7. Channels, one after the other.
    for (int c = 0; c < numIn; ++c)
    {
        auto& mainLine = mainLines[c];
        auto& dualLine = dualLines[c];
        auto& ladder = ladderFilters[c];
        float* const samples = channels[c];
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

    // 8. Epilogue: reverb over the block, then the stored offsets and peaks.
    const bool reverbRuns = reverbAmount > 0.001f && isOn (values.onOff->load (std::memory_order_relaxed));

    if (inputWasSanitised)
        blockOutputPeak = settleNonFiniteOutput (channels, numIn, n, reverbRuns);

    if (reverbRuns)
    {
        if (blockOutputPeak > maxReverbInput)
            limitReverbInput (channels, numIn, n);

        if (numIn == 1)
            reverb.processMono (channels[0], n);
        else if (numIn == 2)
            reverb.processStereo (channels[0], channels[1], n);
    }

    if (numIn > 0)
    {
        reverseMainOffset = mainOffset;
        reverseDualOffset = dualOffset;
    }

    outputPeak.store (blockOutputPeak, std::memory_order_relaxed);
    inputPeak = blockInputPeak;
}

const float* CDelayEngine::engineInputFor (int c, const float* samples, int n) noexcept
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
bool CDelayEngine::isEnginePathSupported (EnginePath path) noexcept
{
    switch (path)
    {
        case EnginePath::automatic:
        case EnginePath::perSample:  return true;
        case EnginePath::avx2:       return cpuSupportsAvx2();
        case EnginePath::avx512:     return cpuSupportsAvx512();
    }

    return false;
}

void CDelayEngine::setEnginePath (EnginePath path) noexcept
{
    enginePath = path;

    switch (path)
    {
        case EnginePath::automatic:  vectorLanes = cpuSupportsAvx512() ? 16 : (cpuSupportsAvx2() ? 8 : 0); break;
        case EnginePath::perSample:  vectorLanes = 0; break;
        case EnginePath::avx2:       vectorLanes = cpuSupportsAvx2() ? 8 : 0; break;
        case EnginePath::avx512:     vectorLanes = cpuSupportsAvx512() ? 16 : 0; break;
    }
}

void CDelayEngine::processChannel (const CEngineBlock& block, ChannelRun& run) noexcept
{
    const int c = run.channel;
    const auto& mainLine = mainLines[c];
    const auto& dualLine = dualLines[c];

    int first = 0;

    // The block engine needs a ring at least two groups long.
    if (vectorLanes != 0 && ! block.freeze
        && mainLine.state == CFreezableDelayLine::Normal && dualLine.state == CFreezableDelayLine::Normal
        && mainLine.length >= 2 * vectorLanes && mainLine.length <= CFreezableDelayLine::capacity
        && dualLine.length == mainLine.length
        && mainLine.writeIndex >= 0 && mainLine.writeIndex < mainLine.length
        && dualLine.writeIndex >= 0 && dualLine.writeIndex < dualLine.length)
        first = vectorLanes == 16 ? processGroups<16> (block, run) : processGroups<8> (block, run);
    else if (vectorLanes != 0 && frozenBlockIsSteady (block, c))
        first = processFrozenGroups (block, run);   // groups of vectorLanes samples

    engineCounts.perSampleSamples += block.numSamples - first;

    if (suppliedGrainStep == nullptr)
        processSamples (block, run, first);
    else
        processSamples<SuppliedGrains> (block, run, first);
}

//==============================================================================
// The per-sample engine's grain steps: called once per sample and channel with the granular
// engine on, so that each is a direct call inside its own instantiation of the engine.
struct CDelayEngine::ShippedGrains
{
    static BRIVALTO_ENGINE_INLINE float add (CDelayEngine& p, int c, float y, float d, float ratio, float dual,
                                             float feedback, float filterUnscaled, bool freeze) noexcept
    {
        return p.addGrains (c, y, d, ratio, dual, feedback, filterUnscaled, freeze);
    }
};

struct CDelayEngine::SuppliedGrains
{
    static BRIVALTO_ENGINE_INLINE float add (CDelayEngine& p, int c, float y, float d, float ratio, float dual,
                                             float feedback, float filterUnscaled, bool freeze) noexcept
    {
        return p.suppliedGrainStep->addGrains (c, y, d, ratio, dual, feedback, filterUnscaled, freeze);
    }
};

void CDelayEngine::finishSamples (const CEngineBlock& block, ChannelRun& channelRun, int from, int count,
                                          const float* y) noexcept
{
    ChannelRun run = channelRun;   // a local copy: its peaks stay in registers

    for (int s = 0; s < count; ++s)
        finishSample (block, run, from + s, y[s]);

    channelRun = run;
}

template <typename Grains>
void CDelayEngine::processSamples (const CEngineBlock& block, ChannelRun& channelRun, int from) noexcept
{
    ChannelRun run = channelRun;   // a local copy: its peaks and offsets stay in registers

    for (int i = from; i < block.numSamples; ++i)
        finishSample (block, run, i, sampleValue<Grains> (block, run, i));

    channelRun = run;
}

// The delay engine: one channel's pass through a block, on the per-sample engine or the block
// engine, and the granular engine's grains. CDelayAudioProcessor::processBlock works out the
// block's values (CEngineBlock) and hands each channel here. Audio thread only.
//
// The per-sample engine runs every sample through its reads, the grains, the ladder filter,
// both feedback writes and the advances, one after the other. The block engine gives the same
// bits faster: while a channel's lines are in Normal state and nothing freezes, the reads of
// eight consecutive samples depend only on what was written before them, provided no read of
// the eight lies closer behind the write position than the eight writes reach. Such a group
// is computed in vector lanes (GroupKernel.h) before its eight samples run the rest of the
// chain; the grains' restarts and random draws depend on grain state, the delays and the
// parameters only, never on audio, so the grains are run ahead of the group's reads in the
// per-sample engine's order.

#include "processor/PluginProcessor.h"

#include "dsp/BlockValues.h"
#include "processor/GroupKernel.h"

#include <cmath>
#include <cstdint>

// The per-sample steps are inlined into each engine's loop: called once per sample and channel.
#define BRIVALTO_ENGINE_INLINE inline __attribute__ ((always_inline))

namespace
{
    constexpr float grainOutputScale = 0.1875f;

    static_assert (CGroupFrame::numGrains == CDelayAudioProcessor::numGrains, "one grain count");

    inline bool isOn (float switchValue) noexcept  { return switchValue != 0.0f; }

    /** A restarted grain's countdown: its position truncated. Positions beyond the int range
        (synced delays at tempos far below 1 BPM) are held at the largest whole count. */
    inline int grainLifetime (float position) noexcept
    {
        constexpr float largest = 2147483520.0f;   // the largest float below 2^31
        return position < largest ? (int) position : (int) largest;
    }

    using BlockValues::grainFadeSamples;
    using BlockValues::reverseEnvelope;
    using BlockValues::grainEnvelope;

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
bool CDelayAudioProcessor::isEnginePathSupported (EnginePath path) noexcept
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

void CDelayAudioProcessor::setEnginePath (EnginePath path) noexcept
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

void CDelayAudioProcessor::processChannel (const CEngineBlock& block, ChannelRun& run) noexcept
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
        first = processFrozenGroups (block, run);   // eight lanes (AVX2) on either vector path

    engineCounts.perSampleSamples += block.numSamples - first;

    if (suppliedGrainStep == nullptr)
        processSamples (block, run, first);
    else
        processSamples<SuppliedGrains> (block, run, first);
}

//==============================================================================
// The per-sample engine's grain steps: called once per sample and channel with the granular
// engine on, so that each is a direct call inside its own instantiation of the engine.
struct CDelayAudioProcessor::ShippedGrains
{
    static BRIVALTO_ENGINE_INLINE float add (CDelayAudioProcessor& p, int c, float y, float d, float ratio, float dual,
                                             float feedback, float filterUnscaled, bool freeze) noexcept
    {
        return p.addGrains (c, y, d, ratio, dual, feedback, filterUnscaled, freeze);
    }
};

struct CDelayAudioProcessor::SuppliedGrains
{
    static BRIVALTO_ENGINE_INLINE float add (CDelayAudioProcessor& p, int c, float y, float d, float ratio, float dual,
                                             float feedback, float filterUnscaled, bool freeze) noexcept
    {
        return p.suppliedGrainStep->addGrains (c, y, d, ratio, dual, feedback, filterUnscaled, freeze);
    }
};

template <typename Grains>
BRIVALTO_ENGINE_INLINE float CDelayAudioProcessor::sampleValue (const CEngineBlock& block, ChannelRun& run, int i) noexcept
{
    const int c = run.channel;
    auto& mainLine = mainLines[c];
    auto& dualLine = dualLines[c];
    const bool freeze = block.freeze;
    const float ratio = block.ratio;
    const float mainWeight = c == 0 ? 1.0f : block.cross;
    const float dualWeight = c == 0 ? block.cross : 1.0f;

    const float d = block.delay[i];
    float m, v;
    float mainEnvelope = 1.0f, dualEnvelope = 1.0f;

    if (! block.reverse)
    {
        m = mainLine.read (d, freeze, false);
        v = dualLine.read (ratio * d, freeze, false);
    }
    else
    {
        float& mainOffset = run.mainOffset;
        float& dualOffset = run.dualOffset;

        const float mainWindow = 2.0f * d;
        mainOffset = mainOffset + 2.0f;
        if (mainOffset > mainWindow)
            mainOffset = 1.0f;

        reverseProgress.store (mainOffset / mainWindow, std::memory_order_relaxed);
        mainEnvelope = reverseEnvelope (mainOffset, mainWindow);

        // Set-up reads at the true delays keep a frozen loop tied to the delay time while the
        // reads below wander.
        if (d != (float) mainLine.loopLength || (freeze && mainLine.state != CFreezableDelayLine::Looping))
        {
            mainLine.setCaptureLoop (true);
            dualLine.setCaptureLoop (true);
            mainLine.read (d, freeze, false);
            dualLine.read (ratio * d, freeze, false);
            mainLine.setCaptureLoop (false);
            dualLine.setCaptureLoop (false);
        }

        m = mainLine.read (mainOffset, freeze, false);

        const float dualWindow = (ratio * 2.0f) * d;
        dualOffset = dualOffset + 2.0f;
        if (dualOffset > dualWindow)
            dualOffset = 1.0f;

        dualEnvelope = reverseEnvelope (dualOffset, dualWindow);
        v = dualLine.read (dualOffset, freeze, false);
    }

    float y = m * (mainEnvelope * mainWeight) + v * (dualEnvelope * dualWeight * block.dual);

    if (block.granular)
        y = Grains::add (*this, c, y, d, ratio, block.dual, block.feedback, block.filterUnscaled, freeze);

    return y;
}

BRIVALTO_ENGINE_INLINE void CDelayAudioProcessor::finishSample (const CEngineBlock& block, ChannelRun& run, int i, float y) noexcept
{
    const int c = run.channel;
    auto& mainLine = mainLines[c];
    auto& dualLine = dualLines[c];
    auto& highPass = highPassFilters[c];
    const float feedback = block.feedback;
    const float x = run.input[i];

    const float w = ladderFilters[c].processNextSample (y);

    if (! block.freeze)
    {
        float f = w * feedback;
        if (block.granular)
            f = highPass.processSample (f);
        const float f1 = feedbackCompressor.processSample (c, f);
        mainLine.write (f1 + x);

        f = w * feedback;
        if (block.granular)
            f = highPass.processSample (f);
        const float f2 = feedbackCompressor.processSample (c, f);
        dualLine.write (f2 + x);
    }

    mainLine.advance (block.lastDelay);
    dualLine.advance (block.ratio * block.lastDelay);

    run.blockInputPeak = juce::jmax (run.blockInputPeak, std::abs (x));

    if (isOn (params.onOff->load (std::memory_order_relaxed)))
    {
        const float duckGain = duckGainSmoother.getNextValue();
        run.samples[i] = block.dry * x + (duckGain * block.wet) * w;
    }

    run.blockOutputPeak = juce::jmax (run.blockOutputPeak, std::abs (run.samples[i]));
}

void CDelayAudioProcessor::finishSamples (const CEngineBlock& block, ChannelRun& channelRun, int from, int count,
                                          const float* y) noexcept
{
    ChannelRun run = channelRun;   // a local copy: its peaks stay in registers

    for (int s = 0; s < count; ++s)
        finishSample (block, run, from + s, y[s]);

    channelRun = run;
}

template <typename Grains>
void CDelayAudioProcessor::processSamples (const CEngineBlock& block, ChannelRun& channelRun, int from) noexcept
{
    ChannelRun run = channelRun;   // a local copy: its peaks and offsets stay in registers

    for (int i = from; i < block.numSamples; ++i)
        finishSample (block, run, i, sampleValue<Grains> (block, run, i));

    channelRun = run;
}

//==============================================================================
template <int groupSize>
int CDelayAudioProcessor::processGroups (const CEngineBlock& block, ChannelRun& channelRun) noexcept
{
    static_assert (groupSize == 8 || groupSize == 16, "the kernels' group sizes");
    static_assert (groupSize <= maxGroupSize, "room for the grains' offset steps");
    constexpr auto computeGroup = groupSize == 16 ? computeGroupAvx512 : computeGroupAvx2;

    ChannelRun run = channelRun;   // a local copy: its peaks and offsets stay in registers

    const int c = run.channel;
    auto& mainLine = mainLines[c];
    auto& dualLine = dualLines[c];
    const float ratio = block.ratio;
    const float dual = block.dual;
    const int length = mainLine.length;

    // What one group needs: its reads' delays and envelopes, its grains' delays and weights,
    // and the values phase A computed (valid when `computed`).
    struct Group
    {
        float mainDelays[groupSize], dualDelays[groupSize];
        float mainEnvelopes[groupSize], dualEnvelopes[groupSize];
        float grainDelays[numGrains][groupSize], grainWeights[numGrains][groupSize];
        float y[groupSize];
        std::uint32_t plateau;
        bool computed;
    };

    Group groups[2];
    GrainOffsetTargets offsetTargets;

    CGroupFrame frame;
    frame.mainBuffer = mainLine.buffer;
    frame.dualBuffer = dualLine.buffer;
    frame.length = length;
    frame.mainWeight = c == 0 ? 1.0f : block.cross;
    frame.dualWeight = c == 0 ? block.cross : 1.0f;
    frame.dual = dual;
    frame.granular = block.granular;
    frame.grainInputScale = 1.0f;   // no freeze here
    frame.ratio = ratio;

    // The delays, envelopes and grains of the group from sample i. Reverse windows are a short
    // recurrence, run here sample by sample; in Normal state without freeze their set-up reads
    // change nothing and are left out. None of this depends on audio, so it may run ahead.
    auto prepare = [&] (Group& group, int i)
    {
        const float* const d = block.delay + i;

        if (! block.reverse)
        {
            for (int s = 0; s < groupSize; ++s)
            {
                group.mainDelays[s] = d[s];
                group.dualDelays[s] = ratio * d[s];
                group.mainEnvelopes[s] = 1.0f;
                group.dualEnvelopes[s] = 1.0f;
            }
        }
        else
        {
            float mainOffset = run.mainOffset;
            float dualOffset = run.dualOffset;
            float progress = 0.0f;

            for (int s = 0; s < groupSize; ++s)
            {
                const float mainWindow = 2.0f * d[s];
                mainOffset = mainOffset + 2.0f;
                if (mainOffset > mainWindow)
                    mainOffset = 1.0f;

                progress = mainOffset / mainWindow;
                group.mainEnvelopes[s] = reverseEnvelope (mainOffset, mainWindow);
                group.mainDelays[s] = mainOffset;

                const float dualWindow = (ratio * 2.0f) * d[s];
                dualOffset = dualOffset + 2.0f;
                if (dualOffset > dualWindow)
                    dualOffset = 1.0f;

                group.dualEnvelopes[s] = reverseEnvelope (dualOffset, dualWindow);
                group.dualDelays[s] = dualOffset;
            }

            run.mainOffset = mainOffset;
            run.dualOffset = dualOffset;
            reverseProgress.store (progress, std::memory_order_relaxed);
        }

        group.plateau = block.granular
            ? advanceGrains (block, c, i, groupSize, offsetTargets, group.grainDelays[0], group.grainWeights[0])
            : 0u;
    };

    // Phase A of a group whose first sample writes `samplesAhead` samples after the lines' write
    // positions now, with reads at least `lag` samples behind (see CGroupFrame).
    auto compute = [&] (Group& group, int samplesAhead, float lag)
    {
        const int mainWrite = mainLine.writeIndex + samplesAhead;
        const int dualWrite = dualLine.writeIndex + samplesAhead;
        frame.mainWrite = mainWrite >= length ? mainWrite - length : mainWrite;
        frame.dualWrite = dualWrite >= length ? dualWrite - length : dualWrite;
        frame.readLag = lag;
        frame.mainDelays = group.mainDelays;
        frame.dualDelays = group.dualDelays;
        frame.mainEnvelopes = group.mainEnvelopes;
        frame.dualEnvelopes = group.dualEnvelopes;
        frame.grainDelays = group.grainDelays[0];
        frame.grainWeights = group.grainWeights[0];
        frame.plateau = group.plateau;
        group.computed = computeGroup (frame, group.y);
    };

    const int numGroups = block.numSamples / groupSize;

    if (numGroups > 0)
    {
        prepare (groups[0], 0);
        compute (groups[0], 0, CGroupFrame::minimumReadLag (groupSize));
    }

    for (int g = 0; g < numGroups; ++g)
    {
        Group& group = groups[g & 1];
        Group& next = groups[(g + 1) & 1];
        const int i = g * groupSize;

        // Phase A of the next group runs before this group's phase B when its reads lie far
        // enough behind to miss this group's writes too: the vector work then overlaps the
        // filter chains' latency. Otherwise it waits for this group's writes.
        if (g + 1 < numGroups)
        {
            prepare (next, i + groupSize);
            compute (next, groupSize, CGroupFrame::minimumReadLagAhead (groupSize));
            engineCounts.vectorGroupsAhead += next.computed ? 1 : 0;
        }

        if (group.computed)
        {
            ++engineCounts.vectorGroups;

            for (int s = 0; s < groupSize; ++s)
                finishSample (block, run, i + s, group.y[s]);
        }
        else
        {
            // A read lies too close behind the group's writes: sample by sample, each read
            // after the writes before it, with the values worked out above.
            ++engineCounts.fallbackGroups;

            for (int s = 0; s < groupSize; ++s)
            {
                const float m = mainLine.read (group.mainDelays[s], false, false);
                const float v = dualLine.read (group.dualDelays[s], false, false);
                float value = m * (group.mainEnvelopes[s] * frame.mainWeight) + v * (group.dualEnvelopes[s] * frame.dualWeight * dual);

                if (block.granular)
                {
                    value = value * frame.grainInputScale;

                    for (int k = 0; k < numGrains; ++k)
                    {
                        const float g4 = group.grainWeights[k][s];
                        value = value + mainLine.read (group.grainDelays[k][s], false, true) * g4;
                        value = value + dualLine.read (ratio * group.grainDelays[k][s], false, true) * (g4 * dual);
                    }

                    value = value * grainOutputScale;
                }

                finishSample (block, run, i + s, value);
            }
        }

        if (g + 1 < numGroups && ! next.computed)
            compute (next, 0, CGroupFrame::minimumReadLag (groupSize));
    }

    channelRun = run;
    return numGroups * groupSize;
}

std::uint32_t CDelayAudioProcessor::advanceGrains (const CEngineBlock& block, int c, int first, int count,
                                                   GrainOffsetTargets& offsetTargets, float* delays, float* weights) noexcept
{
    int* const countdowns = grainCountdown[c];
    float* const positions = grainPosition[c];
    const float* const rates = grainRate[c];
    auto* const offsets = grainOffset[c];

    int restarts = 0;

    for (int k = 0; k < numGrains; ++k)
        restarts |= countdowns[k] < count ? 1 : 0;   // runs out within the group

    if (restarts == 0)
    {
        // No restart: the countdowns are a ramp, and an offset that is not ramping returns its
        // target unchanged. The offsets' steps go into a table (a row per sample): the targets,
        // and for a ramping offset its values stepped one sample at a time, as the per-sample
        // engine steps it. The targets change only at restarts; a ramp ends only while it is
        // stepped here, and the grain's rows then return to the target.
        if (! offsetTargets.valid)
        {
            offsetTargets.ramping = 0;

            for (int k = 0; k < numGrains; ++k)
            {
                offsetTargets.targets[k] = offsets[k].getTargetValue();
                offsetTargets.ramping |= offsets[k].isSmoothing() ? 1u << k : 0u;
            }

            for (int s = 0; s < maxGroupSize; ++s)
                for (int k = 0; k < numGrains; ++k)
                    offsetTargets.steps[s][k] = offsetTargets.targets[k];

            offsetTargets.valid = true;
        }

        const std::uint32_t ramping = offsetTargets.ramping;

        for (std::uint32_t bits = ramping; bits != 0; bits &= bits - 1)
        {
            const int k = __builtin_ctz (bits);

            for (int s = 0; s < count; ++s)
                offsetTargets.steps[s][k] = offsets[k].getNextValue();
        }

        CGrainRun run { count, positions, countdowns, rates, offsetTargets.steps[0], delays, weights, 0 };
        if (count == 16)
            advanceGrainsAvx512 (run);
        else
            advanceGrainsAvx2 (run);

        for (std::uint32_t bits = ramping; bits != 0; bits &= bits - 1)
        {
            const int k = __builtin_ctz (bits);

            if (! offsets[k].isSmoothing())
            {
                offsetTargets.ramping &= ~(1u << k);

                for (int s = 0; s < maxGroupSize; ++s)
                    offsetTargets.steps[s][k] = offsetTargets.targets[k];
            }
        }

        return run.plateau;
    }

    offsetTargets.valid = false;   // restarts set new offsets

    // Restarts: sample by sample, grain by grain, so that the draws come in the per-sample
    // engine's order.
    const float rateDeviationSpan = block.filterUnscaled * 0.001f * 2.5e-7f;
    const float glideChance = 1.0f - (1.0f - block.feedback) * (1.0f - block.feedback);

    for (int s = 0; s < count; ++s)
    {
        for (int k = 0; k < numGrains; ++k)
        {
            countdowns[k] = countdowns[k] - 1;

            if (countdowns[k] < 0)
                restartGrain (c, k, block.delay[first + s], block.feedback, rateDeviationSpan, glideChance, block.freeze);

            delays[k * count + s] = positions[k];
            weights[k * count + s] = grainEnvelope (countdowns[k], positions[k]);
            positions[k] = rates[k] * positions[k];
            positions[k] = offsets[k].getNextValue() + positions[k];
        }
    }

    return 0;
}

//==============================================================================
float CDelayAudioProcessor::randomInRange (float low, float high) noexcept
{
    return (float) random.next() * (high - low) / (float) CRuntimeRandom::maxValue + low;
}

// The grain step, in the order that batches the work: every restart, every envelope, the reads
// line by line, the sum, every move. Written plainly the step runs grain by grain instead: the
// countdown, a restart if it ran out, the envelope, read (position, freeze, true) on the main
// line and read (ratio * position, freeze, true) on the dual line, the weighted terms added to
// y, the position's move. Both give the same bits and leave the same state:
// - A restart draws from the random source and sets its own grain; it reads the delay, the
//   feedback, the freeze flag and the main line's length, none of which a read changes. So
//   the restarts draw in grain order, as they would grain by grain, whatever reads come between.
// - A grain read depends on the line's state and on its own grain's position after the restart
//   (its move comes after its reads either way). Reads of one line change nothing of the other,
//   so only the order of each line's own reads counts: grain order, as here.
// - The terms are added to y in the same order: grain 0 main, grain 0 dual, grain 1 main, ...
// A grain read changes line state only where the line's state and the freeze flag disagree:
// Normal with freeze set (the read starts a loop) or Looping without (it releases the loop).
// Any read with flag F leaves the line where they agree: with F set, Normal becomes Looping and
// Looping and Releasing stay; with F clear, Looping becomes Releasing and Normal and Releasing
// stay. The sample's own reads on both lines (plain or reverse) always run with the block's
// flag before the grains, so in processBlock every grain read is a plain ring read or a read
// folded into a steady loop, taken in batches (only loopPhase changes, left as the last read
// leaves it). Called in any other state, the step reads such a line one read at a time through
// read (..., true), in grain order: exact there too (the grain reference tests check both).
namespace
{
    /** values[k] = line.read (delays[k], freeze, true) for the 32 grains in turn. */
    BRIVALTO_ENGINE_INLINE void readGrains (CFreezableDelayLine& line, const float* delays, float* values, bool freeze) noexcept
    {
        constexpr int count = CDelayAudioProcessor::numGrains;
        static_assert (count <= CFreezableDelayLine::maxGrainReads, "one batch per line");

        if (line.grainReadIsPlain (freeze))
        {
            line.readGrainsPlain (delays, values, count, freeze);
        }
        else if (line.grainReadIsLooped (freeze))
        {
            line.readGrainsLooped (delays, values, count);
        }
        else
        {
            for (int k = 0; k < count; ++k)
                values[k] = line.read (delays[k], freeze, true);
        }
    }
}

float CDelayAudioProcessor::addGrains (int c, float y, float d, float ratio, float dual,
                                       float feedback, float filterUnscaled, bool freeze) noexcept
{
    // Frozen granular mode lowers the plain delay signal as the feedback rises.
    y = y * (freeze ? 1.0f - feedback : 1.0f);

    int* const countdowns = grainCountdown[c];
    float* const positions = grainPosition[c];

    // Restarts first, in grain order.
    {
        const float rateDeviationSpan = filterUnscaled * 0.001f * 2.5e-7f;
        const float glideChance = 1.0f - (1.0f - feedback) * (1.0f - feedback);

        int anyRestart = 0;

        for (int k = 0; k < numGrains; ++k)
        {
            countdowns[k] = countdowns[k] - 1;
            anyRestart |= countdowns[k] < 0 ? 1 : 0;
        }

        if (anyRestart != 0)
            for (int k = 0; k < numGrains; ++k)
                if (countdowns[k] < 0)
                    restartGrain (c, k, d, feedback, rateDeviationSpan, glideChance, freeze);
    }

    // Envelopes: g^4 per grain; g = countdown / 800 in the fade-out, else (position - countdown)
    // / 800 in the fade-in, else 1 (= 800 / 800 exactly). The numerator is selected first so
    // that the loop has no branch and vectorises.
    float weights[numGrains];

    for (int k = 0; k < numGrains; ++k)
    {
        const float countdown = (float) countdowns[k];
        const float age = positions[k] - countdown;

        float numerator = age < grainFadeSamples ? age : grainFadeSamples;
        numerator = countdowns[k] < 800 ? countdown : numerator;

        const float g = numerator / grainFadeSamples;
        weights[k] = (g * g) * (g * g);
    }

    // The two reads of every grain, as batches on each line.
    float mainValues[numGrains], dualValues[numGrains], dualDelays[numGrains];

    for (int k = 0; k < numGrains; ++k)
        dualDelays[k] = ratio * positions[k];

    readGrains (mainLines[c], positions, mainValues, freeze);
    readGrains (dualLines[c], dualDelays, dualValues, freeze);

    // Weighted, then summed in grain order: main then dual, grain by grain.
    float mainTerms[numGrains], dualTerms[numGrains];

    for (int k = 0; k < numGrains; ++k)
    {
        mainTerms[k] = mainValues[k] * weights[k];
        dualTerms[k] = dualValues[k] * (weights[k] * dual);
    }

    for (int k = 0; k < numGrains; ++k)
    {
        y = y + mainTerms[k];
        y = y + dualTerms[k];
    }

    // Positions move on.
    float* const rates = grainRate[c];
    auto* const offsets = grainOffset[c];

    for (int k = 0; k < numGrains; ++k)
    {
        positions[k] = rates[k] * positions[k];
        positions[k] = offsets[k].getNextValue() + positions[k];
    }

    return y * grainOutputScale;
}

void CDelayAudioProcessor::restartGrain (int c, int k, float d, float feedback, float rateDeviationSpan,
                                         float glideChance, bool freeze) noexcept
{
    float& position = grainPosition[c][k];
    auto& offset = grainOffset[c][k];

    const float old = position;
    const float r = randomInRange (0.95f, 0.99f);
    position = r * r * d;

    const float p = randomInRange (0.0f, 1.0f);
    const float dev = randomInRange (0.0f, rateDeviationSpan);
    grainRate[c][k] = p > 0.5f ? 1.0000005f + dev : 0.9999995f - dev;

    offset.setCurrentAndTargetValue (0.0f);

    if (p > 0.95f)
    {
        offset.setTargetValue (-0.5f);   // glide up
        position = position * 2.0f;
    }

    if (freeze)
    {
        const float q = randomInRange (0.0f, 1.0f);

        if (q * glideChance > 0.5f)
            offset.setTargetValue (0.5f);   // glide down

        position = feedback * 0.99f * old + position;

        if (position > (float) mainLines[c].length)
            position = position - (float) mainLines[c].length;
    }

    grainCountdown[c][k] = grainLifetime (position);
}

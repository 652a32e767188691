// The delay engine's entry: which engine runs a channel's pass through a block (the block
// engine where the CPU and the lines' states allow, else the per-sample engine), and the
// per-sample engine itself. CDelayAudioProcessor::processBlock works out the block's values
// (CEngineBlock) and hands each channel here. Audio thread only.
//
// The per-sample engine runs every sample through its reads, the grains (addGrains,
// Grains.cpp), the ladder filter, both feedback writes and the advances, one after the other.
// The block engines give the same bits faster: BlockEngine.cpp while both lines are in Normal
// state without freeze, FrozenBlock.cpp while both hold a steady loop.

#include "processor/EngineSteps.h"

#include "dsp/BlockValues.h"

#include <cmath>

namespace
{
    using BlockValues::reverseEnvelope;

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

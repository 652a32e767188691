// The block engine for a channel whose lines are in Normal state without freeze: groups of 8
// (AVX2) or 16 (AVX-512) samples. Audio thread only.
//
// While nothing freezes, the reads of a group of consecutive samples depend only on what was
// written before them, provided no read of the group lies closer behind the write position than
// the group's writes reach. Such a group is computed in vector lanes (GroupKernel.h: phase A)
// before its samples run the rest of the chain one by one (finishSample: phase B); the grains'
// restarts and random draws depend on grain state, the delays and the parameters only, never on
// audio, so the grains are run ahead of the group's reads in the per-sample engine's order
// (advanceGrains, Grains.cpp). A group with a read too close behind runs sample by sample.

#include "engine/SampleSteps.h"

#include "dsp/BlockValues.h"
#include "engine/kernels/GroupKernel.h"

#include <cstdint>

namespace
{
    using SampleSteps::grainOutputScale;
}

template <int groupSize>
int CDelayEngine::processGroups (const CEngineBlock& block, ChannelRun& channelRun) noexcept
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
        SampleSteps::groupReads<groupSize> (group, block.delay + i, ratio, block.reverse, run, reverseProgress);

        group.plateau = block.granular
            ? advanceGrains<groupSize> (block, c, i, offsetTargets, group.grainDelays[0], group.grainWeights[0])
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
                finishSample (block, run, i + s,
                              SampleSteps::groupSampleValue<false> (mainLine, dualLine, group, s, frame.mainWeight, frame.dualWeight,
                                                                    dual, ratio, block.granular, frame.grainInputScale));
        }

        if (g + 1 < numGroups && ! next.computed)
            compute (next, 0, CGroupFrame::minimumReadLag (groupSize));
    }

    channelRun = run;
    return numGroups * groupSize;
}

template int CDelayEngine::processGroups<8> (const CEngineBlock&, ChannelRun&) noexcept;
template int CDelayEngine::processGroups<16> (const CEngineBlock&, ChannelRun&) noexcept;

// The block engine for frozen blocks: a channel whose two lines hold a steady loop through the
// whole block. Audio thread only.
//
// While a line is Looping and FREEZE stays on, nothing is written to it, so every read of the
// block depends only on the loop (ring, seam, loopStart, loopLength) and on the write index at
// its sample, which moves on by the line's loop rule alone. The loop holds steady when no read
// of the block recaptures it: each read of the true delay (the plain read, and reverse's set-up
// read) recaptures only when the delay's whole part differs from the loop length. With every
// delay of the block inside the ring and its whole part equal to the loop length on both lines,
// those set-up reads change nothing but the loop phase, which the next read sets again, so they
// are left out. Then groups of 8 or 16 samples are computed in vector lanes (FrozenKernel.h): the
// reverse windows as a short scalar recurrence first, the grains run ahead (their restarts and
// draws depend on grain state, the delays and the parameters, never on audio), then the looped
// reads. Each group's ladder, advances, peaks and output follow sample by sample as in the
// per-sample engine.

#include "engine/DelayEngine.h"
#include "engine/SampleSteps.h"

#include "dsp/BlockValues.h"
#include "engine/kernels/FrozenKernel.h"

static_assert (CFrozenFrame::numGrains == CDelayEngine::numGrains, "one grain count");
static_assert (CFrozenFrame16::numGrains == CDelayEngine::numGrains, "one grain count");

namespace
{
    template <int groupSize> struct FrozenLanes;
    template <> struct FrozenLanes<8>  { using Frame = CFrozenFrame;   static constexpr auto compute = computeFrozenGroupAvx2; };
    template <> struct FrozenLanes<16> { using Frame = CFrozenFrame16; static constexpr auto compute = computeFrozenGroupAvx512; };

    /** A Looping line's write index at each sample of a group from `write` on (groupSize
        advances by the loop rule); returns the index after the group. One test when none of the
        advances returns to the loop's start: (float) w is monotonic in w. */
    template <int groupSize>
    int writeIndicesFrom (int write, int loopStart, float loopDelay, int (&indices)[groupSize]) noexcept
    {
        if (write >= 0 && write < CFreezableDelayLine::maxLoopingWriteIndex - groupSize
            && (float) (write + groupSize) < (float) loopStart + loopDelay)
        {
            for (int s = 0; s < groupSize; ++s)
                indices[s] = write + s;

            return write + groupSize;
        }

        for (int s = 0; s < groupSize; ++s)
        {
            indices[s] = write;
            write = CFreezableDelayLine::loopingWriteIndexAfter (write, loopStart, loopDelay);
        }

        return write;
    }
}

bool CDelayEngine::frozenBlockIsSteady (const CEngineBlock& block, int c) const noexcept
{
    const auto& mainLine = mainLines[c];
    const auto& dualLine = dualLines[c];

    if (! block.freeze || block.numSamples < CFrozenFrame::lanes
        || mainLine.state != CFreezableDelayLine::Looping || dualLine.state != CFreezableDelayLine::Looping
        || mainLine.length < 1 || mainLine.length > CFreezableDelayLine::capacity || dualLine.length != mainLine.length)
        return false;

    // The block's smallest and largest delay bound every delay, and ratio times them bound the
    // dual delays (a rounded product by a constant keeps or reverses the order).
    float smallest = block.delay[0];
    float largest = smallest;
    bool allNumbers = true;

    for (int i = 0; i < block.numSamples; ++i)
    {
        const float d = block.delay[i];
        smallest = d < smallest ? d : smallest;
        largest = d > largest ? d : largest;
        allNumbers &= d == d;
    }

    if (! allNumbers)
        return false;

    const float L = (float) mainLine.length;

    // (int) d == loopLength for every d in [lowest, highest] within [0, L].
    auto holds = [L] (float lowest, float highest, int loopLength)
    {
        return lowest >= 0.0f && highest <= L
            && lowest >= (float) loopLength && highest < (float) (loopLength + 1);
    };

    const float dualA = block.ratio * smallest;
    const float dualB = block.ratio * largest;

    return holds (smallest, largest, mainLine.loopLength)
        && holds (dualA < dualB ? dualA : dualB, dualA < dualB ? dualB : dualA, dualLine.loopLength);
}

int CDelayEngine::processFrozenGroups (const CEngineBlock& block, ChannelRun& run) noexcept
{
    return vectorLanes == 16 ? processFrozenGroupsOf<16> (block, run) : processFrozenGroupsOf<8> (block, run);
}

template <int groupSize>
int CDelayEngine::processFrozenGroupsOf (const CEngineBlock& block, ChannelRun& run) noexcept
{
    const int c = run.channel;
    auto& mainLine = mainLines[c];
    auto& dualLine = dualLines[c];
    const float ratio = block.ratio;
    const float dual = block.dual;
    const float mainLoopDelay = block.lastDelay;
    const float dualLoopDelay = block.ratio * block.lastDelay;   // as the advances take it

    struct Group
    {
        int mainWrite[groupSize], dualWrite[groupSize];
        float mainDelays[groupSize], dualDelays[groupSize];
        float mainEnvelopes[groupSize], dualEnvelopes[groupSize];
        float grainDelays[numGrains][groupSize], grainWeights[numGrains][groupSize];
        float y[groupSize];
    };

    Group group;
    GrainOffsetTargets offsetTargets;

    typename FrozenLanes<groupSize>::Frame frame;
    frame.mainLine = { mainLine.buffer, mainLine.seam, mainLine.loopStart, mainLine.loopLength, group.mainWrite };
    frame.dualLine = { dualLine.buffer, dualLine.seam, dualLine.loopStart, dualLine.loopLength, group.dualWrite };
    frame.length = mainLine.length;
    frame.mainDelays = group.mainDelays;
    frame.dualDelays = group.dualDelays;
    frame.mainEnvelopes = group.mainEnvelopes;
    frame.dualEnvelopes = group.dualEnvelopes;
    frame.mainWeight = c == 0 ? 1.0f : block.cross;
    frame.dualWeight = c == 0 ? block.cross : 1.0f;
    frame.dual = dual;
    frame.granular = block.granular;
    frame.grainInputScale = 1.0f - block.feedback;   // frozen granular mode lowers the delayed signal
    frame.ratio = ratio;
    frame.grainDelays = group.grainDelays;
    frame.grainWeights = group.grainWeights;

    int foldSteps[2][numGrains + 1] = {};
    frame.foldSteps = foldSteps;

    int mainWrite = mainLine.writeIndex;
    int dualWrite = dualLine.writeIndex;

    const int numGroups = block.numSamples / groupSize;

    for (int g = 0; g < numGroups; ++g)
    {
        const int i = g * groupSize;
        const float* const d = block.delay + i;

        // The write index of each sample, as the advances will leave it.
        mainWrite = writeIndicesFrom (mainWrite, mainLine.loopStart, mainLoopDelay, group.mainWrite);
        dualWrite = writeIndicesFrom (dualWrite, dualLine.loopStart, dualLoopDelay, group.dualWrite);

        // The reads' delays and envelopes: the reverse windows sample by sample.
        SampleSteps::groupReads<groupSize> (group, d, ratio, block.reverse, run, reverseProgress);

        frame.plateau = block.granular
            ? advanceGrains<groupSize> (block, c, i, offsetTargets, group.grainDelays[0], group.grainWeights[0])
            : 0u;

        CFrozenDistances last;

        if (FrozenLanes<groupSize>::compute (frame, group.y, last))
        {
            ++engineCounts.frozenGroups;
            mainLine.loopPhase = CFreezableDelayLine::loopPhaseAt (mainLine.loopLength, last.main);
            dualLine.loopPhase = CFreezableDelayLine::loopPhaseAt (dualLine.loopLength, last.dual);
            finishSamples (block, run, i, groupSize, group.y);
            continue;
        }

        // A read beyond one ring length (or NaN): sample by sample through the lines' own reads,
        // with the values worked out above.
        ++engineCounts.frozenFallbackGroups;

        for (int s = 0; s < groupSize; ++s)
        {
            const float value = SampleSteps::groupSampleValue<true> (mainLine, dualLine, group, s, frame.mainWeight, frame.dualWeight,
                                                                     dual, ratio, block.granular, frame.grainInputScale);
            finishSamples (block, run, i + s, 1, &value);
        }
    }

    return numGroups * groupSize;
}

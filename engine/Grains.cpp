// The granular engine's 32 grains per channel: the per-sample engine's grain step (addGrains),
// the block engines' advance of the grains through a group of samples (advanceGrains), the
// restarts and their random draws. Audio thread only.

#include "engine/SampleSteps.h"

#include "dsp/BlockValues.h"
#include "engine/kernels/GroupKernel.h"

#include <cstdint>

namespace
{
    static_assert (CGroupFrame::numGrains == CDelayEngine::numGrains, "one grain count");

    /** A restarted grain's countdown: its position truncated. Positions beyond the int range
        (synced delays at tempos far below 1 BPM) are held at the largest whole count. */
    inline int grainLifetime (float position) noexcept
    {
        constexpr float largest = 2147483520.0f;   // the largest float below 2^31
        return position < largest ? (int) position : (int) largest;
    }

    using BlockValues::grainFadeSamples;
    using BlockValues::grainEnvelope;
    using SampleSteps::grainOutputScale;
}

//==============================================================================
template <int count>
std::uint32_t CDelayEngine::advanceGrains (const CEngineBlock& block, int c, int first,
                                                   GrainOffsetTargets& offsetTargets, float* delays, float* weights) noexcept
{
    static_assert (count == 8 || count == 16, "the grain lanes' group sizes");
    static_assert (count <= maxGroupSize, "room for the offsets' steps");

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

            for (int s = 0; s < count; ++s)
                for (int k = 0; k < numGrains; ++k)
                    offsetTargets.steps[s][k] = offsetTargets.targets[k];

            offsetTargets.valid = true;
        }

        const std::uint32_t ramping = offsetTargets.ramping;

        // Each ramping offset is stepped in a local copy, so that its state stays in registers
        // through the group instead of being reloaded after every store to the table.
        for (std::uint32_t bits = ramping; bits != 0; bits &= bits - 1)
        {
            const int k = __builtin_ctz (bits);
            auto offset = offsets[k];

            for (int s = 0; s < count; ++s)
                offsetTargets.steps[s][k] = offset.getNextValue();

            offsets[k] = offset;
        }

        CGrainRun run { count, positions, countdowns, rates, offsetTargets.steps[0], delays, weights, 0 };
        if constexpr (count == 16)
            advanceGrainsAvx512 (run);
        else
            advanceGrainsAvx2 (run);

        for (std::uint32_t bits = ramping; bits != 0; bits &= bits - 1)
        {
            const int k = __builtin_ctz (bits);

            if (! offsets[k].isSmoothing())
            {
                offsetTargets.ramping &= ~(1u << k);

                for (int s = 0; s < count; ++s)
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

template std::uint32_t CDelayEngine::advanceGrains<8> (const CEngineBlock&, int, int, GrainOffsetTargets&, float*, float*) noexcept;
template std::uint32_t CDelayEngine::advanceGrains<16> (const CEngineBlock&, int, int, GrainOffsetTargets&, float*, float*) noexcept;

//==============================================================================
float CDelayEngine::randomInRange (float low, float high) noexcept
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
// flag before the grains, so in the engine's blocks every grain read is a plain ring read or a read
// folded into a steady loop, taken in batches (only loopPhase changes, left as the last read
// leaves it). Called in any other state, the step reads such a line one read at a time through
// read (..., true), in grain order: exact there too (the grain reference tests check both).
namespace
{
    /** values[k] = line.read (delays[k], freeze, true) for the 32 grains in turn. */
    BRIVALTO_ENGINE_INLINE void readGrains (CFreezableDelayLine& line, const float* delays, float* values, bool freeze) noexcept
    {
        constexpr int count = CDelayEngine::numGrains;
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

float CDelayEngine::addGrains (int c, float y, float d, float ratio, float dual,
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

void CDelayEngine::restartGrain (int c, int k, float d, float feedback, float rateDeviationSpan,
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

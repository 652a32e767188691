#pragma once

#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <cstdint>

#include "dsp/Biquad.h"
#include "dsp/FreezableDelayLine.h"
#include "dsp/RuntimeRandom.h"
#include "engine/EngineBlock.h"
#include "engine/LadderFilter.h"

/**
    Brivalto's delay engine: every piece of audio state of one plug-in instance, and the code that
    runs a block through it.

    Owns its state by value (the four delay rings, the grains, the ladders and high-passes, the
    compressor, the reverb, the smoothers, the random source, the freeze latch, the reverse
    offsets and the peaks), so nothing is allocated after construction; the object is about
    13 MB, so it lives on the heap, inside its owner. It knows nothing of plug-in formats or
    parameter trees: each block it is handed the block's parameter values, the tempo and the
    channels, and it gives back the samples (in place) and three display values.

    The order of one block is in DelayEngine.cpp (process), the order of one sample in
    SampleSteps.h; the block engines (BlockEngine.cpp, FrozenBlock.cpp) and their vector kernels
    (kernels/) compute the same bits faster where the CPU and the lines' states allow.

    Threads: prepare and process on the audio thread (never at the same time); the display
    values may be read from any thread.
*/
class CDelayEngine
{
public:
    static constexpr int numChannels = 2;
    static constexpr int numGrains = 32;
    static constexpr int maxBlockSamples = 4096;   // the longest block process takes

    CDelayEngine();

    /** The parameter values of one block, each in its own range (switches: on when not 0),
        loaded once per block by the caller. ONOFF is read afresh at every sample (and once more
        for the reverb pass): `onOff` points at its live value. */
    struct BlockParameters
    {
        float sync = 0.0f, time = 0.0f, mix = 0.0f, dual = 0.0f, feedback = 0.0f, reverb = 0.0f;
        float filter = 0.0f, duck = 0.0f, freeze = 0.0f, granular = 0.0f, reverse = 0.0f;
        const std::atomic<float>* onOff = nullptr;   // never null while processing
    };

    /** Sets the engine up for a sample rate (Hz) and the largest block the host will deliver:
        the high-pass coefficients, the ladders, the compressor and the reverb; the grains and
        the smoothers restart, the peaks, the display values and the freeze latch clear. The
        lines, the reverse offsets and the high-passes' past samples keep their content. */
    void prepare (double sampleRate, int maximumExpectedSamplesPerBlock);

    /** Runs one block of numSamples samples (at most maxBlockSamples) in place through the
        engine: `channels` holds numIn channels (at most numChannels) of input, replaced by the
        output. bpm is the tempo, positive and finite. Flushes denormals for the call. */
    void process (const BlockParameters& values, float bpm, float* const* channels, int numIn, int numSamples) noexcept;

    /** Progress through the current reverse window, 0..1 (display value). */
    float getReverseProgress() const noexcept { return reverseProgress.load (std::memory_order_relaxed); }

    /** Which engine runs the channels. `automatic` (the default) takes the block engine for the
        best instruction set the CPU supports and the per-sample engine on any other CPU; the
        others force one, for tests and benchmarks (a forced instruction set the CPU lacks runs
        the per-sample engine). Every choice gives the same bits. Call before processing. */
    enum class EnginePath
    {
        automatic,
        perSample,
        avx2,      // groups of 8 samples
        avx512     // groups of 16 samples (AVX-512F)
    };

    void setEnginePath (EnginePath path) noexcept;

    /** True when this CPU can run the given path. */
    static bool isEnginePathSupported (EnginePath path) noexcept;

    /** How the block engine has run the channels so far (counted per channel): groups of 8 (AVX2)
        or 16 (AVX-512) samples computed in vector lanes, groups run sample by sample because a
        read lay too close to the group's own writes, and samples the per-sample engine ran
        (blocks the block engine does not take, and the samples after the last whole group).
        Audio thread writes, tests read between blocks. */
    struct EngineCounts
    {
        long long vectorGroups = 0;
        long long vectorGroupsAhead = 0;   // of those, computed before the previous group's writes
        long long fallbackGroups = 0;
        long long perSampleSamples = 0;
        long long frozenGroups = 0;           // groups of frozen blocks computed in vector lanes
        long long frozenFallbackGroups = 0;   // groups of frozen blocks run sample by sample
    };

    EngineCounts engineCounts;

    // Audio-thread state, in construction order. -----------------------------------------------
    float reverseMainOffset = 0.0f;      // samples
    float reverseDualOffset = 0.0f;      // samples

    CFreezableDelayLine mainLines[numChannels];   // left, right
    CFreezableDelayLine dualLines[numChannels];

    int grainCountdown[numChannels][numGrains];
    float grainPosition[numChannels][numGrains];  // read delay, samples
    float grainRate[numChannels][numGrains];
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> grainOffset[numChannels][numGrains];

    CLadderFilter ladderFilters[numChannels];

    juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear> delayTimeSmoother;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> duckGainSmoother;

    double currentSampleRate = 44100.0;   // Hz; set by prepare

    std::atomic<float> outputPeak { 0.0f };       // display value: |output| peak of the last block
    float inputPeak = 0.0f;                       // |input| peak of the last block (ducking)
    std::atomic<float> freezeLoopPhase { 0.0f };  // display value: left main loop phase, 0..1

    bool granularSuppressed = false;
    bool reverseSuppressed = false;
    float freezeDualScale = 1.0f;
    float freezeFilterScale = 1.0f;

    juce::dsp::Compressor<float> feedbackCompressor;

    std::atomic<float> reverseProgress { 0.0f };  // display value, 0..1

    juce::Reverb reverb;

    float syncDelayAsTime = 0.0f;   // last synced delay on the TIME scale: delay / (2 * fs)
    bool syncWasOn = false;

    SO_BUTTERWORTH_HPF highPassFilters[numChannels];

    /** The granular engine's random source: the 64-bit Windows C runtime's rand sequence,
        one generator per instance so that instances never disturb each other. */
    CRuntimeRandom random;

protected:
    //==============================================================================
    /** The per-sample engine's grain step: adds the channel's 32 grains to the delayed signal y,
        scales the sum and moves the grains on by one sample. addGrains is the one that ships;
        a test subclass may supply another (a reference written plainly) to hold it to. */
    struct GrainStep
    {
        virtual ~GrainStep() = default;
        virtual float addGrains (int channel, float y, float delay, float ratio, float dual,
                                 float feedback, float filterUnscaled, bool freeze) noexcept = 0;
    };

    /** The per-sample engine runs `step` in place of addGrains (nullptr: addGrains again). The
        block engine keeps its own grains: force EnginePath::perSample to run every sample
        through `step`. Tests only; call before processing. */
    void setGrainStep (GrainStep* step) noexcept { suppliedGrainStep = step; }

    /** The shipped grain step. Audio thread. */
    float addGrains (int channel, float y, float delay, float ratio, float dual,
                     float feedback, float filterUnscaled, bool freeze) noexcept;

private:
    /** One channel's pass through a block: its samples (in place) and what it carries out. */
    struct ChannelRun
    {
        int channel;
        float* samples;           // the block's output, in place
        const float* input;       // the engine's input: samples, or their sanitised copy
        float mainOffset;         // reverse window offsets, samples
        float dualOffset;
        float blockInputPeak;     // |x| and |output| peaks so far in the block
        float blockOutputPeak;
    };

    /** Runs one channel through the block on the engine the path and the lines' states allow. */
    void processChannel (const CEngineBlock& block, ChannelRun& run) noexcept;

    /** The per-sample engine's grain step as a type, so that each engine instantiation calls
        its grain step directly: addGrains, or the step a test supplied (DelayEngine.cpp). */
    struct ShippedGrains;
    struct SuppliedGrains;

    /** The per-sample engine: every sample through sampleValue, then finishSample. */
    template <typename Grains = ShippedGrains>
    void processSamples (const CEngineBlock& block, ChannelRun& run, int from) noexcept;

    /** The block engine, for a channel whose lines are in Normal state without freeze: groups of
        `groupSize` samples (8: AVX2, 16: AVX-512) through the vector kernel (or sample by sample
        where a read comes too close to the group's writes); returns the first sample it left to
        the per-sample engine. */
    template <int groupSize>
    int processGroups (const CEngineBlock& block, ChannelRun& run) noexcept;

    /** True when both of the channel's lines hold a steady loop through the whole block:
        Looping, FREEZE on, and every delay of the block (and its dual delay) inside the ring
        with its whole part equal to the loop length, so no read captures or releases. */
    bool frozenBlockIsSteady (const CEngineBlock& block, int channel) const noexcept;

    /** The block engine for a steady frozen block (see frozenBlockIsSteady): groups of 8 (AVX2)
        or 16 (AVX-512) samples through the frozen kernel (or sample by sample where a read lies
        beyond one ring length); returns the first sample it left to the per-sample engine. */
    int processFrozenGroups (const CEngineBlock& block, ChannelRun& run) noexcept;

    template <int groupSize>
    int processFrozenGroupsOf (const CEngineBlock& block, ChannelRun& run) noexcept;

    /** finishSample for `count` samples from sample `from`, with the values y[0..count-1]. */
    void finishSamples (const CEngineBlock& block, ChannelRun& run, int from, int count, const float* y) noexcept;

    /** The value sample i hands to the ladder filter: the delayed signal, weighted, plus the
        grains, scaled. Runs the reverse windows and the grains one sample on. */
    template <typename Grains = ShippedGrains>
    float sampleValue (const CEngineBlock& block, ChannelRun& run, int i) noexcept;

    /** The rest of sample i after its reads: ladder, feedback writes, advances, peaks, output. */
    void finishSample (const CEngineBlock& block, ChannelRun& run, int i, float y) noexcept;

    /** Runs the channel's 32 grains through `count` (8 or 16) samples from sample `first`
        (restarts and draws in the per-sample engine's order), recording each grain's read delay
        and envelope per sample in delays and weights ([numGrains][count]). Returns the grains
        whose weights are all exactly 1 (bit k: grain k). offsetTargets is the caller's, kept
        through one block and one group size (Grains.cpp). */
    static constexpr int maxGroupSize = 16;

    struct GrainOffsetTargets
    {
        float targets[numGrains];                 // each grain offset's target
        float steps[maxGroupSize][numGrains];     // each grain's offset at each sample of a group
        std::uint32_t ramping = 0;                // bit k: grain k's offset is still ramping
        bool valid = false;                       // false: read them from the offsets again
    };

    template <int count>
    std::uint32_t advanceGrains (const CEngineBlock& block, int channel, int first,
                                 GrainOffsetTargets& offsetTargets, float* delays, float* weights) noexcept;

    /** A float from low to high (both included) from one runtime draw. Audio thread. */
    float randomInRange (float low, float high) noexcept;

    /** Restarts grain k of the channel with fresh random values (three draws, four frozen). */
    void restartGrain (int channel, int k, float delay, float feedback, float rateDeviationSpan,
                       float glideChance, bool freeze) noexcept;

    /** The engine's input for one channel of the block: the samples themselves, or, when one of
        the first n is NaN or infinite, a copy in sanitisedInput in which those samples are 0.
        Audio thread. */
    const float* engineInputFor (int channel, const float* samples, int n) noexcept;

    GrainStep* suppliedGrainStep = nullptr;          // see setGrainStep
    EnginePath enginePath = EnginePath::automatic;   // see setEnginePath
    int vectorLanes = 0;                             // the block engine's group size (enginePath resolved), 0: off

    // The engine's copy of an input block that held non-finite samples (see engineInputFor).
    float sanitisedInput[numChannels][maxBlockSamples];

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CDelayEngine)
};

// Whole-processor benchmark: processBlock at 48 kHz, stereo, 512-sample blocks, on a fixed
// noise-and-silence signal, against the framework floor, measured interleaved in one process.
//
// The settings:
//   floor: the framework parts the engine has to call, called as often as the engine calls them
//          (per channel and sample one ladder step and two compressor steps, the reverb over each
//          block), with no delay lines;
//   (a)    the defaults with GRANULAR off;
//   (b)    the defaults (GRANULAR on);
//   (c)    FREEZE + REVERSE + GRANULAR (FEEDBACK 0.5 at the freeze, so neither mode is suppressed);
//   (r)    REVERSE alone (the defaults with GRANULAR off and REVERSE on).
//
// Why interleaved: the machine is shared, and its speed drifts with the load by far more than the
// differences to be measured. One Google Benchmark iteration is one round: one block of every
// setting, in turn, the starting setting rotating from round to round, each block timed on its own
// in CPU time of this thread. Whatever slows the machine down therefore slows every setting down
// alike within about a millisecond, and the ratios to the floor stay put.
//
// Rounds come in batches of one signal period (750 blocks = 8 s of audio), so every setting sees
// the whole signal once per batch. Interleaving cancels the machine's drift, but not all of the
// load: other processes take away caches and memory bandwidth, which costs the engine (a few MB
// of delay lines, read at scattered positions) far more than the floor (a few kB of filter
// state). So the headline figures take, for each block of the signal, its fastest time over the
// batches, and sum those: the cost on an undisturbed machine, approached from above as batches
// are added. Per setting: ns per stereo frame, real-time factor (seconds of audio per second of
// CPU time) and ratio to the floor; beside them the median and range of the plain per-batch
// ratios, which show how much the load moved things. The console shows the headline figures as
// counters ("<setting>_ns", "<setting>_x"), the summary table follows the benchmark output.
//
//   processor_bench [--batches=N] [--engine=per-sample|avx2|avx512] [Google Benchmark flags]
//                                  (default 40 batches, about 30 s; engine by CPU support)
//
// Instruction counts: each setting's block runs through its own out-of-line timed function, so
// that callgrind can count each one (bench/callgrind.sh). Run by hand; the tests never run it.

#include "engine/LadderFilter.h"
#include "processor/ParameterIDs.h"
#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int numChannels = 2;

    // The input signal's length in blocks: one batch of rounds.
    constexpr int signalBlocks = (int) (8.0 * sampleRate) / blockSize;
    static_assert (signalBlocks * blockSize == (int) (8.0 * sampleRate), "the signal is whole blocks");

    // Warm-up before timing: long enough for the delay-time ramp to settle and for the lines
    // (and, at the defaults, their feedback) to fill.
    constexpr int warmUpBlocks = (int) (4.0 * sampleRate) / blockSize;

    int numBatches = 40;   // --batches=N

    // --engine=per-sample forces the per-sample engine (the baseline every CPU runs), --engine=avx2
    // the AVX2 block engine (groups of 8), --engine=avx512 the AVX-512 one (groups of 16); by
    // default the processor chooses by CPU support, as in a host.
    CDelayEngine::EnginePath enginePath = CDelayEngine::EnginePath::automatic;

    //==============================================================================
    /** The input: 0.5 s of white noise, 0.5 s of silence, repeated; 8 s long, then it wraps.
        Fixed generator, so every run and every setting sees the same samples. */
    class TestSignal
    {
    public:
        TestSignal()
        {
            const int length = signalBlocks * blockSize;
            const int half = (int) (0.5 * sampleRate);
            std::uint32_t seed = 12345u;

            for (auto& channel : samples)
            {
                channel.resize ((size_t) length);

                for (int i = 0; i < length; ++i)
                {
                    seed = seed * 1664525u + 1013904223u;
                    const float noise = (float) (seed >> 8) / 16777216.0f * 2.0f - 1.0f;   // [-1, 1)
                    channel[(size_t) i] = (i / half) % 2 == 0 ? 0.5f * noise : 0.0f;
                }
            }
        }

        /** Copies the next block of both channels into buffer. */
        void fill (juce::AudioBuffer<float>& buffer)
        {
            const auto length = samples[0].size();

            for (int c = 0; c < numChannels; ++c)
            {
                float* out = buffer.getWritePointer (c);

                for (int i = 0; i < blockSize; ++i)
                    out[i] = samples[(size_t) c][(position + (size_t) i) % length];
            }

            position = (position + (size_t) blockSize) % length;
        }

    private:
        std::vector<float> samples[numChannels];
        size_t position = 0;
    };

    //==============================================================================
    void setParameter (CDelayAudioProcessor& processor, const char* id, float value)
    {
        auto* parameter = processor.parameterTree.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    enum class Setting
    {
        granularOff,
        defaults,
        freezeReverseGranular,
        reverse
    };

    /** A prepared processor in the given setting, warmed up, and its input. */
    struct ProcessorRig
    {
        explicit ProcessorRig (Setting setting)
            : processor (std::make_unique<CDelayAudioProcessor>())
        {
            processor->setPlayConfigDetails (numChannels, numChannels, sampleRate, blockSize);
            processor->prepareToPlay (sampleRate, blockSize);
            processor->engine.setEnginePath (enginePath);

            if (setting == Setting::granularOff || setting == Setting::reverse)
                setParameter (*processor, ParameterIDs::granular, 0.0f);

            if (setting == Setting::reverse)
                setParameter (*processor, ParameterIDs::reverse, 1.0f);

            if (setting == Setting::freezeReverseGranular)
                setParameter (*processor, ParameterIDs::feedback, 0.5f);   // at most 0.55: nothing suppressed

            for (int b = 0; b < warmUpBlocks; ++b)
                process();

            if (setting == Setting::freezeReverseGranular)
            {
                setParameter (*processor, ParameterIDs::reverse, 1.0f);
                setParameter (*processor, ParameterIDs::freeze, 1.0f);
                process();
            }
        }

        /** Why this rig does not measure what it should, or nullptr. */
        const char* problem (Setting setting) const
        {
            if (setting == Setting::freezeReverseGranular
                && (processor->engine.mainLines[0].state != CFreezableDelayLine::Looping
                    || processor->engine.granularSuppressed || processor->engine.reverseSuppressed))
                return "the freeze did not engage with granular and reverse on";

            return nullptr;
        }

        void process()
        {
            signal.fill (buffer);
            processor->processBlock (buffer, midi);
        }

        std::unique_ptr<CDelayAudioProcessor> processor;
        juce::AudioBuffer<float> buffer { numChannels, blockSize };
        juce::MidiBuffer midi;
        TestSignal signal;
    };

    //==============================================================================
    /** The framework's share of a block at the defaults, with no delay lines: per channel and
        sample one ladder step and two compressor steps, then the reverb over the block, with
        the same per-block filter and reverb settings and denormal mode as the engine. The
        ladder is fed the input and the compressor the ladder's output times FEEDBACK, so both
        see a signal of the engine's level. */
    struct FloorRig
    {
        FloorRig()
        {
            for (auto& ladder : ladders)
                ladder.prepare ({ sampleRate, (juce::uint32) blockSize, 1 });

            compressor.setThreshold (0.75f);
            compressor.setRatio (8.0f);
            compressor.setAttack (5.0f);
            compressor.setRelease (5.0f);
            compressor.prepare ({ sampleRate, (juce::uint32) blockSize, 2 });
            compressor.reset();
            reverb.setSampleRate (sampleRate);

            for (int b = 0; b < warmUpBlocks; ++b)
                process();
        }

        void process()
        {
            // Default parameter values.
            constexpr float mix = 0.48f, feedback = 0.6f, filter = 0.2f, reverbAmount = 0.25f;
            const float base = 1.0f - filter * 0.999f;
            const float cutoff = base * 20000.0f * base * base * base + 100.0f;
            const float resonance = (1.0f - feedback) * 0.1f;
            const float drive = (1.0f - base * base) * 3.0f + 1.0f;

            signal.fill (buffer);
            juce::ScopedNoDenormals noDenormals;

            auto parameters = reverb.getParameters();
            parameters.roomSize = 0.9f;
            parameters.damping = 0.6f;
            parameters.wetLevel = reverbAmount * 0.5f * mix;
            parameters.dryLevel = 0.5f - reverbAmount * 0.5f * mix;
            reverb.setParameters (parameters);

            for (int c = 0; c < numChannels; ++c)
            {
                auto& ladder = ladders[c];
                ladder.setCutoffFrequencyHz (cutoff);
                ladder.setResonance (resonance);
                ladder.setDrive (drive);

                float* samples = buffer.getWritePointer (c);

                for (int i = 0; i < blockSize; ++i)
                {
                    const float w = ladder.processNextSample (samples[i]);
                    const float f1 = compressor.processSample (c, w * feedback);
                    const float f2 = compressor.processSample (c, w * feedback);
                    samples[i] = w + f1 * f2;   // keeps all three results alive
                }
            }

            reverb.processStereo (buffer.getWritePointer (0), buffer.getWritePointer (1), blockSize);
        }

        CLadderFilter ladders[numChannels];
        juce::dsp::Compressor<float> compressor;
        juce::Reverb reverb;
        juce::AudioBuffer<float> buffer { numChannels, blockSize };
        TestSignal signal;
    };

    //==============================================================================
    // The timed blocks: one out-of-line function per setting, so that an instruction-count
    // profile can count each setting on its own (callgrind --toggle-collect='*timed*Block*',
    // then the inclusive count of each function). noipa keeps the compiler from merging the
    // identical bodies into one function.
    __attribute__ ((noipa)) void timedFloorBlock (FloorRig& rig)                    { rig.process(); }
    __attribute__ ((noipa)) void timedGranularOffBlock (ProcessorRig& rig)          { rig.process(); }
    __attribute__ ((noipa)) void timedDefaultsBlock (ProcessorRig& rig)             { rig.process(); }
    __attribute__ ((noipa)) void timedFreezeReverseGranularBlock (ProcessorRig& rig) { rig.process(); }
    __attribute__ ((noipa)) void timedReverseBlock (ProcessorRig& rig)              { rig.process(); }

    //==============================================================================
    /** CPU time of this thread, nanoseconds: other processes' time slices do not count. */
    inline std::int64_t threadCpuNanoseconds() noexcept
    {
        timespec now {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
        return (std::int64_t) now.tv_sec * 1000000000 + now.tv_nsec;
    }

    struct Column
    {
        const char* key;     // counter prefix
        const char* label;   // summary row
        double target;       // largest ratio to the floor the engine aims at; 0 for the floor
    };

    constexpr int numColumns = 5;
    constexpr std::array<Column, numColumns> columns { {
        { "floor", "floor (ladder, 2x compressor, reverb)", 0.0 },
        { "a", "(a) defaults, GRANULAR off", 1.20 },
        { "b", "(b) defaults", 1.70 },
        { "c", "(c) FREEZE + REVERSE + GRANULAR", 2.30 },
        { "r", "REVERSE alone", 1.50 },
    } };

    /** CPU time of every timed block of one setting, nanoseconds, in the order run: batch after
        batch, each batch the signal's blocks from its start. */
    using BlockTimes = std::vector<double>;

    /** One setting's figures from a set of batches. */
    struct Figures
    {
        double nsPerFrame = 0.0;     // fastest pass per block, summed
        double ratio = 1.0;          // the same, to the floor's
        double medianRatio = 1.0;    // median over the batches of the batch sums' ratio to the floor
        double lowestRatio = 1.0, highestRatio = 1.0;   // their range
    };

    double median (std::vector<double> values)
    {
        std::sort (values.begin(), values.end());
        const auto middle = values.size() / 2;
        return values.size() % 2 != 0 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
    }

    /** For each block of the signal its fastest time over the batches, summed over the signal.
        A block that another process slowed down (a time slice lost halfway, a cache emptied by
        someone else) is measured again in every batch, so the sum approaches the cost on an
        undisturbed machine from above as batches are added. */
    double fastestPassNanoseconds (const BlockTimes& times)
    {
        const auto batches = times.size() / signalBlocks;
        double sum = 0.0;

        for (size_t position = 0; position < (size_t) signalBlocks; ++position)
        {
            double fastest = times[position];

            for (size_t batch = 1; batch < batches; ++batch)
                fastest = std::min (fastest, times[batch * signalBlocks + position]);

            sum += fastest;
        }

        return sum;
    }

    std::vector<double> batchSums (const BlockTimes& times)
    {
        std::vector<double> sums (times.size() / signalBlocks, 0.0);

        for (size_t i = 0; i < sums.size() * signalBlocks; ++i)
            sums[i / signalBlocks] += times[i];

        return sums;
    }

    Figures figuresOf (const BlockTimes& times, const BlockTimes& floorTimes)
    {
        Figures figures;
        const double fastest = fastestPassNanoseconds (times);
        figures.nsPerFrame = fastest / ((double) signalBlocks * blockSize);
        figures.ratio = fastest / fastestPassNanoseconds (floorTimes);

        const auto sums = batchSums (times);
        const auto floorSums = batchSums (floorTimes);
        std::vector<double> ratios;

        for (size_t batch = 0; batch < sums.size(); ++batch)
            ratios.push_back (sums[batch] / floorSums[batch]);

        figures.medianRatio = median (ratios);
        figures.lowestRatio = *std::min_element (ratios.begin(), ratios.end());
        figures.highestRatio = *std::max_element (ratios.begin(), ratios.end());
        return figures;
    }

    double realTimeFactor (double nsPerStereoFrame)  { return 1.0e9 / (sampleRate * nsPerStereoFrame); }

    std::array<BlockTimes, numColumns> allBlockTimes;   // every run's blocks, for the summary

    //==============================================================================
    void BM_Interleaved (benchmark::State& state)
    {
        FloorRig floorRig;
        ProcessorRig granularOff (Setting::granularOff);
        ProcessorRig defaults (Setting::defaults);
        ProcessorRig freezeReverseGranular (Setting::freezeReverseGranular);
        ProcessorRig reverse (Setting::reverse);

        if (const auto* problem = freezeReverseGranular.problem (Setting::freezeReverseGranular))
        {
            state.SkipWithError (problem);
            return;
        }

        std::array<BlockTimes, numColumns> times;

        for (auto& column : times)
            column.reserve ((size_t) state.max_iterations);

        int round = 0;

        for (auto _ : state)
        {
            for (int turn = 0; turn < numColumns; ++turn)
            {
                const int column = (round + turn) % numColumns;
                const auto start = threadCpuNanoseconds();

                switch (column)
                {
                    case 0:  timedFloorBlock (floorRig); break;
                    case 1:  timedGranularOffBlock (granularOff); break;
                    case 2:  timedDefaultsBlock (defaults); break;
                    case 3:  timedFreezeReverseGranularBlock (freezeReverseGranular); break;
                    default: timedReverseBlock (reverse); break;
                }

                times[(size_t) column].push_back ((double) (threadCpuNanoseconds() - start));
            }

            benchmark::ClobberMemory();
            ++round;
        }

        if (round < signalBlocks)
        {
            state.SkipWithError ("no whole batch measured");
            return;
        }

        for (auto& column : times)
            column.resize ((size_t) (round / signalBlocks * signalBlocks));   // whole batches

        for (int column = 0; column < numColumns; ++column)
        {
            const std::string key = columns[(size_t) column].key;
            const auto figures = figuresOf (times[(size_t) column], times[0]);
            state.counters[key + "_ns"] = figures.nsPerFrame;

            if (column > 0)
                state.counters[key + "_x"] = figures.ratio;

            auto& all = allBlockTimes[(size_t) column];
            all.insert (all.end(), times[(size_t) column].begin(), times[(size_t) column].end());
        }
    }

    void printSummary()
    {
        const auto& floorTimes = allBlockTimes[0];

        if (floorTimes.empty())
            return;

        std::printf ("\nSummary: 48 kHz stereo, %d-sample blocks, interleaved, CPU time; %d batches of %d "
                     "blocks per setting.\nns/frame, rtf and x floor from each block's fastest pass; "
                     "median and range of the batches' ratios beside.\n",
                     blockSize, (int) (floorTimes.size() / signalBlocks), signalBlocks);
        std::printf ("  %-38s %9s %8s %8s %8s %15s %7s\n", "", "ns/frame", "rtf", "x floor",
                     "median", "batch range", "target");

        for (int column = 0; column < numColumns; ++column)
        {
            const auto& info = columns[(size_t) column];
            const auto figures = figuresOf (allBlockTimes[(size_t) column], floorTimes);
            std::printf ("  %-38s %9.1f %8.1f %8.3f", info.label, figures.nsPerFrame,
                         realTimeFactor (figures.nsPerFrame), figures.ratio);

            if (column == 0)
                std::printf ("\n");
            else
                std::printf (" %8.3f %7.3f-%-7.3f %5.2f %s\n", figures.medianRatio, figures.lowestRatio,
                             figures.highestRatio, info.target, figures.ratio <= info.target ? "met" : "missed");
        }

        // bench/callgrind.sh divides each timed function's instructions by this.
        std::printf ("timed blocks per setting: %d\n", (int) floorTimes.size());
    }

    /** Takes --batches=N and --engine=... out of the arguments, leaving the rest to Google Benchmark. */
    bool parseOwnArguments (int& argc, char** argv)
    {
        int kept = 1;

        for (int i = 1; i < argc; ++i)
        {
            constexpr const char* prefix = "--batches=";

            if (std::strcmp (argv[i], "--engine=per-sample") == 0)
            {
                enginePath = CDelayEngine::EnginePath::perSample;
            }
            else if (std::strcmp (argv[i], "--engine=avx2") == 0 || std::strcmp (argv[i], "--engine=avx512") == 0)
            {
                const bool avx2 = std::strcmp (argv[i], "--engine=avx2") == 0;
                enginePath = avx2 ? CDelayEngine::EnginePath::avx2 : CDelayEngine::EnginePath::avx512;

                if (! CDelayEngine::isEnginePathSupported (enginePath))
                {
                    std::fprintf (stderr, "this CPU has no %s\n", avx2 ? "AVX2" : "AVX-512F");
                    return false;
                }
            }
            else if (std::strncmp (argv[i], prefix, std::strlen (prefix)) == 0)
            {
                numBatches = std::atoi (argv[i] + std::strlen (prefix));

                if (numBatches < 1)
                {
                    std::fprintf (stderr, "--batches needs a whole number of at least 1\n");
                    return false;
                }
            }
            else
            {
                argv[kept++] = argv[i];
            }
        }

        argc = kept;
        argv[argc] = nullptr;
        return true;
    }
}

int main (int argc, char** argv)
{
    // The processor's parameter tree needs the message manager for as long as it exists.
    juce::ScopedJuceInitialiser_GUI juce;

    if (! parseOwnArguments (argc, argv))
        return 1;

    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    // A fixed number of rounds: whole batches, and no calibration runs (whose blocks callgrind
    // would count as well).
    benchmark::RegisterBenchmark ("BM_Interleaved", BM_Interleaved)
        ->Iterations ((benchmark::IterationCount) numBatches * signalBlocks)
        ->Unit (benchmark::kMillisecond);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    printSummary();
    return 0;
}

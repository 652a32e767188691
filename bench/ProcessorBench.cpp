// Whole-processor benchmark: processBlock at 48 kHz, stereo, 512-sample blocks, on a fixed
// noise-and-silence signal, in three settings:
//   (a) the defaults with GRANULAR off,
//   (b) the defaults (GRANULAR on),
//   (c) FREEZE + REVERSE + GRANULAR (FEEDBACK 0.5 at the freeze, so neither mode is suppressed),
// and (b) and (c) once more through the processor's plain per-grain loop, for comparison.
// The same process times the floor: the framework parts the engine has to call, called as often
// as the engine calls them (per channel and sample one ladder step and two compressor steps, the
// reverb over each block) with no delay lines. After the benchmarks a summary prints each
// setting as a ratio to that floor.
//
// Counters: "rtf" is the real-time factor (seconds of audio per second of CPU time, shown as
// a rate) and "frame" the CPU time per stereo sample frame. With --benchmark_repetitions=N the
// summary uses the medians. Run by hand; the tests never run it.

#include "processor/LadderFilter.h"
#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int numChannels = 2;

    // Warm-up before timing: long enough for the delay-time ramp to settle and for the lines
    // (and, at the defaults, their feedback) to fill.
    constexpr int warmUpBlocks = (int) (4.0 * sampleRate) / blockSize;

    //==============================================================================
    /** The input: 0.5 s of white noise, 0.5 s of silence, repeated; 8 s long, then it wraps.
        Fixed generator, so every run and every setting sees the same samples. */
    class TestSignal
    {
    public:
        TestSignal()
        {
            const int length = (int) (8.0 * sampleRate);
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
        freezeReverseGranular
    };

    /** A prepared processor in the given setting, warmed up, and its input. */
    struct ProcessorRig
    {
        ProcessorRig (Setting setting, bool plainGrainLoop)
            : processor (std::make_unique<CDelayAudioProcessor>())
        {
            processor->setPlayConfigDetails (numChannels, numChannels, sampleRate, blockSize);
            processor->prepareToPlay (sampleRate, blockSize);
            processor->setPlainGrainLoop (plainGrainLoop);

            if (setting == Setting::granularOff)
                setParameter (*processor, "GRANULAR", 0.0f);

            if (setting == Setting::freezeReverseGranular)
                setParameter (*processor, "FEEDBACK", 0.5f);   // at most 0.55: nothing suppressed

            for (int b = 0; b < warmUpBlocks; ++b)
                process();

            if (setting == Setting::freezeReverseGranular)
            {
                setParameter (*processor, "REVERSE", 1.0f);
                setParameter (*processor, "FREEZE", 1.0f);
                process();
            }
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

    void setCounters (benchmark::State& state)
    {
        const auto frames = (double) state.iterations() * blockSize;
        state.counters["rtf"] = benchmark::Counter (frames / sampleRate, benchmark::Counter::kIsRate);
        state.counters["frame"] = benchmark::Counter (frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }

    // The timed blocks, kept out of line so that an instruction-count profile can count just
    // them: valgrind --tool=callgrind --toggle-collect='*timed*Block*' processor_bench
    // --benchmark_filter=<one benchmark>, then Ir divided by the iteration count.
    __attribute__ ((noinline)) void timedProcessorBlock (ProcessorRig& rig)
    {
        rig.process();
    }

    template <typename Function>
    __attribute__ ((noinline)) void timedFloorBlock (Function& processFloorBlock)
    {
        processFloorBlock();
    }

    //==============================================================================
    void runProcessor (benchmark::State& state, Setting setting, bool plainGrainLoop = false)
    {
        ProcessorRig rig (setting, plainGrainLoop);

        if (setting == Setting::freezeReverseGranular)
        {
            const auto& line = rig.processor->mainLines[0];

            if (line.state != CFreezableDelayLine::Looping || rig.processor->granularSuppressed
                || rig.processor->reverseSuppressed)
            {
                state.SkipWithError ("the freeze did not engage with granular and reverse on");
                return;
            }
        }

        for (auto _ : state)
        {
            timedProcessorBlock (rig);
            benchmark::DoNotOptimize (rig.buffer.getReadPointer (0));
            benchmark::ClobberMemory();
        }

        setCounters (state);
    }

    void BM_ProcessorGranularOff (benchmark::State& state)       { runProcessor (state, Setting::granularOff); }
    void BM_ProcessorDefaults (benchmark::State& state)          { runProcessor (state, Setting::defaults); }
    void BM_ProcessorFreezeReverseGranular (benchmark::State& state) { runProcessor (state, Setting::freezeReverseGranular); }

    BENCHMARK (BM_ProcessorGranularOff)->Unit (benchmark::kMicrosecond);
    BENCHMARK (BM_ProcessorDefaults)->Unit (benchmark::kMicrosecond);
    BENCHMARK (BM_ProcessorFreezeReverseGranular)->Unit (benchmark::kMicrosecond);

    // The same settings through the plain per-grain loop (the processor's reference loop, the
    // grain code as it was before optimisation): the speed-up, measured under the same load.
    void BM_PlainGrainLoopDefaults (benchmark::State& state)      { runProcessor (state, Setting::defaults, true); }
    void BM_PlainGrainLoopFreezeReverseGranular (benchmark::State& state) { runProcessor (state, Setting::freezeReverseGranular, true); }

    BENCHMARK (BM_PlainGrainLoopDefaults)->Unit (benchmark::kMicrosecond);
    BENCHMARK (BM_PlainGrainLoopFreezeReverseGranular)->Unit (benchmark::kMicrosecond);

    //==============================================================================
    /** The framework's share of a block at the defaults, with no delay lines: per channel and
        sample one ladder step and two compressor steps, then the reverb over the block, with
        the same per-block filter and reverb settings and denormal mode as the engine. The
        ladder is fed the input and the compressor the ladder's output times FEEDBACK, so both
        see a signal of the engine's level. */
    void BM_Floor (benchmark::State& state)
    {
        CLadderFilter ladders[numChannels];
        juce::dsp::Compressor<float> compressor;
        juce::Reverb reverb;

        for (auto& ladder : ladders)
            ladder.prepare ({ sampleRate, (juce::uint32) blockSize, 1 });

        compressor.setThreshold (0.75f);
        compressor.setRatio (8.0f);
        compressor.setAttack (5.0f);
        compressor.setRelease (5.0f);
        compressor.prepare ({ sampleRate, (juce::uint32) blockSize, 2 });
        compressor.reset();
        reverb.setSampleRate (sampleRate);

        // Default parameter values.
        const float mix = 0.48f, feedback = 0.6f, filter = 0.2f, reverbAmount = 0.25f;
        const float base = 1.0f - filter * 0.999f;
        const float cutoff = base * 20000.0f * base * base * base + 100.0f;
        const float resonance = (1.0f - feedback) * 0.1f;
        const float drive = (1.0f - base * base) * 3.0f + 1.0f;

        juce::AudioBuffer<float> buffer (numChannels, blockSize);
        TestSignal signal;

        auto processFloorBlock = [&]
        {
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
        };

        for (int b = 0; b < warmUpBlocks; ++b)
            processFloorBlock();

        for (auto _ : state)
        {
            timedFloorBlock (processFloorBlock);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
            benchmark::ClobberMemory();
        }

        setCounters (state);
    }
    BENCHMARK (BM_Floor)->Unit (benchmark::kMicrosecond);

    //==============================================================================
    /** Passes everything to the console and keeps the CPU time per block of each benchmark:
        the median when repetitions give one, else the last plain run. */
    class SummaryReporter : public benchmark::ConsoleReporter
    {
    public:
        void ReportRuns (const std::vector<Run>& runs) override
        {
            for (const auto& run : runs)
            {
                if (run.error_occurred)
                    continue;

                const auto name = run.run_name.function_name;
                const auto seconds = run.GetAdjustedCPUTime()
                                     / benchmark::GetTimeUnitMultiplier (run.time_unit);

                if (run.run_type == Run::RT_Aggregate)
                {
                    if (run.aggregate_name == "median")
                        medians[name] = seconds;
                }
                else
                {
                    plain[name] = seconds;
                }
            }

            ConsoleReporter::ReportRuns (runs);
        }

        bool find (const std::string& name, double& secondsPerBlock) const
        {
            if (const auto it = medians.find (name); it != medians.end())
            {
                secondsPerBlock = it->second;
                return true;
            }

            if (const auto it = plain.find (name); it != plain.end())
            {
                secondsPerBlock = it->second;
                return true;
            }

            return false;
        }

    private:
        std::map<std::string, double> medians, plain;
    };

    void printSummary (const SummaryReporter& reporter)
    {
        double floorSeconds = 0.0;

        if (! reporter.find ("BM_Floor", floorSeconds) || floorSeconds <= 0.0)
        {
            std::printf ("\nNo floor measured (run BM_Floor with the settings to get ratios).\n");
            return;
        }

        const auto nsPerFrame = [] (double secondsPerBlock) { return secondsPerBlock * 1.0e9 / blockSize; };
        const auto realTimeFactor = [] (double secondsPerBlock) { return (blockSize / sampleRate) / secondsPerBlock; };

        std::printf ("\nSummary (48 kHz, stereo, %d-sample blocks; CPU time)\n", blockSize);
        std::printf ("  %-38s %10s %10s %8s %8s\n", "", "ns/frame", "rtf", "x floor", "target");
        std::printf ("  %-38s %10.1f %10.1f %8s %8s\n", "floor (ladder, 2x compressor, reverb)",
                     nsPerFrame (floorSeconds), realTimeFactor (floorSeconds), "1.00", "");

        struct Row { const char* name; const char* label; double target; };
        const Row rows[] = {
            { "BM_ProcessorGranularOff", "(a) defaults, GRANULAR off", 1.25 },
            { "BM_ProcessorDefaults", "(b) defaults", 2.0 },
            { "BM_ProcessorFreezeReverseGranular", "(c) FREEZE + REVERSE + GRANULAR", 2.5 },
            { "BM_PlainGrainLoopDefaults", "(b) with the plain grain loop", 2.0 },
            { "BM_PlainGrainLoopFreezeReverseGranular", "(c) with the plain grain loop", 2.5 },
        };

        for (const auto& row : rows)
        {
            double seconds = 0.0;

            if (! reporter.find (row.name, seconds))
                continue;

            const double ratio = seconds / floorSeconds;
            std::printf ("  %-38s %10.1f %10.1f %8.2f %5.2f %s\n", row.label, nsPerFrame (seconds),
                         realTimeFactor (seconds), ratio, row.target, ratio <= row.target ? "met" : "MISSED");
        }
    }
}

int main (int argc, char** argv)
{
    // The processor's parameter tree needs the message manager for as long as it exists.
    juce::ScopedJuceInitialiser_GUI juce;

    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();

    printSummary (reporter);
    return 0;
}

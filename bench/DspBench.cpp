// Micro-benchmarks of the DSP primitives: one delay-line cycle (read, write, advance) as the
// processor runs it per line and sample, in Normal and in Looping state, and one filter sample.

#include "dsp/Biquad.h"
#include "dsp/FreezableDelayLine.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
    // A line (3 MB: on the heap) with a ring of one second at 48 kHz, filled with a signal.
    std::unique_ptr<CFreezableDelayLine> makeFilledLine()
    {
        auto line = std::make_unique<CFreezableDelayLine>();
        line->length = 96000;

        for (int n = 0; n < line->length; ++n)
        {
            line->write ((float) (n % 113) * 0.01f - 0.5f);
            line->advance (0.0f);
        }

        return line;
    }

    void BM_DelayLineCycleNormal (benchmark::State& state)
    {
        auto line = makeFilledLine();
        float delay = 12000.25f;
        float x = 0.1f;

        for (auto _ : state)
        {
            const float y = line->read (delay, false, false);
            line->write (x + 0.5f * y);
            line->advance (delay);
            x = -x;
            benchmark::DoNotOptimize (y);
        }
    }
    BENCHMARK (BM_DelayLineCycleNormal);

    void BM_DelayLineCycleLooping (benchmark::State& state)
    {
        auto line = makeFilledLine();
        const float delay = 12000.25f;
        line->read (delay, true, false);   // capture

        for (auto _ : state)
        {
            // Frozen: the processor writes nothing; the read folds into the loop.
            const float y = line->read (delay, true, false);
            line->advance (delay);
            benchmark::DoNotOptimize (y);
        }
    }
    BENCHMARK (BM_DelayLineCycleLooping);

    void BM_DelayLineGrainReadLooping (benchmark::State& state)
    {
        auto line = makeFilledLine();
        line->read (12000.0f, true, false);
        float delay = 100.5f;

        for (auto _ : state)
        {
            benchmark::DoNotOptimize (line->read (delay, true, true));
            delay += 37.25f;
            if (delay > 30000.0f)
                delay -= 29000.0f;
        }
    }
    BENCHMARK (BM_DelayLineGrainReadLooping);

    void BM_BiquadProcessSample (benchmark::State& state)
    {
        SO_BUTTERWORTH_HPF filter;
        filter.calculateCoefficients (150.0, 48000.0);
        float x = 0.25f;

        for (auto _ : state)
        {
            benchmark::DoNotOptimize (filter.processSample (x));
            x = -x;
        }
    }
    BENCHMARK (BM_BiquadProcessSample);
}

BENCHMARK_MAIN();

// The audio thread processes while another thread restores states and a third changes
// parameters, as a host may do. Run under ThreadSanitizer in the sanitizer build.

#include "tests/common/TestSupport.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using namespace brivalto_test;

namespace
{
    juce::MemoryBlock chunkWith (float time, float feedback, bool freeze, bool reverse, bool sync)
    {
        auto p = std::make_unique<CDelayAudioProcessor>();
        setParam (*p, ParameterIDs::time, time);
        setParam (*p, ParameterIDs::feedback, feedback);
        setParam (*p, ParameterIDs::freeze, freeze ? 1.0f : 0.0f);
        setParam (*p, ParameterIDs::reverse, reverse ? 1.0f : 0.0f);
        setParam (*p, ParameterIDs::sync, sync ? 1.0f : 0.0f);
        juce::MemoryBlock b;
        p->getStateInformation (b);
        return b;
    }
}

TEST (Threads, StateRestoreAndParameterChangesWhileProcessing)
{
    auto p = makeProcessor (48000.0, 256);

    std::vector<juce::MemoryBlock> chunks;
    chunks.push_back (chunkWith (0.1f, 0.2f, false, false, true));
    chunks.push_back (chunkWith (0.9f, 0.7f, true, true, false));
    chunks.push_back (chunkWith (0.5f, 0.0f, false, true, false));
    chunks.push_back (chunkWith (0.0f, 1.0f, true, false, true));

    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 }, restores { 0 }, changes { 0 };
    std::atomic<bool> nonFinite { false };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        juce::Random rng (1);
        while (! stop.load())
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (c, i, rng.nextFloat() - 0.5f);
            p->processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    if (! std::isfinite (buffer.getSample (c, i)))
                        nonFinite = true;
            ++blocks;
        }
    });

    std::thread state ([&]
    {
        size_t k = 0;
        while (! stop.load())
        {
            const auto& chunk = chunks[k++ % chunks.size()];
            p->setStateInformation (chunk.getData(), (int) chunk.getSize());
            if (k % 3 == 0)
            {
                juce::MemoryBlock saved;
                p->getStateInformation (saved);
            }
            ++restores;
        }
    });

    std::thread params ([&]
    {
        juce::Random rng (2);
        while (! stop.load())
        {
            auto* parameter = p->getParameters()[rng.nextInt (12)];
            parameter->setValueNotifyingHost (rng.nextFloat());
            ++changes;
        }
    });

    // Reader of the display values, as the editor's timer would be.
    std::thread display ([&]
    {
        float sink = 0.0f;
        while (! stop.load())
        {
            sink += p->outputPeak.load (std::memory_order_relaxed) + p->freezeLoopPhase.load (std::memory_order_relaxed)
                    + p->getReverseProgress();
            const auto text = p->getTimeText();
            sink += (float) text.length();
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        EXPECT_GE (sink, 0.0f);
    });

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (4);
    while (std::chrono::steady_clock::now() < deadline
           && (blocks.load() < 200 || restores.load() < 200 || changes.load() < 2000))
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    stop = true;
    audio.join();
    state.join();
    params.join();
    display.join();

    EXPECT_GT (blocks.load(), 0);
    EXPECT_GT (restores.load(), 0);
    EXPECT_GT (changes.load(), 0);
    EXPECT_FALSE (nonFinite.load());

    for (auto* id : ParameterIDs::inHostOrder)
    {
        const float v = raw (*p, id);
        EXPECT_TRUE (v >= 0.0f && v <= 1.0f) << id;
    }
}

// The audio thread processes while another thread restores states and a third changes
// parameters, as a host may do; and host automation arrives on its own thread while the editor
// is open and its timer runs on the message thread. Run under ThreadSanitizer in the sanitizer
// build. The editor reads and writes its settings file: the program runs in the test sandbox.

#include "common/TestSandbox.h"
#include "tests/common/TestSupport.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using namespace brivalto_test;

// One step of JUCE's message loop on Linux (what MessageManager::runDispatchLoopUntil repeats;
// modal loops are off in this build).
namespace juce { bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages); }

namespace
{
    [[maybe_unused]] auto* const requireSandbox = ::testing::AddGlobalTestEnvironment (new testsandbox::RequireSandbox);

    /** Runs the message thread's queue (timers, async updates) for a while. */
    void runMessageLoop (std::chrono::milliseconds duration)
    {
        const auto end = std::chrono::steady_clock::now() + duration;

        while (std::chrono::steady_clock::now() < end)
        {
            while (juce::dispatchNextMessageOnSystemQueue (true)) {}
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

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

TEST (Threads, HostAutomationOnAnotherThreadWhileTheEditorIsOpen)
{
    auto p = makeProcessor (48000.0, 256);
    std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);

    std::atomic<bool> stop { false };
    std::atomic<long> gestures { 0 }, blocks { 0 };

    // Host automation: gestures of several steps on random parameters, as a DAW plays back
    // an automation lane or a control surface moves a knob.
    std::thread automation ([&]
    {
        juce::Random rng (3);
        while (! stop.load())
        {
            auto* parameter = p->getParameters()[rng.nextInt (12)];
            parameter->beginChangeGesture();
            for (int step = 0; step < 8; ++step)
                parameter->setValueNotifyingHost (rng.nextFloat());
            parameter->endChangeGesture();
            ++gestures;
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    // The audio thread, so that the editor's meter and indicators have values to read.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        juce::Random rng (4);
        while (! stop.load())
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (c, i, rng.nextFloat() - 0.5f);
            p->processBlock (buffer, midi);
            ++blocks;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    // The message thread: the editor's 100 ms timer, the attachments' asynchronous updates.
    runMessageLoop (std::chrono::milliseconds (1500));

    stop = true;
    automation.join();
    audio.join();

    runMessageLoop (std::chrono::milliseconds (250));   // the updates still queued
    editor.reset();
    runMessageLoop (std::chrono::milliseconds (50));

    EXPECT_GT (gestures.load(), 100);
    EXPECT_GT (blocks.load(), 100);

    for (auto* id : ParameterIDs::inHostOrder)
    {
        const float v = raw (*p, id);
        EXPECT_TRUE (v >= 0.0f && v <= 1.0f) << id;
    }
}

// processBlock must not touch the heap after preparation. This binary replaces every global
// allocation function with a counting one that is armed only around processBlock.

#include "tests/common/TestSupport.h"

#include <atomic>
#include <cstdlib>
#include <new>

using namespace brivalto_test;

namespace
{
    // Per thread: the framework's timer thread may allocate at any moment, but only the thread
    // that calls processBlock matters here.
    thread_local bool armed = false;
    thread_local long allocations = 0;

    void* countedAllocate (std::size_t size, std::size_t alignment, bool nothrow)
    {
        if (armed)
            ++allocations;

        if (size == 0)
            size = 1;

        void* p = nullptr;
        if (alignment > alignof (std::max_align_t))
        {
            if (posix_memalign (&p, alignment, size) != 0)
                p = nullptr;
        }
        else
        {
            p = std::malloc (size);
        }

        if (p == nullptr && ! nothrow)
            throw std::bad_alloc();
        return p;
    }

    void countedFree (void* p) noexcept
    {
        if (p != nullptr && armed)
            ++allocations;   // freeing counts as heap traffic too
        std::free (p);
    }

    /** Runs one block with the counters armed; returns the number of heap calls inside it. */
    long countedBlock (CDelayAudioProcessor& p, juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;   // empty: no allocation
        allocations = 0;
        armed = true;
        p.processBlock (buffer, midi);
        armed = false;
        return allocations;
    }
}

// The replaced global allocation functions (all standard forms).
void* operator new (std::size_t n)                                           { return countedAllocate (n, 0, false); }
void* operator new[] (std::size_t n)                                         { return countedAllocate (n, 0, false); }
void* operator new (std::size_t n, const std::nothrow_t&) noexcept           { return countedAllocate (n, 0, true); }
void* operator new[] (std::size_t n, const std::nothrow_t&) noexcept         { return countedAllocate (n, 0, true); }
void* operator new (std::size_t n, std::align_val_t a)                       { return countedAllocate (n, (std::size_t) a, false); }
void* operator new[] (std::size_t n, std::align_val_t a)                     { return countedAllocate (n, (std::size_t) a, false); }
void* operator new (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept   { return countedAllocate (n, (std::size_t) a, true); }
void* operator new[] (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return countedAllocate (n, (std::size_t) a, true); }
void operator delete (void* p) noexcept                                      { countedFree (p); }
void operator delete[] (void* p) noexcept                                    { countedFree (p); }
void operator delete (void* p, std::size_t) noexcept                         { countedFree (p); }
void operator delete[] (void* p, std::size_t) noexcept                       { countedFree (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept               { countedFree (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept             { countedFree (p); }
void operator delete (void* p, std::align_val_t) noexcept                    { countedFree (p); }
void operator delete[] (void* p, std::align_val_t) noexcept                  { countedFree (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept       { countedFree (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept     { countedFree (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept   { countedFree (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { countedFree (p); }

TEST (Allocation, TheCounterSeesAllocations)
{
    // A string built inside the framework's library: a real heap call the optimiser cannot elide.
    const int count = 100 + juce::Random::getSystemRandom().nextInt (10);
    armed = true;
    allocations = 0;
    {
        const auto s = juce::String::repeatedString ("abc", count);
        EXPECT_EQ (s.length(), 3 * count);
    }
    armed = false;
    EXPECT_GE (allocations, 2);
}

namespace
{
    struct Scenario
    {
        const char* name;
        int channels;
        bool sync, onOff, freeze, reverse, granular;
    };
}

TEST (Allocation, NoHeapCallsInsideProcessBlock)
{
    const Scenario scenarios[] = {
        { "stereo defaults", 2, true, true, false, false, true },
        { "stereo free time", 2, false, true, false, false, true },
        { "stereo all modes", 2, true, true, true, true, true },
        { "stereo off", 2, true, false, false, false, true },
        { "mono defaults", 1, true, true, false, false, true },
        { "mono all modes", 1, false, true, true, true, true },
        { "mono plain", 1, false, true, false, false, false },
    };
    // 5000 and 16384: long blocks, run in pieces.
    const int blockSizes[] = { 1, 7, 64, 511, 512, 4096, 5000, 16384 };

    for (const auto& s : scenarios)
    {
        SCOPED_TRACE (s.name);
        auto p = makeProcessor (48000.0, 16384, s.channels);
        FixedTempoPlayHead head (133.0);
        p->setPlayHead (&head);
        setParam (*p, ParameterIDs::sync, s.sync ? 1.0f : 0.0f);
        setParam (*p, ParameterIDs::onOff, s.onOff ? 1.0f : 0.0f);
        setParam (*p, ParameterIDs::reverse, s.reverse ? 1.0f : 0.0f);
        setParam (*p, ParameterIDs::granular, s.granular ? 1.0f : 0.0f);
        setParam (*p, ParameterIDs::feedback, 0.4f);

        juce::Random rng (99);
        juce::AudioBuffer<float> buffer (s.channels, 16384);

        for (int round = 0; round < 3; ++round)
            for (int size : blockSizes)
            {
                buffer.setSize (s.channels, size, false, false, true);
                for (int c = 0; c < s.channels; ++c)
                    for (int i = 0; i < size; ++i)
                        buffer.setSample (c, i, rng.nextFloat() - 0.5f);

                // Engage the freeze partway through, switch SYNC and TIME between blocks.
                if (round == 1)
                    setParam (*p, ParameterIDs::freeze, s.freeze ? 1.0f : 0.0f);
                if (round == 2)
                {
                    setParam (*p, ParameterIDs::sync, s.sync ? 0.0f : 1.0f);
                    setParam (*p, ParameterIDs::time, rng.nextFloat());
                }

                EXPECT_EQ (countedBlock (*p, buffer), 0) << "block of " << size << ", round " << round;
            }
    }
}

TEST (Allocation, NoHeapCallsAcrossSwitchChangesEveryBlock)
{
    auto p = makeProcessor (44100.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::Random rng (4);
    const char* switches[] = { ParameterIDs::sync, ParameterIDs::freeze, ParameterIDs::granular, ParameterIDs::reverse, ParameterIDs::onOff };

    for (int blk = 0; blk < 400; ++blk)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (c, i, rng.nextFloat() - 0.5f);

        setParam (*p, switches[rng.nextInt (5)], rng.nextBool() ? 1.0f : 0.0f);
        setParam (*p, ParameterIDs::time, rng.nextFloat());
        setParam (*p, ParameterIDs::feedback, rng.nextFloat());
        ASSERT_EQ (countedBlock (*p, buffer), 0) << "block " << blk;
    }
}

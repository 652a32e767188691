// processBlock, and the delay engine's process inside it, must not touch the heap after
// preparation. This binary replaces every global allocation function with a counting one that is
// armed only around processBlock or CDelayEngine::process (preparation may allocate).

#include "tests/common/EngineRig.h"
#include "tests/common/TestSupport.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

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

    const Scenario scenarios[] = {
        { "stereo defaults", 2, true, true, false, false, true },
        { "stereo free time", 2, false, true, false, false, true },
        { "stereo all modes", 2, true, true, true, true, true },
        { "stereo off", 2, true, false, false, false, true },
        { "mono defaults", 1, true, true, false, false, true },
        { "mono all modes", 1, false, true, true, true, true },
        { "mono plain", 1, false, true, false, false, false },
    };

    constexpr int longestBlock = 16384;   // samples; the processor and the rig run it in pieces

    // The drivers below take `set (id, normalised)`, which sets a parameter as the host does, and
    // `counted (buffer)`, which runs one block with the counters armed and returns the heap calls
    // inside it: the same blocks reach processBlock and CDelayEngine::process. Test thread.

    /** Three rounds of blocks of every size through one scenario: FREEZE engages in the second
        round, SYNC flips and TIME moves in the third. */
    template <typename Set, typename Counted>
    void runScenario (const Scenario& s, Set&& set, Counted&& counted)
    {
        set (ParameterIDs::sync, s.sync ? 1.0f : 0.0f);
        set (ParameterIDs::onOff, s.onOff ? 1.0f : 0.0f);
        set (ParameterIDs::reverse, s.reverse ? 1.0f : 0.0f);
        set (ParameterIDs::granular, s.granular ? 1.0f : 0.0f);
        set (ParameterIDs::feedback, 0.4f);

        // 5000 and 16384: long blocks, run in pieces.
        const int blockSizes[] = { 1, 7, 64, 511, 512, 4096, 5000, longestBlock };
        juce::Random rng (99);
        juce::AudioBuffer<float> buffer (s.channels, longestBlock);

        for (int round = 0; round < 3; ++round)
            for (int size : blockSizes)
            {
                buffer.setSize (s.channels, size, false, false, true);
                for (int c = 0; c < s.channels; ++c)
                    for (int i = 0; i < size; ++i)
                        buffer.setSample (c, i, rng.nextFloat() - 0.5f);

                // Engage the freeze partway through, switch SYNC and TIME between blocks.
                if (round == 1)
                    set (ParameterIDs::freeze, s.freeze ? 1.0f : 0.0f);
                if (round == 2)
                {
                    set (ParameterIDs::sync, s.sync ? 0.0f : 1.0f);
                    set (ParameterIDs::time, rng.nextFloat());
                }

                EXPECT_EQ (counted (buffer), 0) << "block of " << size << ", round " << round;
            }
    }

    /** 400 stereo blocks of 512 samples, a random switch set or cleared before each, TIME and
        FEEDBACK moved. */
    template <typename Set, typename Counted>
    void runSwitchChanges (Set&& set, Counted&& counted)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::Random rng (4);
        const char* switches[] = { ParameterIDs::sync, ParameterIDs::freeze, ParameterIDs::granular, ParameterIDs::reverse, ParameterIDs::onOff };

        for (int blk = 0; blk < 400; ++blk)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (c, i, rng.nextFloat() - 0.5f);

            set (switches[rng.nextInt (5)], rng.nextBool() ? 1.0f : 0.0f);
            set (ParameterIDs::time, rng.nextFloat());
            set (ParameterIDs::feedback, rng.nextFloat());
            ASSERT_EQ (counted (buffer), 0) << "block " << blk;
        }
    }

    auto processorSetter (CDelayAudioProcessor& p)
    {
        return [&p] (const char* id, float value) { setParam (p, id, value); };
    }

    auto processorCounter (CDelayAudioProcessor& p)
    {
        return [&p] (juce::AudioBuffer<float>& buffer) { return countedBlock (p, buffer); };
    }

    auto rigSetter (EngineRig<>& rig)
    {
        return [&rig] (const char* id, float value) { rig.set (id, value); };
    }

    /** Runs the buffer through the engine as the processor does, counters armed. */
    auto rigCounter (EngineRig<>& rig)
    {
        return [&rig] (juce::AudioBuffer<float>& buffer)
        {
            allocations = 0;
            armed = true;
            rig.process (buffer);
            armed = false;
            return allocations;
        };
    }

    using Path = CDelayEngine::EnginePath;

    /** Every engine this CPU can run, each to be forced in turn. */
    std::vector<std::pair<Path, const char*>> supportedPaths()
    {
        std::vector<std::pair<Path, const char*>> paths;

        for (const auto& path : { std::pair<Path, const char*> { Path::perSample, "per-sample" },
                                  { Path::avx2, "AVX2" }, { Path::avx512, "AVX-512" } })
            if (CDelayEngine::isEnginePathSupported (path.first))
                paths.push_back (path);

        return paths;
    }
}

TEST (Allocation, NoHeapCallsInsideProcessBlock)
{
    for (const auto& s : scenarios)
    {
        SCOPED_TRACE (s.name);
        auto p = makeProcessor (48000.0, longestBlock, s.channels);
        FixedTempoPlayHead head (133.0);
        p->setPlayHead (&head);
        runScenario (s, processorSetter (*p), processorCounter (*p));
    }
}

TEST (Allocation, NoHeapCallsAcrossSwitchChangesEveryBlock)
{
    auto p = makeProcessor (44100.0, 512);
    runSwitchChanges (processorSetter (*p), processorCounter (*p));
}

// The engine on its own, handed blocks as the processor hands them (the rig), with every engine
// the CPU has forced in turn: the per-sample engine and the block engines' vector kernels each
// run through normal, frozen, reverse and granular blocks without a heap call.
TEST (Allocation, NoHeapCallsInsideTheEngineOnEveryPath)
{
    for (const auto& [path, pathName] : supportedPaths())
    {
        SCOPED_TRACE (pathName);
        long long normalGroups = 0, frozenGroups = 0;   // groups the vector kernels computed

        auto addGroups = [&] (const CDelayEngine& engine)
        {
            normalGroups += engine.engineCounts.vectorGroups;
            frozenGroups += engine.engineCounts.frozenGroups;
        };

        for (const auto& s : scenarios)
        {
            SCOPED_TRACE (s.name);
            EngineRig<> rig (48000.0, longestBlock, s.channels);
            rig.setTempo (133.0);
            rig.engine->setEnginePath (path);
            runScenario (s, rigSetter (rig), rigCounter (rig));
            addGroups (*rig.engine);
        }

        EngineRig<> rig (44100.0, 512);
        rig.engine->setEnginePath (path);
        runSwitchChanges (rigSetter (rig), rigCounter (rig));
        addGroups (*rig.engine);

        // A forced vector path really ran both of its kernels.
        if (path != Path::perSample)
        {
            EXPECT_GT (normalGroups, 0);
            EXPECT_GT (frozenGroups, 0);
        }
    }
}

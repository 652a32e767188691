// The test rig stands in for the processor: brivalto_test::EngineRig (tests/common/EngineRig.h)
// drives CDelayEngine without the plug-in, and the engine tests that use it count on it handing
// the engine what CDelayAudioProcessor::processBlock would. Here it is held to a processor bit
// for bit: the value of every parameter (defaults, and after the host sets any of a table of
// normalised values, out-of-range ones included), and the output of short runs with blocks of
// every kind of length (one longer than CDelayEngine::maxBlockSamples, one empty), tempi the
// processor takes and one it refuses, stereo and mono.

#include "engine/DelayEngine.h"
#include "processor/ParameterIDs.h"
#include "processor/PluginProcessor.h"
#include "tests/common/EngineRig.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace brivalto_test;

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    bool isSwitch (const char* id)
    {
        for (const char* s : { ParameterIDs::sync, ParameterIDs::freeze, ParameterIDs::granular,
                               ParameterIDs::reverse, ParameterIDs::onOff })
            if (std::strcmp (id, s) == 0)
                return true;

        return false;
    }

    /** Every parameter's value in the rig against the processor's tree, bit for bit; returns
        how many differ. */
    int expectSameValues (const EngineRig<>& rig, const CDelayAudioProcessor& p, const std::string& where)
    {
        int differing = 0;

        for (const char* id : ParameterIDs::inHostOrder)
            if (bitsOf (rig.get (id)) != bitsOf (raw (p, id)))
            {
                ++differing;
                ADD_FAILURE() << where << ": " << id << " holds " << rig.get (id) << " (0x" << std::hex
                              << bitsOf (rig.get (id)) << ") in the rig, " << raw (p, id) << " (0x"
                              << bitsOf (raw (p, id)) << std::dec << ") in the processor";
            }

        return differing;
    }
}

//==============================================================================
TEST (EngineRig, DefaultsAreTheProcessorsBitForBit)
{
    const EngineRig<> rig (sampleRate, blockSize, 2);
    const auto p = makeProcessor (sampleRate, blockSize, 2);

    expectSameValues (rig, *p, "defaults");
    EXPECT_EQ (rig.bpm, 120.0f);
}

// Each value in turn on each parameter, as a host sends it (setValueNotifyingHost): the rig
// holds what the processor's tree holds, and the other parameters stay as they are in both.
TEST (EngineRig, SetValuesAreTheProcessorsBitForBit)
{
    const float values[] = {
        0.0f, 1.0f, 0.6f, 0.2f, 0.005f, 0.015f, 0.333f, 0.999f,
        0.5f, 0.4999f, 0.495f, 0.485f, 0.995f, 0.0049f, 0.125f, 0.48f, 0.75f, 0.25f, 0.65f,
        1.0e-7f, -0.0f, 0.01f, 0.99f,
        -0.5f, 1.5f, -1.0e-7f, 1.0000001f, -100.0f, 100.0f,   // out of range
    };

    EngineRig<> rig (sampleRate, blockSize, 2);
    const auto p = makeProcessor (sampleRate, blockSize, 2);
    int switchesOn = 0, switchesOff = 0, controlsOffTheGrid = 0, differingSets = 0;

    for (const char* id : ParameterIDs::inHostOrder)
        for (const float value : values)
        {
            rig.set (id, value);
            setParam (*p, id, value);

            if (expectSameValues (rig, *p, std::string (id) + " set to " + std::to_string (value)) > 0
                && ++differingSets == 10)
                FAIL() << "the rig and the processor differ after 10 sets: stopping";

            // The table reaches what matters: switches sent values between 0 and 1 on both
            // sides of 0.5, and controls sent values off their 0.01 grid.
            const float held = rig.get (id);

            if (isSwitch (id))
            {
                EXPECT_TRUE (held == 0.0f || held == 1.0f) << id << " " << value << ": " << held;
                switchesOn += value > 0.0f && value < 1.0f && held == 1.0f ? 1 : 0;
                switchesOff += value > 0.0f && value < 1.0f && held == 0.0f ? 1 : 0;
            }
            else
            {
                EXPECT_GE (held, 0.0f) << id << " " << value;
                EXPECT_LE (held, 1.0f) << id << " " << value;
                controlsOffTheGrid += held != value ? 1 : 0;
            }
        }

    EXPECT_GT (switchesOn, 0);
    EXPECT_GT (switchesOff, 0);
    EXPECT_GT (controlsOffTheGrid, 0);
}

//==============================================================================
struct RigRunCase
{
    const char* name;
    int channels;
    std::optional<double> bpm;                                   // nullopt: the host gives none
    std::vector<std::pair<const char*, float>> parameters;       // over the defaults
    std::vector<std::pair<const char*, float>> laterParameters;  // set after the third block
};

class EngineRigRun : public ::testing::TestWithParam<RigRunCase> {};

// A few blocks of noise bursts through the rig and through a processor (one longer than
// maxBlockSamples, which both run in pieces, and one empty): the same output bits, block by
// block, and the same engine state at the end.
TEST_P (EngineRigRun, GivesTheProcessorsOutputBitForBit)
{
    const auto& param = GetParam();
    const int channels = param.channels;

    EngineRig<> rig (sampleRate, blockSize, channels);
    rig.setTempo (param.bpm);

    FixedTempoPlayHead head (param.bpm);
    auto p = makeProcessor (sampleRate, blockSize, channels);
    p->setPlayHead (&head);

    for (const auto& [id, value] : param.parameters)
    {
        rig.set (id, value);
        setParam (*p, id, value);
    }

    expectSameValues (rig, *p, "before the run");

    const int blockSizes[] = { 512, 512, 300, 0, 9000, 4096, 4097, 1, 77, 512 };
    juce::AudioBuffer<float> bufferRig (channels, 9000), bufferProcessor (channels, 9000);
    juce::MidiBuffer midi;
    std::mt19937 rng (0x5eed1234u);
    auto uniform = [&rng] { return (float) (rng() >> 8) / 16777216.0f; };   // [0, 1)
    NoiseBursts input { 0.2f };
    float peak = 0.0f;
    int blockNumber = 0;

    for (const int n : blockSizes)
    {
        SCOPED_TRACE ("block " + std::to_string (blockNumber) + " of " + std::to_string (n) + " samples");

        if (blockNumber++ == 3)
            for (const auto& [id, value] : param.laterParameters)
            {
                rig.set (id, value);
                setParam (*p, id, value);
            }

        bufferRig.setSize (channels, n, false, false, true);
        bufferProcessor.setSize (channels, n, false, false, true);
        input.fill (bufferRig, channels, n, uniform);

        for (int c = 0; c < channels; ++c)
            bufferProcessor.copyFrom (c, 0, bufferRig, c, 0, n);

        rig.process (bufferRig);
        p->processBlock (bufferProcessor, midi);

        for (int c = 0; c < channels; ++c)
        {
            ASSERT_TRUE (sameFloats (bufferRig.getReadPointer (c), bufferProcessor.getReadPointer (c), (size_t) n))
                << "channel " << c;

            for (int i = 0; i < n; ++i)
                peak = juce::jmax (peak, std::abs (bufferRig.getSample (c, i)));
        }
    }

    EXPECT_GT (peak, 0.05f);   // the runs carry sound
    expectSameEngineState (*rig.engine, p->engine, "after the run");
}

INSTANTIATE_TEST_SUITE_P (
    DefaultsAndOthers, EngineRigRun,
    ::testing::Values (
        RigRunCase { "Defaults", 2, 120.0, {}, {} },
        // Values off the controls' grid, switches sent values between 0 and 1, and a tempo
        // whose delays fall between samples; FREEZE engages (sent as 0.7) in the fourth block.
        RigRunCase { "OtherSettings", 2, 93.0,
                     { { ParameterIDs::time, 0.333f }, { ParameterIDs::mix, 0.999f }, { ParameterIDs::dual, 0.015f },
                       { ParameterIDs::feedback, 0.6f }, { ParameterIDs::reverb, 0.2f }, { ParameterIDs::filter, 0.005f },
                       { ParameterIDs::duck, 0.333f }, { ParameterIDs::reverse, 0.6f }, { ParameterIDs::granular, 0.999f },
                       { ParameterIDs::sync, 0.5f } },
                     { { ParameterIDs::freeze, 0.7f } } },
        // SYNC off (sent as 0.2): the delay from TIME; mono; no tempo from the host.
        RigRunCase { "OtherSettingsMonoNoTempo", 1, std::nullopt,
                     { { ParameterIDs::sync, 0.2f }, { ParameterIDs::time, 0.015f }, { ParameterIDs::feedback, 1.5f },
                       { ParameterIDs::granular, 0.2f }, { ParameterIDs::reverse, 0.999f }, { ParameterIDs::mix, -0.5f } },
                     { { ParameterIDs::time, 0.6f }, { ParameterIDs::onOff, 0.4f } } },
        // A tempo the processor refuses (zero): both run at 120 BPM.
        RigRunCase { "DefaultsTempoZero", 2, 0.0, {}, {} }),
    [] (const ::testing::TestParamInfo<RigRunCase>& caseInfo) { return std::string (caseInfo.param.name); });

// Parameters, tempo-sync divisions and time texts, identity, buses and preparation of
// CDelayAudioProcessor, driven directly (no host).

#include "tests/common/TestSupport.h"

#include "engine/SyncDivisions.h"

#include <cstring>

using namespace brivalto_test;

namespace
{
    struct ParameterRow
    {
        const char* id;
        const char* name;
        // Chooses the checks in the first test: a switch must be an AudioParameterBool with 2
        // steps and an exact default, and any other row an AudioParameterFloat on a 0.01 grid.
        bool isSwitch;
        float defaultValue;   // the value as declared (the tree snaps continuous ones to 0.01)
    };

    // Row i is checked against the processor's i-th parameter, so the order here must match the
    // host order. The twelve rows match the size assertion and the loop bound in the first test.
    const ParameterRow parameterTable[] = {
        { "SYNC", "Sync", true, 1.0f },
        { "TIME", "Time", false, 0.6f },
        { "MIX", "Mix", false, 0.48f },
        { "DUAL", "Dual", false, 0.75f },
        { "FEEDBACK", "Feedback", false, 0.6f },
        { "REVERB", "Reverb", false, 0.25f },
        { "FILTER", "Filter", false, 0.2f },
        { "DUCK", "Duck", false, 0.75f },
        { "FREEZE", "Freeze", true, 0.0f },
        { "GRANULAR", "Granular", true, 1.0f },
        { "REVERSE", "Reverse", true, 0.0f },
        { "ONOFF", "OnOff", true, 1.0f },
    };
}

//==============================================================================
TEST (Parameters, TwelveInHostOrderWithIdsNamesRangesAndAttributes)
{
    auto p = makeProcessor();
    const auto& list = p->getParameters();
    ASSERT_EQ (list.size(), 12);
    EXPECT_EQ (p->getBypassParameter(), nullptr);   // the host wrapper adds its own

    for (int i = 0; i < 12; ++i)
    {
        const auto& row = parameterTable[i];
        SCOPED_TRACE (row.id);
        // The ASSERT_NE below ends this test before a failed cast could be dereferenced.
        auto* withId = dynamic_cast<juce::RangedAudioParameter*> (list[i]);
        ASSERT_NE (withId, nullptr);

        EXPECT_EQ (withId->paramID, juce::String (row.id));
        EXPECT_EQ (withId->getName (100), juce::String (row.name));
        EXPECT_EQ (withId->getVersionHint(), 1);
        EXPECT_EQ (withId->getLabel(), juce::String());
        EXPECT_EQ (withId->getCategory(), juce::AudioProcessorParameter::genericParameter);
        EXPECT_FALSE (withId->isMetaParameter());
        EXPECT_TRUE (withId->isAutomatable());
        EXPECT_FALSE (withId->isOrientationInverted());
        // Looking the parameter up by id in the tree must give back the very object the host list
        // holds, not a copy.
        EXPECT_EQ (p->parameterTree.getParameter (row.id), withId);

        const auto& range = withId->getNormalisableRange();
        EXPECT_EQ (range.start, 0.0f);
        EXPECT_EQ (range.end, 1.0f);
        EXPECT_EQ (range.skew, 1.0f);
        EXPECT_FALSE (range.symmetricSkew);

        if (row.isSwitch)
        {
            EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (withId), nullptr);
            EXPECT_TRUE (withId->isBoolean());
            EXPECT_EQ (withId->getNumSteps(), 2);
            // Switch defaults are 0 or 1, which are exact in float, so they can be compared
            // exactly.
            EXPECT_EQ (raw (*p, row.id), row.defaultValue);
        }
        else
        {
            EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (withId), nullptr);
            EXPECT_FALSE (withId->isBoolean());
            EXPECT_EQ (range.interval, 0.01f);
            // With the range 0 to 1 and skew 1, the normalised default equals the plain default,
            // so the declared value can be compared directly.
            EXPECT_NEAR (withId->getDefaultValue(), row.defaultValue, 1.0e-7f);
            // The tree holds the default as the range snaps it: within one float step of it.
            EXPECT_NEAR (raw (*p, row.id), row.defaultValue, 1.0e-7f);
        }
    }
}

TEST (Parameters, DefaultsAsTheFrameworkHoldsThem)
{
    auto p = makeProcessor();

    // Snapped to the 0.01 grid in single precision: 0.01f * 60 and 0.01f * 20.
    EXPECT_EQ (raw (*p, ParameterIDs::time), 0.59999996f);
    EXPECT_EQ (raw (*p, ParameterIDs::filter), 0.19999999f);
    // The remaining continuous defaults snap onto a grid value equal to the declared float, unlike
    // TIME and FILTER above.
    EXPECT_EQ (raw (*p, ParameterIDs::mix), 0.48f);
    EXPECT_EQ (raw (*p, ParameterIDs::dual), 0.75f);
    EXPECT_EQ (raw (*p, ParameterIDs::reverb), 0.25f);
    EXPECT_EQ (raw (*p, ParameterIDs::duck), 0.75f);

    // Continuous values print with two decimals and switches print On or Off.
    EXPECT_EQ (p->parameterTree.getParameter (ParameterIDs::mix)->getCurrentValueAsText(), "0.48");
    EXPECT_EQ (p->parameterTree.getParameter (ParameterIDs::sync)->getCurrentValueAsText(), "On");
    EXPECT_EQ (p->parameterTree.getParameter (ParameterIDs::freeze)->getCurrentValueAsText(), "Off");
}

TEST (Parameters, HostValuesSnapToTheGridAndSwitchesAreZeroOrOne)
{
    auto p = makeProcessor();

    // 0.603 snaps to the nearest grid step, 60, which gives 0.59999996, the same value as the
    // default. 0.296 snaps to step 30, out-of-range values clamp to 1 and 0, and switches round at
    // the half.
    setParam (*p, ParameterIDs::time, 0.603f);
    EXPECT_EQ (raw (*p, ParameterIDs::time), 0.59999996f);
    setParam (*p, ParameterIDs::mix, 0.296f);
    EXPECT_EQ (raw (*p, ParameterIDs::mix), 0.01f * 30.0f);
    setParam (*p, ParameterIDs::dual, 1.7f);
    EXPECT_EQ (raw (*p, ParameterIDs::dual), 1.0f);
    setParam (*p, ParameterIDs::dual, -0.3f);
    EXPECT_EQ (raw (*p, ParameterIDs::dual), 0.0f);

    // Below one half a switch holds 0 and above it holds 1. Exactly 0.5 is not among the cases.
    const struct { float in; float held; } switchCases[] = { { 0.0f, 0.0f }, { 0.3f, 0.0f }, { 0.7f, 1.0f }, { 1.0f, 1.0f } };
    for (const auto& c : switchCases)
    {
        setParam (*p, ParameterIDs::freeze, c.in);
        EXPECT_EQ (raw (*p, ParameterIDs::freeze), c.held) << c.in;
    }
}

TEST (Parameters, NonZeroSwitchValueCountsAsOn)
{
    // Every reader tests "not zero", not "above one half": a raw 0.25 still counts as on.
    auto p = makeProcessor();
    setParam (*p, ParameterIDs::time, 0.5f);
    // Storing into the raw atomic bypasses snapping, so the reader sees exactly 0.25. With TIME
    // 0.5 that gives the synced "1/8." rather than the unsynced "1000".
    p->parameterTree.getRawParameterValue (ParameterIDs::sync)->store (0.25f);
    EXPECT_EQ (p->getTimeText(), "1/8.");
    p->parameterTree.getRawParameterValue (ParameterIDs::sync)->store (0.0f);
    EXPECT_EQ (p->getTimeText(), "1000");
}

//==============================================================================
TEST (SyncDivisions, EveryGridTimeSelectsItsDivisionName)
{
    // Lowest TIME step (in hundredths) of each division, longest division first.
    const int firstStep[16] = { 94, 88, 82, 75, 69, 63, 56, 50, 44, 37, 31, 25, 18, 12, 6, 0 };
    // The names run longest first, and each position equals the index that syncDivisionIndex
    // returns for that division.
    const char* names[16] = { "1", "1/2.", "1/2", "1/2T", "1/4.", "1/4", "1/4T", "1/8.",
                              "1/8", "1/8T", "1/16.", "1/16", "1/16T", "1/32.", "1/32", "1/32T" };

    auto p = makeProcessor();
    setParam (*p, ParameterIDs::sync, 1.0f);

    for (int step = 0; step <= 100; ++step)
    {
        // The expected index is the first division whose lowest step is at or below this step. For
        // step 60, the loop passes 94, 88, 82, 75, 69 and 63, stops at 56 and gives index 6,
        // "1/4T", the default text.
        int expected = 0;
        while (step < firstStep[expected])
            ++expected;

        // The value passes through the tree's snapping. The index check then reads the held raw
        // value, not the float passed in.
        setParam (*p, ParameterIDs::time, (float) step / 100.0f);
        EXPECT_EQ (p->getTimeText(), names[expected]) << "TIME step " << step;
        EXPECT_EQ (syncDivisionIndex (raw (*p, ParameterIDs::time)), expected) << "TIME step " << step;
    }
}

TEST (SyncDivisions, IndexStaysInsideTheTablesForAnyFloat)
{
    // NaN, the infinities and values far outside 0 to 1 only have to give an index inside the
    // tables; no particular division is expected.
    const float odd[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), -1.0f, 2.0f, 1.0e30f, -1.0e30f };
    for (float t : odd)
    {
        const int index = syncDivisionIndex (t);
        EXPECT_GE (index, 0) << t;
        EXPECT_LT (index, numSyncDivisions) << t;
    }
}

TEST (TimeText, SyncOnTexts)
{
    auto p = makeProcessor();
    EXPECT_EQ (p->getTimeText(), "1/4T");   // defaults: SYNC on, TIME 0.6

    // These cases are the boundaries from the grid test. 0.94 is the lowest step of "1" and 0.93
    // falls to "1/2.". 0.12 gives "1/32.", 0.11 gives "1/32", and 0.05 is below 6, so it gives
    // "1/32T".
    const struct { float time; const char* text; } cases[] = {
        { 1.0f, "1" }, { 0.94f, "1" }, { 0.93f, "1/2." }, { 0.12f, "1/32." },
        { 0.11f, "1/32" }, { 0.05f, "1/32T" }, { 0.0f, "1/32T" },
    };
    for (const auto& c : cases)
    {
        setParam (*p, ParameterIDs::time, c.time);
        EXPECT_EQ (p->getTimeText(), c.text) << c.time;
    }
}

TEST (TimeText, SyncOffMillisecondsTruncated)
{
    auto p = makeProcessor();
    setParam (*p, ParameterIDs::sync, 0.0f);

    // The default TIME as the tree holds it (0.59999996) truncates to 1199 ms.
    EXPECT_EQ (p->getTimeText(), "1199");

    // The cases fit a millisecond count of TIME times 2000, truncated and padded to at least three
    // digits: 0.01 gives 20, shown as "020", and 0.5 gives "1000".
    const struct { float time; const char* text; } cases[] = {
        { 0.0f, "000" }, { 0.01f, "020" }, { 0.25f, "500" }, { 0.5f, "1000" }, { 1.0f, "2000" },
    };
    for (const auto& c : cases)
    {
        setParam (*p, ParameterIDs::time, c.time);
        EXPECT_EQ (p->getTimeText(), c.text) << c.time;
    }

    // 0.6 held as 0.6000000238 (the grid never produces it, so set the raw value directly).
    p->parameterTree.getRawParameterValue (ParameterIDs::time)->store (0.6f);
    EXPECT_EQ (p->getTimeText(), "1200");
    // 0.6000000238 times 2000 is just above 1200, while 0.59999996 times 2000 is 1199.9999, which
    // truncates to 1199.
    p->parameterTree.getRawParameterValue (ParameterIDs::time)->store (0.59999996f);
    EXPECT_EQ (p->getTimeText(), "1199");
}

TEST (TimeText, SwitchingSyncChangesTheTextAtTheNextCall)
{
    auto p = makeProcessor();
    setParam (*p, ParameterIDs::time, 0.5f);
    setParam (*p, ParameterIDs::sync, 0.0f);
    EXPECT_EQ (p->getTimeText(), "1000");
    // Each call reflects the current SYNC value, so flipping it back and forth changes the text
    // each time.
    setParam (*p, ParameterIDs::sync, 1.0f);
    EXPECT_EQ (p->getTimeText(), "1/8.");
    setParam (*p, ParameterIDs::sync, 0.0f);
    EXPECT_EQ (p->getTimeText(), "1000");
}

//==============================================================================
TEST (Identity, NameProgramsMidiTailEditor)
{
    // The processor is built directly and is never prepared, so these are its values straight from
    // construction.
    auto p = std::make_unique<CDelayAudioProcessor>();
    EXPECT_EQ (p->getName(), "Brivalto");
    EXPECT_EQ (p->getNumPrograms(), 1);
    EXPECT_EQ (p->getCurrentProgram(), 0);
    EXPECT_EQ (p->getProgramName (0), juce::String());
    EXPECT_EQ (p->getProgramName (7), juce::String());
    EXPECT_EQ (p->getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (p->acceptsMidi());
    EXPECT_FALSE (p->producesMidi());
    EXPECT_FALSE (p->isMidiEffect());
    EXPECT_TRUE (p->hasEditor());
    EXPECT_FALSE (p->supportsDoublePrecisionProcessing());

    // Asking for a program other than the single one leaves the current program at 0, and renaming
    // it has no effect.
    p->setCurrentProgram (3);
    EXPECT_EQ (p->getCurrentProgram(), 0);
    p->changeProgramName (0, "Renamed");
    EXPECT_EQ (p->getProgramName (0), juce::String());
}

TEST (Identity, FreshInstanceState)
{
    auto p = std::make_unique<CDelayAudioProcessor>();
    // This is the engine state before any prepareToPlay: no sync history, no reverse offset, and
    // delay lines in their Normal state at write index 0.
    EXPECT_FALSE (p->engine.syncWasOn);
    EXPECT_EQ (p->engine.reverseMainOffset, 0.0f);
    EXPECT_EQ (p->engine.reverseDualOffset, 0.0f);

    for (auto* lines : { p->engine.mainLines, p->engine.dualLines })
        for (int c = 0; c < 2; ++c)
        {
            EXPECT_EQ (lines[c].state, (int) CFreezableDelayLine::Normal);
            EXPECT_EQ (lines[c].writeIndex, 0);
            // Only every 997th sample is checked, to keep the test quick, and ASSERT_EQ stops at
            // the first non-zero sample.
            for (int i = 0; i < CFreezableDelayLine::capacity; i += 997)
                ASSERT_EQ (lines[c].buffer[i], 0.0f);
        }

    // Buses: "Input" and "Output", stereo, enabled.
    ASSERT_EQ (p->getBusCount (true), 1);
    ASSERT_EQ (p->getBusCount (false), 1);
    EXPECT_EQ (p->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p->getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (p->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (p->getBus (true, 0)->isEnabledByDefault());
    EXPECT_TRUE (p->getBus (false, 0)->isEnabledByDefault());
}

TEST (Buses, AcceptedAndRefusedLayouts)
{
    auto p = std::make_unique<CDelayAudioProcessor>();
    using Set = juce::AudioChannelSet;

    // Builds a layout with exactly one input bus and one output bus.
    auto layout = [] (Set in, Set out)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };

    // Only matching mono/mono or stereo/stereo layouts are accepted. Two discrete channels are
    // refused even though stereo also has two, so the channel set itself matters, not just the
    // count.
    const struct { Set in; Set out; bool accepted; const char* what; } cases[] = {
        { Set::mono(), Set::mono(), true, "mono/mono" },
        { Set::stereo(), Set::stereo(), true, "stereo/stereo" },
        { Set::mono(), Set::stereo(), false, "mono in, stereo out" },
        { Set::stereo(), Set::mono(), false, "stereo in, mono out" },
        { Set::disabled(), Set::stereo(), false, "disabled in, stereo out" },
        { Set::stereo(), Set::disabled(), false, "disabled out" },
        { Set::disabled(), Set::disabled(), false, "both disabled" },
        { Set::discreteChannels (2), Set::discreteChannels (2), false, "two discrete" },
        { Set::discreteChannels (1), Set::discreteChannels (1), false, "one discrete" },
        { Set::create5point1(), Set::create5point1(), false, "5.1" },
        { Set::quadraphonic(), Set::quadraphonic(), false, "quad" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (p->isBusesLayoutSupported (layout (c.in, c.out)), c.accepted) << c.what;

    // A layout with no buses at all has no main output: refused.
    EXPECT_FALSE (p->isBusesLayoutSupported ({}));
}

//==============================================================================
class Preparation : public ::testing::TestWithParam<double> {};

TEST_P (Preparation, SetsRateDependentValues)
{
    // The rates come from the instantiation below. 44100.7 covers a rate that is not a whole
    // number.
    const double fs = GetParam();
    auto p = std::make_unique<CDelayAudioProcessor>();

    // Junk in everything preparation must set.
    p->engine.granularSuppressed = p->engine.reverseSuppressed = true;
    p->engine.freezeDualScale = p->engine.freezeFilterScale = 0.3f;
    p->engine.syncDelayAsTime = 0.7f;
    p->freezeLoopPhase = 0.5f;
    p->engine.reverseProgress = 0.5f;
    p->outputPeak = 0.9f;
    p->engine.inputPeak = 0.9f;
    for (auto& row : p->engine.grainCountdown)
        for (auto& c : row)
            c = 1234;

    p->prepareToPlay (fs, 512);

    EXPECT_EQ (p->engine.currentSampleRate, fs);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 32; ++k)
        {
            ASSERT_EQ (p->engine.grainCountdown[c][k], 0);
            // Each grain is parked at position fs with a ramp of 2 fs samples, truncated. For
            // example, 44100.7 gives 88201.4, held as 88201.
            ASSERT_EQ (p->engine.grainPosition[c][k], (float) fs);
            ASSERT_EQ (rampLengthOf (p->engine.grainOffset[c][k]), (int) (2.0 * fs));
            ASSERT_FALSE (p->engine.grainOffset[c][k].isSmoothing());
        }

    // The delay-time ramp lasts one second of samples and the duck ramp half a second, both
    // truncated to whole samples.
    EXPECT_EQ (rampLengthOf (p->engine.delayTimeSmoother), (int) fs);
    EXPECT_EQ (rampLengthOf (p->engine.duckGainSmoother), (int) (fs * 0.5));
    EXPECT_FALSE (p->engine.delayTimeSmoother.isSmoothing());
    EXPECT_FALSE (p->engine.duckGainSmoother.isSmoothing());

    // High-pass coefficients: those of 150 Hz at the whole-number rate.
    SO_BUTTERWORTH_HPF reference;
    // The reference rate goes through float and then int, so 44100.7 becomes 44100.0. That is why
    // the two rates share coefficients below.
    reference.calculateCoefficients (150.0, (double) (int) (float) fs);
    for (const auto& hp : p->engine.highPassFilters)
    {
        EXPECT_EQ (hp.a0, reference.a0);
        EXPECT_EQ (hp.a1, reference.a1);
        EXPECT_EQ (hp.a2, reference.a2);
        EXPECT_EQ (hp.b1, reference.b1);
        EXPECT_EQ (hp.b2, reference.b2);
        // Guards against both sides being zeros, which would make the equalities above pass
        // trivially.
        EXPECT_NE (hp.a0, 0.0f);
    }

    EXPECT_FALSE (p->engine.granularSuppressed);
    EXPECT_FALSE (p->engine.reverseSuppressed);
    EXPECT_EQ (p->engine.freezeDualScale, 1.0f);
    EXPECT_EQ (p->engine.freezeFilterScale, 1.0f);
    EXPECT_EQ (p->engine.syncDelayAsTime, 0.0f);
    EXPECT_EQ (p->freezeLoopPhase.load(), 0.0f);
    EXPECT_EQ (p->getReverseProgress(), 0.0f);
    EXPECT_EQ (p->outputPeak.load(), 0.0f);
    EXPECT_EQ (p->engine.inputPeak, 0.0f);
}

INSTANTIATE_TEST_SUITE_P (Rates, Preparation, ::testing::Values (44100.0, 44100.7, 48000.0));

TEST (PreparationValues, RampLengthsAtTheNamedRates)
{
    // Expected ramp lengths worked out by hand. At 44100.7 Hz, 44100.7 truncates to 44100,
    // 22050.35 to 22050, and 88201.4 to 88201.
    const struct { double fs; int delayRamp; int duckRamp; int grainRamp; } cases[] = {
        { 44100.0, 44100, 22050, 88200 },
        { 44100.7, 44100, 22050, 88201 },
        { 48000.0, 48000, 24000, 96000 },
    };

    for (const auto& c : cases)
    {
        auto p = makeProcessor (c.fs);
        EXPECT_EQ (rampLengthOf (p->engine.delayTimeSmoother), c.delayRamp) << c.fs;
        EXPECT_EQ (rampLengthOf (p->engine.duckGainSmoother), c.duckRamp) << c.fs;
        EXPECT_EQ (rampLengthOf (p->engine.grainOffset[1][31]), c.grainRamp) << c.fs;
    }

    // 44,100.7 Hz counts as 44,100 Hz for the high-pass, and 48 kHz differs from both.
    auto a = makeProcessor (44100.0);
    auto b = makeProcessor (44100.7);
    auto d = makeProcessor (48000.0);
    EXPECT_EQ (a->engine.highPassFilters[0].a0, b->engine.highPassFilters[0].a0);
    EXPECT_EQ (a->engine.highPassFilters[0].b1, b->engine.highPassFilters[0].b1);
    EXPECT_NE (a->engine.highPassFilters[0].a0, d->engine.highPassFilters[0].a0);
}

TEST (PreparationValues, LeavesMemoryOffsetsFilterPastAndTargetsAlone)
{
    auto p = makeProcessor (48000.0);
    setParam (*p, ParameterIDs::reverse, 1.0f);   // moves the reverse offsets
    setParam (*p, ParameterIDs::mix, 1.0f);

    juce::Random rng (7);
    Signal noise = silence (2, 20000);
    for (auto& ch : noise)
        for (auto& s : ch)
            s = rng.nextFloat() * 0.5f - 0.25f;
    run (*p, noise, 512);

    // Snapshots everything a later preparation must keep: the delay memory, the write and length
    // positions, the reverse offsets, the filter history, the smoother targets, the sync flag and
    // a grain rate.
    const auto mainCopy = std::vector<float> (p->engine.mainLines[0].buffer, p->engine.mainLines[0].buffer + CFreezableDelayLine::capacity);
    const int writeIndex = p->engine.mainLines[1].writeIndex;
    const int length = p->engine.dualLines[0].length;
    const float offsetMain = p->engine.reverseMainOffset;
    const float offsetDual = p->engine.reverseDualOffset;
    const float hpX1 = p->engine.highPassFilters[0].x1;
    const float hpY1 = p->engine.highPassFilters[1].y1;
    const double delayTarget = p->engine.delayTimeSmoother.getTargetValue();
    const float duckTarget = p->engine.duckGainSmoother.getTargetValue();
    const bool syncWasOn = p->engine.syncWasOn;
    const float grainRate = p->engine.grainRate[0][5];
    // These must be non-zero after the noise run. Otherwise the unchanged-after-preparation checks
    // would prove nothing.
    ASSERT_NE (offsetMain, 0.0f);
    ASSERT_NE (hpX1, 0.0f);

    // The sample rate and block size both differ from the first preparation, yet the snapshotted
    // state must survive it.
    p->prepareToPlay (44100.0, 256);

    EXPECT_EQ (std::memcmp (mainCopy.data(), p->engine.mainLines[0].buffer, mainCopy.size() * sizeof (float)), 0);
    EXPECT_EQ (p->engine.mainLines[1].writeIndex, writeIndex);
    EXPECT_EQ (p->engine.dualLines[0].length, length);
    EXPECT_EQ (p->engine.reverseMainOffset, offsetMain);
    EXPECT_EQ (p->engine.reverseDualOffset, offsetDual);
    EXPECT_EQ (p->engine.highPassFilters[0].x1, hpX1);
    EXPECT_EQ (p->engine.highPassFilters[1].y1, hpY1);
    EXPECT_EQ (p->engine.delayTimeSmoother.getTargetValue(), delayTarget);
    // The smoother's current value equal to its target shows that preparation left it at rest,
    // with no ramp restarted.
    EXPECT_EQ (p->engine.delayTimeSmoother.getCurrentValue(), delayTarget);
    EXPECT_EQ (p->engine.duckGainSmoother.getTargetValue(), duckTarget);
    EXPECT_EQ (p->engine.syncWasOn, syncWasOn);
    EXPECT_EQ (p->engine.grainRate[0][5], grainRate);
    EXPECT_EQ (raw (*p, ParameterIDs::reverse), 1.0f);
    EXPECT_EQ (raw (*p, ParameterIDs::mix), 1.0f);
}

TEST (PreparationValues, EchoesContinueAcrossAPreparationAndReleaseResources)
{
    // Plain synced delay of 24000 samples (1/4 at 120 BPM, 48 kHz).
    auto p = makeProcessor (48000.0);
    setPlainDelay (*p, true, 0.65f);
    runSilence (*p, 2, 12288);   // past the 0.2 s SYNC-on glide
    // 0.65 with SYNC on at 120 BPM and 48 kHz lands on 24000 samples once the glide has finished.
    ASSERT_EQ (p->engine.delayTimeSmoother.getCurrentValue(), 24000.0);

    Signal in = silence (2, 30000);
    in[0][100] = 0.05f;
    // The first part holds only the impulse at sample 100. The rest continues from sample 1024 of
    // the same input.
    Signal first = run (*p, Signal { std::vector<float> (in[0].begin(), in[0].begin() + 1024),
                                     std::vector<float> (in[1].begin(), in[1].begin() + 1024) }, 512);

    // Release followed by prepareToPlay must keep the delay lines. If it cleared them, the echo
    // would never show up in the second part.
    p->releaseResources();
    p->prepareToPlay (48000.0, 512);

    Signal rest = run (*p, Signal { std::vector<float> (in[0].begin() + 1024, in[0].end()),
                                    std::vector<float> (in[1].begin() + 1024, in[1].end()) }, 512);
    // The impulse at 100 comes back at 24100, i.e. index 23076 of the second part.
    EXPECT_EQ (firstAbove (rest[0], 1.0e-3f), 24100 - 1024);
}

/*
 * Checks what a DAW sees of the plug-in through JUCE's VST3 hosting: one scanned description, its
 * identity answers, twelve parameters in a fixed host order followed by the framework's bypass,
 * their defaults and display texts, the bus layouts it accepts, and a saved state restored into a
 * new instance. parameterTable holds the expected rows and is shared: its order is compared with
 * host indices, and the state test pairs it index by index with its own list of changed values.
 * Each HostInstance test gets a fresh instance at 48 kHz with 512-sample blocks, while the scan
 * and state tests create their own.
 */
#include <gtest/gtest.h>

#include "HostSupport.h"

/*
    What a DAW sees through JUCE's VST3 hosting: the scanned description, the parameter list
    with its names, defaults and texts, the bus layouts the plug-in accepts, and a state saved
    from one instance and restored into another.
*/

namespace
{
    using hostsupport::createInstance;
    using hostsupport::findParameter;

    // One expected parameter: id is its key in the plug-in's stored parameter XML, name is what
    // the host shows and finds it by, and defaultText is the host's text for the default value.
    struct ParameterRow
    {
        const char* id;
        const char* name;
        float defaultValue;     // normalised; raw and normalised coincide for every parameter
        const char* defaultText;
        // A switch must be discrete with two steps; every other row must not be discrete.
        bool isSwitch;
    };

    // The order is the host's parameter order.
    const ParameterRow parameterTable[] = {
        { "SYNC",     "Sync",     1.0f,  "On",   true  },
        { "TIME",     "Time",     0.6f,  "0.60", false },
        { "MIX",      "Mix",      0.48f, "0.48", false },
        { "DUAL",     "Dual",     0.75f, "0.75", false },
        { "FEEDBACK", "Feedback", 0.6f,  "0.60", false },
        { "REVERB",   "Reverb",   0.25f, "0.25", false },
        { "FILTER",   "Filter",   0.2f,  "0.20", false },
        { "DUCK",     "Duck",     0.75f, "0.75", false },
        { "FREEZE",   "Freeze",   0.0f,  "Off",  true  },
        { "GRANULAR", "Granular", 1.0f,  "On",   true  },
        { "REVERSE",  "Reverse",  0.0f,  "Off",  true  },
        { "ONOFF",    "OnOff",    1.0f,  "On",   true  },
    };

    // Twelve rows; the host's parameter list has one entry more, the bypass, after them.
    constexpr int numOwnParameters = (int) std::size (parameterTable);

    class HostInstance : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            juce::String error;
            instance = createInstance (48000.0, 512, &error);
            // The host's error text is appended, so a failed load says why.
            ASSERT_NE (instance, nullptr) << "the host could not create the plug-in: " << error;
        }

        std::unique_ptr<juce::AudioPluginInstance> instance;
    };
}

//==============================================================================
TEST (HostScan, DescribesOneDelayEffectByVelmora)
{
    const auto found = hostsupport::findDescriptions();
    // Exactly one description must come from the plug-in file; the message names the scanned path.
    ASSERT_EQ (found.size(), 1) << "plug-in: " << hostsupport::getPluginPath().getFullPathName();

    const auto& d = *found[0];
    EXPECT_EQ (d.name, "Brivalto");
    EXPECT_EQ (d.descriptiveName, "Brivalto");
    EXPECT_EQ (d.manufacturerName, "Velmora Sound Labs");
    EXPECT_EQ (d.version, "1.0.1");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_FALSE (d.isInstrument);

    // JUCE's host joins the VST3 sub-categories with '|'.
    const auto categories = juce::StringArray::fromTokens (d.category, "|", {});
    // contains compares whole tokens, so each sub-category must appear as its own '|'-separated
    // entry, not as part of another.
    EXPECT_TRUE (categories.contains ("Fx")) << d.category;
    EXPECT_TRUE (categories.contains ("Delay")) << d.category;

    EXPECT_EQ (d.numInputChannels, 2);
    EXPECT_EQ (d.numOutputChannels, 2);
}

TEST_F (HostInstance, AnswersTheIdentityQuestions)
{
    EXPECT_EQ (instance->getName(), "Brivalto");
    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    EXPECT_FALSE (instance->isMidiEffect());
    EXPECT_DOUBLE_EQ (instance->getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (instance->hasEditor());

    // The plug-in's single program is not published: JUCE's VST3 wrapper exports a program
    // list only for more than one program, so the host counts none.
    EXPECT_EQ (instance->getNumPrograms(), 0);
}

//==============================================================================
TEST_F (HostInstance, ListsTheTwelveParametersInOrderThenTheBypass)
{
    const auto& params = instance->getParameters();
    // The extra entry is the bypass, checked below to sit at index numOwnParameters.
    ASSERT_EQ (params.size(), numOwnParameters + 1);

    for (int i = 0; i < numOwnParameters; ++i)
        EXPECT_EQ (params[i]->getName (64), parameterTable[i].name) << "host index " << i;

    // The framework's bypass comes last; none of ours is declared as the bypass.
    auto* bypass = instance->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass, params[numOwnParameters]);
    // A fresh instance starts not bypassed.
    EXPECT_FLOAT_EQ (bypass->getValue(), 0.0f);
}

TEST_F (HostInstance, ShowsDefaultsTextsAndKindsAsTheHostDisplaysThem)
{
    for (const auto& row : parameterTable)
    {
        SCOPED_TRACE (row.id);
        auto* p = findParameter (*instance, row.name);
        ASSERT_NE (p, nullptr);

        EXPECT_NEAR (p->getDefaultValue(), row.defaultValue, 1.0e-6f);
        // The current value of a fresh instance must equal its default, so nothing moves a
        // parameter at creation.
        EXPECT_NEAR (p->getValue(), row.defaultValue, 1.0e-6f);
        // Continuous values read with two decimals ("0.60"), switches as "On" or "Off", with no
        // unit label.
        EXPECT_EQ (p->getCurrentValueAsText(), row.defaultText);
        EXPECT_EQ (p->getLabel(), "");
        EXPECT_TRUE (p->isAutomatable());

        // Switches are two-state for the host; the continuous values are published as
        // continuous (the 0.01 grid is applied inside the plug-in, see the snapping test).
        EXPECT_EQ (p->isDiscrete(), row.isSwitch);

        if (row.isSwitch)
        {
            // Two steps: the host offers only 0 and 1 for a switch.
            EXPECT_EQ (p->getNumSteps(), 2);
        }
    }
}

TEST_F (HostInstance, ConvertsTextTypedInTheHost)
{
    auto* mix = findParameter (*instance, "Mix");
    auto* freeze = findParameter (*instance, "Freeze");
    ASSERT_NE (mix, nullptr);
    ASSERT_NE (freeze, nullptr);

    // Text typed in the host is parsed back to the normalised value, here 0.33.
    EXPECT_NEAR (mix->getValueForText ("0.33"), 0.33f, 1.0e-6f);
    EXPECT_EQ (mix->getText (0.0f, 64), "0.00");
    EXPECT_EQ (mix->getText (1.0f, 64), "1.00");
    EXPECT_EQ (freeze->getText (1.0f, 64), "On");
    EXPECT_EQ (freeze->getText (0.0f, 64), "Off");
}

TEST_F (HostInstance, SnapsAHostValueToTheHundredthsGrid)
{
    // 0.603 lies between grid points 0.60 and 0.61; the nearer one, 0.60, is what the plug-in must
    // keep.
    hostsupport::setParameter (*instance, "Time", 0.603f);

    const auto xml = hostsupport::getPluginParametersXml (*instance);
    ASSERT_NE (xml, nullptr);

    const auto stored = hostsupport::getStoredValue (*xml, "TIME");
    ASSERT_TRUE (stored.has_value());
    EXPECT_NEAR (*stored, 0.60, 1.0e-6) << "TIME 0.603 from the host must be held as 0.60";
    // Even the text for the unsnapped 0.603 reads "0.60", so the display matches the stored value.
    EXPECT_EQ (findParameter (*instance, "Time")->getText (0.603f, 64), "0.60");
}

//==============================================================================
namespace
{
    struct LayoutCase
    {
        const char* label;
        juce::AudioChannelSet in, out;
        bool accepted;
    };
}

TEST_F (HostInstance, AcceptsOnlyMatchingMonoOrStereoLayouts)
{
    using Set = juce::AudioChannelSet;

    // Only the same layout on input and output, mono or stereo, is accepted; mismatched pairs and
    // layouts with three or more channels are rejected.
    const LayoutCase cases[] = {
        { "mono/mono",       Set::mono(),           Set::mono(),           true  },
        { "stereo/stereo",   Set::stereo(),         Set::stereo(),         true  },
        { "mono/stereo",     Set::mono(),           Set::stereo(),         false },
        { "stereo/mono",     Set::stereo(),         Set::mono(),           false },
        { "5.1/5.1",         Set::create5point1(),  Set::create5point1(),  false },
        { "quad/quad",       Set::quadraphonic(),   Set::quadraphonic(),   false },
        { "stereo/5.1",      Set::stereo(),         Set::create5point1(),  false },
        { "LCR/LCR",         Set::createLCR(),      Set::createLCR(),      false },
    };

    // One bus each way, named Input and Output, both stereo before any layout is asked about.
    ASSERT_EQ (instance->getBusCount (true), 1);
    ASSERT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (instance->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (instance->getChannelLayoutOfBus (true, 0), Set::stereo());
    EXPECT_EQ (instance->getChannelLayoutOfBus (false, 0), Set::stereo());

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);

        // checkBusesLayoutSupported only asks; the checks after the loop confirm the buses stay
        // stereo.
        EXPECT_EQ (instance->checkBusesLayoutSupported (layout), c.accepted) << c.label;
    }

    // Asking does not change the layout in use.
    EXPECT_EQ (instance->getChannelLayoutOfBus (true, 0), Set::stereo());
    EXPECT_EQ (instance->getChannelLayoutOfBus (false, 0), Set::stereo());
}

//==============================================================================
TEST (HostState, ASavedStateRestoresEveryParameterIntoAFreshInstance)
{
    // Every value differs from its default and lies on the parameter's grid.
    const std::pair<const char*, float> changed[] = {
        { "Sync", 0.0f }, { "Time", 0.33f }, { "Mix", 0.9f }, { "Dual", 0.1f },
        { "Feedback", 0.2f }, { "Reverb", 0.7f }, { "Filter", 0.55f }, { "Duck", 0.05f },
        { "Freeze", 1.0f }, { "Granular", 0.0f }, { "Reverse", 1.0f }, { "OnOff", 0.0f },
    };
    // The loop below pairs changed[i] with parameterTable[i], so both lists must have the same
    // length and the same host order.
    static_assert (std::size (changed) == numOwnParameters);

    juce::MemoryBlock saved;

    {
        // The source lives only in this block and is destroyed before the restore, so nothing but
        // the saved bytes can carry the values across.
        auto source = createInstance();
        ASSERT_NE (source, nullptr);

        for (const auto& [name, value] : changed)
            hostsupport::setParameter (*source, name, value);

        source->getStateInformation (saved);
    }

    // A state of only a few bytes fails here, before the restore is tried.
    ASSERT_GT (saved.getSize(), 8u);

    auto restored = createInstance();
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (saved.getData(), (int) saved.getSize());
    // Runs the message loop briefly, so anything the restore queued has run before the values are
    // read.
    hostsupport::pumpMessages (50);

    const auto xml = hostsupport::getPluginParametersXml (*restored);
    ASSERT_NE (xml, nullptr);
    // The plug-in keeps its parameters under a root element named Parameters.
    EXPECT_TRUE (xml->hasTagName ("Parameters"));

    for (int i = 0; i < numOwnParameters; ++i)
    {
        const auto& row = parameterTable[i];
        const auto expected = changed[i].second;
        SCOPED_TRACE (row.id);

        // The plug-in's own state, and the value the host reads back from the controller.
        const auto stored = hostsupport::getStoredValue (*xml, row.id);
        // First the plug-in's own stored value, by id, must be the changed value.
        ASSERT_TRUE (stored.has_value());
        EXPECT_NEAR (*stored, expected, 1.0e-6);

        auto* p = findParameter (*restored, row.name);
        ASSERT_NE (p, nullptr);
        // Then the value the host reads back, by name, must match it too.
        EXPECT_NEAR (p->getValue(), expected, 1.0e-6f);
    }
}

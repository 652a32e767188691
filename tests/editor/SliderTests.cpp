// VLSlider: binding to the processor's parameters, the reset clicks, the absence of velocity
// drag, the Shift fine drag and the LinearVertical mapping.
//
// Mouse events are synthesised with the desktop's main mouse source and handed straight to
// the slider's handlers, so no window or display is involved.

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/VLSlider.h"
#include "tests/common/TestSupport.h"

#include <cmath>
#include <memory>

namespace
{
    using brivalto_test::raw;
    using brivalto_test::makeUnpreparedProcessor;

    using Mods = juce::ModifierKeys;

    // Builds a left-button event with default pressure, zero orientation, rotation and tilt, and c
    // as both event and originating component. It counts as dragged whenever position differs from
    // downPosition, and clicks = 2 makes it a double-click.
    juce::MouseEvent mouseEvent (juce::Component& c, juce::Point<float> position, juce::Point<float> downPosition,
                                 int modifierFlags, int clicks = 1)
    {
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position,
                                 Mods (modifierFlags | Mods::leftButtonModifier),
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &c, &c, juce::Time(), downPosition, juce::Time(), clicks, position != downPosition);
    }

    /** Press, drag to each point in turn, release: as the framework would deliver it. The keys
        in `mods` are held from the press on, those in `dragMods` only while moving. */
    void drag (juce::Slider& s, juce::Point<float> from, std::initializer_list<juce::Point<float>> path, int mods,
               int dragMods = 0)
    {
        s.mouseDown (mouseEvent (s, from, from, mods));

        for (auto p : path)
            s.mouseDrag (mouseEvent (s, p, from, mods | dragMods));

        // The release comes at the last path point, or at the press point when the path is empty,
        // and still carries dragMods.
        s.mouseUp (mouseEvent (s, path.size() > 0 ? *(path.end() - 1) : from, from, mods | dragMods));
    }

    void click (juce::Slider& s, int mods)
    {
        // (20, 20) lies inside the 46 x 46 knob; pressing and releasing at one point makes a click
        // with no drag.
        const juce::Point<float> p (20.0f, 20.0f);
        s.mouseDown (mouseEvent (s, p, p, mods));
        s.mouseUp (mouseEvent (s, p, p, mods));
    }

    /** A knob as the panel builds it: rotary, vertical drag, no text box, 46 x 46. */
    void makeKnob (juce::Slider& s)
    {
        s.setSliderStyle (juce::Slider::RotaryVerticalDrag);
        s.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        // Step 0.01 quantises values to hundredths, so a drag result lands on values such as 0.3.
        s.setRange (0.0, 1.0, 0.01);
        s.setBounds (0, 0, 46, 46);
    }

    // Each test gets a fresh processor and a slider bound to time at 0.2. The synchronous
    // notification updates the parameter before SetUp checks it.
    class BoundSliderTest : public ::testing::Test
    {
    protected:
        std::unique_ptr<CDelayAudioProcessor> processor = makeUnpreparedProcessor();
        // Declared after processor, so the slider is destroyed before the processor whose
        // parameter tree it is bound to.
        VLSlider slider;

        void SetUp() override
        {
            makeKnob (slider);
            slider.attachToParameter (processor->parameterTree, ParameterIDs::time);
            slider.setValue (0.2, juce::sendNotificationSync);
            ASSERT_FLOAT_EQ (raw (*processor, ParameterIDs::time), 0.2f);
        }
    };
}

//==============================================================================
TEST (VLSliderBinding, ShowsTheParametersValueAtOnce)
{
    auto processor = makeUnpreparedProcessor();

    struct Row { const char* id; float value; };
    for (auto r : { Row { ParameterIDs::time, 0.6f }, Row { ParameterIDs::mix, 0.48f }, Row { ParameterIDs::dual, 0.75f }, Row { ParameterIDs::filter, 0.2f } })
    {
        SCOPED_TRACE (r.id);
        VLSlider s;
        makeKnob (s);
        // 0.93 matches none of the four parameter values and is set without notification, so a
        // stale slider value would show below.
        s.setValue (0.93, juce::dontSendNotification);

        EXPECT_EQ (s.sliderAttachment, nullptr);
        // Binding copies the parameter's current value into the slider and makes that value the
        // double-click target.
        s.attachToParameter (processor->parameterTree, r.id);

        EXPECT_NE (s.sliderAttachment, nullptr);
        EXPECT_NEAR (s.getValue(), r.value, 1e-6);
        EXPECT_FLOAT_EQ (raw (*processor, r.id), r.value);   // the old slider value went nowhere
        EXPECT_NEAR (s.getDoubleClickReturnValue(), r.value, 1e-6);
    }
}

TEST (VLSliderBinding, FollowsTheParameterAndDrivesIt)
{
    auto processor = makeUnpreparedProcessor();
    VLSlider s;
    makeKnob (s);
    s.attachToParameter (processor->parameterTree, ParameterIDs::mix);

    // No message loop runs here, so the slider reads 0.3 only if the change reaches it
    // synchronously.
    processor->parameterTree.getParameter (ParameterIDs::mix)->setValueNotifyingHost (0.3f);
    EXPECT_NEAR (s.getValue(), 0.3, 1e-6);

    s.setValue (0.71, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (raw (*processor, ParameterIDs::mix), 0.71f);
}

TEST (VLSliderBinding, UnknownIdLeavesTheSliderUnboundButResetsToZero)
{
    auto processor = makeUnpreparedProcessor();
    VLSlider s;
    makeKnob (s);
    // Range -1..1 and value 0.4 match no parameter, so the checks show that binding to an unknown
    // id changed nothing; time stays at 0.6.
    s.setRange (-1.0, 1.0, 0.0);
    s.setValue (0.4, juce::dontSendNotification);

    s.attachToParameter (processor->parameterTree, "NOPE");

    EXPECT_EQ (s.getMinimum(), -1.0);
    EXPECT_EQ (s.getValue(), 0.4);
    EXPECT_FLOAT_EQ (raw (*processor, ParameterIDs::time), 0.6f);

    // The double-click still resets, to 0.0, which is neither the range minimum -1 nor the 0.4 the
    // slider held.
    s.mouseDoubleClick (mouseEvent (s, { 10.0f, 10.0f }, { 10.0f, 10.0f }, 0, 2));
    EXPECT_EQ (s.getValue(), 0.0);
}

TEST (VLSliderBinding, UnboundSliderKeepsTheFrameworksMouseSettings)
{
    VLSlider s;
    juce::Slider plain;

    // Comparing with a plain juce::Slider keeps these checks independent of what the framework's
    // defaults actually are.
    EXPECT_EQ (s.isDoubleClickReturnEnabled(), plain.isDoubleClickReturnEnabled());
    EXPECT_EQ (s.getVelocityModeIsSwappable(), plain.getVelocityModeIsSwappable());
    EXPECT_EQ (s.getVelocitySensitivity(), plain.getVelocitySensitivity());
    EXPECT_EQ (s.getSliderStyle(), juce::Slider::LinearHorizontal);
}

TEST (VLSliderBinding, MouseSettingsAfterBinding)
{
    auto processor = makeUnpreparedProcessor();
    VLSlider s;
    makeKnob (s);
    s.attachToParameter (processor->parameterTree, ParameterIDs::duck);

    EXPECT_TRUE (s.isDoubleClickReturnEnabled());
    EXPECT_FALSE (s.getVelocityBasedMode());
    EXPECT_FALSE (s.getVelocityModeIsSwappable());
    // Exact comparison, so only a sensitivity that passed through float matches.
    EXPECT_EQ (s.getVelocitySensitivity(), 0.10000000149011612);   // the single-precision 0.1
    EXPECT_EQ (s.getVelocityThreshold(), 0);
    EXPECT_EQ (s.getVelocityOffset(), 0.0);
}

//==============================================================================
TEST_F (BoundSliderTest, DoubleClickAndCtrlClickAloneReturnToTheDefault)
{
    struct Row { const char* what; int mods; bool resets; };
    // Single clicks at a fixed point with no movement. Only Ctrl alone resets time to 0.6; any
    // other key, alone or combined with Ctrl, leaves 0.2.
    const Row rows[] = {
        { "plain click",      0,                                  false },
        { "Ctrl",             Mods::ctrlModifier,                 true },
        { "Alt",              Mods::altModifier,                  false },
        { "Ctrl+Shift",       Mods::ctrlModifier | Mods::shiftModifier, false },
        { "Ctrl+Alt",         Mods::ctrlModifier | Mods::altModifier,   false },
        { "Shift",            Mods::shiftModifier,                false },
    };

    for (auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        // Restored before each row so a reset in one row cannot make the next row pass.
        slider.setValue (0.2, juce::sendNotificationSync);
        click (slider, r.mods);
        EXPECT_NEAR (slider.getValue(), r.resets ? 0.6 : 0.2, 1e-6);   // the parameter stores floats
        EXPECT_FLOAT_EQ (raw (*processor, ParameterIDs::time), r.resets ? 0.6f : 0.2f);
    }

    slider.setValue (0.2, juce::sendNotificationSync);
    slider.mouseDoubleClick (mouseEvent (slider, { 20.0f, 20.0f }, { 20.0f, 20.0f }, 0, 2));
    EXPECT_FLOAT_EQ (raw (*processor, ParameterIDs::time), 0.6f);
}

TEST_F (BoundSliderTest, ModifierKeysNeverSwitchADragToVelocityMode)
{
    // Absolute drag: 250 pixels for the whole range, measured from the mouse-down point. The keys
    // go down after the press (Ctrl at the press would be the reset click).
    for (int mods : { 0, (int) Mods::ctrlModifier, (int) Mods::altModifier, (int) (Mods::ctrlModifier | Mods::altModifier) })
    {
        SCOPED_TRACE (mods);
        slider.setValue (0.2, juce::sendNotificationSync);
        // The keys go in dragMods, so the press itself is plain. 23 - (-2) = 25 pixels upward at
        // 250 pixels per range is 0.1, taking 0.2 to 0.3 whatever the intermediate points.
        drag (slider, { 23.0f, 23.0f }, { { 23.0f, 20.0f }, { 23.0f, 10.0f }, { 23.0f, -2.0f } }, 0, mods);
        // An exact 0.3 for every key set shows that each drag stayed absolute.
        EXPECT_NEAR (slider.getValue(), 0.3, 1e-6);
        EXPECT_FLOAT_EQ (raw (*processor, ParameterIDs::time), 0.3f);
    }
}

TEST (VLSliderDrag, FrameworkDefaultsWouldUseVelocityDragWithCtrl)
{
    // The same drag on a plain slider bound the same way: Ctrl switches it to velocity mode, so
    // the test above really tells the two apart.
    auto processor = makeUnpreparedProcessor();
    juce::Slider plain;
    makeKnob (plain);
    // A framework attachment on a plain juce::Slider, so only VLSlider's own settings differ from
    // the previous test.
    juce::AudioProcessorValueTreeState::SliderAttachment attachment (processor->parameterTree, ParameterIDs::time, plain);
    plain.setValue (0.2, juce::sendNotificationSync);

    drag (plain, { 23.0f, 23.0f }, { { 23.0f, 20.0f }, { 23.0f, 10.0f }, { 23.0f, -2.0f } }, 0, Mods::ctrlModifier);
    // With the 0.01 step, missing 0.3 by more than 0.005 means the value landed on a different
    // step.
    EXPECT_GT (std::abs (plain.getValue() - 0.3), 0.005);
}

//==============================================================================
namespace
{
    /** Unbound, unquantised knob in a 0..1 range so the drag arithmetic shows in full. */
    struct FineKnob : VLSlider
    {
        // No attachment and step 0 leave values unquantised, so drag results can be checked to
        // 1e-9.
        explicit FineKnob (SliderStyle style)
        {
            setSliderStyle (style);
            setTextBoxStyle (NoTextBox, false, 0, 0);
            setRange (0.0, 1.0, 0.0);
            setBounds (0, 0, 115, 115);
        }
    };

    /** Value after a drag along one axis from `down` to `to`, as an absolute 250-pixel drag
        from 0.5 would give for a pointer that reached `reached` on that axis. */
    double expectedAfter (float down, float reached, bool vertical)
    {
        // Moving up raises a vertical knob and moving right raises a horizontal one, hence the
        // opposite signs. Vertical from 100 to a reached 105 gives diff -5, so 0.5 - 5/250 = 0.48.
        const float diff = vertical ? down - reached : reached - down;
        return 0.5 + diff * (1.0 / 250.0);
    }
}

TEST (VLSliderDrag, ShiftDragMovesATenthAsFar)
{
    struct Row { float down, to, reached; };
    // reached is the whole-pixel mouse-down point plus a tenth of the whole-pixel travel, with
    // halves going to the even neighbour in every row. For down 40.5 and to 50.5, reached is 40 +
    // 1.0 = 41.0, so the vertical result is 0.5 + (40.5 - 41.0) / 250 = 0.498.
    const Row rows[] = {
        { 100.0f, 150.0f, 105.0f },
        { 100.0f, 50.0f,  95.0f },
        { 40.0f,  42.5f,  40.0f + 2.0f * 0.1f },   // 2.5 rounds to 2
        { 40.0f,  43.5f,  40.0f + 4.0f * 0.1f },   // 3.5 rounds to 4
        { 40.0f,  37.5f,  40.0f - 2.0f * 0.1f },   // -2.5 rounds to -2
        { 40.5f,  50.5f,  40.0f + 10.0f * 0.1f },  // the mouse-down 40.5 counts as 40
        { 41.5f,  51.5f,  42.0f + 10.0f * 0.1f },  // and 41.5 as 42
        { 60.0f,  63.0f,  60.0f + 3.0f * 0.1f },
    };

    for (auto vertical : { true, false })
    {
        for (auto& r : rows)
        {
            SCOPED_TRACE (testing::Message() << (vertical ? "vertical " : "horizontal ") << r.down << " -> " << r.to);
            FineKnob s (vertical ? juce::Slider::RotaryVerticalDrag : juce::Slider::RotaryHorizontalDrag);
            s.setValue (0.5, juce::dontSendNotification);

            // Only the tested axis changes; the other coordinate stays at 30, inside the 115-pixel
            // knob.
            const auto down = vertical ? juce::Point<float> (30.0f, r.down) : juce::Point<float> (r.down, 30.0f);
            const auto to   = vertical ? juce::Point<float> (30.0f, r.to)   : juce::Point<float> (r.to, 30.0f);

            // The framework measures from the point where the mouse went down.
            drag (s, down, { to }, Mods::shiftModifier);
            EXPECT_NEAR (s.getValue(), expectedAfter (r.down, r.reached, vertical), 1e-9);
        }
    }
}

TEST (VLSliderDrag, ShiftInTheMiddleOfADragJumpsBackAndForth)
{
    FineKnob s (juce::Slider::RotaryVerticalDrag);
    s.setValue (0.5, juce::dontSendNotification);
    const juce::Point<float> down (30.0f, 100.0f);

    s.mouseDown (mouseEvent (s, down, down, 0));
    s.mouseDrag (mouseEvent (s, { 30.0f, 50.0f }, down, 0));
    // 50 pixels up without Shift gives 0.5 + 50/250 = 0.7.
    EXPECT_NEAR (s.getValue(), 0.7, 1e-9);

    s.mouseDrag (mouseEvent (s, { 30.0f, 50.0f }, down, Mods::shiftModifier));
    // Shift scales the whole travel from the mouse-down point to a tenth, 5 pixels or 0.02. It
    // does not count from where Shift went down.
    EXPECT_NEAR (s.getValue(), 0.52, 1e-9);

    s.mouseDrag (mouseEvent (s, { 30.0f, 50.0f }, down, 0));
    // Releasing Shift restores the full 50-pixel travel.
    EXPECT_NEAR (s.getValue(), 0.7, 1e-9);
    s.mouseUp (mouseEvent (s, { 30.0f, 50.0f }, down, 0));
}

TEST (VLSliderDrag, DisabledSliderOrParentIgnoresDrags)
{
    for (auto disableParent : { false, true })
    {
        for (int mods : { 0, (int) Mods::shiftModifier })
        {
            SCOPED_TRACE (testing::Message() << "parent " << disableParent << " mods " << mods);
            juce::Component parent;
            FineKnob s (juce::Slider::RotaryVerticalDrag);
            parent.addAndMakeVisible (s);
            s.setValue (0.5, juce::dontSendNotification);
            (disableParent ? static_cast<juce::Component&> (parent) : s).setEnabled (false);

            // An 80-pixel drag would otherwise reach 0.82. Whether the slider or only its parent
            // is disabled, the value stays exactly 0.5, with and without Shift.
            drag (s, { 30.0f, 100.0f }, { { 30.0f, 20.0f } }, mods);
            EXPECT_EQ (s.getValue(), 0.5);
        }
    }
}

//==============================================================================
TEST (VLSliderMapping, LinearVerticalUsesTheInnerStretchOfTheTrack)
{
    VLSlider s;
    s.setSliderStyle (juce::Slider::LinearVertical);
    s.setRange (0.0, 1.0, 0.0);

    struct Row { double value, proportion; };
    // The expected numbers are float constants widened to double: proportion = 0.7f * value +
    // 1/6f. For example, 0.5 * 0.699999988079071 + 0.1666666716337204 = 0.5166666656732559.
    const Row toProportion[] = {
        { 0.0, 0.1666666716337204 }, { 0.5, 0.5166666656732559 }, { 1.0, 0.8666666597127914 },
        { 2.0, 2.0 * 0.699999988079071 + 0.1666666716337204 },   // the range is not consulted
    };

    // Exact equality, so the mapping must use exactly these float-rounded constants.
    for (auto& r : toProportion)
        EXPECT_EQ (s.valueToProportionOfLength (r.value), r.proportion) << r.value;

    // The inverse divides (proportion - 1/6f) by 0.7f, so proportions 0 and 1 map outside the
    // range, to about -0.238 and 1.190.
    const Row toValue[] = {
        { -0.23809524924576708, 0.0 }, { 1.1904762036540883, 1.0 },
        { 0.0, 0.1666666716337204 }, { (0.5 - 0.1666666716337204) / 0.699999988079071, 0.5 },
    };

    for (auto& r : toValue)
        EXPECT_EQ (s.proportionOfLengthToValue (r.proportion), r.value) << r.proportion;

    // Ten values survive the round trip through a track position.
    for (int i = 0; i <= 10; ++i)
        EXPECT_NEAR (s.proportionOfLengthToValue (s.valueToProportionOfLength (i / 10.0)), i / 10.0, 1e-12);
}

TEST (VLSliderMapping, EveryOtherStyleMapsLikeTheFramework)
{
    // LinearVertical, tested above, is the one style left out.
    const juce::Slider::SliderStyle styles[] = {
        juce::Slider::LinearHorizontal, juce::Slider::LinearBarVertical, juce::Slider::Rotary,
        juce::Slider::RotaryVerticalDrag, juce::Slider::RotaryHorizontalVerticalDrag,
    };

    for (auto style : styles)
    {
        SCOPED_TRACE ((int) style);
        VLSlider s;
        juce::Slider plain;

        for (juce::Slider* x : { static_cast<juce::Slider*> (&s), &plain })
        {
            x->setSliderStyle (style);
            x->setRange (2.0, 12.0, 0.0);
            // Skew 0.4 makes the mapping non-linear and the range 2..12 offsets it, so any
            // departure from the framework's mapping shows under exact comparison.
            x->setSkewFactor (0.4);
        }

        for (double p : { 0.0, 0.1, 0.37, 0.5, 1.0 })
            EXPECT_EQ (s.proportionOfLengthToValue (p), plain.proportionOfLengthToValue (p)) << p;

        for (double v : { 2.0, 3.3, 7.0, 12.0 })
            EXPECT_EQ (s.valueToProportionOfLength (v), plain.valueToProportionOfLength (v)) << v;
    }
}

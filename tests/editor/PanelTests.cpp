// The editor panel on its own, at its 512 x 512 design size: bindings, refresh, mouse routing
// and layout. The refresh timer is never left to run; the tests call timerCallback() as the
// timer would every 100 ms.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "BinaryData.h"
#include "editor/PluginEditor.h"
#include "tests/common/TestSupport.h"

namespace
{
    using brivalto_test::raw;
    using brivalto_test::setParamValue;

    // The panel's children, bottom to top of the stacking order.
    enum Child
    {
        // Each value is a child index for getChildComponent, so the order must match the order the
        // panel adds its children, and numChildren, 22, is the expected count. Labels sit above
        // the knobs they overlap.
        timeKnob, mixKnob, levelMeter, reverseIndicator, freezeIndicator, dualKnob,
        syncSwitch, syncLight, freezeSwitch, freezeLight, granularSwitch, granularLight,
        reverseSwitch, reverseLight, onOffSwitch,
        feedbackKnob, reverbKnob, filterKnob, duckKnob,
        timeLabel, mixLabel, logoButton,
        numChildren
    };

    // Builds a left-button event aimed at target, with equal event and press times and one click;
    // position and mouseDownPosition differ only for drags, and both are in target's own
    // coordinates.
    juce::MouseEvent mouseEventAt (juce::Component& target, juce::Point<float> position,
                                   juce::Point<float> mouseDownPosition, bool dragged)
    {
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), position,
                 juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                 juce::MouseInputSource::defaultRotation,
                 juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY,
                 &target, &target, now, mouseDownPosition, now, 1, dragged };
    }

    class PanelTest : public ::testing::Test
    {
    protected:
        // A fresh processor per test; the panel is made only by openPanel, so a test can set
        // parameters before the editor reads them.
        std::unique_ptr<CDelayAudioProcessor> processor = std::make_unique<CDelayAudioProcessor>();
        std::unique_ptr<CDelayAudioProcessorEditor> panel;

        void openPanel()
        {
            // Replaces any earlier panel; each call builds a new editor on the current processor.
            panel = std::make_unique<CDelayAudioProcessorEditor> (*processor);
            panel->setBounds (0, 0, 512, 512);   // as the window does, once
            panel->setVisible (true);
        }

        // Runs the refresh timer's work synchronously, one 100 ms period at a time.
        void tick() { panel->timerCallback(); }

        juce::Component& child (Child c)  { return *panel->getChildComponent (c); }
        // A dynamic_cast to a reference throws std::bad_cast when the child is of another type,
        // which fails the test instead of reading the wrong object.
        VLSlider& slider (Child c)         { return dynamic_cast<VLSlider&> (child (c)); }
        juce::ImageButton& button (Child c) { return dynamic_cast<juce::ImageButton&> (child (c)); }
        juce::Label& label (Child c)       { return dynamic_cast<juce::Label&> (child (c)); }

        // Parameter writes go through the shared test helper, on whatever thread calls set.
        void set (const char* id, float value) { setParamValue (*processor, id, value); }

        /** A press and release at a point of the panel, delivered to whatever the panel's hit
            testing finds there. Returns that component. */
        juce::Component* clickAt (juce::Point<float> panelPoint)
        {
            // getComponentAt applies the children's hit testing, so a child that lets clicks
            // through yields whatever lies beneath it, possibly the panel itself; nothing is
            // delivered then.
            auto* target = panel->getComponentAt (panelPoint);

            if (target != nullptr && target != panel.get())
            {
                // Events carry target-local coordinates, converted from the panel point.
                const auto local = target->getLocalPoint (panel.get(), panelPoint);
                target->mouseDown (mouseEventAt (*target, local, local, false));
                target->mouseUp (mouseEventAt (*target, local, local, false));
            }

            return target;
        }

        // Bounds are relative to the panel, so the centre is a panel point fit for clickAt and
        // getComponentAt.
        juce::Point<float> centreOf (Child c) { return child (c).getBounds().toFloat().getCentre(); }
    };
}

//==============================================================================
TEST_F (PanelTest, ChildrenLieAtTheirDesignBounds)
{
    openPanel();

    struct Row { Child child; int x, y, w, h; };
    const Row table[] = {
        { timeKnob,         68,  176, 115, 115 }, { mixKnob,          336, 175, 115, 115 },
        { timeLabel,        66,  175, 115, 115 }, { mixLabel,         334, 175, 115, 115 },
        { levelMeter,       369, 44,  78,  78  }, { onOffSwitch,      82,  66,  42,  22  },
        { syncSwitch,       232, 184, 50,  50  }, { syncLight,        242, 131, 28,  28  },
        { dualKnob,         171, 437, 46,  46  }, { feedbackKnob,     213, 437, 46,  46  },
        { reverbKnob,       255, 437, 46,  46  }, { filterKnob,       297, 437, 46,  46  },
        { duckKnob,         235, 248, 46,  46  }, { freezeLight,      178, 322, 28,  28  },
        { freezeSwitch,     167, 372, 50,  50  }, { granularLight,    243, 322, 28,  28  },
        { granularSwitch,   231, 372, 50,  50  }, { reverseLight,     307, 322, 28,  28  },
        { reverseSwitch,    296, 372, 50,  50  }, { reverseIndicator, 401, 373, 49,  49  },
        { freezeIndicator,  63,  373, 48,  48  },
        { logoButton,       194, 48,  120, 37  },   // half the 241 x 74 plate, odd pixel dropped
    };

    // Checked first so that every child () lookup below indexes an existing child.
    ASSERT_EQ (panel->getNumChildComponents(), (int) numChildren);

    for (const auto& row : table)
    {
        EXPECT_EQ (child (row.child).getBounds(), juce::Rectangle<int> (row.x, row.y, row.w, row.h))
            << "child " << (int) row.child;
        EXPECT_TRUE (child (row.child).isVisible()) << "child " << (int) row.child;
    }
}

TEST_F (PanelTest, KnobsAndButtonsShowTheParameterValuesAtOpen)
{
    struct KnobRow { Child knob; const char* id; float value; };
    const KnobRow knobs[] = {
        { timeKnob, ParameterIDs::time, 0.23f }, { mixKnob, ParameterIDs::mix, 0.91f }, { dualKnob, ParameterIDs::dual, 0.12f },
        { feedbackKnob, ParameterIDs::feedback, 0.34f }, { reverbKnob, ParameterIDs::reverb, 0.77f },
        { filterKnob, ParameterIDs::filter, 0.05f }, { duckKnob, ParameterIDs::duck, 0.66f },
    };

    // Every switch away from its default, so that no default can pass for a binding.
    struct ButtonRow { Child switchButton, lamp; const char* id; bool on; };
    // ONOFF has no lamp, so its switch fills both columns.
    const ButtonRow buttons[] = {
        { syncSwitch, syncLight, ParameterIDs::sync, false }, { freezeSwitch, freezeLight, ParameterIDs::freeze, true },
        { granularSwitch, granularLight, ParameterIDs::granular, false },
        { reverseSwitch, reverseLight, ParameterIDs::reverse, true }, { onOffSwitch, onOffSwitch, ParameterIDs::onOff, false },
    };

    // Parameters are set before the panel exists, so the values must be read at construction and
    // not only through later change notifications.
    for (const auto& k : knobs)
        set (k.id, k.value);
    for (const auto& b : buttons)
        set (b.id, b.on ? 1.0f : 0.0f);

    openPanel();

    for (const auto& k : knobs)
        EXPECT_NEAR (slider (k.knob).getValue(), k.value, 1.0e-6) << k.id;

    for (const auto& b : buttons)
    {
        EXPECT_EQ (button (b.switchButton).getToggleState(), b.on) << b.id;
        EXPECT_EQ (button (b.lamp).getToggleState(), b.on) << b.id;
    }

    // Host automation afterwards moves them too.
    for (const auto& k : knobs)
    {
        set (k.id, 0.5f);
        // No tick in between: knobs and buttons follow parameter changes at once, unlike the
        // labels.
        EXPECT_NEAR (slider (k.knob).getValue(), 0.5, 1.0e-6) << k.id;
    }

    for (const auto& b : buttons)
    {
        set (b.id, b.on ? 0.0f : 1.0f);
        EXPECT_EQ (button (b.switchButton).getToggleState(), ! b.on) << b.id;
        EXPECT_EQ (button (b.lamp).getToggleState(), ! b.on) << b.id;
    }
}

TEST_F (PanelTest, DisplaySlidersStartOnTheirOwnRange)
{
    openPanel();

    for (auto c : { levelMeter, reverseIndicator, freezeIndicator })
    {
        EXPECT_EQ (slider (c).getMinimum(), 0.0);
        EXPECT_EQ (slider (c).getMaximum(), 1.0);
        // Compared with 0.01f widened to double, which is not the same double as 0.01.
        EXPECT_EQ (slider (c).getInterval(), (double) 0.01f);
        EXPECT_EQ (slider (c).getValue(), 0.0);
        EXPECT_TRUE (slider (c).isVisible());   // until the first tick decides
    }
}

//==============================================================================
TEST_F (PanelTest, LabelsStayEmptyUntilTheFirstTick)
{
    openPanel();

    EXPECT_TRUE (label (timeLabel).getText().isEmpty());
    EXPECT_TRUE (label (mixLabel).getText().isEmpty());

    tick();

    EXPECT_EQ (label (timeLabel).getText(), "1/4T");   // TIME's default 0.6, SYNC on
    EXPECT_EQ (label (mixLabel).getText(), "0.48");
}

TEST_F (PanelTest, LabelsShowTimeTextAndMixWithTwoDecimals)
{
    struct Row { float sync, time, mix; const char* timeText; const char* mixText; };
    const Row table[] = {
        { 1.0f, 0.6f,  0.48f, "1/4T", "0.48" },
        { 0.0f, 0.5f,  0.48f, "1000", "0.48" },
        { 0.0f, 0.01f, 1.0f,  "020",  "1.00" },   // three digits at least
        { 1.0f, 1.0f,  0.0f,  "1",    "0.00" },
    };

    for (const auto& row : table)
    {
        // Each row starts from a fresh processor so the previous row's values do not carry over.
        processor = std::make_unique<CDelayAudioProcessor>();
        set (ParameterIDs::sync, row.sync);
        set (ParameterIDs::time, row.time);
        set (ParameterIDs::mix, row.mix);

        openPanel();
        tick();

        EXPECT_EQ (label (timeLabel).getText(), row.timeText) << row.timeText;
        EXPECT_EQ (label (mixLabel).getText(), row.mixText) << row.mixText;

        // The panel goes before the next row replaces the processor it was built on.
        panel.reset();
    }
}

TEST_F (PanelTest, LabelsAreRewrittenOnlyAfterTimeSyncOrMixChange)
{
    openPanel();
    tick();

    // Overwrites both labels directly; a later tick that leaves "stale" in place has not rewritten
    // them.
    auto markStale = [this]
    {
        label (timeLabel).setText ("stale", juce::dontSendNotification);
        label (mixLabel).setText ("stale", juce::dontSendNotification);
    };

    markStale();
    tick();
    EXPECT_EQ (label (timeLabel).getText(), "stale");

    set (ParameterIDs::dual, 0.1f);   // not watched
    set (ParameterIDs::freeze, 1.0f);
    tick();
    EXPECT_EQ (label (timeLabel).getText(), "stale");

    // Any of the three rewrites both labels, at the next tick and not before.
    for (const char* id : { ParameterIDs::time, ParameterIDs::sync, ParameterIDs::mix })
    {
        markStale();
        // Flipping between 0 and 1 guarantees a change whatever the current value is.
        set (id, raw (*processor, id) == 0.0f ? 1.0f : 0.0f);
        // Right after the change the labels are untouched; rewriting waits for the timer.
        EXPECT_EQ (label (mixLabel).getText(), "stale") << id;

        tick();
        EXPECT_NE (label (timeLabel).getText(), "stale") << id;
        EXPECT_NE (label (mixLabel).getText(), "stale") << id;
    }

    // From another thread, as host automation on the audio thread would.
    markStale();
    std::thread automation ([this] { set (ParameterIDs::mix, 0.3f); });
    // Joined before the tick so the change has happened when the refresh looks for it.
    automation.join();
    tick();
    EXPECT_EQ (label (mixLabel).getText(), "0.30");
}

//==============================================================================
TEST_F (PanelTest, LevelMeterHoldsPeaksAndDecays)
{
    // Each row drives a fresh panel tick by tick, setting outputPeak before each tick and reading
    // the meter after. In the first row the meter falls 0.05 per tick once the input is silent,
    // and peaks above 1 pin it at 1.
    struct Row { const char* what; std::vector<float> peaks; std::vector<double> meter; };
    const Row table[] = {
        { "steady 0.5, then silence",  { 0.5f, 0.0f, 0.0f, 0.0f }, { 0.75, 0.70, 0.65, 0.60 } },
        { "above full scale",          { 1.5f, 1.5f },             { 1.0, 1.0 } },
        { "low level rises fast",      { 0.1f, 0.25f },            { 0.19, 0.44 } },
        { "no new blocks: P, 0.9 P",   { 0.5f, 0.5f, 0.5f },       { 0.75, 0.70, 0.75 } },
        { "silence rests at zero",     { 0.0f, 0.0f },             { 0.0, 0.0 } },
        { "NaN peak decays",           { 0.5f, std::nanf ("") },   { 0.75, 0.70 } },
    };

    for (const auto& row : table)
    {
        openPanel();

        for (size_t i = 0; i < row.peaks.size(); ++i)
        {
            // Written straight into the processor, without any audio being processed.
            processor->outputPeak = row.peaks[i];
            tick();
            EXPECT_NEAR (slider (levelMeter).getValue(), row.meter[i], 1.0e-6) << row.what << ", tick " << i;
        }

        panel.reset();
    }
}

TEST_F (PanelTest, IndicatorsFollowReverseAndFreeze)
{
    openPanel();
    // Progress and phase are written directly and stay fixed; only the REVERSE and FREEZE
    // parameters change below.
    processor->engine.reverseProgress = 0.37f;
    processor->freezeLoopPhase = 0.62f;

    tick();
    EXPECT_FALSE (slider (reverseIndicator).isVisible());
    EXPECT_FALSE (slider (freezeIndicator).isVisible());
    EXPECT_EQ (slider (reverseIndicator).getValue(), 0.0);   // untouched while hidden

    set (ParameterIDs::reverse, 1.0f);
    tick();
    EXPECT_TRUE (slider (reverseIndicator).isVisible());
    EXPECT_FALSE (slider (freezeIndicator).isVisible());
    EXPECT_NEAR (slider (reverseIndicator).getValue(), 0.37, 1.0e-6);

    set (ParameterIDs::freeze, 1.0f);
    tick();
    EXPECT_TRUE (slider (freezeIndicator).isVisible());
    EXPECT_NEAR (slider (freezeIndicator).getValue(), 0.62, 1.0e-6);

    // Switched off: hidden at the next tick, keeping the last value for next time.
    processor->engine.reverseProgress = 0.9f;
    set (ParameterIDs::reverse, 0.0f);
    tick();
    EXPECT_FALSE (slider (reverseIndicator).isVisible());
    // The 0.9 written before switching off is never copied, so the hidden indicator keeps 0.37.
    EXPECT_NEAR (slider (reverseIndicator).getValue(), 0.37, 1.0e-6);
    EXPECT_TRUE (slider (freezeIndicator).isVisible());
}

//==============================================================================
TEST_F (PanelTest, LampClickTogglesItsParameterLikeItsSwitch)
{
    openPanel();

    struct Row { Child switchButton, lamp; const char* id; };
    const Row table[] = {
        { syncSwitch, syncLight, ParameterIDs::sync }, { freezeSwitch, freezeLight, ParameterIDs::freeze },
        { granularSwitch, granularLight, ParameterIDs::granular }, { reverseSwitch, reverseLight, ParameterIDs::reverse },
    };

    for (const auto& row : table)
    {
        // Each row starts from the parameter's current value, whatever earlier rows left.
        const bool before = raw (*processor, row.id) != 0.0f;

        // The lamp must receive the click itself, and toggling it flips both the parameter and the
        // switch.
        EXPECT_EQ (clickAt (centreOf (row.lamp)), &child (row.lamp)) << row.id;
        EXPECT_EQ (raw (*processor, row.id) != 0.0f, ! before) << row.id;
        EXPECT_EQ (button (row.switchButton).getToggleState(), ! before) << row.id;

        // Clicking the switch restores the original value and brings the lamp along.
        EXPECT_EQ (clickAt (centreOf (row.switchButton)), &child (row.switchButton)) << row.id;
        EXPECT_EQ (raw (*processor, row.id) != 0.0f, before) << row.id;
        EXPECT_EQ (button (row.lamp).getToggleState(), before) << row.id;
    }

    // ONOFF has no lamp; one click on its switch must leave the parameter at 0.
    EXPECT_EQ (clickAt (centreOf (onOffSwitch)), &child (onOffSwitch));
    EXPECT_EQ (raw (*processor, ParameterIDs::onOff), 0.0f);
}

TEST_F (PanelTest, LabelsAndIndicatorsLetClicksThrough)
{
    openPanel();

    // Labels and indicators ignore the mouse, so hit testing finds the knob under a label, or the
    // bare panel under an indicator.
    EXPECT_EQ (panel->getComponentAt (centreOf (timeLabel)), &child (timeKnob));
    EXPECT_EQ (panel->getComponentAt (centreOf (mixLabel)), &child (mixKnob));
    EXPECT_EQ (panel->getComponentAt (centreOf (reverseIndicator)), panel.get());
    EXPECT_EQ (panel->getComponentAt (centreOf (freezeIndicator)), panel.get());
    EXPECT_EQ (panel->getComponentAt (centreOf (levelMeter)), &child (levelMeter));   // the meter takes drags

    // A drag starting on the time label turns the time knob: 50 px up of the 250 px sweep.
    const auto start = centreOf (timeLabel);
    auto* target = panel->getComponentAt (start);
    ASSERT_EQ (target, &child (timeKnob));

    const auto down = target->getLocalPoint (panel.get(), start);
    // 50 px up in a 250 px sweep is 0.2 of the range: TIME goes from its default 0.6 to 0.8,
    // within 0.0101 to allow one 0.01 step of rounding.
    const auto up = down.translated (0.0f, -50.0f);
    target->mouseDown (mouseEventAt (*target, down, down, false));
    target->mouseDrag (mouseEventAt (*target, up, down, true));
    target->mouseUp (mouseEventAt (*target, up, down, true));

    EXPECT_NEAR (raw (*processor, ParameterIDs::time), 0.8f, 0.0101f);
}

TEST_F (PanelTest, LogoTogglesItsPlateAndStartsHidden)
{
    openPanel();
    ASSERT_FALSE (button (logoButton).getToggleState());

    // The whole rectangle takes clicks, its transparent corners included.
    const auto corner = child (logoButton).getBounds().toFloat().getTopLeft().translated (0.5f, 0.5f);
    EXPECT_EQ (clickAt (corner), &child (logoButton));
    EXPECT_TRUE (button (logoButton).getToggleState());

    const auto logoArea = child (logoButton).getBounds();
    // Snapshots of the panel over the logo's rectangle, taken with the plate shown and then
    // hidden.
    const auto shown = panel->createComponentSnapshot (logoArea);

    EXPECT_EQ (clickAt (centreOf (logoButton)), &child (logoButton));
    EXPECT_FALSE (button (logoButton).getToggleState());
    const auto hidden = panel->createComponentSnapshot (logoArea);

    int differingPixels = 0;
    for (int y = 0; y < logoArea.getHeight(); ++y)
        for (int x = 0; x < logoArea.getWidth(); ++x)
            if (shown.getPixelAt (x, y) != hidden.getPixelAt (x, y))
                ++differingPixels;

    // For the 120 x 37 rectangle, more than 4440 / 4 = 1110 pixels must differ between the two
    // states.
    EXPECT_GT (differingPixels, logoArea.getWidth() * logoArea.getHeight() / 4);

    // Toggled on, then the panel is closed and reopened: hidden again.
    clickAt (centreOf (logoButton));
    ASSERT_TRUE (button (logoButton).getToggleState());
    // openPanel builds a new editor, so the logo's toggle state does not survive a reopen.
    openPanel();
    EXPECT_FALSE (button (logoButton).getToggleState());
}

TEST_F (PanelTest, NoButtonTakesKeyboardFocus)
{
    openPanel();

    int buttons = 0;
    for (auto* c : panel->getChildren())
    {
        if (auto* b = dynamic_cast<juce::Button*> (c))
        {
            EXPECT_FALSE (b->getWantsKeyboardFocus());
            ++buttons;
        }
    }

    // Ten buttons: four switches, four lamps, ONOFF and the logo.
    EXPECT_EQ (buttons, 10);
}

//==============================================================================
TEST_F (PanelTest, PaintStretchesTheBackgroundOverThePanel)
{
    // The art is 1024 pixels square and the panel 512, so every panel pixel covers a 2 x 2 block
    // of art.
    const auto background = juce::ImageCache::getFromMemory (BinaryData::sp_bgnd_png, BinaryData::sp_bgnd_pngSize);
    ASSERT_TRUE (background.isValid());
    ASSERT_EQ (background.getWidth(), 1024);
    ASSERT_EQ (background.getHeight(), 1024);

    openPanel();

    // The panel's own painting, without its children.
    juce::Image snapshot (juce::Image::ARGB, 512, 512, true);
    {
        juce::Graphics g (snapshot);
        // paint() is called directly, so only the panel's own drawing lands in the snapshot, with
        // no child on top.
        panel->paint (g);
    }

    // Mean colour of an area: averages make the comparison indifferent to the resampling of
    // fine texture when the 1024-pixel art is drawn at half size.
    auto meanColour = [] (const juce::Image& image, juce::Rectangle<int> area)
    {
        // Sums the float channels over the area and divides by its pixel count; alpha is not
        // included.
        float sum[3] = {};
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                sum[0] += c.getFloatRed();
                sum[1] += c.getFloatGreen();
                sum[2] += c.getFloatBlue();
            }

        const auto n = (float) (area.getWidth() * area.getHeight());
        return std::array<float, 3> { sum[0] / n, sum[1] / n, sum[2] / n };
    };

    // Panel areas clear of every control, and the same areas of the art at twice the size.
    for (auto area : { juce::Rectangle<int> (0, 0, 16, 16), juce::Rectangle<int> (480, 250, 24, 24),
                       juce::Rectangle<int> (8, 470, 32, 32), juce::Rectangle<int> (150, 100, 40, 16),
                       juce::Rectangle<int> (0, 0, 512, 512) })
    {
        const auto drawn = meanColour (snapshot, area);
        // area * 2 scales the panel rectangle to the same region of the art.
        const auto art = meanColour (background, area * 2);

        for (int channel = 0; channel < 3; ++channel)
            EXPECT_NEAR (drawn[(size_t) channel], art[(size_t) channel], 0.02f) << area.toString();
    }

    // The painted background is opaque, at least at this corner.
    EXPECT_EQ (snapshot.getPixelAt (3, 3).getAlpha(), 255);
}

//==============================================================================
TEST_F (PanelTest, DestroyedPanelLeavesNothingListeningToTheTree)
{
    // Built in storage the test owns and wiped after destruction: a listener or attachment
    // left behind would call through a null vtable below and crash the test.
    alignas (CDelayAudioProcessorEditor) unsigned char storage[sizeof (CDelayAudioProcessorEditor)];

    // Built and torn down three times over the same storage and processor, each time after one
    // refresh.
    for (int round = 0; round < 3; ++round)
    {
        auto* p = new (storage) CDelayAudioProcessorEditor (*processor);
        p->setBounds (0, 0, 512, 512);
        // One refresh before destruction, so state the timer sets up is torn down too.
        p->timerCallback();
        p->~CDelayAudioProcessorEditor();
        std::memset (storage, 0, sizeof (storage));

        for (auto* parameter : processor->getParameters())
        {
            // Each parameter changes on this thread and then on another, so any listener left
            // registered would be called into the wiped storage on either path.
            parameter->setValueNotifyingHost (1.0f - parameter->getValue());
            std::thread ([parameter] { parameter->setValueNotifyingHost (0.5f); }).join();
        }
    }

    // Reaching this point without a crash is the result.
    SUCCEED();
}

#include <gtest/gtest.h>

#include "HostSupport.h"
#include "NativeWindow.h"

#include <memory>

/*
    The plug-in's editor opened the way a DAW opens it: the host asks the instance for its editor
    (JUCE's VST3 host wraps the plug-in's IPlugView), puts it in a top-level window of its own
    and lets the message loop run. The plug-in draws from its own copy of the framework into a
    native child window, so the host sees it only through that window: its size, the clicks it
    is sent, and its pixels.

    Panel coordinates below are the editor's 512 x 512 design space; the window scales them by
    its width / 512.
*/

namespace
{
    using hostsupport::findParameter;
    using hostsupport::pumpMessages;
    using hostsupport::pumpUntil;

    constexpr int designSize = 512;

    // Where a host user would click, in design coordinates (control bounds from the panel).
    const juce::Rectangle<int> syncSwitchBounds   { 232, 184, 50, 50 };
    const juce::Rectangle<int> freezeLightBounds  { 178, 322, 28, 28 };
    const juce::Rectangle<int> reverseSwitchBounds { 296, 372, 50, 50 };
    const juce::Rectangle<int> dualKnobBounds     { 171, 437, 46, 46 };
    // The DUAL knob's pixels without the 4-pixel strip its right neighbour overlaps: a partial
    // repaint redraws that strip through another clip and may round the background differently.
    const juce::Rectangle<int> dualKnobOwnArea    { 171, 437, 40, 46 };

    //==============================================================================
    /** The editor's settings files, per user and common to all users. This program runs only
        in a sandbox (a private mount namespace on Linux, the build tree's Wine prefix on
        Windows), so these are throw-away files, never a user's. */
    namespace settings
    {
        juce::PropertiesFile::Options optionsFor (bool commonToAllUsers)
        {
            juce::PropertiesFile::Options o;
            o.applicationName = "Brivalto";
            o.filenameSuffix = "settings";
            o.osxLibrarySubFolder = "Application Support";
            o.commonToAllUsers = commonToAllUsers;
            o.storageFormat = juce::PropertiesFile::storeAsXML;
            return o;
        }

        /** Deletes both files, so that a test starts as on a fresh machine. */
        void remove()
        {
            for (auto common : { false, true })
                optionsFor (common).getDefaultFile().deleteFile();
        }

        /** The editor's stored size ratio, from whichever file it wrote. */
        std::optional<double> storedSizeRatio()
        {
            for (auto common : { true, false })
            {
                const auto options = optionsFor (common);

                if (options.getDefaultFile().existsAsFile())
                {
                    juce::PropertiesFile file (options);

                    if (file.containsKey ("sizeRatio"))
                        return file.getDoubleValue ("sizeRatio");
                }
            }

            return std::nullopt;
        }
    }

    //==============================================================================
    /** The host's plug-in window: a top-level window whose content is the editor. */
    class HostPluginWindow final : public juce::DocumentWindow
    {
    public:
        explicit HostPluginWindow (juce::AudioProcessorEditor* editor)
            : DocumentWindow ("Brivalto", juce::Colours::darkgrey, juce::DocumentWindow::closeButton, true)
        {
            setUsingNativeTitleBar (false);
            setContentOwned (editor, true);
            setTopLeftPosition (40, 40);
            setVisible (true);
        }

        void closeButtonPressed() override {}
    };

    /** Counts host-side change notifications for one parameter. */
    struct ChangeCounter final : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float newValue) override   { ++changes; lastValue = newValue; }
        void parameterGestureChanged (int, bool) override {}

        int changes = 0;
        float lastValue = -1.0f;
    };

    /** Writes an image where a failing test's pictures can be looked at; returns the path. */
    juce::String keepForInspection (const juce::Image& image, const juce::String& name)
    {
        // The test command names a folder in the build tree; the sandbox's own temp folder
        // vanishes with the run.
        const auto named = juce::SystemStats::getEnvironmentVariable ("BRIVALTO_TEST_PICTURES", {});
        const auto folder = named.isNotEmpty() ? juce::File (named)
                                               : juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("brivalto-host-tests");
        folder.createDirectory();
        const auto file = folder.getChildFile (name + ".png");
        file.deleteFile();

        if (image.isValid())
            if (auto stream = file.createOutputStream())
                juce::PNGImageFormat().writeImageToStream (image, *stream);

        return file.getFullPathName();
    }

    bool runningUnderWine()
    {
       #if JUCE_WINDOWS
        juce::DynamicLibrary ntdll;
        return ntdll.open ("ntdll.dll") && ntdll.getFunction ("wine_get_version") != nullptr;
       #else
        return false;
       #endif
    }

    /** True for an image of one colour (a window that has not painted yet), or none. */
    bool isFlat (const juce::Image& image)
    {
        if (! image.isValid())
            return true;

        const auto first = image.getPixelAt (0, 0);

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y) != first)
                    return false;

        return true;
    }

    bool samePixels (const juce::Image& a, const juce::Image& b)
    {
        if (! a.isValid() || ! b.isValid() || a.getBounds() != b.getBounds())
            return false;

        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;

        return true;
    }

    //==============================================================================
    class HostEditor : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Without a display these checks cannot run, and a run that skips them must not
            // pass for a green one: BRIVALTO_ALLOW_NO_DISPLAY=1 turns the failure into a skip
            // for a developer's machine without X.
            if (! nativewindow::isSupported())
            {
                if (juce::SystemStats::getEnvironmentVariable ("BRIVALTO_ALLOW_NO_DISPLAY", {}) == "1")
                    GTEST_SKIP() << "no display (BRIVALTO_ALLOW_NO_DISPLAY=1)";

                FAIL() << "no display: the editor cannot open a window (set DISPLAY, or"
                          " BRIVALTO_ALLOW_NO_DISPLAY=1 to skip these checks)";
            }

            settings::remove();

            juce::String error;
            instance = hostsupport::createInstance (48000.0, 512, &error);
            ASSERT_NE (instance, nullptr) << error;
        }

        void TearDown() override
        {
            closeEditor();
            instance.reset();
            pumpMessages (50);
        }

        /** Opens the editor in a host window and waits until the plug-in's window is shown. */
        bool openEditor()
        {
            closeEditor();
            auto* editor = instance->createEditorIfNeeded();

            if (editor == nullptr)
                return false;

            window = std::make_unique<HostPluginWindow> (editor);

            const auto shown = pumpUntil ([this]
            {
                pluginWindow = nativewindow::findPluginWindow (*window);
                return pluginWindow != 0 && ! nativewindow::getSize (pluginWindow).isEmpty();
            }, 5000);

            // The plug-in's first paint reaches its window some time after the window is
            // mapped: on a loaded machine far more than the panel's 100 ms refresh. Until then
            // the window shows one flat colour. A window that never paints is left for the
            // tests to catch.
            if (shown)
                pumpUntil ([this] { return ! isFlat (nativewindow::capture (pluginWindow)); }, 5000);

            pumpMessages (300);   // the panel's first 100 ms refreshes
            return shown;
        }

        void closeEditor()
        {
            if (window != nullptr)
            {
                detachEmbeddedPluginWindows (*window);
                drainMessageQueue();
            }

            window.reset();
            pluginWindow = 0;
            pumpMessages (30);
        }

        /** JUCE's X11 embedding (juce::XEmbedComponent, which its VST3 host puts the plug-in's
            window in) answers every resize of the embedded window with a callAsync that holds
            a raw pointer to itself. Deleting the host window while such a message is queued
            makes the message loop call into freed memory later: a crash in the host,
            whichever plug-in it embeds, whenever the plug-in's window was resized shortly
            before the host closed it. JUCE's host detaches the plug-in's window first when it
            closes the editor, and deletes the embedding right after; the harness detaches it
            itself, so that the queue can be drained (below) while the embedding still exists.
            Elsewhere nothing embeds through X11 and this does nothing. */
        static void detachEmbeddedPluginWindows (juce::Component& component)
        {
           #if JUCE_LINUX || JUCE_BSD
            if (auto* embedding = dynamic_cast<juce::XEmbedComponent*> (&component))
                embedding->removeClient();   // no resize of the plug-in's window reaches it any more
           #endif

            for (auto* child : component.getChildren())
                detachEmbeddedPluginWindows (*child);
        }

        /** Runs every message queued so far: a marker posted now runs after all of them. */
        static void drainMessageQueue()
        {
            // Shared with the marker: if it never runs within the time, it runs later, safely.
            auto markerRan = std::make_shared<bool> (false);
            juce::MessageManager::callAsync ([markerRan] { *markerRan = true; });
            pumpUntil ([markerRan] { return *markerRan; }, 5000);
        }

        juce::AudioProcessorEditor* hostEditor() const
        {
            return window != nullptr ? dynamic_cast<juce::AudioProcessorEditor*> (window->getContentComponent())
                                     : nullptr;
        }

        /** Physical pixels per design pixel of the plug-in's window. */
        float windowScale() const
        {
            return (float) nativewindow::getSize (pluginWindow).getWidth() / (float) designSize;
        }

        juce::Point<int> toWindow (juce::Rectangle<int> designBounds) const
        {
            return (designBounds.getCentre().toFloat() * windowScale()).roundToInt();
        }

        juce::Image captureDesignArea (juce::Rectangle<int> designBounds) const
        {
            const auto image = nativewindow::capture (pluginWindow);

            if (! image.isValid())
                return {};

            const auto scale = windowScale();
            const auto area = (designBounds.toFloat() * scale).getSmallestIntegerContainer()
                                  .getIntersection (image.getBounds());
            return image.getClippedImage (area).createCopy();
        }

        /** Resizes from the host side and waits until the plug-in's window follows. */
        void hostResize (int width, int height)
        {
            hostEditor()->setSize (width, height);
            pumpUntil ([this]
            {
                return nativewindow::getSize (pluginWindow) == hostEditor()->getLocalBounds()
                                                                 * (double) juce::Desktop::getInstance().getGlobalScaleFactor();
            }, 2000);
            pumpMessages (100);
        }

        std::unique_ptr<juce::AudioPluginInstance> instance;
        std::unique_ptr<HostPluginWindow> window;
        nativewindow::Handle pluginWindow = 0;
    };
}

//==============================================================================
TEST_F (HostEditor, OpensAt512ByDefaultInARealWindow)
{
    ASSERT_TRUE (openEditor()) << "the plug-in's editor window never appeared";

    EXPECT_EQ (hostEditor()->getWidth(), 512);
    EXPECT_EQ (hostEditor()->getHeight(), 512);
    EXPECT_EQ (nativewindow::getSize (pluginWindow), juce::Rectangle<int> (512, 512));

    // It really draws: the panel's skin is not a flat fill.
    const auto image = nativewindow::capture (pluginWindow);
    ASSERT_TRUE (image.isValid());
    const auto corner = image.getPixelAt (5, 5);
    int differing = 0;

    for (int y = 0; y < image.getHeight(); y += 16)
        for (int x = 0; x < image.getWidth(); x += 16)
            differing += image.getPixelAt (x, y) != corner ? 1 : 0;

    EXPECT_GT (differing, 100) << "the editor's window shows a flat colour: see "
                               << keepForInspection (image, "editor-at-open");
}

TEST_F (HostEditor, OpeningTheEditorChangesNoParameter)
{
    // Values away from the defaults and from 0.5, so that a control that pushes its own
    // initial value into its parameter shows up.
    const std::pair<const char*, float> values[] = {
        { "Time", 0.33f }, { "Mix", 0.9f }, { "Dual", 0.2f }, { "Feedback", 0.15f },
        { "Reverb", 0.7f }, { "Filter", 0.85f }, { "Duck", 0.05f }, { "Sync", 0.0f },
        { "Freeze", 1.0f }, { "Granular", 0.0f }, { "Reverse", 1.0f }, { "OnOff", 0.0f },
    };

    for (const auto& [name, value] : values)
        hostsupport::setParameter (*instance, name, value);

    ASSERT_TRUE (openEditor());
    pumpMessages (500);

    for (const auto& [name, value] : values)
        EXPECT_NEAR (findParameter (*instance, name)->getValue(), value, 1.0e-6f) << name << " changed when the editor opened";

    const auto xml = hostsupport::getPluginParametersXml (*instance);
    ASSERT_NE (xml, nullptr);
    EXPECT_NEAR (hostsupport::getStoredValue (*xml, "MIX").value_or (-1.0), 0.9, 1.0e-6);
    EXPECT_NEAR (hostsupport::getStoredValue (*xml, "DUAL").value_or (-1.0), 0.2, 1.0e-6);
}

TEST_F (HostEditor, FollowsHostResizesWithinTheSquare256To1024Range)
{
    ASSERT_TRUE (openEditor());

    struct ResizeCase
    {
        int requestedWidth, requestedHeight, expected;
    };

    const ResizeCase cases[] = {
        { 256, 256, 256 },
        { 700, 700, 700 },
        { 1024, 1024, 1024 },
        { 512, 512, 512 },
        { 1400, 1400, 1024 },   // beyond the limits: held at the largest size
        { 100, 100, 256 },      // and the smallest
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.requestedWidth) + " x " + juce::String (c.requestedHeight));
        hostResize (c.requestedWidth, c.requestedHeight);

        EXPECT_EQ (hostEditor()->getWidth(), c.expected);
        EXPECT_EQ (hostEditor()->getHeight(), c.expected);
        EXPECT_EQ (nativewindow::getSize (pluginWindow), juce::Rectangle<int> (c.expected, c.expected));
    }

    // A request that is not square comes back square, within the limits.
    hostResize (700, 500);
    EXPECT_EQ (hostEditor()->getWidth(), hostEditor()->getHeight());
    EXPECT_GE (hostEditor()->getWidth(), 256);
    EXPECT_LE (hostEditor()->getWidth(), 1024);
}

TEST_F (HostEditor, ReopensAtTheSizeItWasLeftAt)
{
    ASSERT_TRUE (openEditor());
    hostResize (700, 700);
    ASSERT_EQ (hostEditor()->getWidth(), 700);
    closeEditor();

    const auto ratio = settings::storedSizeRatio();
    ASSERT_TRUE (ratio.has_value()) << "closing the editor saved no size";
    EXPECT_DOUBLE_EQ (*ratio, 700.0 / 512.0);

    ASSERT_TRUE (openEditor());
    EXPECT_EQ (hostEditor()->getWidth(), 700);
    EXPECT_EQ (nativewindow::getSize (pluginWindow), juce::Rectangle<int> (700, 700));
}

//==============================================================================
namespace
{
    struct ClickCase
    {
        const char* label;
        int windowSize;
        juce::Rectangle<int> control;
        const char* parameter;
    };
}

TEST_F (HostEditor, ClickingASwitchOrLampChangesItsParameterInTheHost)
{
    const ClickCase cases[] = {
        { "sync switch at 512",   512,  syncSwitchBounds,    "Sync" },
        { "freeze lamp at 512",   512,  freezeLightBounds,   "Freeze" },
        { "reverse switch at 1024", 1024, reverseSwitchBounds, "Reverse" },
        { "sync switch at 256",   256,  syncSwitchBounds,    "Sync" },
    };

    ASSERT_TRUE (openEditor());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);

        if (hostEditor()->getWidth() != c.windowSize)
            hostResize (c.windowSize, c.windowSize);

        auto* p = findParameter (*instance, c.parameter);
        ASSERT_NE (p, nullptr);

        ChangeCounter counter;
        p->addListener (&counter);
        const auto before = p->getValue();

        ASSERT_TRUE (nativewindow::click (pluginWindow, toWindow (c.control)));
        const auto flipped = pumpUntil ([&] { return p->getValue() != before; }, 2000);

        EXPECT_TRUE (flipped) << "the click did not reach the host's parameter";
        EXPECT_FLOAT_EQ (p->getValue(), before > 0.5f ? 0.0f : 1.0f);
        EXPECT_GE (counter.changes, 1);

        // A second click puts it back.
        ASSERT_TRUE (nativewindow::click (pluginWindow, toWindow (c.control)));
        EXPECT_TRUE (pumpUntil ([&] { return p->getValue() == before; }, 2000));

        p->removeListener (&counter);
    }
}

TEST_F (HostEditor, KnobFollowsHostAutomationAndOpensAtTheParameterValue)
{
    // JUCE's Windows windows repaint on the display's vertical blank (DXGI); Wine on a bare X
    // server reports none, so there a window only ever shows its first paint. Real Windows
    // hosts and the Linux build run this check.
    if (runningUnderWine())
        GTEST_SKIP() << "Wine delivers no vertical blank: JUCE's deferred repaints never run";

    auto* dual = findParameter (*instance, "Dual");
    ASSERT_NE (dual, nullptr);

    ASSERT_TRUE (openEditor());
    const auto atDefault = captureDesignArea (dualKnobOwnArea);
    ASSERT_TRUE (atDefault.isValid());

    // Host automation moves the knob once the plug-in's message loop has run.
    dual->setValueNotifyingHost (0.2f);
    EXPECT_TRUE (pumpUntil ([&] { return ! samePixels (captureDesignArea (dualKnobOwnArea), atDefault); }, 3000))
        << "the DUAL knob did not move after host automation";
    pumpMessages (200);
    const auto atTwenty = captureDesignArea (dualKnobOwnArea);

    dual->setValueNotifyingHost (0.75f);
    EXPECT_TRUE (pumpUntil ([&] { return samePixels (captureDesignArea (dualKnobOwnArea), atDefault); }, 3000))
        << "the DUAL knob did not return to its default picture: see "
        << keepForInspection (atDefault, "dual-default") << " and "
        << keepForInspection (captureDesignArea (dualKnobOwnArea), "dual-back-to-default");

    // An editor opened while the parameter is at 0.2 shows the knob exactly as automation did.
    closeEditor();
    dual->setValueNotifyingHost (0.2f);
    ASSERT_TRUE (openEditor());
    EXPECT_TRUE (samePixels (captureDesignArea (dualKnobOwnArea), atTwenty))
        << "the knob does not show the parameter's value when the editor opens: see "
        << keepForInspection (atTwenty, "dual-automated-to-0.2") << " and "
        << keepForInspection (captureDesignArea (dualKnobOwnArea), "dual-opened-at-0.2");
}

TEST_F (HostEditor, OpeningAndClosingTwentyTimesLeavesTheInstanceWorking)
{
    for (int i = 0; i < 20; ++i)
    {
        SCOPED_TRACE (i);
        ASSERT_TRUE (openEditor());
        closeEditor();
    }

    EXPECT_EQ (instance->getActiveEditor(), nullptr);

    // An editor left listening to the parameters would be called here after its deletion:
    // automate every parameter from the host, and process audio.
    for (auto* p : instance->getParameters())
    {
        p->setValueNotifyingHost (p->getValue() > 0.5f ? 0.0f : 1.0f);
        p->setValueNotifyingHost (p->getDefaultValue());
    }

    pumpMessages (200);

    instance->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;

    for (int block = 0; block < 20; ++block)
    {
        for (int c = 0; c < 2; ++c)
            for (int s = 0; s < 512; ++s)
                buffer.setSample (c, s, 0.1f * std::sin (0.05f * (float) (block * 512 + s)));

        instance->processBlock (buffer, midi);
    }

    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < 512; ++s)
            ASSERT_TRUE (std::isfinite (buffer.getSample (c, s)));

    instance->releaseResources();

    // And the editor still opens and works.
    ASSERT_TRUE (openEditor());
    auto* sync = findParameter (*instance, "Sync");
    const auto before = sync->getValue();
    ASSERT_TRUE (nativewindow::click (pluginWindow, toWindow (syncSwitchBounds)));
    EXPECT_TRUE (pumpUntil ([&] { return sync->getValue() != before; }, 2000));
}

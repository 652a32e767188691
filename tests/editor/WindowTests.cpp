// The resizable editor window: size limits, scaling of the panel and the stored size ratio.
//
// The windows keep their settings where the plug-in does, machine-wide in /var/.Brivalto (or
// in ~/.Brivalto when that cannot be written): this program runs only inside the sandbox of
// scripts/run-isolated.sh, where both are throw-away folders, and refuses to run elsewhere.
//
// With BRIVALTO_WRITE_PICTURES=1 in the environment, EditorPictures renders the editor at
// 256, 512 and 1024 pixels into docs/editor-<size>.png.

#include <gtest/gtest.h>

#include <cmath>

#include "common/TestSandbox.h"
#include "editor/WrappedRasterAudioProcessorEditor.h"
#include "tests/common/TestSupport.h"

namespace
{
    using brivalto_test::setParamValue;

    [[maybe_unused]] auto* const requireSandbox = ::testing::AddGlobalTestEnvironment (new testsandbox::RequireSandbox);

    juce::PropertiesFile::Options settingsOptions()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = "Brivalto";
        options.filenameSuffix = "settings";
        options.osxLibrarySubFolder = "Application Support";
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        return options;
    }

    juce::File defaultSettingsFile (bool commonToAllUsers)
    {
        auto options = settingsOptions();
        options.commonToAllUsers = commonToAllUsers;
        return options.getDefaultFile();
    }

    /** Every test starts without settings files (inside the sandbox: nobody else's). */
    class WindowTest : public ::testing::Test
    {
    protected:
        void SetUp() override    { removeSettings(); }

        void TearDown() override
        {
            window.reset();
            removeSettings();
        }

        static void removeSettings()
        {
            defaultSettingsFile (true).deleteFile();
            defaultSettingsFile (false).deleteFile();
        }

        /** The machine-wide file, which the sandbox lets the editor write. */
        juce::File settingsFile() const { return defaultSettingsFile (true); }

        void storeRatioText (const juce::String& text)
        {
            juce::PropertiesFile file (settingsFile(), settingsOptions());
            file.setValue ("sizeRatio", text);
            ASSERT_TRUE (file.save());
        }

        /** The stored text, or an empty string when the file or the key is missing. */
        juce::String storedRatioText() const
        {
            if (! settingsFile().existsAsFile())
                return {};

            return juce::PropertiesFile (settingsFile(), settingsOptions()).getValue ("sizeRatio");
        }

        void openWindow()  { window = std::make_unique<WrappedRasterAudioProcessorEditor> (*processor); }
        void closeWindow() { window.reset(); }

        juce::Component& panel() const { return *window->getChildComponent (0); }

        std::unique_ptr<CDelayAudioProcessor> processor = std::make_unique<CDelayAudioProcessor>();
        std::unique_ptr<WrappedRasterAudioProcessorEditor> window;
    };
}

//==============================================================================
TEST_F (WindowTest, WithoutSettingsOpensAt512AndStoresOne)
{
    ASSERT_FALSE (settingsFile().exists());

    openWindow();
    EXPECT_EQ (window->getBounds(), juce::Rectangle<int> (0, 0, 512, 512));
    EXPECT_TRUE (settingsFile().existsAsFile());   // written once at open to learn it is writable

    closeWindow();   // well within the 3 s save delay: the close saves
    EXPECT_EQ (storedRatioText().getDoubleValue(), 1.0);
}

TEST_F (WindowTest, StoredRatioSizesTheWindow)
{
    struct Row { const char* stored; int size; };
    const Row table[] = {
        { "1.3671875", 700 },
        { "0.75",      384 },
        { "1.0009",    512 },   // 512.46 truncated
        { "2",         1024 },
        { "0.5",       256 },
        // Damaged or hand-edited files never give a window outside 256..1024.
        { "0",         256 },
        { "-3",        256 },
        { "abc",       256 },   // reads as 0
        { "5",         1024 },
        { "1e39",      1024 },  // infinite once narrowed to float
        { "inf",       1024 },
        { "-inf",      256 },
        { "nan",       512 },   // not a number at all: the default
    };

    for (const auto& row : table)
    {
        storeRatioText (row.stored);

        openWindow();
        EXPECT_EQ (window->getWidth(), row.size) << row.stored;
        EXPECT_EQ (window->getHeight(), row.size) << row.stored;
        EXPECT_EQ (panel().getTransform(), juce::AffineTransform::scale ((float) row.size / 512.0f)) << row.stored;
        closeWindow();

        // The size actually opened is what is written back.
        EXPECT_EQ (storedRatioText().getDoubleValue(), row.size / 512.0) << row.stored;
    }
}

TEST_F (WindowTest, PanelKeepsItsDesignSizeAndIsScaledByTheWidth)
{
    openWindow();

    struct Row { int width, height; float scale; };
    const Row table[] = {
        { 1024, 1024, 2.0f }, { 256, 256, 0.5f }, { 384, 384, 0.75f }, { 700, 700, 1.3671875f },
        { 600, 400, 1.171875f },   // a host forcing a non-square size: the width alone counts
    };

    for (const auto& row : table)
    {
        window->setSize (row.width, row.height);
        EXPECT_EQ (panel().getBounds(), juce::Rectangle<int> (0, 0, 512, 512)) << row.width;
        EXPECT_EQ (panel().getTransform(), juce::AffineTransform::scale (row.scale)) << row.width;
    }
}

TEST_F (WindowTest, ConstrainerKeepsTheWindowSquareWithin256And1024)
{
    openWindow();

    auto* constrainer = window->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getFixedAspectRatio(), 1.0);
    EXPECT_TRUE (window->isResizable());

    // The corner handle works through the constrainer.
    int resizers = 0;
    for (auto* c : window->getChildren())
        if (auto* corner = dynamic_cast<juce::ResizableCornerComponent*> (c))
        {
            ++resizers;
            EXPECT_EQ (corner->getBounds(), juce::Rectangle<int> (512 - 18, 512 - 18, 18, 18));
        }
    EXPECT_EQ (resizers, 1);

    struct Row { int w, h, expected; };
    const Row table[] = { { 2000, 2000, 1024 }, { 100, 100, 256 }, { 800, 800, 800 }, { 5000, 300, 1024 } };

    for (const auto& row : table)
    {
        window->setBoundsConstrained ({ 0, 0, row.w, row.h });
        EXPECT_EQ (window->getWidth(), row.expected) << row.w << " x " << row.h;
        EXPECT_EQ (window->getHeight(), row.expected) << row.w << " x " << row.h;
    }
}

TEST_F (WindowTest, ResizesAreStoredAndSavedEvenWhenClosedAtOnce)
{
    struct Row { int size; const char* stored; };
    const Row table[] = { { 1024, "2.0" }, { 256, "0.5" }, { 700, "1.3671875" } };

    for (const auto& row : table)
    {
        openWindow();
        window->setSize (row.size, row.size);
        closeWindow();   // long before the 3 s delayed save

        EXPECT_EQ (storedRatioText().getDoubleValue(), juce::String (row.stored).getDoubleValue()) << row.size;

        openWindow();    // and the next opening uses it
        EXPECT_EQ (window->getWidth(), row.size);
        closeWindow();
    }
}

TEST_F (WindowTest, ChildrenKeepTheirBoundsAndScaleWithTheWindow)
{
    openWindow();

    // Panel-space bounds of all 22 children, bottom to top.
    const juce::Rectangle<int> table[] = {
        { 68, 176, 115, 115 }, { 336, 175, 115, 115 }, { 369, 44, 78, 78 }, { 401, 373, 49, 49 },
        { 63, 373, 48, 48 },   { 171, 437, 46, 46 },   { 232, 184, 50, 50 }, { 242, 131, 28, 28 },
        { 167, 372, 50, 50 },  { 178, 322, 28, 28 },   { 231, 372, 50, 50 }, { 243, 322, 28, 28 },
        { 296, 372, 50, 50 },  { 307, 322, 28, 28 },   { 82, 66, 42, 22 },   { 213, 437, 46, 46 },
        { 255, 437, 46, 46 },  { 297, 437, 46, 46 },   { 235, 248, 46, 46 }, { 66, 175, 115, 115 },
        { 334, 175, 115, 115 }, { 194, 48, 120, 37 },
    };

    ASSERT_EQ (panel().getNumChildComponents(), 22);

    for (const int width : { 1024, 256 })
    {
        window->setSize (width, width);
        const float scale = (float) width / 512.0f;

        for (int i = 0; i < 22; ++i)
        {
            auto& c = *panel().getChildComponent (i);
            EXPECT_EQ (c.getBounds(), table[i]) << "child " << i << " at " << width;
            EXPECT_EQ (window->getLocalArea (&c, c.getLocalBounds().toFloat()), table[i].toFloat() * scale)
                << "child " << i << " at " << width;
        }
    }

    // The time knob in window pixels, as a host at scale 2 and 0.5 shows it.
    auto& timeKnob = *panel().getChildComponent (0);
    window->setSize (1024, 1024);
    EXPECT_EQ (window->getLocalArea (&timeKnob, timeKnob.getLocalBounds()), juce::Rectangle<int> (136, 352, 230, 230));
    window->setSize (256, 256);
    EXPECT_EQ (window->getLocalArea (&timeKnob, timeKnob.getLocalBounds().toFloat()),
               juce::Rectangle<float> (34.0f, 88.0f, 57.5f, 57.5f));
}

TEST_F (WindowTest, SizeGoesToTheMachineWideFileAndNotTheUserOne)
{
    openWindow();
    window->setSize (700, 700);
    closeWindow();

    EXPECT_EQ (storedRatioText(), "1.3671875");
    EXPECT_FALSE (defaultSettingsFile (false).exists()) << defaultSettingsFile (false).getFullPathName();
}

TEST_F (WindowTest, OpeningAndClosingRepeatedlyLeavesTheProcessorUsable)
{
    for (int i = 0; i < 20; ++i)
    {
        openWindow();
        closeWindow();
    }

    // Nothing of the closed windows may hear these (a sanitizer build reports any that does).
    for (auto* parameter : processor->getParameters())
        parameter->setValueNotifyingHost (1.0f - parameter->getValue());

    SUCCEED();
}

//==============================================================================
TEST_F (WindowTest, EditorPictures)
{
    if (juce::SystemStats::getEnvironmentVariable ("BRIVALTO_WRITE_PICTURES", {}) != "1")
        GTEST_SKIP() << "set BRIVALTO_WRITE_PICTURES=1 to write docs/editor-*.png";

    const auto docs = juce::File (BRIVALTO_IMAGES_DIR).getParentDirectory().getParentDirectory().getChildFile ("docs");
    ASSERT_TRUE (docs.isDirectory());

    // A patch mid-performance: synced eighth-note triplets, reverse and freeze running,
    // granular off (so both switch positions show), the meter at a healthy level.
    setParamValue (*processor, ParameterIDs::sync, 1.0f);
    setParamValue (*processor, ParameterIDs::time, 0.42f);
    setParamValue (*processor, ParameterIDs::mix, 0.35f);
    setParamValue (*processor, ParameterIDs::dual, 0.62f);
    setParamValue (*processor, ParameterIDs::feedback, 0.55f);
    setParamValue (*processor, ParameterIDs::reverb, 0.3f);
    setParamValue (*processor, ParameterIDs::filter, 0.7f);
    setParamValue (*processor, ParameterIDs::duck, 0.4f);
    setParamValue (*processor, ParameterIDs::freeze, 1.0f);
    setParamValue (*processor, ParameterIDs::granular, 0.0f);
    setParamValue (*processor, ParameterIDs::reverse, 1.0f);
    setParamValue (*processor, ParameterIDs::onOff, 1.0f);
    processor->outputPeak = 0.42f;
    processor->engine.reverseProgress = 0.2f;
    processor->freezeLoopPhase = 0.55f;

    for (const int size : { 256, 512, 1024 })
    {
        storeRatioText (juce::String ((double) size / 512.0));
        openWindow();
        ASSERT_EQ (window->getWidth(), size);

        dynamic_cast<CDelayAudioProcessorEditor&> (panel()).timerCallback();

        const auto picture = window->createComponentSnapshot (window->getLocalBounds(), true, 1.0f);
        const auto file = docs.getChildFile ("editor-" + juce::String (size) + ".png");
        file.deleteFile();

        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (picture, out));

        closeWindow();
    }
}

// The panel's look under test: the rendered panel against committed reference pictures, and the
// qualities of the artwork that can be measured (readout contrast, lit against unlit lamps, the
// meter's printed scale against the needle's curve, the texts the skin generator paints).
//
// Switches (environment variables):
//   BRIVALTO_UPDATE_GOLDEN=1      rewrite tests/look/golden/*.png from the current rendering,
//                                 after a deliberate change of the look (commit them with the art)
//   BRIVALTO_WRITE_PICTURES=1     write docs/editor-<size>-default.png (the window at 256, 512
//                                 and 1024 in the default state)
//   BRIVALTO_MEASURE_COLD_OPEN=1  print how long the editor takes to open with nothing decoded;
//                                 with BRIVALTO_COLD_OPEN_COMPARE=<folder> also the decoding of
//                                 its images against that folder's set, interleaved

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "BinaryData.h"
#include "SkinArt.h"
#include "common/TestSandbox.h"
#include "editor/LevelMeterCurve.h"
#include "editor/PluginEditor.h"
#include "editor/WrappedRasterAudioProcessorEditor.h"

namespace
{
    bool switchSet (const char* name)
    {
        return juce::SystemStats::getEnvironmentVariable (name, {}) == "1";
    }

    /** Relative luminance (sRGB, as contrast ratios are defined). */
    double luminance (juce::Colour c)
    {
        auto linear = [] (juce::uint8 v)
        {
            const double s = v / 255.0;
            return s <= 0.04045 ? s / 12.92 : std::pow ((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear (c.getRed()) + 0.7152 * linear (c.getGreen()) + 0.0722 * linear (c.getBlue());
    }

    double contrast (double a, double b)
    {
        return (std::max (a, b) + 0.05) / (std::min (a, b) + 0.05);
    }

    //==============================================================================
    enum class State { defaults, busy, powerOff };

    struct StateRow { State state; const char* name; };
    const StateRow states[] = {
        { State::defaults, "defaults" },
        { State::busy,     "busy" },       // every switch on, every knob at mid travel, plate shown
        { State::powerOff, "power-off" },  // defaults with ONOFF off
    };

    /** A processor and its panel at 512, in one of the fixed states, refreshed once. */
    struct RenderedPanel
    {
        std::unique_ptr<CDelayAudioProcessor> processor = std::make_unique<CDelayAudioProcessor>();
        std::unique_ptr<CDelayAudioProcessorEditor> panel;

        explicit RenderedPanel (State state, float timeValue = -1.0f)
        {
            for (auto* parameter : processor->getParameters())
            {
                auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
                const bool isSwitch = dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr;

                if (state == State::busy)
                    parameter->setValueNotifyingHost (isSwitch ? 1.0f : 0.5f);
                else if (state == State::powerOff && ranged != nullptr && ranged->getParameterID() == "ONOFF")
                    parameter->setValueNotifyingHost (0.0f);
            }

            if (timeValue >= 0.0f)
                processor->parameterTree.getParameter ("TIME")->setValueNotifyingHost (timeValue);

            if (state == State::busy)
            {
                processor->outputPeak = 0.5f;
                processor->engine.reverseProgress = 0.5f;
                processor->freezeLoopPhase = 0.5f;
            }

            panel = std::make_unique<CDelayAudioProcessorEditor> (*processor);
            panel->setBounds (0, 0, 512, 512);
            panel->setVisible (true);
            panel->timerCallback();

            if (state == State::busy)
                for (auto* child : panel->getChildren())
                    if (auto* button = dynamic_cast<juce::ImageButton*> (child); button != nullptr && button->getBounds().getY() == 48)
                        button->setToggleState (true, juce::dontSendNotification);   // the logo's plate
        }

        juce::Image render() const
        {
            return panel->createComponentSnapshot (panel->getLocalBounds(), true, 1.0f)
                        .convertedToFormat (juce::Image::ARGB);
        }

        std::vector<juce::Label*> labels() const
        {
            std::vector<juce::Label*> found;
            for (auto* child : panel->getChildren())
                if (auto* label = dynamic_cast<juce::Label*> (child))
                    found.push_back (label);
            return found;
        }
    };

    juce::File goldenFile (const char* name)
    {
        return juce::File (BRIVALTO_GOLDEN_DIR).getChildFile (juce::String ("panel-512-") + name + ".png");
    }

    bool writePng (const juce::Image& image, const juce::File& file)
    {
        file.deleteFile();
        juce::FileOutputStream out (file);
        return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
    }
}

//==============================================================================
// Reference pictures. The panel is drawn by the framework's software renderer from the
// compiled-in skin; the two value labels use the system's bold sans (DejaVu from the setup),
// so a few levels of difference are allowed, no more.
TEST (PanelLook, MatchesTheReferencePicturesInTheFixedStates)
{
    constexpr int tolerance = 8;   // per channel, 0..255

    for (auto& row : states)
    {
        SCOPED_TRACE (row.name);
        const auto actual = RenderedPanel (row.state).render();
        const auto file = goldenFile (row.name);

        if (switchSet ("BRIVALTO_UPDATE_GOLDEN"))
        {
            ASSERT_TRUE (writePng (actual, file));
            continue;
        }

        const auto expected = juce::ImageFileFormat::loadFrom (file);
        ASSERT_TRUE (expected.isValid()) << "missing " << file.getFullPathName()
                                         << " (BRIVALTO_UPDATE_GOLDEN=1 writes it)";
        ASSERT_EQ (expected.getBounds(), actual.getBounds());

        int worst = 0, offending = 0;

        for (int y = 0; y < actual.getHeight(); ++y)
            for (int x = 0; x < actual.getWidth(); ++x)
            {
                const auto a = actual.getPixelAt (x, y), e = expected.getPixelAt (x, y);
                const int d = std::max ({ std::abs (a.getRed() - e.getRed()), std::abs (a.getGreen() - e.getGreen()),
                                          std::abs (a.getBlue() - e.getBlue()), std::abs (a.getAlpha() - e.getAlpha()) });
                worst = std::max (worst, d);
                offending += d > tolerance ? 1 : 0;
            }

        if (offending > 0)
            writePng (actual, juce::File::getCurrentWorkingDirectory().getChildFile (file.getFileNameWithoutExtension() + "-actual.png"));

        EXPECT_EQ (offending, 0) << "worst difference " << worst << "; the rendering was written to "
                                 << juce::File::getCurrentWorkingDirectory().getFullPathName();
    }
}

//==============================================================================
// The two readouts: the fixed green text against what the panel really paints behind it,
// measured pixel by pixel around the glyphs, in every fixed state and at the ends of TIME.
TEST (PanelLook, ReadoutTextReachesFourAndAHalfToOneAgainstItsWindow)
{
    struct Row { State state; float time; const char* what; };
    const Row rows[] = {
        { State::defaults, -1.0f, "defaults" },
        { State::busy,     -1.0f, "busy" },
        { State::powerOff, -1.0f, "power off" },
        { State::defaults,  0.0f, "TIME at its start" },
        { State::defaults,  1.0f, "TIME at its end" },
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        RenderedPanel withText (row.state, row.time);
        const auto labels = withText.labels();
        ASSERT_EQ (labels.size(), 2u);

        const auto shown = withText.render();

        for (auto* label : labels)
        {
            SCOPED_TRACE (label->getText().toStdString());
            ASSERT_TRUE (label->getText().isNotEmpty());
            const auto ink = label->findColour (juce::Label::textColourId);
            const auto text = label->getText();

            label->setText ({}, juce::dontSendNotification);
            const auto blank = withText.panel->createComponentSnapshot (withText.panel->getLocalBounds(), true, 1.0f)
                                             .convertedToFormat (juce::Image::ARGB);
            label->setText (text, juce::dontSendNotification);

            // The glyphs are the pixels the text changes; the window is every other pixel of
            // their box, one pixel around.
            juce::Rectangle<int> glyphs;
            const auto area = label->getBounds();

            for (int y = area.getY(); y < area.getBottom(); ++y)
                for (int x = area.getX(); x < area.getRight(); ++x)
                    if (shown.getPixelAt (x, y) != blank.getPixelAt (x, y))
                        glyphs = glyphs.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1)
                                                  : glyphs.getUnion ({ x, y, 1, 1 });

            ASSERT_FALSE (glyphs.isEmpty());
            const auto box = glyphs.expanded (1);
            double darkest = 1.0;

            for (int y = box.getY(); y < box.getBottom(); ++y)
                for (int x = box.getX(); x < box.getRight(); ++x)
                    if (shown.getPixelAt (x, y) == blank.getPixelAt (x, y))
                        darkest = std::min (darkest, luminance (blank.getPixelAt (x, y)));

            EXPECT_GE (contrast (luminance (ink), darkest), 4.5) << "glyph box " << box.toString();
        }
    }
}

//==============================================================================
namespace
{
    struct LensStats { double luminance = 0, saturation = 0; };

    /** Mean over the lens of a lamp picture (the disc inside its bezel, half the side across). */
    LensStats lens (const juce::Image& image, juce::Rectangle<int> frame)
    {
        LensStats s;
        int n = 0;
        const auto c = frame.toFloat().getCentre();
        const float r = (float) frame.getWidth() * 0.25f;

        for (int y = frame.getY(); y < frame.getBottom(); ++y)
            for (int x = frame.getX(); x < frame.getRight(); ++x)
                if (c.getDistanceFrom ({ (float) x + 0.5f, (float) y + 0.5f }) < r)
                {
                    const auto p = image.getPixelAt (x, y);
                    s.luminance += luminance (p);
                    s.saturation += p.getSaturation();
                    ++n;
                }

        s.luminance /= n;
        s.saturation /= n;
        return s;
    }

    juce::Image compiledIn (const void* data, int size)
    {
        return juce::ImageFileFormat::loadFrom (data, (size_t) size).convertedToFormat (juce::Image::ARGB);
    }
}

TEST (PanelLook, LitAndUnlitLampsAreClearlyApart)
{
    const auto on  = compiledIn (BinaryData::LightOn_png,  BinaryData::LightOn_pngSize);
    const auto off = compiledIn (BinaryData::LightOff_png, BinaryData::LightOff_pngSize);
    const auto background = compiledIn (BinaryData::sp_bgnd_png, BinaryData::sp_bgnd_pngSize);
    const auto left  = compiledIn (BinaryData::PulsingLightLeftStack_png, BinaryData::PulsingLightLeftStack_pngSize);
    const auto right = compiledIn (BinaryData::PulsingLightStack_png,     BinaryData::PulsingLightStack_pngSize);

    struct Row { const char* what; LensStats lit, unlit; };
    const Row rows[] = {
        // The four switch lamps: their two pictures.
        { "switch lamp", lens (on, on.getBounds()), lens (off, off.getBounds()) },
        // The indicators: a lit frame against the unlit lamp painted under them (bounds doubled).
        { "freeze indicator",  lens (left, { 0, 0, 198, 198 }),  lens (background, { 124, 746, 96, 96 }) },
        { "reverse indicator", lens (right, { 0, 0, 96, 96 }),   lens (background, { 800, 746, 96, 96 }) },
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        EXPECT_GE (row.lit.luminance, 3.0 * row.unlit.luminance);
        EXPECT_GE (contrast (row.lit.luminance, row.unlit.luminance), 3.0);
        EXPECT_LT (row.unlit.luminance, 0.08);    // dark glass, not a dim glow
        EXPECT_LT (row.unlit.saturation, 0.3);    // and not coloured
    }
}

//==============================================================================
TEST (PanelLook, MeterMarksSitWhereTheNeedleShowsTheirLevel)
{
    const auto marks = skin::meterMarks();
    ASSERT_GE (marks.size(), 4u);

    bool hasRedStart = false;
    float previous = -1.0f;

    for (auto& mark : marks)
    {
        SCOPED_TRACE (mark.dBFS);
        const float level = std::pow (10.0f, mark.dBFS / 20.0f);

        // The generator's position is the panel's curve, nothing else ...
        EXPECT_EQ (mark.position, levelMeterPosition (level));
        // ... and that curve is the one the needle follows: feed the level to a panel.
        RenderedPanel panel (State::defaults);
        panel.processor->outputPeak = level;
        panel.panel->timerCallback();
        const auto* meter = dynamic_cast<juce::Slider*> (panel.panel->getChildComponent (2));
        ASSERT_NE (meter, nullptr);
        const double frame = std::ceil (100.0 * meter->getValue());   // 101-frame strip
        EXPECT_NEAR (frame / 100.0, mark.position, 0.0101);

        EXPECT_GT (mark.position, previous);
        previous = mark.position;
        hasRedStart = hasRedStart || (mark.dBFS == -3.0f && mark.redFromHere);
    }

    EXPECT_TRUE (hasRedStart) << "the red zone starts at -3 dBFS";
    EXPECT_EQ (marks.back().dBFS, 0.0f);
    EXPECT_EQ (marks.back().position, 1.0f);
}

//==============================================================================
// Every text the generator paints, as it paints it: plain ASCII, or one of the few signs the
// artwork means to show. A UTF-8 literal read as Latin-1 shows up as "Â·" or "Ã©".
TEST (PanelLook, GeneratorPaintsNoMisreadText)
{
    skin::drawSkin();
    const auto texts = skin::paintedTexts();
    ASSERT_FALSE (texts.isEmpty());

    const juce::juce_wchar allowed[] = { 0x00a9 /* copyright */, 0x00b7 /* middle dot */ };

    for (auto& text : texts)
    {
        SCOPED_TRACE (text.toStdString());
        EXPECT_TRUE (text.isNotEmpty());

        for (auto c : text)
            EXPECT_TRUE ((c >= 0x20 && c < 0x7f) || std::find (std::begin (allowed), std::end (allowed), c) != std::end (allowed))
                << "character U+" << juce::String::toHexString ((int) c).toStdString();
    }

    EXPECT_TRUE (texts.contains (juce::String::fromUTF8 ("STEREO DELAY  \xc2\xb7  VERSION 1.0.1")));
    EXPECT_TRUE (texts.contains ("FREEZE LOOP"));
    EXPECT_TRUE (texts.contains ("REVERSE PLAY"));
}

//==============================================================================
TEST (PanelLook, DocumentationPicturesInTheDefaultState)
{
    if (! switchSet ("BRIVALTO_WRITE_PICTURES"))
        GTEST_SKIP() << "set BRIVALTO_WRITE_PICTURES=1 to write docs/editor-<size>-default.png";

    // The window reads its size from the settings file where the plug-in keeps it: only in the
    // test sandbox (scripts/run-isolated.sh), where that file is a throw-away one.
    const auto notIsolated = testsandbox::whyNotIsolated();
    ASSERT_TRUE (notIsolated.isEmpty()) << "refusing to touch real settings files: " << notIsolated
                                        << "; " << testsandbox::howToRun();

    const auto docs = juce::File (BRIVALTO_SOURCE_DIR).getChildFile ("docs");

    for (const int size : { 256, 512, 1024 })
    {
        {
            juce::PropertiesFile::Options options;
            options.applicationName = "Brivalto";
            options.filenameSuffix = "settings";
            options.osxLibrarySubFolder = "Application Support";
            options.commonToAllUsers = true;
            options.storageFormat = juce::PropertiesFile::storeAsXML;
            juce::PropertiesFile file (options);
            file.setValue ("sizeRatio", juce::String ((double) size / 512.0));
            ASSERT_TRUE (file.save());
        }

        auto processor = std::make_unique<CDelayAudioProcessor>();   // too big for the stack
        auto window = std::make_unique<WrappedRasterAudioProcessorEditor> (*processor);
        ASSERT_EQ (window->getWidth(), size);
        dynamic_cast<CDelayAudioProcessorEditor&> (*window->getChildComponent (0)).timerCallback();

        const auto picture = window->createComponentSnapshot (window->getLocalBounds(), true, 1.0f);
        EXPECT_TRUE (writePng (picture, docs.getChildFile ("editor-" + juce::String (size) + "-default.png")));
    }

}

//==============================================================================
// Not a pass/fail timing: prints how long opening the editor takes when no image is decoded
// yet (construction and first paint at 512), the median of several openings, each after the
// image cache has been emptied.
TEST (PanelLook, ColdOpeningTime)
{
    if (! switchSet ("BRIVALTO_MEASURE_COLD_OPEN"))
        GTEST_SKIP() << "set BRIVALTO_MEASURE_COLD_OPEN=1 to measure";

    // On the heap: the processor's buffers are too big for a test thread's stack.
    auto processor = std::make_unique<CDelayAudioProcessor>();
    std::vector<double> times;

    for (int i = 0; i < 9; ++i)
    {
        juce::ImageCache::releaseUnusedImages();
        const auto start = std::chrono::steady_clock::now();
        {
            CDelayAudioProcessorEditor panel (*processor);
            panel.setBounds (0, 0, 512, 512);
            juce::Image canvas (juce::Image::ARGB, 512, 512, true);
            juce::Graphics g (canvas);
            panel.paintEntireComponent (g, true);
        }
        times.push_back (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }

    std::sort (times.begin(), times.end());
    std::printf ("cold open (construct + first paint at 512, images decoded): median %.1f ms, min %.1f ms, max %.1f ms\n",
                 times[times.size() / 2] * 1000.0, times.front() * 1000.0, times.back() * 1000.0);

    // With BRIVALTO_COLD_OPEN_COMPARE=<folder> holding another set of the skin's files (an
    // older artwork, say): decoding the images the editor opens with, compiled-in set against
    // that folder's, interleaved so that the machine's load falls on both alike.
    const auto otherFolder = juce::SystemStats::getEnvironmentVariable ("BRIVALTO_COLD_OPEN_COMPARE", {});

    if (otherFolder.isEmpty())
        return;

    const char* const opened[] = { "sp_bgnd", "VintageNoDigits", "knob_plastic", "Vintage_VUMeter", "PulsingLightStack",
                                   "PulsingLightLeftStack", "switch_metal_off", "switch_metal_on", "LightOff", "LightOn",
                                   "HorizOnOffSliderSwitchStackOff", "HorizOnOffSliderSwitchStackOn",
                                   "BrivaltoCopyrightOff", "BrivaltoCopyrightOn" };
    std::vector<juce::MemoryBlock> ours, theirs;

    for (auto* name : opened)
    {
        int size = 0;
        const auto* data = BinaryData::getNamedResource ((juce::String (name) + "_png").toRawUTF8(), size);
        ASSERT_NE (data, nullptr) << name;
        ours.emplace_back (data, (size_t) size);
        theirs.emplace_back();
        ASSERT_TRUE (juce::File (otherFolder).getChildFile (juce::String (name) + ".png").loadFileAsData (theirs.back())) << name;
    }

    auto decodeAll = [] (const std::vector<juce::MemoryBlock>& set)
    {
        const auto start = std::chrono::steady_clock::now();
        for (auto& block : set)
            EXPECT_TRUE (juce::ImageFileFormat::loadFrom (block.getData(), block.getSize()).isValid());
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    };

    std::vector<double> oursTimes, theirsTimes;

    for (int i = 0; i < 9; ++i)
    {
        oursTimes.push_back (decodeAll (ours));
        theirsTimes.push_back (decodeAll (theirs));
    }

    std::sort (oursTimes.begin(), oursTimes.end());
    std::sort (theirsTimes.begin(), theirsTimes.end());
    std::printf ("decoding the opening images: compiled-in %.1f ms, %s %.1f ms (medians, interleaved)\n",
                 oursTimes[4] * 1000.0, otherFolder.toRawUTF8(), theirsTimes[4] * 1000.0);
}

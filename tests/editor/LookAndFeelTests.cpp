// VLSliderLookAndFeel: which strip each type loads, which frame it picks and where it puts it.
//
// Drawing goes through a software renderer that records every image and glyph it is given,
// and the strips under test are colour-coded (frame k is filled with a colour that encodes k),
// so the recorded source picture names its frame and the recorded transform its destination.

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/VLSlider.h"
#include "editor/VLSliderLookAndFeel.h"

#include <vector>

namespace
{
    // Renders normally but also keeps every image and glyph it is asked to draw, each with its
    // transform, so a test can read back what a look-and-feel call drew and where.
    class RecordingContext : public juce::LowLevelGraphicsSoftwareRenderer
    {
    public:
        struct DrawnImage { juce::Image image; juce::AffineTransform transform; };
        // For a glyph, the transform's translation is the glyph's left edge and baseline, which is
        // what the no-strip test compares.
        struct DrawnGlyph { int glyph; juce::AffineTransform transform; juce::Colour colour; };

        explicit RecordingContext (const juce::Image& target) : juce::LowLevelGraphicsSoftwareRenderer (target) {}

        // The fill in force is kept so each recorded glyph carries the colour it was drawn in; the
        // base call still runs so the target renders as usual.
        void setFill (const juce::FillType& f) override
        {
            fill = f;
            juce::LowLevelGraphicsSoftwareRenderer::setFill (f);
        }

        void drawImage (const juce::Image& image, const juce::AffineTransform& t) override
        {
            // Recorded in call order before forwarding, so images.front() is the first image
            // drawn.
            images.push_back ({ image, t });
            juce::LowLevelGraphicsSoftwareRenderer::drawImage (image, t);
        }

        void drawGlyph (int glyph, const juce::AffineTransform& t) override
        {
            // Pairs the glyph with the colour of the most recent setFill call.
            glyphs.push_back ({ glyph, t, fill.colour });
            juce::LowLevelGraphicsSoftwareRenderer::drawGlyph (glyph, t);
        }

        std::vector<DrawnImage> images;
        std::vector<DrawnGlyph> glyphs;
        juce::FillType fill;
    };

    /** A strip of `frames` square frames of `side` pixels, frame k filled with a colour naming k. */
    juce::Image codedStrip (int side, int frames)
    {
        // Frames are stacked vertically, frame k covering rows k x side up to (k + 1) x side; the
        // image starts cleared and every pixel is then painted opaque.
        juce::Image strip (juce::Image::ARGB, side, side * frames, true);
        juce::Graphics g (strip);

        for (int k = 0; k < frames; ++k)
        {
            // Red holds the low byte of k and green the next byte, so frames up to 65535 stay
            // distinct; e.g. k = 300 is red 44, green 1. Blue and alpha are fixed.
            g.setColour (juce::Colour ((juce::uint8) (k & 0xff), (juce::uint8) (k >> 8), (juce::uint8) 77, (juce::uint8) 255));
            g.fillRect (0, k * side, side, side);
        }

        return strip;
    }

    int frameOf (const juce::Image& drawn)
    {
        // Reads the top-left pixel of the drawn sub-image and inverts codedStrip's encoding: red
        // 44, green 1 gives 44 + 256 = 300. This names a frame only when the recorded image starts
        // on a frame boundary.
        const auto c = drawn.getPixelAt (0, 0);
        return c.getRed() + 256 * c.getGreen();
    }

    struct Drawn
    {
        int count = 0;
        int frame = -1;
        juce::Rectangle<float> destination;     // where the drawn source rectangle lands
    };

    /** Destination of a source rectangle of `sourceSide` pixels under the recorded transform. */
    Drawn summarise (const RecordingContext& context, int sourceSide)
    {
        Drawn d;
        // Only the first image is summarised; count lets callers insist that exactly one was
        // drawn.
        d.count = (int) context.images.size();

        if (d.count > 0)
        {
            const auto& drawn = context.images.front();
            d.frame = frameOf (drawn.image);
            // Mapping the source corners (0, 0) and (side, side) through the transform gives the
            // destination square; this assumes a square frame and a transform without rotation.
            const auto topLeft = juce::Point<float>().transformedBy (drawn.transform);
            const auto bottomRight = juce::Point<float> ((float) sourceSide, (float) sourceSide).transformedBy (drawn.transform);
            d.destination = { topLeft.x, topLeft.y, bottomRight.x - topLeft.x, bottomRight.y - topLeft.y };
        }

        return d;
    }

    Drawn drawRotary (VLSliderLookAndFeel& lnf, juce::Slider& slider, juce::Rectangle<int> area)
    {
        juce::Image target (juce::Image::ARGB, 400, 400, true);
        RecordingContext context (target);
        juce::Graphics g (context);
        // sliderPos 0.25 and the angles 1 and 5 are the same for every call, so any frame
        // difference between rows comes from the slider's own value and range.
        lnf.drawRotarySlider (g, area.getX(), area.getY(), area.getWidth(), area.getHeight(), 0.25f, 1.0f, 5.0f, slider);
        // Rotary strips hold square frames stacked vertically, so the frame side equals the strip
        // width.
        return summarise (context, lnf.strip.getWidth());
    }

    Drawn drawLinear (VLSliderLookAndFeel& lnf, juce::Slider& slider, juce::Rectangle<int> area)
    {
        juce::Image target (juce::Image::ARGB, 400, 400, true);
        RecordingContext context (target);
        juce::Graphics g (context);
        // Position 10 in 0..100 is passed unchanged each time; the rows expect the frame to follow
        // the slider's value instead.
        lnf.drawLinearSlider (g, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                              10.0f, 0.0f, 100.0f, juce::Slider::LinearVertical, slider);
        // Linear strips are taken to hold 128 frames, so a frame is height / 128 tall; codedStrip
        // (20, 128) gives 2560 / 128 = 20.
        return summarise (context, lnf.strip.getHeight() / 128);
    }

    /** A plain slider holding a value in a range, for the drawing calls to read. */
    struct TestSlider : juce::Slider
    {
        explicit TestSlider (double value, double minimum = 0.0, double maximum = 1.0)
            : juce::Slider (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox)
        {
            // The range is set before the value: with the default range still in place, a value
            // such as -0.3 would be clamped before the new range applied. An interval of 0 leaves
            // the value unsnapped.
            setRange (minimum, maximum, 0.0);
            setValue (value, juce::dontSendNotification);
        }
    };
}

//==============================================================================
TEST (StripLookAndFeel, EachTypeLoadsItsStrip)
{
    // Each size gives a frame count if frames are square: type 1's 65 x 6565 is 101 frames of 65
    // pixels, and type 0's 90 x 2790 is 31 frames of 90.
    struct Row { int type; int width, height; };
    const Row rows[] = {
        { 0, 90, 2790 },   { 1, 65, 6565 },   { 2, 120, 600 },    { 3, 66, 660 },      { 4, 128, 12928 },
        { 5, 64, 128 },    { 6, 128, 12928 }, { 7, 72, 7272 },    { 8, 128, 12928 },   { 9, 24, 23040 },
        { 10, 256, 768 },  { 11, 96, 6144 },  { 12, 198, 12672 }, { 13, 100, 12800 },  { 14, 128, 1024 },
    };

    for (auto& r : rows)
    {
        // Adds the type to every failure reported inside this iteration.
        SCOPED_TRACE (r.type);
        VLSliderLookAndFeel lnf (r.type);
        EXPECT_EQ (lnf.stripType, r.type);
        ASSERT_TRUE (lnf.strip.isValid());
        EXPECT_EQ (lnf.strip.getWidth(), r.width);
        EXPECT_EQ (lnf.strip.getHeight(), r.height);
    }

    // Types 4, 6 and 8 share a size but not a picture.
    VLSliderLookAndFeel dial (4), plainDial (6), meter (8);
    // Comparing pixel-data pointers checks that the three types hold separate decoded images
    // rather than one buffer.
    EXPECT_NE (dial.strip.getPixelData(), plainDial.strip.getPixelData());
    EXPECT_NE (plainDial.strip.getPixelData(), meter.strip.getPixelData());
}

TEST (StripLookAndFeel, TypesOutsideTheTableFallBackToTypeZerosStrip)
{
    VLSliderLookAndFeel zero (0);

    for (int type : { -1, 15, 1000 })
    {
        SCOPED_TRACE (type);
        VLSliderLookAndFeel lnf (type);
        // The type number is kept as given, even though the strip is type 0's.
        EXPECT_EQ (lnf.stripType, type);
        EXPECT_EQ (lnf.strip.getPixelData(), zero.strip.getPixelData());   // the same cached pixels
    }
}

TEST (StripLookAndFeel, InstancesOfOneTypeShareTheDecodedStrip)
{
    VLSliderLookAndFeel a (7), b (7);
    // Equal pointers mean two instances of one type hold one buffer, not two decodes of the same
    // data.
    EXPECT_EQ (a.strip.getPixelData(), b.strip.getPixelData());
}

//==============================================================================
TEST (StripLookAndFeel, RotaryFrameIsTheCeilingOfTheLinearProportion)
{
    // Every row fits ceil ((frames - 1) x (value - minimum) / (maximum - minimum)); e.g. range
    // 10..20 at 12 gives ceil (100 x 0.2) = 20.
    struct Row { int frames; double minimum, maximum, value; int frame; };
    const Row rows[] = {
        { 101, 0.0, 1.0, 0.0,   0 },
        { 101, 0.0, 1.0, 0.5,   50 },
        { 101, 0.0, 1.0, 1.0,   100 },
        { 101, 0.0, 1.0, 0.001, 1 },     // any step above zero leaves frame 0
        { 101, 0.0, 1.0, 0.07,  8 },     // 100 x 0.07 = 7.000000000000001 in double
        { 64,  0.0, 1.0, 0.5,   32 },    // ceil (31.5)
        { 64,  0.0, 1.0, 1.0,   63 },
        { 31,  0.0, 1.0, 0.5,   15 },
        { 101, -1.0, 3.0, 1.0,  50 },    // the slider's own range
        { 101, 10.0, 20.0, 12.0, 20 },
    };

    for (auto& r : rows)
    {
        SCOPED_TRACE (testing::Message() << r.frames << " frames, value " << r.value);
        // Type 6 is only a starting point; replacing the strip gives each row the coded strip's
        // frame count, which the rows take to be height / width.
        VLSliderLookAndFeel lnf (6);
        lnf.strip = codedStrip (16, r.frames);
        TestSlider slider (r.value, r.minimum, r.maximum);

        const auto d = drawRotary (lnf, slider, { 0, 0, 46, 46 });
        ASSERT_EQ (d.count, 1);
        EXPECT_EQ (d.frame, r.frame);
    }
}

TEST (StripLookAndFeel, RotaryFrameIgnoresSkewAndThePassedProportion)
{
    VLSliderLookAndFeel lnf (6);
    lnf.strip = codedStrip (16, 101);
    TestSlider slider (0.25);
    slider.setSkewFactor (0.3);   // the framework's proportion would be far from 0.25

    // Frame 25 is 100 x 0.25 from the value itself; a proportion from the skewed mapping would
    // pick a different frame.
    EXPECT_EQ (drawRotary (lnf, slider, { 0, 0, 46, 46 }).frame, 25);
}

TEST (StripLookAndFeel, RotaryDestinationSquare)
{
    struct Row { juce::Rectangle<int> area; juce::Rectangle<float> destination; };
    // The rows fit a side equal to the smaller of width and height rounded down to even, a left
    // edge of x + int ((width - smaller) / 2 - 1) and a top of y + (height - smaller) / 2; e.g.
    // 100 x 50 gives side 50, left int (25 - 1) = 24, top 0.
    const Row rows[] = {
        { { 0, 0, 115, 115 }, { -1.0f, 0.0f, 114.0f, 114.0f } },
        { { 0, 0, 46, 46 },   { -1.0f, 0.0f, 46.0f, 46.0f } },
        { { 0, 0, 49, 49 },   { -1.0f, 0.0f, 48.0f, 48.0f } },
        { { 0, 0, 48, 48 },   { -1.0f, 0.0f, 48.0f, 48.0f } },
        { { 0, 0, 78, 78 },   { -1.0f, 0.0f, 78.0f, 78.0f } },
        { { 0, 0, 100, 50 },  { 24.0f, 0.0f, 50.0f, 50.0f } },
        { { 0, 0, 47, 46 },   { 0.0f, 0.0f, 46.0f, 46.0f } },    // left = int (-0.5) = 0
        { { 0, 0, 50, 100 },  { -1.0f, 25.0f, 50.0f, 50.0f } },
        { { 10, 20, 46, 46 }, { 9.0f, 20.0f, 46.0f, 46.0f } },
    };

    for (auto& r : rows)
    {
        SCOPED_TRACE (r.area.toString());
        VLSliderLookAndFeel lnf (7);
        // Value 0.3 over 101 frames selects frame 30 in every row, so only the destination varies.
        lnf.strip = codedStrip (72, 101);
        TestSlider slider (0.3);

        const auto d = drawRotary (lnf, slider, r.area);
        ASSERT_EQ (d.count, 1);
        EXPECT_EQ (d.frame, 30);
        EXPECT_FLOAT_EQ (d.destination.getX(), r.destination.getX());
        EXPECT_FLOAT_EQ (d.destination.getY(), r.destination.getY());
        EXPECT_FLOAT_EQ (d.destination.getWidth(), r.destination.getWidth());
        EXPECT_FLOAT_EQ (d.destination.getHeight(), r.destination.getHeight());
    }
}

TEST (StripLookAndFeel, RotaryWithoutStripWritesNoImageCentredInItsArea)
{
    VLSliderLookAndFeel lnf (6);
    ASSERT_TRUE (lnf.strip.isValid());
    // An invalid, empty Image takes the strip's place.
    lnf.strip = juce::Image();
    TestSlider slider (0.5);

    juce::Image target (juce::Image::ARGB, 200, 200, true);
    RecordingContext context (target);
    juce::Graphics g (context);
    // x and y are not added: the text area is relative to the slider's own origin.
    lnf.drawRotarySlider (g, 5, 7, 115, 115, 0.5f, 0.0f, 1.0f, slider);

    EXPECT_TRUE (context.images.empty());

    // The layout the framework makes of "No Image" in the integer area (38, 57, 41, 58).
    juce::GlyphArrangement expected;
    // Default font, centred, at most one line; the glyphs drawn must match this layout's
    // positions.
    expected.addFittedText (juce::Font(), "No Image", 38.0f, 57.0f, 41.0f, 58.0f, juce::Justification::centred, 1, 0.0f);

    // Whitespace glyphs are left out of the count, so the recorded glyphs must be exactly the
    // visible ones.
    int visible = 0;
    for (int i = 0; i < expected.getNumGlyphs(); ++i)
        visible += expected.getGlyph (i).isWhitespace() ? 0 : 1;

    ASSERT_GT (visible, 0);
    ASSERT_EQ ((int) context.glyphs.size(), visible);

    int drawn = 0;
    for (int i = 0; i < expected.getNumGlyphs(); ++i)
    {
        const auto& glyph = expected.getGlyph (i);
        if (glyph.isWhitespace())
            continue;

        // drawn advances only on visible glyphs, pairing the k-th recorded glyph with the k-th
        // visible one.
        const auto& recorded = context.glyphs[(size_t) drawn++];
        EXPECT_FLOAT_EQ (recorded.transform.getTranslationX(), glyph.getLeft());
        EXPECT_FLOAT_EQ (recorded.transform.getTranslationY(), glyph.getBaselineY());   // one line
        EXPECT_EQ (recorded.colour, juce::Colours::white);
    }
}

//==============================================================================
TEST (StripLookAndFeel, LinearFrameFromTheClampedValue)
{
    struct Row { double value; int frame; };
    // The rows fit int (127 x value) with value first clamped to [0, 1]: 0.5 gives int (63.5) =
    // 63, 1/128 gives int (0.99) = 0, and 1.7 clamps to 1 for frame 127.
    const Row rows[] = {
        { 0.0, 0 }, { 1.0 / 128.0, 0 }, { 2.0 / 128.0, 1 }, { 3.0 / 128.0, 2 }, { 0.5, 63 },
        { 127.0 / 128.0, 126 }, { 0.999, 126 }, { 1.0, 127 }, { -0.3, 0 }, { 1.7, 127 },
    };

    for (auto& r : rows)
    {
        SCOPED_TRACE (r.value);
        VLSliderLookAndFeel lnf (13);
        // 128 frames of 20 pixels, the count drawLinear's summary assumes.
        lnf.strip = codedStrip (20, 128);
        TestSlider slider (r.value, -1.0, 2.0);   // the range is not consulted

        const auto d = drawLinear (lnf, slider, { 0, 0, 30, 30 });
        ASSERT_EQ (d.count, 1);
        EXPECT_EQ (d.frame, r.frame);
    }
}

TEST (StripLookAndFeel, LinearDestination)
{
    struct Row { juce::Rectangle<int> area; juce::Rectangle<float> destination; };
    const Row rows[] = {
        { { 0, 0, 30, 30 },   { 0.0f, 0.0f, 30.0f, 30.0f } },
        { { 0, 0, 24, 180 },  { 0.0f, 0.0f, 270.0f, 180.0f } },   // not square: 1.5 x height, whatever the width
        { { 3, 4, 100, 33 },  { 3.0f, 4.0f, 49.0f, 33.0f } },     // int (33 x 1.5)
    };

    for (auto& r : rows)
    {
        SCOPED_TRACE (r.area.toString());
        VLSliderLookAndFeel lnf (13);
        lnf.strip = codedStrip (20, 128);
        TestSlider slider (0.5);

        const auto d = drawLinear (lnf, slider, r.area);
        ASSERT_EQ (d.count, 1);
        EXPECT_FLOAT_EQ (d.destination.getX(), r.destination.getX());
        EXPECT_FLOAT_EQ (d.destination.getY(), r.destination.getY());
        EXPECT_FLOAT_EQ (d.destination.getWidth(), r.destination.getWidth());
        EXPECT_FLOAT_EQ (d.destination.getHeight(), r.destination.getHeight());
    }
}

TEST (StripLookAndFeel, LinearWithoutStripDrawsNothing)
{
    VLSliderLookAndFeel lnf (9);
    lnf.strip = juce::Image();
    TestSlider slider (0.5);

    juce::Image target (juce::Image::ARGB, 100, 200, true);
    RecordingContext context (target);
    juce::Graphics g (context);
    // Same call shape as the drawn cases but with the strip gone; unlike the rotary case, not even
    // a text message is expected.
    lnf.drawLinearSlider (g, 0, 0, 24, 180, 0.0f, 0.0f, 1.0f, juce::Slider::LinearVertical, slider);

    EXPECT_TRUE (context.images.empty());
    EXPECT_TRUE (context.glyphs.empty());
}

//==============================================================================
TEST (StripLookAndFeel, SliderPaintsExactlyItsFrameAndNothingElse)
{
    // A knob as the panel makes it: the framework passes its whole bounds to the rotary drawing.
    VLSliderLookAndFeel lnf (6);
    VLSlider knob;
    knob.setLookAndFeel (&lnf);
    knob.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    knob.setRange (0.0, 1.0, 0.01);
    knob.setValue (0.5, juce::dontSendNotification);
    knob.setBounds (0, 0, 115, 115);

    // The snapshot paints the whole component, so anything drawn besides the strip frame, such as
    // a track, thumb or text, shows up as a differing pixel.
    const auto painted = knob.createComponentSnapshot (knob.getLocalBounds(), false, 1.0f);

    juce::Image expected (juce::Image::ARGB, 115, 115, true);
    {
        juce::Graphics g (expected);
        // Frame 50 of type 6's 101 frames of 128 pixels (0.5 of 100 steps), drawn into the square
        // expected for a 115 area: left -1, side 114.
        g.drawImage (lnf.strip, -1, 0, 114, 114, 0, 128 * 50, 128, 128, false);
    }

    int different = 0;
    for (int y = 0; y < 115; ++y)
        for (int x = 0; x < 115; ++x)
            different += painted.getPixelAt (x, y).getARGB() != expected.getPixelAt (x, y).getARGB() ? 1 : 0;

    EXPECT_EQ (different, 0);
    // The look and feel is detached before either object is destroyed.
    knob.setLookAndFeel (nullptr);
}

// The committed skin images: file format, sizes, frame layout, transparency, and that the
// plug-in embeds exactly these files.

#include <gtest/gtest.h>

#include <juce_graphics/juce_graphics.h>

#include "BinaryData.h"

#include <array>
#include <cstring>

namespace
{
    // Per-image alpha rule. opaque wants 255 on every pixel and transparent wants 0 on every
    // pixel. shape wants 0 at the four corners and 255 at the centre of every frame.
    enum class Alpha { opaque, transparent, shape };

    // One row per committed PNG: the name without extension, the whole file's size and one frame's
    // size. Frames are stacked top to bottom, so each row's width equals its frame width.
    struct ImageSpec
    {
        const char* name;
        int width, height;
        int frameWidth, frameHeight;    // equal to width x height for single pictures
        Alpha alpha;

        // Integer division drops any remainder, which is why the strip test checks height %
        // frameHeight separately; knob_thumb_stack gives 2790 / 90 = 31.
        int frames() const { return height / frameHeight; }
    };

    // The directory, header, transparency and embedding tests all iterate these 24 rows. Adding or
    // removing an image file therefore fails unless a row changes with it.
    const ImageSpec specs[] = {
        { "sp_bgnd",                        1024, 1024,  1024, 1024, Alpha::opaque },
        { "HorizOnOffSliderSwitchStackOff",  100,   50,   100,   50, Alpha::shape },
        { "HorizOnOffSliderSwitchStackOn",   100,   50,   100,   50, Alpha::shape },
        { "switch_metal_off",                 64,   64,    64,   64, Alpha::shape },
        { "switch_metal_on",                  64,   64,    64,   64, Alpha::shape },
        { "LightOff",                         52,   52,    52,   52, Alpha::shape },
        { "LightOn",                          52,   52,    52,   52, Alpha::shape },
        { "BrivaltoCopyrightOff",            241,   74,   241,   74, Alpha::transparent },
        { "BrivaltoCopyrightOn",             241,   74,   241,   74, Alpha::shape },
        { "knob_thumb_stack",                 90, 2790,    90,   90, Alpha::shape },
        { "knob_round_gold_stack",            65, 6565,    65,   65, Alpha::shape },
        { "knob_metal_mesh",                 120,  600,   120,  120, Alpha::shape },
        { "knob_66_black2",                   66,  660,    66,   66, Alpha::shape },
        { "Vintage",                         128, 12928,  128,  128, Alpha::shape },
        { "switch_metal",                     64,  128,    64,   64, Alpha::shape },
        { "VintageNoDigits",                 128, 12928,  128,  128, Alpha::shape },
        { "knob_plastic",                     72, 7272,    72,   72, Alpha::shape },
        { "Vintage_VUMeter",                 128, 12928,  128,  128, Alpha::shape },
        { "SliderWGreenIndicator",            24, 23040,   24,  180, Alpha::shape },
        { "Knob_3Pos",                       256,  768,   256,  256, Alpha::shape },
        { "PulsingLightStack",                96, 6144,    96,   96, Alpha::shape },
        { "PulsingLightLeftStack",           198, 12672,  198,  198, Alpha::shape },
        { "CircularMeterBrown",              100, 12800,  100,  100, Alpha::shape },
        { "HorizSliderSlotMeter",            128, 1024,   128,   32, Alpha::opaque },
    };

    juce::File imageFile (const char* name)
    {
        return juce::File (BRIVALTO_IMAGES_DIR).getChildFile (juce::String (name) + ".png");
    }

    struct PngHeader
    {
        bool valid = false;
        juce::uint32 width = 0, height = 0;
        int bitDepth = 0, colourType = 0, interlace = 0;
    };

    // Reads the raw IHDR chunk instead of decoding, because a decoded juce::Image no longer shows
    // the stored bit depth, colour type or interlace method.
    PngHeader readHeader (const juce::File& file)
    {
        juce::MemoryBlock data;
        PngHeader h;

        // 33 bytes is the 8-byte signature plus a whole IHDR chunk: 4 length bytes, 4 type bytes,
        // 13 data bytes and a 4-byte CRC. A shorter or unreadable file returns the header with
        // valid false.
        if (! file.loadFileAsData (data) || data.getSize() < 33)
            return h;

        const auto* b = static_cast<const juce::uint8*> (data.getData());
        const juce::uint8 signature[] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };

        // IHDR must be the first chunk, so its type sits at offset 12, after the signature and the
        // chunk's length field.
        if (std::memcmp (b, signature, 8) != 0 || std::memcmp (b + 12, "IHDR", 4) != 0)
            return h;

        h.valid = true;
        // PNG integers are big-endian: width at 16 and height at 20, then single bytes for bit
        // depth (24) and colour type (25).
        h.width = juce::ByteOrder::bigEndianInt (b + 16);
        h.height = juce::ByteOrder::bigEndianInt (b + 20);
        h.bitDepth = b[24];
        h.colourType = b[25];
        // The compression and filter bytes at 26 and 27 are not read.
        h.interlace = b[28];
        return h;
    }

    juce::Image decode (const char* name)
    {
        return juce::ImageFileFormat::loadFrom (imageFile (name));
    }

    int alphaAt (const juce::Image& image, int x, int y)
    {
        return image.getPixelAt (x, y).getAlpha();
    }

    // Compares frame frameA of a with frame frameB of b in full ARGB and stops at the first
    // difference. Row y of frame k lies at k * h + y, so frame 1 of the 64-pixel switch_metal
    // strip covers rows 64 to 127.
    bool sameFramePixels (const juce::Image& a, int frameA, const juce::Image& b, int frameB, int w, int h)
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (a.getPixelAt (x, frameA * h + y).getARGB() != b.getPixelAt (x, frameB * h + y).getARGB())
                    return false;

        return true;
    }
}

TEST (SkinImages, ImageDirectoryHoldsExactlyTheTwentyFourImages)
{
    // Non-recursive listing of files only, with every name matched, so a stray file of any type
    // fails the comparison.
    const auto files = juce::File (BRIVALTO_IMAGES_DIR).findChildFiles (juce::File::findFiles, false, "*");
    juce::StringArray names;

    for (auto& f : files)
        names.add (f.getFileName());

    // Both lists are sorted the same case-sensitive way, so only the set of names counts, not
    // listing or table order.
    names.sort (false);

    juce::StringArray expected;
    for (auto& s : specs)
        expected.add (juce::String (s.name) + ".png");

    expected.sort (false);
    EXPECT_EQ (names, expected);
}

TEST (SkinImages, EveryFileIsAnEightBitRgbaNonInterlacedPngOfItsSize)
{
    for (auto& s : specs)
    {
        SCOPED_TRACE (s.name);
        const auto h = readHeader (imageFile (s.name));

        ASSERT_TRUE (h.valid);
        EXPECT_EQ (h.width, (juce::uint32) s.width);
        EXPECT_EQ (h.height, (juce::uint32) s.height);
        EXPECT_EQ (h.bitDepth, 8);
        // In the PNG header, colour type 6 is truecolour with alpha; with bit depth 8 that is
        // 8-bit RGBA. Interlace 0 means none.
        EXPECT_EQ (h.colourType, 6);
        EXPECT_EQ (h.interlace, 0);
    }
}

TEST (SkinImages, StripsHoldWholeFramesInTheExpectedNumber)
{
    // Counts are kept apart from specs, so changing a frame height in the table without changing
    // its count here fails. The 15 multi-frame strips are listed.
    struct Count { const char* name; int frames; };
    const Count counts[] = {
        { "knob_thumb_stack", 31 }, { "knob_round_gold_stack", 101 }, { "knob_metal_mesh", 5 },
        { "knob_66_black2", 10 }, { "Vintage", 101 }, { "switch_metal", 2 }, { "VintageNoDigits", 101 },
        { "knob_plastic", 101 }, { "Vintage_VUMeter", 101 }, { "SliderWGreenIndicator", 128 },
        { "Knob_3Pos", 3 }, { "PulsingLightStack", 64 }, { "PulsingLightLeftStack", 64 },
        { "CircularMeterBrown", 128 }, { "HorizSliderSlotMeter", 32 },
    };

    for (auto& c : counts)
    {
        SCOPED_TRACE (c.name);
        const auto spec = std::find_if (std::begin (specs), std::end (specs),
                                        [&] (const ImageSpec& s) { return std::strcmp (s.name, c.name) == 0; });
        ASSERT_NE (spec, std::end (specs));
        // No leftover rows at the bottom: SliderWGreenIndicator's 23040 rows hold exactly 128
        // frames of 180.
        EXPECT_EQ (spec->height % spec->frameHeight, 0);
        EXPECT_EQ (spec->frames(), c.frames);

        // Every frame is a new picture: a duplicated or empty frame would stall the control.
        const auto image = decode (c.name);
        ASSERT_TRUE (image.isValid());

        // Each neighbouring pair is compared once, from frames 0 and 1 to the last two, giving
        // frames - 1 comparisons.
        for (int k = 0; k + 1 < c.frames; ++k)
            EXPECT_FALSE (sameFramePixels (image, k, image, k + 1, spec->frameWidth, spec->frameHeight)) << "frame " << k;
    }
}

TEST (SkinImages, TransparencyFollowsEachImagesRule)
{
    for (auto& s : specs)
    {
        SCOPED_TRACE (s.name);
        const auto image = decode (s.name);
        ASSERT_TRUE (image.isValid());
        ASSERT_EQ (image.getWidth(), s.width);
        ASSERT_EQ (image.getHeight(), s.height);

        if (s.alpha == Alpha::shape)
        {
            // Every frame: clear around the shape (the corners), solid at its heart.
            for (int k = 0; k < s.frames(); ++k)
            {
                // Corners and centre of frame k; knob_metal_mesh frame 2 has top 240, bottom 359,
                // right 119 and centre (60, 300).
                const int top = k * s.frameHeight, bottom = top + s.frameHeight - 1, right = s.frameWidth - 1;
                EXPECT_EQ (alphaAt (image, 0, top), 0) << "frame " << k;
                EXPECT_EQ (alphaAt (image, right, top), 0) << "frame " << k;
                EXPECT_EQ (alphaAt (image, 0, bottom), 0) << "frame " << k;
                EXPECT_EQ (alphaAt (image, right, bottom), 0) << "frame " << k;
                EXPECT_EQ (alphaAt (image, s.frameWidth / 2, top + s.frameHeight / 2), 255) << "frame " << k;
            }

            continue;
        }

        // Mismatches are counted, so a bad image gives one failure carrying a count instead of one
        // failure per pixel.
        const int wanted = s.alpha == Alpha::opaque ? 255 : 0;
        int wrong = 0;

        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x)
                wrong += alphaAt (image, x, y) != wanted ? 1 : 0;

        EXPECT_EQ (wrong, 0);
    }
}

TEST (SkinImages, ToggleStripMatchesTheSwitchPictures)
{
    // switch_metal: frame 0 lever up (the "on" picture), frame 1 lever down (the "off" picture).
    const auto strip = decode ("switch_metal");
    const auto on = decode ("switch_metal_on");
    const auto off = decode ("switch_metal_off");

    EXPECT_TRUE (sameFramePixels (strip, 0, on, 0, 64, 64));
    EXPECT_TRUE (sameFramePixels (strip, 1, off, 0, 64, 64));
    // The two single pictures must differ, so the two strip checks above cannot pass on identical
    // images.
    EXPECT_FALSE (sameFramePixels (on, 0, off, 0, 64, 64));
}

TEST (SkinImages, PulsingLampsFadeFromSaturatedColourToGrey)
{
    for (auto name : { "PulsingLightStack", "PulsingLightLeftStack" })
    {
        SCOPED_TRACE (name);
        const auto image = decode (name);
        // Lamp frames are square, so the width is the frame side; both strips hold 64 frames (6144
        // / 96 and 12672 / 198).
        const int side = image.getWidth();
        const int frames = image.getHeight() / side;

        // Sample the glass between its centre highlight and its rim.
        auto lens = [&] (int k) { return image.getPixelAt (side / 2 + side / 8, k * side + side / 2 + side / 8); };

        // The sample point is side/8 right of and below each frame's centre, e.g. (60, 96k + 60)
        // for the 96-pixel lamp.
        EXPECT_GT (lens (0).getSaturation(), 0.8f);
        EXPECT_LT (lens (frames - 1).getSaturation(), 0.02f);

        // 2.0 lies above any saturation, so frame 0 always passes. After that, each frame may rise
        // at most 0.01 above the previous one.
        float previous = 2.0f;
        float minBrightness = 1.0f, maxBrightness = 0.0f;

        for (int k = 0; k < frames; ++k)
        {
            const auto c = lens (k);
            EXPECT_LE (c.getSaturation(), previous + 0.01f) << "frame " << k;
            previous = c.getSaturation();
            minBrightness = juce::jmin (minBrightness, c.getBrightness());
            maxBrightness = juce::jmax (maxBrightness, c.getBrightness());
        }

        // All frames stay within a 0.2 brightness band, so the fade changes colour rather than
        // lightness.
        EXPECT_LT (maxBrightness - minBrightness, 0.2f);
    }
}

TEST (SkinImages, EmbeddedArraysAreTheCommittedFiles)
{
    // The embedded resource count equals the 24 table rows, so nothing else is embedded.
    EXPECT_EQ (BinaryData::namedResourceListSize, (int) std::size (specs));

    for (auto& s : specs)
    {
        SCOPED_TRACE (s.name);
        int size = 0;
        // Resource names replace the extension with _png; the ASSERT catches a name with no
        // resource.
        const auto* data = BinaryData::getNamedResource ((juce::String (s.name) + "_png").toRawUTF8(), size);
        ASSERT_NE (data, nullptr);

        juce::MemoryBlock file;
        ASSERT_TRUE (imageFile (s.name).loadFileAsData (file));
        EXPECT_EQ (juce::MemoryBlock (data, (size_t) size), file);
    }

    // Code uses the arrays by name: spot-check a few against their sizes.
    EXPECT_EQ (BinaryData::sp_bgnd_pngSize, (int) imageFile ("sp_bgnd").getSize());
    EXPECT_EQ (BinaryData::BrivaltoCopyrightOn_pngSize, (int) imageFile ("BrivaltoCopyrightOn").getSize());
}

TEST (SkinImages, CacheDecodesEachArrayOnceAndSharesThePixels)
{
    // Both calls pass the same array and size. Equal pixel-data pointers show the second call
    // shared the first image's pixels instead of decoding again.
    const auto a = juce::ImageCache::getFromMemory (BinaryData::LightOn_png, BinaryData::LightOn_pngSize);
    const auto b = juce::ImageCache::getFromMemory (BinaryData::LightOn_png, BinaryData::LightOn_pngSize);

    ASSERT_TRUE (a.isValid());
    EXPECT_EQ (a.getPixelData(), b.getPixelData());
    EXPECT_EQ (a.getWidth(), 52);
    EXPECT_EQ (a.getHeight(), 52);
}

// PNG writing for the skin through libpng directly: JUCE's own writer uses zlib's default
// level and one filter choice, which leaves the compiled-in images about twice their size.

#include "SkinPng.h"

#include <png.h>
#include <zlib.h>

#include <vector>

namespace skin
{
namespace
{
    struct Encoding { int filters; int strategy; };

    void appendToBlock (png_structp png, png_bytep data, png_size_t length)
    {
        static_cast<juce::MemoryOutputStream*> (png_get_io_ptr (png))->write (data, length);
    }

    void flushNothing (png_structp) {}

    /** Straight (not premultiplied) RGBA rows, as PNG stores them. */
    std::vector<png_byte> rgbaRows (const juce::Image& image)
    {
        const int w = image.getWidth(), h = image.getHeight();
        std::vector<png_byte> rows ((size_t) w * (size_t) h * 4);
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
        auto* out = rows.data();

        for (int y = 0; y < h; ++y)
        {
            for (int x = 0; x < w; ++x)
            {
                auto p = *reinterpret_cast<const juce::PixelARGB*> (pixels.getPixelPointer (x, y));
                p.unpremultiply();
                *out++ = p.getRed();
                *out++ = p.getGreen();
                *out++ = p.getBlue();
                *out++ = p.getAlpha();
            }
        }

        return rows;
    }

    bool encodeWith (const std::vector<png_byte>& rows, int w, int h, Encoding encoding,
                     juce::MemoryOutputStream& out)
    {
        png_structp png = png_create_write_struct (PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        if (png == nullptr)
            return false;

        png_infop info = png_create_info_struct (png);
        std::vector<png_bytep> rowPointers ((size_t) h);

        for (int y = 0; y < h; ++y)
            rowPointers[(size_t) y] = const_cast<png_bytep> (rows.data() + (size_t) y * (size_t) w * 4);

        if (info == nullptr || setjmp (png_jmpbuf (png)))
        {
            png_destroy_write_struct (&png, &info);
            return false;
        }

        png_set_write_fn (png, &out, appendToBlock, flushNothing);
        png_set_IHDR (png, info, (png_uint_32) w, (png_uint_32) h, 8, PNG_COLOR_TYPE_RGB_ALPHA,
                      PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_compression_level (png, Z_BEST_COMPRESSION);
        png_set_compression_mem_level (png, 9);
        png_set_compression_window_bits (png, 15);
        png_set_compression_strategy (png, encoding.strategy);
        png_set_filter (png, PNG_FILTER_TYPE_BASE, encoding.filters);
        png_write_info (png, info);
        png_write_image (png, rowPointers.data());
        png_write_end (png, info);
        png_destroy_write_struct (&png, &info);
        return true;
    }
}

juce::MemoryBlock encodePng (const juce::Image& image)
{
    const auto argb = image.convertedToFormat (juce::Image::ARGB);
    const int w = argb.getWidth(), h = argb.getHeight();
    const auto rows = rgbaRows (argb);

    // Strips of flat, antialiased art deflate best unfiltered (whole rows repeat); shaded art
    // with libpng's choice of filter per row. Single filters throughout never won on this
    // artwork. The first smallest wins.
    const Encoding encodings[] = {
        { PNG_FILTER_NONE, Z_DEFAULT_STRATEGY },
        { PNG_ALL_FILTERS, Z_FILTERED },
        { PNG_ALL_FILTERS, Z_DEFAULT_STRATEGY },
    };

    juce::MemoryBlock best;

    for (auto encoding : encodings)
    {
        juce::MemoryOutputStream out;

        if (encodeWith (rows, w, h, encoding, out) && (best.isEmpty() || out.getDataSize() < best.getSize()))
            best = out.getMemoryBlock();
    }

    return best;
}
}

// skin_generator: writes the skin's PNG files.
//
//   skin_generator <output dir> [--contact-sheet <file.png>] [--preview <file.png> <edge>]
//
// Every image is written as 8-bit RGBA (PNG colour type 6), not interlaced, whatever its
// pixels, so the files are uniform for the plug-in's decoder and the image tests, and deflated
// as tightly as libpng and zlib allow (SkinPng.cpp).

#include "SkinArt.h"
#include "SkinPng.h"

#include <juce_events/juce_events.h>

#include <cstdio>

namespace
{
    bool writePng (const juce::Image& image, const juce::File& file)
    {
        const auto data = skin::encodePng (image);

        if (data.isEmpty())
            return false;

        // Leave an identical file untouched, so regenerating changes no timestamps either.
        if (file.existsAsFile())
        {
            juce::MemoryBlock existing;
            if (file.loadFileAsData (existing) && existing == data)
                return true;
        }

        return file.getParentDirectory().createDirectory().wasOk()
            && file.replaceWithData (data.getData(), data.getSize());
    }

    int fail (const juce::String& message)
    {
        std::fprintf (stderr, "skin_generator: %s\n", message.toRawUTF8());
        return 1;
    }
}

int main (int argc, char** argv)
{
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.isEmpty() || args[0].startsWith ("-"))
        return fail ("usage: skin_generator <output dir> [--contact-sheet <file.png>] [--preview <file.png> <edge>]");

    const juce::File outputDir = juce::File::getCurrentWorkingDirectory().getChildFile (args[0]);
    const auto images = skin::drawSkin();

    for (auto& image : images)
    {
        const auto file = outputDir.getChildFile (image.name + ".png");

        if (! writePng (image.image, file))
            return fail ("cannot write " + file.getFullPathName());

        std::printf ("%-34s %5d x %-5d %3d frame(s)\n", (image.name + ".png").toRawUTF8(),
                     image.image.getWidth(), image.image.getHeight(), image.frameCount);
    }

    for (int i = 1; i < args.size(); ++i)
    {
        if (args[i] == "--contact-sheet" && i + 1 < args.size())
        {
            const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (args[++i]);
            if (! writePng (skin::drawContactSheet (images), file))
                return fail ("cannot write " + file.getFullPathName());
        }
        else if (args[i] == "--preview" && i + 2 < args.size())
        {
            const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (args[++i]);
            const int edge = juce::jlimit (64, 4096, args[++i].getIntValue());
            if (! writePng (skin::drawPanelPreview (images, edge), file))
                return fail ("cannot write " + file.getFullPathName());
        }
        else
        {
            return fail ("unknown argument " + args[i]);
        }
    }

    return 0;
}

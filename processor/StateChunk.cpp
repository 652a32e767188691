#include "processor/StateChunk.h"

#include <cstring>

// The state chunk's reading: the framework's chunk layout (magic, 32-bit length, UTF-8 XML text),
// read as the framework reads it, with the checks that refuse a chunk the framework's XML reader
// would mishandle. Runs on whichever thread the host restores state on.

namespace
{
    //==============================================================================
    /** The deepest element nesting a state chunk may have. The processor writes two levels, the
        "Parameters" root and its "PARAM" children; the rest is margin for hand-edited chunks.
        The framework's XML reader recurses once per level, and a chunk of a few thousand
        levels overflows a host's stack, so deeper chunks are refused before they are parsed. */
    constexpr int maxStateNesting = 8;

    using XmlCursor = juce::String::CharPointerType;

    bool isXmlIdentifierChar (juce::juce_wchar c) noexcept
    {
        return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == ':' || c == '.';
    }

    /** Steps over an entity reference at p (on its '&'). Only the five predefined entities and
        numeric character references pass; any other reference returns false, since the reader
        parses an unknown entity's name as markup, which would hide nesting from the scan. */
    bool skipEntity (XmlCursor& p) noexcept
    {
        ++p;

        for (const char* name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        {
            const int length = (int) std::strlen (name);

            if (p.compareIgnoreCaseUpTo (juce::CharPointer_ASCII (name), length) == 0)
            {
                p += length;
                return true;
            }
        }

        if (*p != '#')
            return false;

        ++p;
        const bool hex = *p == 'x' || *p == 'X';

        if (hex)
            ++p;

        int digits = 0;

        for (; *p != ';'; ++p)
        {
            const auto c = *p;
            const bool isDigit = hex ? juce::CharacterFunctions::getHexDigitValue (c) >= 0 : (c >= '0' && c <= '9');

            if (! isDigit || ++digits > 8)
                return false;
        }

        ++p;
        return digits > 0;
    }

    /** Moves p past the next occurrence of `terminator`; false when there is none. */
    bool skipPast (XmlCursor& p, const char* terminator) noexcept
    {
        const int at = p.indexOf (juce::CharPointer_ASCII (terminator));

        if (at < 0)
            return false;

        p += at + (int) std::strlen (terminator);
        return true;
    }

    /** Whether the text, walked character by character as the framework's reader walks it, nests
        its elements no deeper than maxStateNesting. Besides deep chunks it refuses what could let
        the reader nest deeper than this walk counts and what the processor never writes: a
        document type declaration (its entities expand into elements), entity references other
        than the predefined and numeric ones, and a tag holding anything but attributes. Text
        the reader stops at (an unterminated comment, value or tag) ends the walk. Message
        thread, or whichever thread the host restores state on. */
    bool stateNestingIsShallow (XmlCursor p) noexcept
    {
        int depth = 0;

        for (;;)
        {
            const auto c = *p;

            if (c == 0)
                return true;

            if (c == '&')
            {
                if (! skipEntity (p))
                    return false;
                continue;
            }

            if (c != '<')
            {
                ++p;
                continue;
            }

            if (p[1] == '!')
            {
                if (p[2] == '-' && p[3] == '-')
                {
                    p += 4;
                    if (! skipPast (p, "-->"))
                        return true;
                    continue;
                }

                if ((p + 2).compareUpTo (juce::CharPointer_ASCII ("[CDATA["), 7) == 0)
                {
                    p += 9;
                    if (! skipPast (p, "]]>"))
                        return true;
                    continue;
                }

                return false;
            }

            if (p[1] == '?')
            {
                p += 2;
                if (! skipPast (p, "?>"))
                    return true;
                continue;
            }

            if (p[1] == '/')
            {
                // A closing tag ends the innermost element; the reader stops after the root's.
                if (--depth <= 0 || ! skipPast (p, ">"))
                    return true;
                continue;
            }

            // An opening tag: its name, then attributes up to ">" or "/>".
            ++p;

            if (! isXmlIdentifierChar (*p) || ++depth > maxStateNesting)
                return false;

            while (isXmlIdentifierChar (*p))
                ++p;

            for (;;)
            {
                p.incrementToEndOfWhitespace();
                const auto t = *p;

                if (t == 0)
                    return true;

                if (t == '/' && p[1] == '>')
                {
                    p += 2;
                    --depth;
                    break;
                }

                if (t == '>')
                {
                    ++p;
                    break;
                }

                if (! isXmlIdentifierChar (t))
                    return false;

                while (isXmlIdentifierChar (*p))
                    ++p;

                p.incrementToEndOfWhitespace();

                if (*p != '=')
                    return false;

                ++p;
                p.incrementToEndOfWhitespace();
                const auto quote = *p;

                if (quote != '"' && quote != '\'')
                    return false;

                ++p;

                for (;;)
                {
                    const auto v = *p;

                    if (v == 0)
                        return true;

                    if (v == quote)
                    {
                        ++p;
                        break;
                    }

                    if (v == '&')
                    {
                        if (! skipEntity (p))
                            return false;
                    }
                    else
                    {
                        ++p;
                    }
                }
            }
        }
    }

    /** Drops text content at every level of a parsed state. A saved state has none; the
        framework's conversion to a value tree skips text elements anyway, but asserts on each
        one in debug builds. The nesting check has already kept the tree shallow. */
    void removeTextElements (juce::XmlElement& element)
    {
        element.deleteAllTextElements();

        for (auto* child : element.getChildIterator())
            removeTextElements (*child);
    }
}

namespace StateChunk
{
    std::unique_ptr<juce::XmlElement> read (const void* data, int sizeInBytes, const juce::String& rootTag)
    {
        // The framework's chunk reading (getXmlFromBinary), with one guard: its XML reader can
        // step a few bytes past the end of its text (a character reference such as "&#x41" cut
        // off by the end, or a multi-byte UTF-8 sequence cut off by it). The text is therefore
        // parsed from a copy followed by zero bytes, where such a step finds the end again.
        constexpr std::uint32_t xmlChunkMagic = 0x21324356;
        constexpr int readerOverrunGuardBytes = 64;

        if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != xmlChunkMagic)
            return {};

        const auto lengthField = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

        if (lengthField <= 0)
            return {};

        const int textBytes = juce::jmin (sizeInBytes - 8, lengthField);
        juce::HeapBlock<char> text ((size_t) textBytes + readerOverrunGuardBytes, true);
        std::memcpy (text.get(), juce::addBytesToPointer (data, 8), (size_t) textBytes);

        const auto xmlText = juce::String::fromUTF8 (text.get(), textBytes + readerOverrunGuardBytes);

        // Nesting deeper than the format has is refused unparsed: the reader would recurse once
        // per level on the caller's stack.
        if (! stateNestingIsShallow (xmlText.getCharPointer()))
            return {};

        auto xml = juce::parseXML (xmlText);

        // The root tag is compared without case, as hasTagName does, but without its debug-build
        // assertion against differently cased tags (which this check accepts on purpose).
        if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (rootTag))
            return {};

        removeTextElements (*xml);
        return xml;
    }
}

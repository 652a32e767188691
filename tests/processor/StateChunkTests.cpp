// StateChunk::read, the reader of saved state chunks: the chunks it accepts and the XML it
// returns for them, and the chunks it refuses. Each chunk is also restored into a fresh
// processor, which must apply what the reader accepts and ignore what it refuses.
//
// Chunks are read and restored on a thread with a 512 KiB stack: the framework's XML reader
// recurses once per level of nesting, and hosts restore state on threads whose stacks can be
// small (1 MiB on Windows), so deep chunks must be refused before they are parsed.

#include "processor/StateChunk.h"
#include "StateChunks.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace brivalto_test;

namespace
{
    const juce::String stateType = "Parameters";   // the root tag the processor reads

    /** A valid chunk that sets TIME to 0.1, with `depth` more elements nested inside the root. */
    juce::MemoryBlock nestedChunk (int depth, const juce::String& open = "<X>", const juce::String& close = "</X>")
    {
        std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Parameters><PARAM id=\"TIME\" value=\"0.1\"/>";
        const auto o = open.toStdString(), c = close.toStdString();
        for (int i = 0; i < depth; ++i)
            s += o;
        for (int i = 0; i < depth; ++i)
            s += c;
        s += "</Parameters>";
        return chunkFromText (juce::String::fromUTF8 (s.data(), (int) s.size()));
    }

    /** A chunk whose bytes end with its text, without the zero byte the framework adds: a read
        past the end of the text is a read past the end of the host's buffer, which the
        AddressSanitizer build reports. */
    juce::MemoryBlock chunkEndingWithText (const std::string& text)
    {
        juce::MemoryBlock b (8 + text.size(), true);
        writeLE32 (b, 0, 0x21324356u);
        writeLE32 (b, 4, (std::uint32_t) text.size());
        std::memcpy (static_cast<char*> (b.getData()) + 8, text.data(), text.size());
        return b;
    }

    /** Runs `task` on a thread with a 512 KiB stack and waits for it. */
    class SmallStackThread : public juce::Thread
    {
    public:
        explicit SmallStackThread (std::function<void()> taskToRun)
            : juce::Thread ("state restore", 512 * 1024), task (std::move (taskToRun)) {}

        void run() override
        {
            task();
            finished = true;
        }

        std::function<void()> task;
        std::atomic<bool> finished { false };
    };

    void onSmallStack (std::function<void()> task)
    {
        SmallStackThread thread (std::move (task));
        ASSERT_TRUE (thread.startThread());
        ASSERT_TRUE (thread.waitForThreadToExit (60000));
        ASSERT_TRUE (thread.finished.load());
    }

    /** What the reader returned for a chunk, and a fresh processor's parameters before and after
        restoring the same chunk. */
    struct Outcome
    {
        std::unique_ptr<juce::XmlElement> xml;
        std::vector<float> before, after;
        float time = 0.0f;   // TIME after the restore
    };

    Outcome readAndRestore (const void* data, int size)
    {
        Outcome outcome;
        auto p = makeProcessor();
        outcome.before = allValues (*p);

        onSmallStack ([&]
        {
            outcome.xml = StateChunk::read (data, size, stateType);
            p->setStateInformation (data, size);
        });

        outcome.after = allValues (*p);
        outcome.time = raw (*p, ParameterIDs::time);
        return outcome;
    }

    Outcome readAndRestore (const juce::MemoryBlock& chunk)
    {
        return readAndRestore (chunk.getData(), (int) chunk.getSize());
    }

    /** An element as text: Tag[name=value,...]{child,...}, text elements in quotes. */
    std::string describe (const juce::XmlElement& e)
    {
        if (e.isTextElement())
            return "\"" + e.getText().toStdString() + "\"";

        std::string s = e.getTagName().toStdString();

        for (int i = 0; i < e.getNumAttributes(); ++i)
            s += (i == 0 ? "[" : ",") + e.getAttributeName (i).toStdString() + "=" + e.getAttributeValue (i).toStdString();

        if (e.getNumAttributes() > 0)
            s += "]";

        const char* separator = "{";

        for (auto* child : e.getChildIterator())
        {
            s += separator + describe (*child);
            separator = ",";
        }

        if (e.getFirstChildElement() != nullptr)
            s += "}";

        return s;
    }

    bool holdsText (const juce::XmlElement& e)
    {
        for (auto* child : e.getChildIterator())
            if (child->isTextElement() || holdsText (*child))
                return true;

        return false;
    }

    /** The description of nestedChunk's state: `depth` elements `x` nested beside TIME's PARAM. */
    std::string nestedDescription (int depth, const std::string& x)
    {
        std::string s = "Parameters{PARAM[id=TIME,value=0.1]";

        for (int i = 0; i < depth; ++i)
            s += (i == 0 ? "," : "{") + x;

        return s + std::string ((size_t) depth, '}');
    }

    const std::string xmlHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";
    const std::string timeState = xmlHeader + "<Parameters><PARAM id=\"TIME\" value=\"0.1\"/>";   // root still open
    const std::string timeDescription = "Parameters{PARAM[id=TIME,value=0.1]}";
}

//==============================================================================
TEST (StateChunkRead, AChunkAsTheProcessorWritesItIsReadWhole)
{
    auto p = makeProcessor();
    changeAll (*p);
    const auto chunk = save (*p);
    const auto written = juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (chunk.getData()) + 8,
                                                                 (int) chunk.getSize() - 9));
    ASSERT_NE (written, nullptr);

    // The root tag is compared without case.
    for (const char* rootTag : { "Parameters", "parameters", "PARAMETERS" })
    {
        const auto xml = StateChunk::read (chunk.getData(), (int) chunk.getSize(), rootTag);
        ASSERT_NE (xml, nullptr) << rootTag;
        EXPECT_EQ (describe (*xml), describe (*written)) << rootTag;
    }
}

// Edge cases a saved state never holds but the format allows: each is read as the framework's
// reader reads it, with every text element gone, and restores TIME to 0.1.
TEST (StateChunkRead, AcceptedChunks)
{
    std::string wide = xmlHeader + "<Parameters>", wideDescription = "Parameters{";
    for (int i = 0; i < 2000; ++i)
    {
        wide += "<PARAM id=\"MIX\" value=\"0.5\"/>";
        wideDescription += "PARAM[id=MIX,value=0.5],";
    }
    wide += "<PARAM id=\"TIME\" value=\"0.1\"/></Parameters>";
    wideDescription += "PARAM[id=TIME,value=0.1]}";

    struct Case
    {
        std::string name;
        juce::MemoryBlock chunk;
        std::string description;
    };

    std::vector<Case> cases = {
        { "root tag in lower case", chunkFromText (paramsXml ("parameters", 0.1f)),
          "parameters{PARAM[id=TIME,value=0.1],PARAM[id=MIX,value=0.5]}" },
        { "root tag in upper case", chunkFromText (paramsXml ("PARAMETERS", 0.1f)),
          "PARAMETERS{PARAM[id=TIME,value=0.1],PARAM[id=MIX,value=0.5]}" },
        { "predefined entities and numeric character references",
          chunkFromText (timeState.substr (0, timeState.size() - 2)
                         + " s=\"&amp;&lt;&gt;&quot;&apos;&AMP;\" n=\"&#65;&#x42;&#X43;&#00000068;&#x1F600;\"/>"
                           "&lt;&#65;&#x42;</Parameters>"),
          "Parameters{PARAM[id=TIME,value=0.1,s=&<>\"'&,n=ABCD\xF0\x9F\x98\x80]}" },
        { "comments, CDATA and processing instructions",
          chunkFromText (xmlHeader + "<!-- <X><X> --><?app <X><X> ?><Parameters><!-- </Parameters> --><?app </Parameters> ?>"
                         "<PARAM id=\"TIME\" value=\"0.1\"/><![CDATA[<X><X></Parameters>]]></Parameters><!-- <X> -->"),
          timeDescription },
        { "text at every level",
          chunkFromText (xmlHeader + "<Parameters>a<PARAM id=\"TIME\" value=\"0.1\">b<X>c<Y>d&amp;</Y>e</X>f</PARAM>g</Parameters>"),
          "Parameters{PARAM[id=TIME,value=0.1]{X{Y}}}" },
        { "7 levels inside the root", nestedChunk (7), nestedDescription (7, "X") },
        { "7 levels with comments, CDATA and entities",
          nestedChunk (7, "<!-- &lt; --><X a=\"&amp;&#60;&#x3E;\">&quot;", "<![CDATA[</X>]]></X>"),
          nestedDescription (7, "X[a=&<>]") },
        { "2,000 siblings", chunkFromText (wide), wideDescription },
    };

    // A chunk cut off after the root's end, inside a character reference or a UTF-8 sequence:
    // the reader never reaches the cut. Padded so that the text ends at each offset modulo 4.
    for (const std::string cut : { "&#x4", "&#6", "\xF0\x9F\x98", "\xC3" })
        for (int pad = 0; pad < 4; ++pad)
        {
           #if JUCE_DEBUG
            if ((unsigned char) cut[0] >= 0x80)
                continue;   // the framework's UTF-8 check asserts on the cut sequence in debug builds
           #endif
            cases.push_back ({ "cut after the root: " + cut + " after " + std::to_string (pad) + " spaces",
                               chunkEndingWithText (timeState + "</Parameters>" + std::string ((size_t) pad, ' ') + cut),
                               timeDescription });
        }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto outcome = readAndRestore (c.chunk);
        ASSERT_NE (outcome.xml, nullptr);
        EXPECT_FALSE (holdsText (*outcome.xml));
        EXPECT_EQ (describe (*outcome.xml), c.description);
        EXPECT_FLOAT_EQ (outcome.time, 0.1f);
    }
}

// Every chunk refused: the reader returns nothing and the processor keeps every parameter.
TEST (StateChunkRead, RefusedChunks)
{
    auto reference = makeProcessor();
    changeAll (*reference);
    const auto valid = save (*reference);

    auto withLength = [&] (std::int64_t length)
    {
        auto b = valid;
        writeLE32 (b, 4, (std::uint32_t) (std::int32_t) length);
        return b;
    };
    auto truncated = [&] (size_t n)
    {
        return juce::MemoryBlock (valid.getData(), n);
    };
    auto wrongMagic = valid;
    static_cast<std::uint8_t*> (wrongMagic.getData())[2] ^= 0x01;

    // Each text below restores TIME to 0.1 if it is read.
    auto inRoot = [] (const std::string& content) { return chunkFromText (timeState + content + "</Parameters>"); };
    auto inTag = [] (const std::string& attributes)
    {
        return chunkFromText (timeState + "<PARAM id=\"MIX\" value=\"0.9\"" + attributes + "/></Parameters>");
    };

    struct Case
    {
        std::string name;
        juce::MemoryBlock chunk;
        bool nullData = false;
    };

    std::vector<Case> cases = {
        // The header and the root tag.
        { "null data with a size", valid, true },
        { "empty", juce::MemoryBlock() },
        { "4 bytes", truncated (4) },
        { "exactly 8 bytes", truncated (8) },
        { "wrong magic", wrongMagic },
        { "length 0", withLength (0) },
        { "negative length", withLength (-5) },
        { "most negative length", withLength (std::numeric_limits<std::int32_t>::min()) },
        { "other root tag", chunkFromText (paramsXml ("Parameter", 0.25f)) },
        { "other root tag 2", chunkFromText (paramsXml ("PARAMS", 0.25f)) },
        // Text that does not parse.
        { "not XML", chunkFromText ("this is not xml at all") },
        { "cut inside the XML", truncated (valid.getSize() / 2) },
        { "length cuts inside the XML", withLength ((std::int64_t) valid.getSize() / 3) },
        { "an unclosed root", chunkFromText (timeState) },
        // Nesting deeper than a state has.
        { "one level more than the limit", nestedChunk (8) },
        { "100 levels", nestedChunk (100) },
        { "5,000 levels", nestedChunk (5000) },
        { "100,000 levels", nestedChunk (100000) },
        { "100,000 unclosed levels", nestedChunk (100000, "<X>", "") },
        { "100,000 levels of PARAM with attributes", nestedChunk (100000, "<PARAM id=\"MIX\" value=\"0.9\">", "</PARAM>") },
        { "100,000 levels between comments", nestedChunk (100000, "<!-- c --><X a='/>'>", "<![CDATA[</X>]]></X>") },
        // Markup the reader would expand or skip in ways a plain count of tags misses.
        { "closing tags inside entity references", nestedChunk (5000, "<X>&#1</X>;", "</X>") },
        { "elements in an unknown entity's name", nestedChunk (1, "&" + juce::String::repeatedString ("<X>", 10)
                                                                   + juce::String::repeatedString ("</X>", 10) + ";", "") },
        { "a document type declaration", chunkFromText ("<?xml version=\"1.0\"?> <!DOCTYPE Parameters [<!ENTITY e \"<X><X><X></X></X></X>\">]>"
                                                         "<Parameters><PARAM id=\"TIME\" value=\"0.1\"/>&e;</Parameters>") },
        { "a document type declaration without entities",
          chunkFromText ("<?xml version=\"1.0\"?> <!DOCTYPE Parameters><Parameters><PARAM id=\"TIME\" value=\"0.1\"/></Parameters>") },
        { "a markup declaration inside the root", inRoot ("<!ELEMENT X ANY>") },
        // Entity references other than the predefined and numeric ones.
        { "an unknown entity in the text", inRoot ("&nbsp;") },
        { "an unknown entity in a value", inTag (" n=\"&nbsp;\"") },
        { "a bare ampersand", inRoot ("a & b") },
        { "a character reference without digits", inRoot ("&#;") },
        { "a hexadecimal reference without digits", inTag (" n=\"&#x;\"") },
        { "a character reference of 9 digits", inRoot ("&#000000065;") },
        // Tags holding anything but attributes.
        { "an unquoted value", chunkFromText (timeState + "<PARAM id=\"MIX\" value=0.9/></Parameters>") },
        { "the root with an unquoted value", chunkFromText (xmlHeader + "<Parameters version=2><PARAM id=\"TIME\" value=\"0.1\"/></Parameters>") },
        { "an attribute without a value", inTag (" checked") },
        { "a stray character in a tag", inTag (" ?") },
    };

    // Chunks cut off inside the root, inside a character reference or a UTF-8 sequence, in the
    // text and in a value. Padded so that the text ends at each offset modulo 4.
    for (const std::string cut : { "&#x4", "&#6", "\xF0\x9F\x98", "\xC3" })
        for (int pad = 0; pad < 4; ++pad)
        {
           #if JUCE_DEBUG
            if ((unsigned char) cut[0] >= 0x80)
                continue;   // the framework's UTF-8 check asserts on the cut sequence in debug builds
           #endif
            const std::string spaces ((size_t) pad, ' ');
            cases.push_back ({ "cut in the text: " + cut + " after " + std::to_string (pad) + " spaces",
                               chunkEndingWithText (timeState + spaces + cut) });
            cases.push_back ({ "cut in a value: " + cut + " after " + std::to_string (pad) + " spaces",
                               chunkEndingWithText (timeState + "<PARAM id=\"MIX\" value=\"0.9\" n=\"" + spaces + cut) });
        }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto outcome = readAndRestore (c.nullData ? nullptr : c.chunk.getData(), (int) c.chunk.getSize());
        EXPECT_EQ (outcome.xml, nullptr);
        EXPECT_EQ (outcome.after, outcome.before);
    }
}

// The text is the data after the header, up to the length field: a length beyond the data is
// cut to the data.
TEST (StateChunkRead, LengthLargerThanTheDataIsCutToTheData)
{
    auto source = makeProcessor();
    changeAll (*source);
    auto chunk = save (*source);
    const auto expected = allValues (*source);
    const auto written = StateChunk::read (chunk.getData(), (int) chunk.getSize(), stateType);
    ASSERT_NE (written, nullptr);

    for (std::uint32_t length : { (std::uint32_t) chunk.getSize(), 100000u, 0x7fffffffu })
    {
        auto lying = chunk;
        writeLE32 (lying, 4, length);
        const auto outcome = readAndRestore (lying);
        ASSERT_NE (outcome.xml, nullptr) << length;
        EXPECT_EQ (describe (*outcome.xml), describe (*written)) << length;
        EXPECT_EQ (outcome.after, expected) << length;
    }
}

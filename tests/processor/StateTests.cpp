// The state chunk: exact bytes on save, restore into a fresh instance, and every chunk that
// must be ignored.

#include "tests/common/TestSupport.h"

#include <cmath>
#include <cstring>
#include <string>

using namespace brivalto_test;

namespace
{
    juce::MemoryBlock save (CDelayAudioProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    std::uint32_t readLE32 (const juce::MemoryBlock& b, size_t offset)
    {
        const auto* d = static_cast<const std::uint8_t*> (b.getData()) + offset;
        return (std::uint32_t) d[0] | ((std::uint32_t) d[1] << 8) | ((std::uint32_t) d[2] << 16) | ((std::uint32_t) d[3] << 24);
    }

    void writeLE32 (juce::MemoryBlock& b, size_t offset, std::uint32_t v)
    {
        auto* d = static_cast<std::uint8_t*> (b.getData()) + offset;
        for (int i = 0; i < 4; ++i)
            d[i] = (std::uint8_t) (v >> (8 * i));
    }

    /** A chunk around arbitrary XML text, framed exactly as the framework frames it. */
    juce::MemoryBlock chunkFromText (const juce::String& xml)
    {
        juce::MemoryBlock b;
        const auto utf8 = xml.toStdString();
        b.setSize (8 + utf8.size() + 1, true);
        writeLE32 (b, 0, 0x21324356u);
        writeLE32 (b, 4, (std::uint32_t) utf8.size());   // size - 9: the zero byte is not counted
        std::memcpy (static_cast<char*> (b.getData()) + 8, utf8.data(), utf8.size());
        return b;
    }

    juce::String paramsXml (const char* rootTag, float time)
    {
        juce::String s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <";
        s << rootTag << ">";
        s << "<PARAM id=\"TIME\" value=\"" << juce::String (time) << "\"/>";
        s << "<PARAM id=\"MIX\" value=\"0.5\"/>";
        s << "</" << rootTag << ">";
        return s;
    }

    std::vector<float> allValues (const CDelayAudioProcessor& p)
    {
        std::vector<float> v;
        for (auto* id : ParameterIDs::inHostOrder)
            v.push_back (raw (p, id));
        return v;
    }

    /** Sets all twelve parameters to values that differ from the defaults. */
    void changeAll (CDelayAudioProcessor& p)
    {
        const float values[12] = { 0.0f, 0.37f, 0.91f, 0.12f, 0.05f, 0.66f, 0.83f, 0.2f, 1.0f, 0.0f, 1.0f, 0.0f };
        for (int i = 0; i < 12; ++i)
            setParam (p, ParameterIDs::inHostOrder[i], values[i]);
    }
}

//==============================================================================
TEST (StateChunk, ExactBytesOfAFreshInstance)
{
    auto p = makeProcessor();
    const auto block = save (*p);
    const auto* bytes = static_cast<const std::uint8_t*> (block.getData());
    const size_t size = block.getSize();

    ASSERT_GT (size, 9u);
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    EXPECT_EQ (readLE32 (block, 4), (std::uint32_t) (size - 9));
    EXPECT_EQ (bytes[size - 1], 0);

    const juce::String text = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + 8), (int) (size - 9));
    EXPECT_EQ ((size_t) text.getNumBytesAsUTF8(), size - 9);   // no zero byte inside the text
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Parameters>")) << text;
    EXPECT_TRUE (text.endsWith ("</Parameters>")) << text;
    EXPECT_FALSE (text.containsChar ('\n'));
    EXPECT_FALSE (text.containsChar ('\r'));
    EXPECT_FALSE (text.contains (">  <"));
    EXPECT_FALSE (text.contains ("> <PARAM"));
    EXPECT_NE (bytes[8], 0xEF);   // no byte-order mark

    // Twelve PARAM elements, one per ID, id before value, each an empty element.
    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Parameters");
    EXPECT_EQ (xml->getNumAttributes(), 0);
    EXPECT_EQ (xml->getNumChildElements(), 12);

    for (auto* id : ParameterIDs::inHostOrder)
    {
        const juce::String element = juce::String ("<PARAM id=\"") + id + "\" value=\"";
        EXPECT_TRUE (text.contains (element)) << id;
        auto* child = xml->getChildByAttribute ("id", id);
        ASSERT_NE (child, nullptr) << id;
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_EQ (child->getNumAttributes(), 2);
        EXPECT_EQ (child->getAttributeName (0), "id");
        EXPECT_EQ (child->getAttributeName (1), "value");
        EXPECT_EQ (child->getNumChildElements(), 0);
        EXPECT_EQ ((float) child->getDoubleAttribute ("value"), raw (*p, id)) << id;
    }
}

TEST (StateChunk, SecondSaveIsIdenticalAndTheBlockIsReplaced)
{
    auto p = makeProcessor();
    changeAll (*p);
    const auto first = save (*p);

    juce::MemoryBlock second;
    second.setSize (100000, true);   // whatever the block held before is gone
    p->getStateInformation (second);
    EXPECT_EQ (first, second);
}

TEST (StateChunk, RoundTripIntoAFreshInstance)
{
    auto source = makeProcessor();
    changeAll (*source);
    const auto expected = allValues (*source);
    const auto chunk = save (*source);

    auto fresh = std::make_unique<CDelayAudioProcessor>();   // never prepared
    fresh->setStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_EQ (allValues (*fresh), expected);

    // And back on the first instance after changing everything again.
    for (auto* id : ParameterIDs::inHostOrder)
        setParam (*source, id, 0.5f);
    source->setStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_EQ (allValues (*source), expected);
    EXPECT_EQ (save (*source), chunk);
}

TEST (StateChunk, RootTagComparedWithoutCase)
{
    for (const char* tag : { "Parameters", "parameters", "PARAMETERS", "pArAmEtErS" })
    {
        auto p = makeProcessor();
        const auto chunk = chunkFromText (paramsXml (tag, 0.25f));
        p->setStateInformation (chunk.getData(), (int) chunk.getSize());
        EXPECT_EQ (raw (*p, ParameterIDs::time), 0.25f) << tag;
        EXPECT_EQ (raw (*p, ParameterIDs::mix), 0.5f) << tag;
        EXPECT_EQ (raw (*p, ParameterIDs::dual), 0.75f) << tag;   // absent from the chunk: unchanged
    }
}

TEST (StateChunk, IgnoredChunksLeaveEveryParameter)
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

    const struct { const char* what; juce::MemoryBlock chunk; } cases[] = {
        { "other root tag", chunkFromText (paramsXml ("Parameter", 0.25f)) },
        { "other root tag 2", chunkFromText (paramsXml ("PARAMS", 0.25f)) },
        { "wrong magic", wrongMagic },
        { "exactly 8 bytes", truncated (8) },
        { "4 bytes", truncated (4) },
        { "empty", juce::MemoryBlock() },
        { "length 0", withLength (0) },
        { "negative length", withLength (-5) },
        { "most negative length", withLength (std::numeric_limits<std::int32_t>::min()) },
        { "not XML", chunkFromText ("this is not xml at all") },
        { "cut inside the XML", truncated (valid.getSize() / 2) },
        { "length cuts inside the XML", withLength ((std::int64_t) valid.getSize() / 3) },
    };

    for (const auto& c : cases)
    {
        auto p = makeProcessor();
        const auto before = allValues (*p);
        p->setStateInformation (c.chunk.getData(), (int) c.chunk.getSize());
        EXPECT_EQ (allValues (*p), before) << c.what;
    }

    // A null pointer with a size is ignored too.
    auto p = makeProcessor();
    const auto before = allValues (*p);
    p->setStateInformation (nullptr, 100);
    EXPECT_EQ (allValues (*p), before);
}

TEST (StateChunk, LengthLargerThanTheDataIsCutToTheData)
{
    auto source = makeProcessor();
    changeAll (*source);
    auto chunk = save (*source);
    const auto expected = allValues (*source);

    for (std::uint32_t length : { (std::uint32_t) chunk.getSize(), 100000u, 0x7fffffffu })
    {
        auto lying = chunk;
        writeLE32 (lying, 4, length);
        auto p = makeProcessor();
        p->setStateInformation (lying.getData(), (int) lying.getSize());
        EXPECT_EQ (allValues (*p), expected) << length;
    }
}

TEST (StateChunk, ValuesOutsideTheRangeAreHeldInsideIt)
{
    const struct { const char* value; float time; } cases[] = {
        { "7", 1.0f }, { "-3", 0.0f }, { "0.603", 0.59999996f }, { "1e300", 1.0f }, { "inf", 1.0f },
        { "-inf", 0.0f }, { "", 0.0f }, { "abc", 0.0f },
    };

    for (const auto& c : cases)
    {
        auto p = makeProcessor();
        const juce::String xml = juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Parameters><PARAM id=\"TIME\" value=\"")
                                 + c.value + "\"/><PARAM id=\"SYNC\" value=\"" + c.value + "\"/></Parameters>";
        const auto chunk = chunkFromText (xml);
        p->setStateInformation (chunk.getData(), (int) chunk.getSize());
        EXPECT_EQ (raw (*p, ParameterIDs::time), c.time) << c.value;
        const float sync = raw (*p, ParameterIDs::sync);
        EXPECT_TRUE (sync == 0.0f || sync == 1.0f) << c.value;
    }
}

TEST (StateChunk, NotANumberKeepsTheCurrentValue)
{
    // A damaged project can carry "nan" as a value; no parameter may become NaN.
    for (const char* value : { "nan", "NaN", "-nan" })
    {
        auto p = makeProcessor();
        setParam (*p, ParameterIDs::mix, 0.3f);
        const float mixBefore = raw (*p, ParameterIDs::mix);
        const juce::String xml = juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Parameters>")
                                 + "<PARAM id=\"MIX\" value=\"" + value + "\"/>"
                                 + "<PARAM id=\"FREEZE\" value=\"" + value + "\"/>"
                                 + "<PARAM id=\"TIME\" value=\"0.25\"/></Parameters>";
        const auto chunk = chunkFromText (xml);
        p->setStateInformation (chunk.getData(), (int) chunk.getSize());

        for (auto* id : ParameterIDs::inHostOrder)
            EXPECT_FALSE (std::isnan (raw (*p, id))) << id << " " << value;
        EXPECT_EQ (raw (*p, ParameterIDs::mix), mixBefore) << value;
        EXPECT_EQ (raw (*p, ParameterIDs::freeze), 0.0f) << value;
        EXPECT_EQ (raw (*p, ParameterIDs::time), 0.25f) << value;   // the rest of the chunk still applies
    }
}

TEST (StateChunk, RestoreLeavesTheDelayLinesAndTheFreezeAlone)
{
    auto p = makeProcessor (48000.0, 512);
    setParam (*p, ParameterIDs::freeze, 1.0f);
    setParam (*p, ParameterIDs::feedback, 0.3f);
    juce::Random rng (5);
    Signal in = silence (2, 8192);
    for (auto& ch : in)
        for (auto& x : ch)
            x = rng.nextFloat() - 0.5f;
    setParam (*p, ParameterIDs::freeze, 0.0f);
    run (*p, in, 512);
    setParam (*p, ParameterIDs::freeze, 1.0f);
    run (*p, silence (2, 512), 512);
    ASSERT_EQ (p->engine.mainLines[0].state, (int) CFreezableDelayLine::Looping);

    const auto mainCopy = std::vector<float> (p->engine.mainLines[0].buffer, p->engine.mainLines[0].buffer + CFreezableDelayLine::capacity);
    const auto dualCopy = std::vector<float> (p->engine.dualLines[1].buffer, p->engine.dualLines[1].buffer + CFreezableDelayLine::capacity);
    const int writeIndex = p->engine.mainLines[0].writeIndex;
    const int loopStart = p->engine.mainLines[0].loopStart;
    const int loopLength = p->engine.mainLines[0].loopLength;
    const float dualScale = p->engine.freezeDualScale;

    auto other = makeProcessor();
    const auto chunk = save (*other);   // defaults: FREEZE off
    p->setStateInformation (chunk.getData(), (int) chunk.getSize());

    EXPECT_EQ (raw (*p, ParameterIDs::freeze), 0.0f);
    EXPECT_EQ (std::memcmp (mainCopy.data(), p->engine.mainLines[0].buffer, mainCopy.size() * sizeof (float)), 0);
    EXPECT_EQ (std::memcmp (dualCopy.data(), p->engine.dualLines[1].buffer, dualCopy.size() * sizeof (float)), 0);
    EXPECT_EQ (p->engine.mainLines[0].state, (int) CFreezableDelayLine::Looping);
    EXPECT_EQ (p->engine.mainLines[0].writeIndex, writeIndex);
    EXPECT_EQ (p->engine.mainLines[0].loopStart, loopStart);
    EXPECT_EQ (p->engine.mainLines[0].loopLength, loopLength);
    EXPECT_EQ (p->engine.freezeDualScale, dualScale);
}

//==============================================================================
// Deeply nested chunks are refused before they are parsed: the reader recurses once per level,
// and hosts restore state on threads whose stacks can be small (1 MiB on Windows). Each chunk
// is restored on a thread with a 512 KiB stack.
namespace
{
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

    class RestoreOnSmallStack : public juce::Thread
    {
    public:
        RestoreOnSmallStack (CDelayAudioProcessor& processor, const juce::MemoryBlock& chunk)
            : juce::Thread ("state restore", 512 * 1024), p (processor), block (chunk) {}

        void run() override
        {
            p.setStateInformation (block.getData(), (int) block.getSize());
            finished = true;
        }

        CDelayAudioProcessor& p;
        const juce::MemoryBlock& block;
        std::atomic<bool> finished { false };
    };

    void restoreOnSmallStack (CDelayAudioProcessor& p, const juce::MemoryBlock& chunk)
    {
        RestoreOnSmallStack thread (p, chunk);
        ASSERT_TRUE (thread.startThread());
        ASSERT_TRUE (thread.waitForThreadToExit (60000));
        ASSERT_TRUE (thread.finished.load());
    }
}

TEST (StateChunk, DeeplyNestedChunksLeaveTheStateUnchanged)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock chunk;
    };

    const Case cases[] = {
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
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = makeProcessor();
        changeAll (*p);
        const auto before = allValues (*p);

        restoreOnSmallStack (*p, c.chunk);

        EXPECT_EQ (allValues (*p), before);
    }
}

// Nesting within the limit still restores, as does a chunk with very many siblings.
TEST (StateChunk, ShallowNestingAndWideChunksAreAccepted)
{
    juce::String wide = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Parameters>";
    for (int i = 0; i < 2000; ++i)
        wide << "<PARAM id=\"MIX\" value=\"0.5\"/>";
    wide << "<PARAM id=\"TIME\" value=\"0.1\"/></Parameters>";

    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        { "7 levels inside the root", nestedChunk (7) },
        { "7 levels with comments, CDATA and entities", nestedChunk (7, "<!-- &lt; --><X a=\"&amp;&#60;&#x3E;\">&quot;", "<![CDATA[</X>]]></X>") },
        { "2,000 siblings", chunkFromText (wide) },
    };

    for (const auto& [name, chunk] : cases)
    {
        SCOPED_TRACE (name);
        auto p = makeProcessor();
        restoreOnSmallStack (*p, chunk);
        EXPECT_FLOAT_EQ (raw (*p, "TIME"), 0.1f);
    }

    // One level more than the limit allows is refused.
    auto p = makeProcessor();
    restoreOnSmallStack (*p, nestedChunk (8));
    EXPECT_FLOAT_EQ (raw (*p, "TIME"), 0.6f);
}

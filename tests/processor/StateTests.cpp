// The state chunk through the processor: exact bytes on save, restore into a fresh instance,
// which parameters a restore replaces and which it keeps, and the audio state it leaves alone.
// Which chunks are read at all is StateChunkTests.cpp's part.

#include "StateChunks.h"

#include <cmath>
#include <cstring>

using namespace brivalto_test;

//==============================================================================
TEST (StateChunk, ExactBytesOfAFreshInstance)
{
    // The chunk is laid out as four fixed bytes, a little-endian 32-bit length at bytes 4 to 7,
    // the XML text from byte 8, and one closing zero byte, so size = 8 + text length + 1; a
    // 1000-byte text gives a 1009-byte block whose length field reads 1000.
    auto p = makeProcessor();
    const auto block = save (*p);
    const auto* bytes = static_cast<const std::uint8_t*> (block.getData());
    const size_t size = block.getSize();

    // More than nine bytes means at least one text byte, so the reads at offsets 4, 8 and size - 1
    // below stay inside the block.
    ASSERT_GT (size, 9u);
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    EXPECT_EQ (readLE32 (block, 4), (std::uint32_t) (size - 9));
    EXPECT_EQ (bytes[size - 1], 0);

    const juce::String text = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + 8), (int) (size - 9));
    // fromUTF8 stops at a zero byte, so equal lengths show that the zero at size - 1 is the only
    // zero byte after offset 8.
    EXPECT_EQ ((size_t) text.getNumBytesAsUTF8(), size - 9);   // no zero byte inside the text
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Parameters>")) << text;
    EXPECT_TRUE (text.endsWith ("</Parameters>")) << text;
    EXPECT_FALSE (text.containsChar ('\n'));
    EXPECT_FALSE (text.containsChar ('\r'));
    // Together with the prefix checked above, the declaration and the root are separated by
    // exactly one space, and no whitespace sits between the elements.
    EXPECT_FALSE (text.contains (">  <"));
    EXPECT_FALSE (text.contains ("> <PARAM"));
    // 0xEF is the first byte of a UTF-8 byte-order mark, so the text must begin directly with the
    // declaration.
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
        // The attribute is parsed as a double and cast to float, so the exact comparison only
        // holds if the saved text keeps enough digits to round-trip each stored value.
        EXPECT_EQ ((float) child->getDoubleAttribute ("value"), raw (*p, id)) << id;
    }
}

TEST (StateChunk, SecondSaveIsIdenticalAndTheBlockIsReplaced)
{
    auto p = makeProcessor();
    changeAll (*p);
    const auto first = save (*p);

    juce::MemoryBlock second;
    // The block starts zero-filled and far larger than a chunk, so equality with the first save
    // shows that saving replaces the block's size and contents and does not append.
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

    // Restoring must work before prepareToPlay has ever run on the instance.
    auto fresh = std::make_unique<CDelayAudioProcessor>();   // never prepared
    fresh->setStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_EQ (allValues (*fresh), expected);

    // And back on the first instance after changing everything again.
    for (auto* id : ParameterIDs::inHostOrder)
        setParam (*source, id, 0.5f);
    source->setStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_EQ (allValues (*source), expected);
    // Saving straight after a restore must give back byte for byte the chunk that was restored.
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

TEST (StateChunk, ValuesOutsideTheRangeAreHeldInsideIt)
{
    // Each case pairs the text written into both TIME and SYNC with the exact float TIME must hold
    // afterwards; "" and "abc" land at 0, and "0.603" does not come back as 0.603 itself.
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
        // SYNC may only end at one of its two ends, whatever text it was given.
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
        // Read back rather than reusing 0.3f, because the parameter may not store exactly what was
        // set.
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
        // FREEZE keeps its earlier value, which is off in an instance from makeProcessor.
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
    // With FREEZE off, 8192 samples of noise in 512-sample blocks fill the delay lines with
    // non-zero content.
    run (*p, in, 512);
    setParam (*p, ParameterIDs::freeze, 1.0f);
    run (*p, silence (2, 512), 512);
    ASSERT_EQ (p->engine.mainLines[0].state, (int) CFreezableDelayLine::Looping);

    // Copies capacity floats of each buffer, so the comparison covers the whole line, not only the
    // part the loop plays.
    const auto mainCopy = std::vector<float> (p->engine.mainLines[0].buffer, p->engine.mainLines[0].buffer + CFreezableDelayLine::capacity);
    const auto dualCopy = std::vector<float> (p->engine.dualLines[1].buffer, p->engine.dualLines[1].buffer + CFreezableDelayLine::capacity);
    const int writeIndex = p->engine.mainLines[0].writeIndex;
    const int loopStart = p->engine.mainLines[0].loopStart;
    const int loopLength = p->engine.mainLines[0].loopLength;
    const float dualScale = p->engine.freezeDualScale;

    auto other = makeProcessor();
    const auto chunk = save (*other);   // defaults: FREEZE off
    // No block is processed after the restore, so any change to the buffers, the loop positions or
    // the dual scale could only come from setStateInformation itself.
    p->setStateInformation (chunk.getData(), (int) chunk.getSize());

    // The parameter does follow the chunk, while the engine state checked below must not.
    EXPECT_EQ (raw (*p, ParameterIDs::freeze), 0.0f);
    EXPECT_EQ (std::memcmp (mainCopy.data(), p->engine.mainLines[0].buffer, mainCopy.size() * sizeof (float)), 0);
    EXPECT_EQ (std::memcmp (dualCopy.data(), p->engine.dualLines[1].buffer, dualCopy.size() * sizeof (float)), 0);
    EXPECT_EQ (p->engine.mainLines[0].state, (int) CFreezableDelayLine::Looping);
    EXPECT_EQ (p->engine.mainLines[0].writeIndex, writeIndex);
    EXPECT_EQ (p->engine.mainLines[0].loopStart, loopStart);
    EXPECT_EQ (p->engine.mainLines[0].loopLength, loopLength);
    EXPECT_EQ (p->engine.freezeDualScale, dualScale);
}

#pragma once

#include "tests/common/TestSupport.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// State chunks for the state tests: a processor's saved chunk, chunks framed around any XML text
// as the framework frames them, and the parameter values a restore is judged by. Test thread.
namespace brivalto_test
{
    inline juce::MemoryBlock save (CDelayAudioProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    inline std::uint32_t readLE32 (const juce::MemoryBlock& b, size_t offset)
    {
        const auto* d = static_cast<const std::uint8_t*> (b.getData()) + offset;
        return (std::uint32_t) d[0] | ((std::uint32_t) d[1] << 8) | ((std::uint32_t) d[2] << 16) | ((std::uint32_t) d[3] << 24);
    }

    inline void writeLE32 (juce::MemoryBlock& b, size_t offset, std::uint32_t v)
    {
        auto* d = static_cast<std::uint8_t*> (b.getData()) + offset;
        for (int i = 0; i < 4; ++i)
            d[i] = (std::uint8_t) (v >> (8 * i));
    }

    /** A chunk around arbitrary XML text, framed exactly as the framework frames it. */
    inline juce::MemoryBlock chunkFromText (const juce::String& xml)
    {
        juce::MemoryBlock b;
        const auto utf8 = xml.toStdString();
        b.setSize (8 + utf8.size() + 1, true);
        writeLE32 (b, 0, 0x21324356u);
        writeLE32 (b, 4, (std::uint32_t) utf8.size());   // size - 9: the zero byte is not counted
        std::memcpy (static_cast<char*> (b.getData()) + 8, utf8.data(), utf8.size());
        return b;
    }

    inline juce::String paramsXml (const char* rootTag, float time)
    {
        juce::String s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <";
        s << rootTag << ">";
        s << "<PARAM id=\"TIME\" value=\"" << juce::String (time) << "\"/>";
        s << "<PARAM id=\"MIX\" value=\"0.5\"/>";
        s << "</" << rootTag << ">";
        return s;
    }

    inline std::vector<float> allValues (const CDelayAudioProcessor& p)
    {
        std::vector<float> v;
        for (auto* id : ParameterIDs::inHostOrder)
            v.push_back (raw (p, id));
        return v;
    }

    /** Sets all twelve parameters to values that differ from the defaults. */
    inline void changeAll (CDelayAudioProcessor& p)
    {
        const float values[12] = { 0.0f, 0.37f, 0.91f, 0.12f, 0.05f, 0.66f, 0.83f, 0.2f, 1.0f, 0.0f, 1.0f, 0.0f };
        for (int i = 0; i < 12; ++i)
            setParam (p, ParameterIDs::inHostOrder[i], values[i]);
    }
}

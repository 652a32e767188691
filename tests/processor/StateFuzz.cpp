// Seeded mutation fuzzing of setStateInformation: damaged, truncated and hostile chunks must
// never crash, hang or read out of bounds, and every parameter must stay inside its range.
//
// BRIVALTO_STATE_FUZZ_ITERATIONS sets the number of chunks (default 100000);
// BRIVALTO_STATE_FUZZ_SEED the seed (default fixed, so failures reproduce);
// BRIVALTO_STATE_FUZZ_DUMP a file that receives each chunk before it is fed, so that a crash
// leaves the culprit behind.

#include "tests/common/TestSupport.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

using namespace brivalto_test;

namespace
{
    using Bytes = std::vector<std::uint8_t>;

    // Reads a positive decimal from the environment variable. An unset variable, text with no
    // leading digits, zero or a negative number gives the fallback, while trailing characters are
    // ignored, so "500x" gives 500.
    long envOr (const char* name, long fallback)
    {
        if (const char* v = std::getenv (name))
        {
            char* end = nullptr;
            const long parsed = std::strtol (v, &end, 10);
            if (end != v && parsed > 0)
                return parsed;
        }
        return fallback;
    }

    // Copies the block's bytes into a vector so the mutators can insert, erase and resize freely.
    Bytes toBytes (const juce::MemoryBlock& b)
    {
        const auto* d = static_cast<const std::uint8_t*> (b.getData());
        return Bytes (d, d + b.getSize());
    }

    // Writes v little-endian into bytes 4 to 7, the length field. A buffer shorter than 8 bytes is
    // left untouched, so chunks already cut below the header can still pass through
    // lieAboutLength.
    void setLength (Bytes& b, std::uint32_t v)
    {
        if (b.size() >= 8)
            for (int i = 0; i < 4; ++i)
                b[(size_t) (4 + i)] = (std::uint8_t) (v >> (8 * i));
    }

    // Frames text the way chunkFromText does. The zero-filled buffer leaves a trailing zero byte,
    // and the length counts only the text, so "ab" becomes 11 bytes with length 2.
    Bytes frame (const std::string& text)
    {
        Bytes b (text.size() + 9, 0);
        // The same four bytes that chunkFromText's header word gives when written little-endian.
        const std::uint8_t magic[] = { 0x56, 0x43, 0x32, 0x21 };
        std::memcpy (b.data(), magic, 4);
        if (! text.empty())
            std::memcpy (b.data() + 8, text.data(), text.size());
        setLength (b, (std::uint32_t) (b.size() - 9));
        return b;
    }

    // Produces one chunk per next() call from a single seeded engine, so one seed and one valid
    // chunk always give the same sequence. Byte-level mutations start from the valid chunk;
    // text-level ones start from its XML text and are framed again.
    class Mutator
    {
    public:
        // The valid chunk must hold at least 9 bytes, since validText drops the 8-byte header and
        // the trailing zero byte.
        Mutator (std::uint32_t seed, Bytes validChunk) : rng (seed), valid (std::move (validChunk))
        {
            validText.assign (valid.begin() + 8, valid.end() - 1);
        }

        Bytes next()
        {
            // Values 10 and 11 have no case and fall to stack, so stacked mutations are drawn
            // twice as often as each other kind.
            switch (pick (14))
            {
                case 0:  return flipBits (valid);
                case 1:  return insertBytes (valid);
                case 2:  return deleteBytes (valid);
                case 3:  return truncate (valid);
                case 4:  return lieAboutLength (valid);
                case 5:  return randomBytes();
                case 6:  return frame (replaceValues (validText));
                case 7:  return frame (structural());
                // hugeAttribute is taken for about one in eight of these draws; the rest give
                // another structural document.
                case 8:  return frame (pick (8) == 0 ? hugeAttribute() : structural());   // big ones are slow
                case 9:  return splice();
                case 12: return frame (deepNesting());
                case 13: return frame (wideNesting());
                default: return stack();
            }
        }

    private:
        // Uniform in 0 to n-1. n must be at least 1, which is why callers guard empty buffers or
        // pass size + 1.
        int pick (int n) { return std::uniform_int_distribution<int> (0, n - 1) (rng); }
        std::uint8_t byte() { return (std::uint8_t) pick (256); }

        Bytes flipBits (Bytes b)
        {
            const int flips = 1 + pick (8);
            // The empty check stops the loop on an empty buffer, where pick(0) would have no valid
            // range.
            for (int i = 0; i < flips && ! b.empty(); ++i)
                b[(size_t) pick ((int) b.size())] ^= (std::uint8_t) (1u << pick (8));
            return b;
        }

        Bytes insertBytes (Bytes b)
        {
            const int count = 1 + pick (16);
            // There are size + 1 positions, so the insertion can also land after the last byte.
            const auto at = (size_t) pick ((int) b.size() + 1);
            Bytes ins;
            static const char* tokens[] = { "<", ">", "/>", "\"", "&amp;", "&#0;", "&#xFFFF;", "<![CDATA[",
                                            "<!--", "-->", "<?", "?>", "=", " ", "\xC3", "\xFF\xFE" };
            // Half the time the insertion is random bytes, otherwise one XML token from the list,
            // including bytes that are not valid UTF-8.
            if (pick (2) == 0)
                for (int i = 0; i < count; ++i)
                    ins.push_back (byte());
            else
                for (const char* t = tokens[pick (16)]; *t != 0; ++t)
                    ins.push_back ((std::uint8_t) *t);
            b.insert (b.begin() + (std::ptrdiff_t) at, ins.begin(), ins.end());
            return b;
        }

        Bytes deleteBytes (Bytes b)
        {
            if (b.empty())
                return b;
            const auto at = (size_t) pick ((int) b.size());
            // Removes 1 to 32 bytes, clamped to what remains after at, so a deletion near the end
            // never runs past it.
            const auto count = (size_t) juce::jmin ((int) (b.size() - at), 1 + pick (32));
            b.erase (b.begin() + (std::ptrdiff_t) at, b.begin() + (std::ptrdiff_t) (at + count));
            return b;
        }

        Bytes truncate (Bytes b)
        {
            // Keeps 0 to size bytes, so both an empty chunk and the untouched chunk are possible.
            b.resize ((size_t) pick ((int) b.size() + 1));
            return b;
        }

        Bytes lieAboutLength (Bytes b)
        {
            // Half the time the length is one of these fixed edge values, otherwise any 32-bit
            // value.
            static const std::uint32_t lies[] = { 0u, 1u, 8u, 0x7fffffffu, 0x80000000u, 0xffffffffu, 0xfffffff7u, 65536u };
            if (pick (2) == 0)
                setLength (b, lies[pick (8)]);
            else
                setLength (b, (std::uint32_t) std::uniform_int_distribution<std::uint32_t>() (rng));
            // One time in three the data is also cut, so a false length and a short buffer can
            // meet.
            if (pick (3) == 0)
                b.resize ((size_t) pick ((int) b.size() + 1));
            return b;
        }

        Bytes randomBytes()
        {
            // Builds 0 to 2047 random bytes. Half of those with room for a header get the magic,
            // so that the length and text handling are exercised, not only the magic check.
            Bytes b ((size_t) pick (2048));
            for (auto& x : b)
                x = byte();
            if (pick (2) == 0 && b.size() >= 8)
            {
                const std::uint8_t magic[] = { 0x56, 0x43, 0x32, 0x21 };
                std::memcpy (b.data(), magic, 4);
            }
            return b;
        }

        std::string randomValue()
        {
            // Strings that number parsers treat in different ways: non-finite values, out-of-range
            // exponents, hexadecimal, commas, empty and padded text, and an entity.
            static const char* values[] = { "nan", "NaN", "-nan", "inf", "-inf", "1e999", "-1e999", "1e-999", "",
                                            "-0", "0x10", "2", "-1", "0.5e", "+.5", "  0.3", "1,5", "&quot;",
                                            "99999999999999999999999999", "0.0000001", "base64:AAAA", "base64:" };
            // One time in three a finite decimal between -3 and 3, which lands on both sides of
            // the 0 to 1 range that expectInRange checks.
            if (pick (3) == 0)
                return std::to_string (std::uniform_real_distribution<double> (-3.0, 3.0) (rng));
            return values[pick ((int) (sizeof (values) / sizeof (values[0])))];
        }

        std::string replaceValues (std::string text)
        {
            // Replace some value="..." contents.
            size_t pos = 0;
            // Each value="..." is replaced one time in three. After a replacement pos sits on the
            // closing quote, so the next search starts past the new value; an unterminated value
            // ends the scan.
            while ((pos = text.find ("value=\"", pos)) != std::string::npos)
            {
                pos += 7;
                const size_t end = text.find ('"', pos);
                if (end == std::string::npos)
                    break;
                if (pick (3) == 0)
                {
                    const auto v = randomValue();
                    text.replace (pos, end - pos, v);
                    pos += v.size();
                }
            }
            return text;
        }

        std::string structural()
        {
            static const char* ids[] = { ParameterIDs::sync, ParameterIDs::time, ParameterIDs::mix, ParameterIDs::dual, ParameterIDs::feedback, ParameterIDs::reverb, ParameterIDs::filter, ParameterIDs::duck,
                                         ParameterIDs::freeze, ParameterIDs::granular, ParameterIDs::reverse, ParameterIDs::onOff, "time", "", "BOGUS" };
            static const char* roots[] = { "Parameters", "parameters", "PARAMETERS", "Param", "" };
            std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <";
            // The roots include the empty tag and "Param" alongside the three spellings the reader
            // accepts without case.
            const std::string root = roots[pick (5)];
            s += root;
            for (int i = pick (4); i > 0; --i)
                s += " attr" + std::to_string (i) + "=\"" + randomValue() + "\"";
            s += ">";

            // One document in four opens 0 to 199 PARAM levels before the children, so the
            // children sit at that depth.
            const int depth = pick (4) == 0 ? pick (200) : 0;   // nested elements
            for (int i = 0; i < depth; ++i)
                s += "<PARAM id=\"" + std::string (ids[pick (15)]) + "\">";

            for (int i = pick (30); i > 0; --i)
            {
                switch (pick (6))
                {
                    case 0:  s += "<PARAM value=\"" + randomValue() + "\" id=\"" + ids[pick (15)] + "\"/>"; break;
                    case 1:  s += "<PARAM id=\"" + std::string (ids[pick (15)]) + "\"/>"; break;
                    case 2:  s += "<OTHER id=\"" + std::string (ids[pick (15)]) + "\" value=\"" + randomValue() + "\"/>"; break;
                    case 3:  s += "<!-- comment -->text<![CDATA[<PARAM id=\"TIME\" value=\"0.1\"/>]]>"; break;
                    case 4:  s += "<PARAM id=\"" + std::string (ids[pick (15)]) + "\" value=\"" + randomValue()
                                  + "\"><PARAM id=\"MIX\" value=\"" + randomValue() + "\"/></PARAM>"; break;
                    default: s += "<PARAM id=\"" + std::string (ids[pick (15)]) + "\" value=\"" + randomValue() + "\"/>"; break;
                }
            }

            // Each nested level is closed except at odds of one in fifty, and the root is left
            // open one time in ten, so some documents stay unbalanced.
            for (int i = 0; i < depth; ++i)
                if (pick (50) != 0)
                    s += "</PARAM>";
            if (pick (10) != 0)
                s += "</" + root + ">";
            return s;
        }

        // Elements nested up to far beyond what any stack survives when parsed recursively, in
        // markup the reader treats differently from a plain tag count: attributes holding "/>",
        // comments, CDATA, entity references, stray bytes and unclosed levels.
        std::string deepNesting()
        {
            static const char* opens[] = { "<X>", "<PARAM id=\"MIX\" value=\"0.3\">", "<X a='/>'>", "<!--</X>--><X>",
                                           "<X>&#1</X>;", "<X>&amp;", "< X>", "<X\xC3>", "<?x?><X>", "<X b=\"&lt;/X>\">",
                                           "&<X>;", "<X/><X>" };
            static const char* closes[] = { "</X>", "", "<![CDATA[</X>]]></X>", "</PARAM>", "</X >", "/>", "\xF0</X>" };
            constexpr int numOpens = (int) (sizeof (opens) / sizeof (opens[0]));
            constexpr int numCloses = (int) (sizeof (closes) / sizeof (closes[0]));

            // One time in 32 the depth is 100 to 120,099 levels; otherwise it is 1 to 20, around
            // the 7 levels the reader tests accept.
            const int depth = pick (32) == 0 ? 100 + pick (120000) : 1 + pick (20);
            // When mixed, each level draws its own open and close. Otherwise one pair repeats
            // throughout, and the two need not match.
            const bool mixed = pick (4) == 0;
            const int open = pick (numOpens), close = pick (numCloses);

            std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Parameters><PARAM id=\"TIME\" value=\""
                            + randomValue() + "\"/>";
            for (int i = 0; i < depth; ++i)
                s += opens[mixed ? pick (numOpens) : open];
            for (int i = 0; i < depth; ++i)
                s += closes[mixed ? pick (numCloses) : close];
            // The root is closed three times in four.
            if (pick (4) != 0)
                s += "</Parameters>";
            return s;
        }

        // Very many siblings, some of them nested a few levels.
        std::string wideNesting()
        {
            static const char* ids[] = { "SYNC", "TIME", "MIX", "DUAL", "FEEDBACK", "REVERB", "FILTER", "DUCK",
                                         "FREEZE", "GRANULAR", "REVERSE", "ONOFF" };
            std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Parameters>";
            // Builds between 1,000 and 20,999 siblings one time in 32, otherwise 10 to 309.
            for (int i = pick (32) == 0 ? 1000 + pick (20000) : 10 + pick (300); i > 0; --i)
            {
                if (pick (3) == 0)
                    s += "<X><Y><PARAM id=\"MIX\" value=\"" + randomValue() + "\"/></Y></X>";
                else
                    s += "<PARAM id=\"" + std::string (ids[pick (12)]) + "\" value=\"" + randomValue() + "\"/>";
            }
            return s + "</Parameters>";
        }

        std::string hugeAttribute()
        {
            std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Parameters><PARAM id=\"TIME\" value=\"0.";
            // TIME's value is "0." followed by 1,000 to 100,999 copies of one digit, and the next
            // PARAM's id is up to 19,999 letters long.
            s.append ((size_t) (1000 + pick (100000)), (char) ('0' + pick (10)));
            s += "\"/><PARAM id=\"";
            s.append ((size_t) pick (20000), 'A');
            s += "\" value=\"1\"/>";
            for (int i = pick (500); i > 0; --i)
                s += "<PARAM id=\"MIX\" value=\"0.7\"/>";
            s += "</Parameters>";
            return s;
        }

        Bytes splice()
        {
            Bytes a = next1();
            Bytes b = next1();
            // Keeps a prefix of one single mutation and appends a suffix of another. Either part
            // may be empty or whole, and the result's header comes from the first.
            a.resize ((size_t) pick ((int) a.size() + 1));
            b.erase (b.begin(), b.begin() + (std::ptrdiff_t) pick ((int) b.size() + 1));
            a.insert (a.end(), b.begin(), b.end());
            return a;
        }

        Bytes stack()
        {
            // Applies 0 to 3 further byte-level mutations to a single mutation; flipBits and
            // deleteBytes guard against empty buffers.
            Bytes b = next1();
            for (int i = pick (4); i > 0; --i)
            {
                switch (pick (4))
                {
                    case 0:  b = flipBits (b); break;
                    case 1:  b = insertBytes (b); break;
                    case 2:  b = deleteBytes (b); break;
                    default: b = lieAboutLength (b); break;
                }
            }
            return b;
        }

        // A single-level mutation (no splicing or stacking).
        Bytes next1()
        {
            // Drawing from next1 keeps splice and stack from calling themselves. Value 5 falls to
            // truncate.
            switch (pick (6))
            {
                case 0:  return flipBits (valid);
                case 1:  return insertBytes (valid);
                case 2:  return deleteBytes (valid);
                case 3:  return frame (replaceValues (validText));
                case 4:  return frame (structural());
                default: return truncate (valid);
            }
        }

        std::mt19937 rng;
        Bytes valid;
        std::string validText;
    };

    // Switch parameters, index 0 and indices 8 to 11, must be exactly 0 or 1; the others must lie
    // in 0 to 1. A failed ASSERT here ends only this function, which is why the test checks
    // HasFatalFailure after each call.
    void expectInRange (const CDelayAudioProcessor& p, long iteration)
    {
        for (int i = 0; i < 12; ++i)
        {
            const float v = raw (p, ParameterIDs::inHostOrder[i]);
            const bool isSwitch = i == 0 || i >= 8;
            if (isSwitch)
                ASSERT_TRUE (v == 0.0f || v == 1.0f) << ParameterIDs::inHostOrder[i] << " = " << v << " at " << iteration;
            else
                ASSERT_TRUE (v >= 0.0f && v <= 1.0f) << ParameterIDs::inHostOrder[i] << " = " << v << " at " << iteration;
        }
    }
}

TEST (StateFuzz, MutatedChunksAreHandledSafely)
{
    const long iterations = envOr ("BRIVALTO_STATE_FUZZ_ITERATIONS", 100000);
    // The parsed seed is cast to 32 bits, and the fixed default makes every run feed the same
    // chunks.
    const auto seed = (std::uint32_t) envOr ("BRIVALTO_STATE_FUZZ_SEED", 20240611);

    auto p = makeProcessor();
    juce::MemoryBlock validBlock;
    // The fresh processor's own chunk seeds every mutation and is restored every thousand
    // iterations.
    p->getStateInformation (validBlock);
    const auto valid = toBytes (validBlock);

    Mutator mutator (seed, valid);
    const char* dumpPath = std::getenv ("BRIVALTO_STATE_FUZZ_DUMP");
    const auto start = std::chrono::steady_clock::now();

    for (long i = 0; i < iterations; ++i)
    {
        const auto chunk = mutator.next();
        // replaceWithData overwrites the file each time, so it holds only the chunk about to be
        // fed.
        if (dumpPath != nullptr)
            juce::File (dumpPath).replaceWithData (chunk.data(), chunk.size());
        // An exact-size heap copy, so that ASan sees any read past the end of the data.
        std::unique_ptr<std::uint8_t[]> exact (new std::uint8_t[juce::jmax ((size_t) 1, chunk.size())]);
        // memcpy is skipped for an empty chunk, whose data pointer may be null; the size passed is
        // then 0.
        if (! chunk.empty())
            std::memcpy (exact.get(), chunk.data(), chunk.size());
        p->setStateInformation (exact.get(), (int) chunk.size());

        expectInRange (*p, i);
        // Stops at the first out-of-range parameter instead of repeating the failure for every
        // later chunk.
        if (::testing::Test::HasFatalFailure())
            return;

        // This check also runs on iteration 0, right after the first mutated chunk.
        if (i % 1000 == 0)
        {
            // The instance keeps working: it saves a well-formed chunk and takes a valid one.
            juce::MemoryBlock saved;
            p->getStateInformation (saved);
            // More than 9 bytes means the saved chunk holds text beyond the 8-byte header and the
            // trailing zero byte.
            ASSERT_GT (saved.getSize(), 9u);
            // Restoring the valid chunk brings back its parameter values, so the next thousand
            // chunks start from a known state.
            p->setStateInformation (valid.data(), (int) valid.size());
            expectInRange (*p, i);
        }
    }

    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    std::printf ("state fuzz: %ld chunks in %.1f s (seed %u)\n", iterations, seconds, seed);
}

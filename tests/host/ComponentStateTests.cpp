#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include "PluginModule.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

/*
    The component's saved state as a host hands it back: IComponent::setState through the raw
    VST3 factory, with the state in a memory stream, as a DAW does when it opens a project.

    The state JUCE's VST3 wrapper saves is the plug-in's own chunk followed by the wrapper's
    trailer: 8 zero bytes, the private data (a small ValueTree holding the host's bypass), the
    private data's size in 8 bytes (little-endian) and the text "JUCEPrivateData". Debian's
    JUCE 7.0.5 trusted that size, and the counts inside the private data, so a damaged state
    crashed or hung the host; the build compiles the wrapper from a patched copy
    (cmake/JuceVst3WrapperPatch.cmake). Here:
      - the trailer is what these tests assume it is;
      - a table of damaged trailers: one that does not fit inside the stream refuses the whole
        state (the parameters and the bypass keep their values), one that fits loads as before,
        private data with huge counts included;
      - seeded fuzzing of whole component streams (chunk and trailer), bounded in time.
    The program also runs in the AddressSanitizer build against that build's bundle, where the
    reads a few bytes outside the stream that the unpatched wrapper made are reported.

    Environment: BRIVALTO_COMPONENT_FUZZ_ITERATIONS (default 200000) and _SECONDS (default 20)
    bound the fuzzing, whichever ends first; _SEED sets its seed; _DUMP names a file that
    receives each stream before it is fed, so that a crash leaves the culprit behind.
*/

namespace
{
    using namespace Steinberg;
    using hostsupport::LoadedModule;
    using hostsupport::Ref;

    using Bytes = std::vector<std::uint8_t>;
    using ParameterValues = std::map<juce::String, double>;

    //==============================================================================
    // The wrapper's trailer.
    constexpr char identifier[] = "JUCEPrivateData";
    constexpr std::size_t identifierSize = sizeof (identifier) - 1;
    constexpr std::size_t trailerOverhead = 8 + 8 + identifierSize;   // zero bytes, size, identifier

    void appendU64 (Bytes& b, std::uint64_t v)
    {
        for (int i = 0; i < 8; ++i)
            b.push_back ((std::uint8_t) (v >> (8 * i)));
    }

    std::uint64_t readU64 (const std::uint8_t* p)
    {
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i)
            v = (v << 8) | p[i];
        return v;
    }

    void append (Bytes& b, const Bytes& more)        { b.insert (b.end(), more.begin(), more.end()); }
    void appendIdentifier (Bytes& b)                 { b.insert (b.end(), identifier, identifier + identifierSize); }

    bool endsWithIdentifier (const Bytes& b)
    {
        return b.size() >= identifierSize
            && std::memcmp (b.data() + b.size() - identifierSize, identifier, identifierSize) == 0;
    }

    /** The plug-in's chunk followed by the wrapper's trailer; the size field as written by the
        wrapper unless one is given. */
    Bytes componentState (const Bytes& chunk, const Bytes& privateData, std::optional<std::uint64_t> sizeField = {})
    {
        Bytes s (chunk);
        s.insert (s.end(), 8, 0);
        append (s, privateData);
        appendU64 (s, sizeField.value_or ((std::uint64_t) privateData.size()));
        appendIdentifier (s);
        return s;
    }

    struct SplitState
    {
        Bytes chunk, privateData;
    };

    /** A state as the wrapper writes it, taken apart (nothing when it is not one). */
    std::optional<SplitState> split (const Bytes& s)
    {
        if (s.size() < trailerOverhead || ! endsWithIdentifier (s))
            return std::nullopt;

        const auto size = readU64 (s.data() + s.size() - identifierSize - 8);

        if (size > s.size() - trailerOverhead)
            return std::nullopt;

        const auto chunkSize = (std::size_t) (s.size() - trailerOverhead - size);

        for (std::size_t i = chunkSize; i < chunkSize + 8; ++i)
            if (s[i] != 0)
                return std::nullopt;

        const auto privateStart = s.begin() + (std::ptrdiff_t) (chunkSize + 8);
        return SplitState { Bytes (s.begin(), s.begin() + (std::ptrdiff_t) chunkSize),
                            Bytes (privateStart, privateStart + (std::ptrdiff_t) size) };
    }

    void setSizeField (Bytes& s, std::uint64_t size)
    {
        jassert (s.size() >= identifierSize + 8);
        auto* p = s.data() + s.size() - identifierSize - 8;
        for (int i = 0; i < 8; ++i)
            p[i] = (std::uint8_t) (size >> (8 * i));
    }

    //==============================================================================
    // The private data: the tree the wrapper writes, with the host's bypass.
    Bytes privateDataWithBypass (bool bypassed)
    {
        juce::ValueTree tree (identifier);
        tree.setProperty ("Bypass", bypassed, nullptr);
        juce::MemoryOutputStream out;
        tree.writeToStream (out);
        const auto* d = static_cast<const std::uint8_t*> (out.getData());
        return Bytes (d, d + out.getDataSize());
    }

    // Only for the plug-in's own output: the reader trusts the counts inside the data.
    std::optional<bool> readBypass (const Bytes& privateData)
    {
        const auto tree = juce::ValueTree::readFromData (privateData.data(), privateData.size());

        if (! tree.hasType (identifier) || ! tree.hasProperty ("Bypass"))
            return std::nullopt;

        return (bool) tree.getProperty ("Bypass");
    }

    //==============================================================================
    // The plug-in's own chunk: the framework's XML chunk (magic, text length, text, a zero).
    constexpr std::uint32_t xmlChunkMagic = 0x21324356;

    std::unique_ptr<juce::XmlElement> parseChunk (const Bytes& c)
    {
        if (c.size() <= 8 || juce::ByteOrder::littleEndianInt (c.data()) != xmlChunkMagic)
            return {};

        const auto length = (std::size_t) juce::ByteOrder::littleEndianInt (c.data() + 4);
        const auto textSize = std::min (c.size() - 8, length);
        return juce::parseXML (juce::String::fromUTF8 (reinterpret_cast<const char*> (c.data()) + 8, (int) textSize));
    }

    Bytes makeChunk (const juce::XmlElement& xml)
    {
        const auto text = xml.toString (juce::XmlElement::TextFormat().singleLine());
        const auto utf8 = text.toRawUTF8();
        const auto size = text.getNumBytesAsUTF8();

        Bytes c;
        for (int i = 0; i < 4; ++i) c.push_back ((std::uint8_t) (xmlChunkMagic >> (8 * i)));
        for (int i = 0; i < 4; ++i) c.push_back ((std::uint8_t) (size >> (8 * i)));   // without the zero
        c.insert (c.end(), utf8, utf8 + size);
        c.push_back (0);
        return c;
    }

    ParameterValues parameterValues (const juce::XmlElement& xml)
    {
        ParameterValues values;
        for (auto* p : xml.getChildWithTagNameIterator ("PARAM"))
            values[p->getStringAttribute ("id")] = p->getDoubleAttribute ("value", std::nan (""));
        return values;
    }

    juce::String describe (const ParameterValues& values)
    {
        juce::StringArray parts;
        for (const auto& [id, value] : values)
            parts.add (id + "=" + juce::String (value));
        return parts.joinIntoString (" ");
    }

    //==============================================================================
    /** A host's memory stream. With `sizeable` it also answers ISizeableStream, as most hosts'
        streams do (the wrapper then reads it in one piece); without, the wrapper reads it in
        blocks until the end. Lives on the caller's stack: the count only tracks references. */
    // The SDK's interfaces have no virtual destructors by design (objects delete themselves).
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wnon-virtual-dtor")

    class MemoryStream final : public IBStream,
                               public ISizeableStream
    {
    public:
        explicit MemoryStream (Bytes initial = {}, bool isSizeable = true)
            : data (std::move (initial)), sizeable (isSizeable) {}

        ~MemoryStream()   { jassert (refCount == 1); }

        tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
        {
            if (FUnknownPrivate::iidEqual (iid, INLINE_UID_OF (FUnknown))
                || FUnknownPrivate::iidEqual (iid, INLINE_UID_OF (IBStream)))
            {
                addRef();
                *obj = static_cast<IBStream*> (this);
                return kResultOk;
            }

            if (sizeable && FUnknownPrivate::iidEqual (iid, INLINE_UID_OF (ISizeableStream)))
            {
                addRef();
                *obj = static_cast<ISizeableStream*> (this);
                return kResultOk;
            }

            *obj = nullptr;
            return kNoInterface;
        }

        uint32 PLUGIN_API addRef() override    { return (uint32) ++refCount; }
        uint32 PLUGIN_API release() override   { return (uint32) --refCount; }

        tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
        {
            const auto available = (int64) data.size() - position;
            const auto n = (int32) juce::jlimit ((int64) 0, available, (int64) juce::jmax (0, numBytes));

            if (n > 0)
                std::memcpy (buffer, data.data() + position, (size_t) n);

            position += n;

            if (numBytesRead != nullptr)
                *numBytesRead = n;

            return kResultOk;
        }

        tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
        {
            if (numBytes < 0)
                return kInvalidArgument;

            const auto end = (size_t) position + (size_t) numBytes;

            if (end > data.size())
                data.resize (end);

            if (numBytes > 0)
                std::memcpy (data.data() + position, buffer, (size_t) numBytes);

            position = (int64) end;

            if (numBytesWritten != nullptr)
                *numBytesWritten = numBytes;

            return kResultOk;
        }

        tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
        {
            const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : (int64) data.size();

            if (mode != kIBSeekSet && mode != kIBSeekCur && mode != kIBSeekEnd)
                return kInvalidArgument;

            position = juce::jlimit ((int64) 0, (int64) data.size(), base + pos);

            if (result != nullptr)
                *result = position;

            return kResultTrue;
        }

        tresult PLUGIN_API tell (int64* pos) override
        {
            if (pos == nullptr)
                return kInvalidArgument;

            *pos = position;
            return kResultTrue;
        }

        tresult PLUGIN_API getStreamSize (int64& size) override
        {
            size = (int64) data.size();
            return kResultTrue;
        }

        tresult PLUGIN_API setStreamSize (int64 size) override
        {
            if (size < 0)
                return kInvalidArgument;

            data.resize ((size_t) size);
            position = juce::jmin (position, size);
            return kResultTrue;
        }

        Bytes data;

    private:
        int64 position = 0;
        bool sizeable;
        int refCount = 1;
    };

    JUCE_END_IGNORE_WARNINGS_GCC_LIKE

    //==============================================================================
    struct Observed
    {
        ParameterValues parameters;
        bool bypassed = false;
    };

    /** One instance of the component, created through the factory and initialised as hosts do. */
    class Instance
    {
    public:
        Instance (IPluginFactory& factory, const TUID cid)
        {
            void* object = nullptr;

            if (factory.createInstance (cid, INLINE_UID_OF (Vst::IComponent), &object) == kResultOk
                && object != nullptr)
            {
                component = Ref<Vst::IComponent> (static_cast<Vst::IComponent*> (object));
                initialised = component->initialize (nullptr) == kResultOk;
            }
        }

        ~Instance()
        {
            if (initialised)
                component->terminate();
        }

        bool isValid() const   { return component.get() != nullptr && initialised; }

        tresult setState (const Bytes& state, bool sizeableStream = true)
        {
            MemoryStream stream (state, sizeableStream);
            return component->setState (&stream);
        }

        std::optional<Bytes> getState()
        {
            MemoryStream stream;

            if (component->getState (&stream) != kResultOk)
                return std::nullopt;

            return stream.data;
        }

        /** What a host reads back: the plug-in's parameters and the host's bypass. */
        std::optional<Observed> observe (juce::String& why)
        {
            const auto state = getState();

            if (! state.has_value())
            {
                why = "getState failed";
                return std::nullopt;
            }

            const auto parts = split (*state);

            if (! parts.has_value())
            {
                why = "the saved state does not end with a well-formed trailer";
                return std::nullopt;
            }

            const auto xml = parseChunk (parts->chunk);

            if (xml == nullptr || ! xml->hasTagName ("Parameters"))
            {
                why = "the saved state's own chunk is not the plug-in's parameters";
                return std::nullopt;
            }

            const auto bypass = readBypass (parts->privateData);

            if (! bypass.has_value())
            {
                why = "the saved state's private data holds no bypass";
                return std::nullopt;
            }

            return Observed { parameterValues (*xml), *bypass };
        }

    private:
        Ref<Vst::IComponent> component;
        bool initialised = false;
    };

    ::testing::AssertionResult holds (Instance& instance, const ParameterValues& expected, bool bypassed)
    {
        juce::String why;
        const auto observed = instance.observe (why);

        if (! observed.has_value())
            return ::testing::AssertionFailure() << why;

        bool same = observed->parameters.size() == expected.size();

        for (const auto& [id, value] : expected)
        {
            const auto found = observed->parameters.find (id);
            same = same && found != observed->parameters.end() && std::abs (found->second - value) <= 1.0e-6;
        }

        if (! same)
            return ::testing::AssertionFailure() << "parameters " << describe (observed->parameters)
                                                 << ", expected " << describe (expected);

        if (observed->bypassed != bypassed)
            return ::testing::AssertionFailure() << "bypass " << observed->bypassed << ", expected " << bypassed;

        return ::testing::AssertionSuccess();
    }

    //==============================================================================
    /** What every test here shares: the module, loaded once for the whole run (as a DAW keeps
        it), and the states the tests start from. */
    struct Shared
    {
        std::unique_ptr<LoadedModule> module;
        Ref<IPluginFactory> factory;
        TUID componentClass {};
        juce::String error;   // empty when everything below is there

        Bytes defaultState, defaultChunk, changedChunk, changedState, bypassedPrivateData;
        ParameterValues defaultParameters, changedParameters;

        std::unique_ptr<Instance> newInstance()
        {
            return std::make_unique<Instance> (*factory.get(), componentClass);
        }

        juce::String prepare()
        {
            module = std::make_unique<LoadedModule>();

            if (module->error.isNotEmpty())
                return module->error;

            factory = Ref<IPluginFactory> (module->getFactory());

            if (factory.get() == nullptr)
                return "GetPluginFactory returned nothing";

            bool found = false;

            for (int32 i = 0; i < factory->countClasses() && ! found; ++i)
            {
                PClassInfo info;

                if (factory->getClassInfo (i, &info) == kResultOk
                    && std::strcmp (info.category, kVstAudioEffectClass) == 0)
                {
                    std::memcpy (componentClass, info.cid, sizeof (TUID));
                    found = true;
                }
            }

            if (! found)
                return "the factory publishes no audio module class";

            const auto fresh = newInstance();

            if (! fresh->isValid())
                return "the factory does not create an initialised component";

            const auto saved = fresh->getState();

            if (! saved.has_value())
                return "a fresh component's getState failed";

            defaultState = *saved;
            const auto parts = split (defaultState);

            if (! parts.has_value())
                return "a fresh component's state does not end with the trailer";

            const auto xml = parseChunk (parts->chunk);

            if (xml == nullptr)
                return "a fresh component's chunk is not the plug-in's XML";

            defaultChunk = parts->chunk;
            defaultParameters = parameterValues (*xml);

            // The changed state: MIX at 0.9 (0.48 by default), and the host's bypass on.
            juce::XmlElement changedXml (*xml);
            bool changedMix = false;

            for (auto* p : changedXml.getChildWithTagNameIterator ("PARAM"))
            {
                if (p->getStringAttribute ("id") == "MIX")
                {
                    p->setAttribute ("value", 0.9);
                    changedMix = true;
                }
            }

            if (! changedMix || std::abs (defaultParameters["MIX"] - 0.9) < 0.01)
                return "the plug-in's chunk has no MIX parameter to change";

            changedChunk = makeChunk (changedXml);
            changedParameters = parameterValues (changedXml);
            bypassedPrivateData = privateDataWithBypass (true);
            changedState = componentState (changedChunk, bypassedPrivateData);
            return {};
        }
    };

    Shared& shared()
    {
        static Shared s;
        return s;
    }

    class SharedModule final : public ::testing::Environment
    {
    public:
        void SetUp() override      { shared().error = shared().prepare(); }
        void TearDown() override   { shared().factory.reset(); shared().module.reset(); }
    };

    [[maybe_unused]] auto* const sharedModule = ::testing::AddGlobalTestEnvironment (new SharedModule);

    class ComponentState : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE (shared().error.isEmpty()) << shared().error;
        }

        Shared& s = shared();
    };
}

//==============================================================================
TEST_F (ComponentState, TheWrapperEndsTheStateWithTheTrailerTheTableAssumes)
{
    // The plug-in's chunk, 8 zero bytes, the private data, its size, the identifier.
    const auto& state = s.defaultState;
    ASSERT_TRUE (endsWithIdentifier (state));
    const auto size = readU64 (state.data() + state.size() - identifierSize - 8);
    const auto chunkSize = juce::ByteOrder::littleEndianInt (state.data() + 4) + 9u;   // magic, length, text, zero
    EXPECT_EQ (state.size(), chunkSize + trailerOverhead + size);

    const auto parts = split (state);
    ASSERT_TRUE (parts.has_value());
    EXPECT_EQ (parts->chunk.size(), chunkSize);
    EXPECT_EQ (parts->privateData, privateDataWithBypass (false)) << "the tree with the host's bypass, off";
    EXPECT_FALSE (s.defaultParameters.empty());

    // The changed state is in the wrapper's own format, and loads as what it holds.
    auto instance = s.newInstance();
    ASSERT_TRUE (instance->isValid());
    EXPECT_TRUE (holds (*instance, s.defaultParameters, false));
    instance->setState (s.changedState);
    EXPECT_TRUE (holds (*instance, s.changedParameters, true));

    const auto saved = instance->getState();
    ASSERT_TRUE (saved.has_value());
    const auto savedParts = split (*saved);
    ASSERT_TRUE (savedParts.has_value());
    EXPECT_EQ (savedParts->privateData, s.bypassedPrivateData);
}

//==============================================================================
namespace
{
    /** One row of the table: a stream made from the changed state, and what a fresh instance
        holds after it: the changed parameters or still the defaults, and the bypass. */
    struct TrailerCase
    {
        const char* name;
        Bytes (*stream)();
        bool loadsParameters;
        bool bypassed;
    };

    Bytes changedWithSize (std::uint64_t size)
    {
        auto state = shared().changedState;
        setSizeField (state, size);
        return state;
    }

    // The changed state with private data of the wrapper's tree type and this body.
    Bytes changedWithPrivateData (std::initializer_list<std::uint8_t> body)
    {
        Bytes data (identifier, identifier + identifierSize + 1);   // the type name, with its zero
        data.insert (data.end(), body.begin(), body.end());
        return componentState (shared().changedChunk, data);
    }

    std::uint64_t total()             { return (std::uint64_t) shared().changedState.size(); }
    std::uint64_t largestThatFits()   { return total() - trailerOverhead; }   // the chunk would be empty

    // The size that makes the private data start this many bytes before the stream.
    std::uint64_t startingBefore (std::uint64_t bytes)   { return total() - identifierSize - 8 + bytes; }

    const TrailerCase trailerCases[] = {
        { "ChunkAloneNoTrailer",           [] { return shared().changedChunk; }, true, false },
        { "SizeField0",                    [] { return changedWithSize (0); }, true, false },
        { "SizeField1",                    [] { return changedWithSize (1); }, true, false },
        { "SizeFieldAsWritten",            [] { return shared().changedState; }, true, true },
        // Nothing left for the plug-in; the private data is not the wrapper's tree.
        { "LargestSizeThatFits",           [] { return changedWithSize (largestThatFits()); }, false, false },
        { "OnePastTheLargestThatFits",     [] { return changedWithSize (largestThatFits() + 1); }, false, false },
        { "PrivateData1ByteBeforeStream",  [] { return changedWithSize (startingBefore (1)); }, false, false },
        { "PrivateData11BytesBeforeStream",[] { return changedWithSize (startingBefore (11)); }, false, false },
        { "AFewHundredBytesPast",          [] { return changedWithSize (largestThatFits() + 300); }, false, false },
        { "SizeField0x8cf17000",           [] { return changedWithSize (0x8cf17000ull); }, false, false },
        { "SizeField2To31Minus1",          [] { return changedWithSize (0x7fffffffull); }, false, false },
        { "SizeField2To32Minus1",          [] { return changedWithSize (0xffffffffull); }, false, false },
        { "SizeField0x5900000000001d",     [] { return changedWithSize (0x5900000000001dull); }, false, false },
        { "SizeField2To63Minus1",          [] { return changedWithSize (0x7fffffffffffffffull); }, false, false },
        { "SizeField2To63",                [] { return changedWithSize (0x8000000000000000ull); }, false, false },
        { "SizeField2To64Minus1",          [] { return changedWithSize (0xffffffffffffffffull); }, false, false },
        { "IdentifierAlone",               [] { Bytes b; appendIdentifier (b); return b; }, false, false },
        { "IdentifierAfter7Bytes",         [] { Bytes b (7, 0); appendIdentifier (b); return b; }, false, false },
        { "SizeFieldAndIdentifierOnly",    [] { Bytes b; appendU64 (b, 0); appendIdentifier (b); return b; }, false, false },
        { "IdentifierRightAfterTheChunk",  [] { auto b = shared().changedChunk;           // the size is the chunk's tail
                                                appendIdentifier (b);
                                                return b; }, false, false },
        { "TrailerWithoutAChunk",          [] { return componentState ({}, shared().bypassedPrivateData); }, false, true },

        // Trailers that fit, around private data whose counts are huge: a reader that trusts
        // them loops or allocates for minutes. The wrapper's tree is not parsed: not bypassed.
        { "PrivateDataPropertyCount2To31Minus1", [] { return changedWithPrivateData ({ 0x04, 0xff, 0xff, 0xff, 0x7f }); }, true, false },
        { "PrivateDataChildCount2To31Minus1",    [] { return changedWithPrivateData ({ 0x00, 0x04, 0xff, 0xff, 0xff, 0x7f }); }, true, false },
        { "PrivateDataArrayLength2To31Minus1",   [] { return changedWithPrivateData ({ 0x01, 0x01, 'B', 'y', 'p', 'a', 's', 's', 0x00,
                                                                                      0x01, 0x01, 0x07, 0x04, 0xff, 0xff, 0xff, 0x7f }); }, true, false },
    };

    void PrintTo (const TrailerCase& row, std::ostream* os)   { *os << row.name; }

    class TrailerTable : public ComponentState,
                         public ::testing::WithParamInterface<std::tuple<TrailerCase, bool>>
    {
    };

    std::string trailerCaseName (const ::testing::TestParamInfo<TrailerTable::ParamType>& info)
    {
        return std::string (std::get<0> (info.param).name)
             + (std::get<1> (info.param) ? "_SizeableStream" : "_StreamOfUnknownSize");
    }
}

// Size fields 0, 1, as written, the largest that fits and one past it, starting 1 and 11 bytes
// before the stream and a few hundred past, the values measured to crash the host (0x8cf17000,
// 2^31-1, 0x5900000000001d, 2^63-1, the bare identifier after the chunk) and the limits around
// them; the identifier alone or after fewer than 8 bytes (too short to be a trailer: the
// plug-in gets them as its chunk and refuses them); private data with huge counts. Each row
// runs in a fresh instance, once with a stream that tells its size (ISizeableStream: the wrapper
// copies it into a block of exactly that size, so ASan sees any read outside it) and once with
// one that does not.
TEST_P (TrailerTable, ATrailerThatDoesNotFitRefusesTheWholeStateAndOneThatFitsLoads)
{
    const auto& [row, sizeable] = GetParam();
    const auto stream = row.stream();

    if (std::string (row.name) == "IdentifierRightAfterTheChunk")
    {
        ASSERT_GT (readU64 (stream.data() + stream.size() - identifierSize - 8),
                   (std::uint64_t) stream.size() - trailerOverhead) << "the row needs a size that does not fit";
    }

    auto instance = s.newInstance();
    ASSERT_TRUE (instance->isValid());

    instance->setState (stream, sizeable);
    EXPECT_TRUE (holds (*instance, row.loadsParameters ? s.changedParameters : s.defaultParameters, row.bypassed));

    // The instance goes on working: its own saved state loads.
    instance->setState (s.defaultState, sizeable);
    instance->setState (s.changedState, sizeable);
    EXPECT_TRUE (holds (*instance, s.changedParameters, true)) << "after the row";
}

INSTANTIATE_TEST_SUITE_P (ComponentState, TrailerTable,
                          ::testing::Combine (::testing::ValuesIn (trailerCases), ::testing::Bool()),
                          trailerCaseName);

//==============================================================================
namespace
{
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

    /** Damaged whole component streams: the plug-in's chunk and the wrapper's trailer. */
    class StreamMutator
    {
    public:
        StreamMutator (std::uint32_t seed, std::vector<Bytes> validStreams, Bytes privateData)
            : rng (seed), valid (std::move (validStreams)), canonicalPrivateData (std::move (privateData)) {}

        Bytes next()
        {
            auto s = valid[(size_t) pick ((int) valid.size())];

            switch (pick (12))
            {
                case 0:  damageSize (s); break;
                case 1:  flipBits (s, 0); break;
                case 2:  flipBits (s, trailerRegion (s)); break;
                case 3:  randomPrivateData (s); break;
                case 4:  countBomb (s); break;
                case 5:  truncateKeepingIdentifier (s); break;
                case 6:  insertOrDelete (s); break;
                case 7:  s = shortStreamEndingInIdentifier(); break;
                case 8:  s = randomStream(); break;
                case 9:  splice (s); break;
                case 10: lieAboutChunkLength (s); break;
                default:
                    for (int i = 1 + pick (3); i > 0; --i)
                    {
                        switch (pick (6))
                        {
                            case 0:  damageSize (s); break;
                            case 1:  flipBits (s, 0); break;
                            case 2:  randomPrivateData (s); break;
                            case 3:  truncateKeepingIdentifier (s); break;
                            case 4:  insertOrDelete (s); break;
                            default: lieAboutChunkLength (s); break;
                        }
                    }
                    break;
            }

            return s;
        }

        int pick (int n)   { return std::uniform_int_distribution<int> (0, n - 1) (rng); }

    private:
        std::uint8_t byte()          { return (std::uint8_t) pick (256); }
        std::uint64_t random64()     { return std::uniform_int_distribution<std::uint64_t>() (rng); }

        static std::size_t trailerRegion (const Bytes& s)
        {
            if (const auto parts = split (s))
                return parts->chunk.size();
            return s.size() > 64 ? s.size() - 64 : 0;
        }

        void ensureSizeField (Bytes& s)
        {
            if (s.size() < identifierSize + 8 || ! endsWithIdentifier (s))
            {
                appendU64 (s, 0);
                appendIdentifier (s);
            }
        }

        void damageSize (Bytes& s)
        {
            ensureSizeField (s);
            const auto total = (std::uint64_t) s.size();
            const auto largest = total - trailerOverhead;   // wraps for short streams: also a case
            std::uint64_t size = 0;

            switch (pick (10))
            {
                case 0:  size = (std::uint64_t) pick (64); break;
                case 1:  size = largest + (std::uint64_t) pick (9) - 4; break;
                case 2:  size = total - identifierSize - 8 + (std::uint64_t) pick (9) - 4; break;
                case 3:  size = largest + 1 + (std::uint64_t) pick (4096); break;
                case 4:  size = largest - (std::uint64_t) pick ((int) juce::jmin ((std::uint64_t) 1 << 20, total + 1)); break;
                case 5:
                {
                    static const std::uint64_t values[] = { 0x7fffffffull, 0x80000000ull, 0xffffffffull, 0x100000000ull,
                                                            0x8cf17000ull, 0x5900000000001dull, 0x7fffffffffffffffull,
                                                            0x8000000000000000ull, 0xffffffffffffffffull, 0xfffffffffffffff8ull };
                    size = values[pick ((int) std::size (values))];
                    break;
                }
                case 6:  size = (std::uint64_t) std::uniform_int_distribution<std::uint32_t>() (rng); break;
                case 7:  size = 0 - (std::uint64_t) pick (1024); break;
                default: size = random64(); break;
            }

            setSizeField (s, size);
        }

        void flipBits (Bytes& s, std::size_t from)
        {
            if (s.size() <= from)
                return;

            for (int i = 1 + pick (8); i > 0; --i)
                s[from + (size_t) pick ((int) (s.size() - from))] ^= (std::uint8_t) (1u << pick (8));
        }

        // A trailer that fits, around private data of random bytes.
        void randomPrivateData (Bytes& s)
        {
            const auto parts = split (s);
            Bytes chunk = parts.has_value() ? parts->chunk : s;
            Bytes data ((size_t) (pick (4) == 0 ? pick (512) : pick (48)));

            if (pick (2) == 0)
                data = canonicalPrivateData;   // then damage it

            for (auto& b : data)
                if (pick (4) == 0)
                    b = byte();

            s = componentState (chunk, data);
        }

        // The tree's private data with one of its counts made huge (properties, a value's size,
        // an array's length, children): what a reader that trusts them loops or allocates for.
        void countBomb (Bytes& s)
        {
            const auto parts = split (s);
            Bytes chunk = parts.has_value() ? parts->chunk : Bytes {};
            Bytes data = canonicalPrivateData;

            static const std::uint8_t bombs[][5] = { { 4, 0xff, 0xff, 0xff, 0x7f }, { 4, 0x00, 0x00, 0x00, 0x40 },
                                                     { 3, 0xff, 0xff, 0xff, 0 }, { 4, 0xff, 0xff, 0xff, 0xff } };
            const auto& bomb = bombs[pick ((int) std::size (bombs))];
            const auto at = (size_t) pick ((int) data.size() + 1);

            Bytes replaced (data.begin(), data.begin() + (std::ptrdiff_t) at);
            replaced.insert (replaced.end(), bomb, bomb + 1 + bomb[0]);

            if (pick (2) == 0)
                replaced.push_back (7);   // an array marker after it

            if (pick (2) == 0)
                replaced.insert (replaced.end(), data.begin() + (std::ptrdiff_t) at, data.end());

            s = componentState (chunk, replaced);
        }

        void truncateKeepingIdentifier (Bytes& s)
        {
            s.resize ((size_t) pick ((int) s.size() + 1));

            if (pick (4) != 0)
                appendIdentifier (s);
        }

        void insertOrDelete (Bytes& s)
        {
            const auto at = (size_t) pick ((int) s.size() + 1);

            if (pick (2) == 0)
            {
                Bytes more ((size_t) (1 + pick (16)));
                for (auto& b : more)
                    b = pick (2) == 0 ? 0 : byte();
                s.insert (s.begin() + (std::ptrdiff_t) at, more.begin(), more.end());
            }
            else if (at < s.size())
            {
                const auto count = juce::jmin (s.size() - at, (size_t) (1 + pick (32)));
                s.erase (s.begin() + (std::ptrdiff_t) at, s.begin() + (std::ptrdiff_t) (at + count));
            }
        }

        Bytes shortStreamEndingInIdentifier()
        {
            Bytes s ((size_t) pick (40));
            for (auto& b : s)
                b = pick (2) == 0 ? 0 : byte();
            appendIdentifier (s);
            return s;
        }

        Bytes randomStream()
        {
            Bytes s ((size_t) (1 + pick (pick (8) == 0 ? 4096 : 64)));
            for (auto& b : s)
                b = byte();

            // Sometimes ending in a part of the identifier.
            if (pick (4) == 0)
                s.insert (s.end(), identifier, identifier + 1 + pick ((int) identifierSize - 1));

            return s;
        }

        void splice (Bytes& s)
        {
            const auto& other = valid[(size_t) pick ((int) valid.size())];
            s.resize ((size_t) pick ((int) s.size() + 1));
            const auto from = (size_t) pick ((int) other.size() + 1);
            s.insert (s.end(), other.begin() + (std::ptrdiff_t) from, other.end());
        }

        void lieAboutChunkLength (Bytes& s)
        {
            if (s.size() < 8)
                return;

            const std::uint32_t lies[] = { 0u, 1u, 0x7fffffffu, 0x80000000u, 0xffffffffu,
                                           (std::uint32_t) s.size(), (std::uint32_t) s.size() + 1,
                                           std::uniform_int_distribution<std::uint32_t>() (rng) };
            const auto v = lies[pick ((int) std::size (lies))];

            for (int i = 0; i < 4; ++i)
                s[(size_t) (4 + i)] = (std::uint8_t) (v >> (8 * i));
        }

        std::mt19937 rng;
        std::vector<Bytes> valid;
        Bytes canonicalPrivateData;
    };
}

TEST_F (ComponentState, DamagedComponentStreamsNeverCrashTheHost)
{
    const long maxIterations = envOr ("BRIVALTO_COMPONENT_FUZZ_ITERATIONS", 200000);
    const long maxSeconds = envOr ("BRIVALTO_COMPONENT_FUZZ_SECONDS", 20);
    const auto seed = (std::uint32_t) envOr ("BRIVALTO_COMPONENT_FUZZ_SEED", 20261216);
    const char* dumpPath = std::getenv ("BRIVALTO_COMPONENT_FUZZ_DUMP");

    auto instance = s.newInstance();
    ASSERT_TRUE (instance->isValid());

    StreamMutator mutator (seed,
                           { s.changedState, s.defaultState, componentState ({}, s.bypassedPrivateData), s.changedChunk },
                           s.bypassedPrivateData);

    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::seconds (maxSeconds);
    long iterations = 0;

    for (; iterations < maxIterations && std::chrono::steady_clock::now() < deadline; ++iterations)
    {
        const auto stream = mutator.next();

        if (dumpPath != nullptr)
            juce::File (dumpPath).replaceWithData (stream.data(), stream.size());

        instance->setState (stream, mutator.pick (4) != 0);

        // What the instance saves stays well-formed, whatever it was given.
        if (iterations % 32 == 0)
        {
            juce::String why;
            ASSERT_TRUE (instance->observe (why).has_value()) << why << " at stream " << iterations;
        }

        // And it goes on loading its own saved state.
        if (iterations % 256 == 0)
        {
            instance->setState (s.changedState);
            ASSERT_TRUE (holds (*instance, s.changedParameters, true)) << "at stream " << iterations;
        }
    }

    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    std::printf ("component state fuzz: %ld streams in %.1f s (seed %u)\n", iterations, seconds, seed);
    EXPECT_GT (iterations, 1000) << "the fuzzing ran too few streams to mean anything";
}

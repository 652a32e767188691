#include <gtest/gtest.h>

#include "HostSupport.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>

#include <array>
#include <cstring>

/*
    The module as a host sees it before any framework is involved: load the library, call the
    platform's entry export, ask GetPluginFactory, read the factory and class infos through
    IPluginFactory, IPluginFactory2 and IPluginFactory3, and call the exit export.
*/

namespace
{
    using namespace Steinberg;
    using hostsupport::LoadedModule;
    using hostsupport::Ref;
    using hostsupport::query;

    using ClassId = std::array<unsigned char, 16>;

    // The class IDs as the factory hands them out. The VST3 SDK lays a FUID out in COM's GUID
    // order on Windows (first 32-bit word and the two 16-bit halves of the second word
    // little-endian) and in plain big-endian word order elsewhere; the last eight bytes spell
    // the manufacturer and plug-in codes "VLMR" "Briv" on both.
   #if JUCE_WINDOWS
    const ClassId componentClassId  { 0x01, 0xEF, 0xCD, 0xAB, 0x82, 0x91, 0xEB, 0xFA,
                                      'V', 'L', 'M', 'R', 'B', 'r', 'i', 'v' };
    const ClassId controllerClassId { 0x01, 0xEF, 0xCD, 0xAB, 0x34, 0x12, 0xCD, 0xAB,
                                      'V', 'L', 'M', 'R', 'B', 'r', 'i', 'v' };
   #else
    const ClassId componentClassId  { 0xAB, 0xCD, 0xEF, 0x01, 0x91, 0x82, 0xFA, 0xEB,
                                      'V', 'L', 'M', 'R', 'B', 'r', 'i', 'v' };
    const ClassId controllerClassId { 0xAB, 0xCD, 0xEF, 0x01, 0x12, 0x34, 0xAB, 0xCD,
                                      'V', 'L', 'M', 'R', 'B', 'r', 'i', 'v' };
   #endif

    ClassId toClassId (const TUID tuid)
    {
        ClassId id {};
        std::memcpy (id.data(), tuid, id.size());
        return id;
    }

    std::string hex (const ClassId& id)
    {
        return juce::String::toHexString (id.data(), (int) id.size()).toStdString();
    }

    std::string fromChar16 (const char16* text)
    {
        return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)))
                   .toStdString();
    }

    class RawFactory : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE (module.error.isEmpty()) << module.error;
            factory.ptr = module.getFactory();
            ASSERT_NE (factory.get(), nullptr) << "GetPluginFactory returned nothing";
        }

        void TearDown() override
        {
            if (factory.ptr != nullptr)
                factory.ptr->release();

            factory.ptr = nullptr;
        }

        LoadedModule module;
        Ref<IPluginFactory> factory;
    };
}

//==============================================================================
TEST_F (RawFactory, ExportsEntryAndExitAndAnswersTheFactoryInfo)
{
    EXPECT_TRUE (module.hasExitExport());

    PFactoryInfo info;
    ASSERT_EQ (factory->getFactoryInfo (&info), kResultOk);

    EXPECT_STREQ (info.vendor, "Velmora Sound Labs");
    EXPECT_STREQ (info.email, "");
    EXPECT_EQ (info.flags, 16) << "the factory flags are Unicode strings only";
    EXPECT_EQ (info.flags, (int32) PFactoryInfo::kUnicode);
}

TEST_F (RawFactory, PublishesOneComponentAndOneControllerClass)
{
    ASSERT_EQ (factory->countClasses(), 2);

    struct Expected
    {
        const char* category;
        ClassId cid;
    };

    const Expected expected[] = {
        { "Audio Module Class",         componentClassId },
        { "Component Controller Class", controllerClassId },
    };

    auto factory2 = query<IPluginFactory2> (factory.get(), INLINE_UID_OF (IPluginFactory2));
    auto factory3 = query<IPluginFactory3> (factory.get(), INLINE_UID_OF (IPluginFactory3));
    ASSERT_NE (factory2.get(), nullptr);
    ASSERT_NE (factory3.get(), nullptr);

    for (int32 i = 0; i < 2; ++i)
    {
        SCOPED_TRACE (expected[i].category);

        PClassInfo basic;
        ASSERT_EQ (factory->getClassInfo (i, &basic), kResultOk);
        EXPECT_STREQ (basic.category, expected[i].category);
        EXPECT_STREQ (basic.name, "Brivalto");
        EXPECT_EQ (basic.cardinality, (int32) PClassInfo::kManyInstances);
        EXPECT_EQ (toClassId (basic.cid), expected[i].cid)
            << "got " << hex (toClassId (basic.cid)) << ", want " << hex (expected[i].cid);

        PClassInfo2 info2;
        ASSERT_EQ (factory2->getClassInfo2 (i, &info2), kResultOk);
        EXPECT_STREQ (info2.category, expected[i].category);
        EXPECT_STREQ (info2.name, "Brivalto");
        EXPECT_STREQ (info2.subCategories, "Fx|Delay");
        EXPECT_STREQ (info2.vendor, "Velmora Sound Labs");
        EXPECT_STREQ (info2.version, "1.0.1");
        EXPECT_STREQ (info2.sdkVersion, "VST 3.7.2");
        EXPECT_EQ (toClassId (info2.cid), expected[i].cid);

        PClassInfoW infoW;
        ASSERT_EQ (factory3->getClassInfoUnicode (i, &infoW), kResultOk);
        EXPECT_STREQ (infoW.category, expected[i].category);
        EXPECT_EQ (fromChar16 (infoW.name), "Brivalto");
        EXPECT_STREQ (infoW.subCategories, "Fx|Delay");
        EXPECT_EQ (fromChar16 (infoW.vendor), "Velmora Sound Labs");
        EXPECT_EQ (fromChar16 (infoW.version), "1.0.1");
        EXPECT_EQ (fromChar16 (infoW.sdkVersion), "VST 3.7.2");
        EXPECT_EQ (toClassId (infoW.cid), expected[i].cid);
    }

    PClassInfo beyond;
    EXPECT_NE (factory->getClassInfo (2, &beyond), kResultOk);
}

TEST_F (RawFactory, TheComponentNamesItsControllerClass)
{
    // Hosts create the component by its class ID and then the controller it names.
    TUID cid;
    std::memcpy (cid, componentClassId.data(), sizeof (cid));

    void* object = nullptr;
    ASSERT_EQ (factory->createInstance (cid, INLINE_UID_OF (Vst::IComponent), &object), kResultOk);
    ASSERT_NE (object, nullptr);
    Ref<Vst::IComponent> component (static_cast<Vst::IComponent*> (object));

    TUID controllerId;
    ASSERT_EQ (component->getControllerClassId (controllerId), kResultOk);
    EXPECT_EQ (toClassId (controllerId), controllerClassId)
        << "got " << hex (toClassId (controllerId));

    // A class ID the module does not publish creates nothing.
    TUID unknown {};
    void* none = nullptr;
    EXPECT_NE (factory->createInstance (unknown, INLINE_UID_OF (Vst::IComponent), &none), kResultOk);
    EXPECT_EQ (none, nullptr);
}

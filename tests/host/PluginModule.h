#pragma once

#include <juce_core/juce_core.h>

#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/ipluginbase.h>

#include <utility>

/*
    The plug-in as a module, without any hosting framework: where its binary is, and loading it
    the way VST3 hosts do (the platform's entry export, GetPluginFactory, the exit export).
    Needs juce_core only, so that the small programs that run under the sanitizers can use it
    as well as the host test program.
*/
namespace hostsupport
{
    /** The plug-in as given on the command line: the bundle folder on Linux, the DLL inside
        the bundle on Windows (JUCE's Windows host accepts nothing else). */
    void setPluginPath (const juce::String& path);
    juce::File getPluginPath();

    /** The shared library inside the bundle, for loading the module without JUCE's hosting. */
    juce::File getModuleBinary();

    //==============================================================================
    /** Loads the module and calls its entry and exit exports the way VST3 hosts do. */
    class LoadedModule
    {
    public:
        explicit LoadedModule (const juce::File& binary = getModuleBinary());
        ~LoadedModule();

        LoadedModule (const LoadedModule&) = delete;
        LoadedModule& operator= (const LoadedModule&) = delete;

        /** The module's factory, with one reference for the caller (null when missing). */
        Steinberg::IPluginFactory* getFactory();

        bool hasExitExport() const   { return exitFn != nullptr; }

        juce::String error;

    private:
        using ExitFn = bool (*)();

        juce::DynamicLibrary library;
        ExitFn exitFn = nullptr;
        bool entered = false;
    };

    /** Holds one reference to a COM-style interface. */
    template <typename Interface>
    struct Ref
    {
        Ref() = default;
        explicit Ref (Interface* p) : ptr (p) {}
        ~Ref()   { reset(); }
        Ref (const Ref&) = delete;
        Ref& operator= (const Ref&) = delete;
        Ref (Ref&& other) noexcept : ptr (std::exchange (other.ptr, nullptr)) {}
        Ref& operator= (Ref&& other) noexcept   { if (this != &other) { reset(); ptr = std::exchange (other.ptr, nullptr); } return *this; }

        void reset()   { if (ptr != nullptr) ptr->release(); ptr = nullptr; }

        Interface* operator->() const   { return ptr; }
        Interface* get() const          { return ptr; }

        Interface* ptr = nullptr;
    };

    /** The interface with this ID of an object, with a reference of its own (empty if none). */
    template <typename Interface>
    Ref<Interface> query (Steinberg::FUnknown* object, const Steinberg::TUID iid)
    {
        void* result = nullptr;

        if (object != nullptr && object->queryInterface (iid, &result) == Steinberg::kResultOk)
            return Ref<Interface> (static_cast<Interface*> (result));

        return {};
    }
}

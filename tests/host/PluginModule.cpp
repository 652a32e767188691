/*
 * Keeps the plug-in path in one function-local static string and works out the shared library
 * inside a bundle. LoadedModule opens that library, calls the platform's entry export when
 * constructed, and calls the exit export when destroyed, but only if entry succeeded.
 * setPluginPath must run before getPluginPath, getModuleBinary or a default-constructed
 * LoadedModule, since all of them read the stored path.
 */
#include "PluginModule.h"

namespace hostsupport
{
    namespace
    {
        juce::String& pluginPathStorage()
        {
            // Empty until setPluginPath is called.
            static juce::String path;
            return path;
        }
    }

    void setPluginPath (const juce::String& path)
    {
        pluginPathStorage() = path;
    }

    juce::File getPluginPath()
    {
        return juce::File (pluginPathStorage());
    }

    juce::File getModuleBinary()
    {
        const auto plugin = getPluginPath();

        // A plain file, such as a DLL path, is used as it is.
        if (plugin.existsAsFile())
            return plugin;

        // A bundle folder: Contents/<architecture>/<name>.<platform suffix>
       #if JUCE_WINDOWS
        return plugin.getChildFile ("Contents").getChildFile ("x86_64-win")
                     .getChildFile (plugin.getFileNameWithoutExtension() + ".vst3");
       #elif JUCE_LINUX || JUCE_BSD
        // For example, /x/Brivalto.vst3 becomes
        // /x/Brivalto.vst3/Contents/x86_64-linux/Brivalto.so.
        return plugin.getChildFile ("Contents").getChildFile ("x86_64-linux")
                     .getChildFile (plugin.getFileNameWithoutExtension() + ".so");
       #else
        return plugin;
       #endif
    }

    //==============================================================================
    LoadedModule::LoadedModule (const juce::File& binary)
    {
        // On failure entered stays false, so the destructor only closes the library.
        if (! library.open (binary.getFullPathName()))
        {
            error = "cannot load " + binary.getFullPathName();
            return;
        }

       #if JUCE_WINDOWS
        using EntryFn = bool (*)();
        auto* entry = reinterpret_cast<EntryFn> (library.getFunction ("InitDll"));
        exitFn = reinterpret_cast<ExitFn> (library.getFunction ("ExitDll"));
        // The Windows entry takes no argument; elsewhere it receives the library's native handle.
        entered = entry != nullptr && entry();
       #else
        using EntryFn = bool (*) (void*);
        auto* entry = reinterpret_cast<EntryFn> (library.getFunction ("ModuleEntry"));
        exitFn = reinterpret_cast<ExitFn> (library.getFunction ("ModuleExit"));
        entered = entry != nullptr && entry (library.getNativeHandle());
       #endif

        if (! entered)
            error = "the module's entry export is missing or failed";
    }

    LoadedModule::~LoadedModule()
    {
        // Exit is called only after a successful entry, pairing each entry with one exit.
        if (entered && exitFn != nullptr)
            exitFn();

        library.close();
    }

    Steinberg::IPluginFactory* LoadedModule::getFactory()
    {
        using GetFactoryFn = Steinberg::IPluginFactory* (PLUGIN_API*)();
        // The export is looked up and called anew on each call, and every call hands the caller
        // one more reference to release.
        auto* getFactoryFn = reinterpret_cast<GetFactoryFn> (library.getFunction ("GetPluginFactory"));
        return getFactoryFn != nullptr ? getFactoryFn() : nullptr;
    }
}

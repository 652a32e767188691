#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include "PluginModule.h"

#include <cstdio>
#include <string>

/*
    The component state tests: a plain console program (no JUCE application, no window, no
    settings file), so that it also runs in the sanitizer builds.

    Usage: component_state_tests <path to Brivalto.vst3> [GoogleTest flags]
      Linux:   the bundle folder.
      Windows: the DLL inside the bundle (Brivalto.vst3/Contents/x86_64-win/Brivalto.vst3).
    Without an argument, the environment variable BRIVALTO_VST3 names the plug-in.
*/
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);   // takes out the GoogleTest flags

    juce::String plugin = juce::SystemStats::getEnvironmentVariable ("BRIVALTO_VST3", {});

    for (int i = 1; i < argc; ++i)
        if (argv[i][0] != '-')
            plugin = juce::String (juce::CharPointer_UTF8 (argv[i])).unquoted();

    if (plugin.isEmpty())
    {
        std::fprintf (stderr, "component_state_tests: no plug-in given (argument or BRIVALTO_VST3)\n");
        return 1;
    }

    hostsupport::setPluginPath (juce::File::getCurrentWorkingDirectory().getChildFile (plugin).getFullPathName());
    return RUN_ALL_TESTS();
}

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "HostSupport.h"
#include "common/TestSandbox.h"

#include <string>
#include <vector>

/*
    The host test program. A JUCEApplication (JUCE installs its X error handler and runs the
    message loop that the plug-in's editor needs) with no main window: GoogleTest runs inside
    initialise(), on the message thread, and the application quits with its result.

    Usage: host_tests <path to Brivalto.vst3> [GoogleTest flags]
      Linux:   the bundle folder.
      Windows: the DLL inside the bundle (Brivalto.vst3/Contents/x86_64-win/Brivalto.vst3).
    Without an argument, the environment variable BRIVALTO_VST3 names the plug-in.
    It runs only in a test sandbox, where the editor's settings files are throw-away ones: on
    Linux through scripts/run-isolated.sh (as CTest runs it), on Windows under Wine.
*/
class HostTestApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override      { return "host_tests"; }
    const juce::String getApplicationVersion() override   { return "1.0.1"; }
    bool moreThanOneInstanceAllowed() override             { return true; }

    void initialise (const juce::String&) override
    {
        // GoogleTest wants argc/argv; rebuild them from JUCE's parsed command line, taking the
        // first argument that is not a GoogleTest flag as the plug-in.
        std::vector<std::string> args { "host_tests" };
        juce::String plugin = juce::SystemStats::getEnvironmentVariable ("BRIVALTO_VST3", {});

        for (const auto& a : getCommandLineParameterArray())
        {
            if (a.startsWith ("--gtest") || a.startsWith ("-"))
                args.push_back (a.toStdString());
            else if (a.isNotEmpty())
                plugin = a.unquoted();
        }

        hostsupport::setPluginPath (plugin);

        std::vector<char*> argv;

        for (auto& a : args)
            argv.push_back (a.data());

        argv.push_back (nullptr);
        int argc = (int) args.size();

        ::testing::InitGoogleTest (&argc, argv.data());

        int result = 1;
        const auto notIsolated = testsandbox::whyNotIsolated();

        if (notIsolated.isNotEmpty())
            std::fprintf (stderr, "host_tests: refusing to touch real settings files: %s; %s\n",
                          notIsolated.toRawUTF8(), testsandbox::howToRun());
        else if (plugin.isEmpty())
            std::fprintf (stderr, "host_tests: no plug-in given (argument or BRIVALTO_VST3)\n");
        else
            result = RUN_ALL_TESTS();

        setApplicationReturnValue (result);
        quit();
    }

    void shutdown() override {}

    void systemRequestedQuit() override   { quit(); }

    void anotherInstanceStarted (const juce::String&) override {}

    void unhandledException (const std::exception* e, const juce::String&, int) override
    {
        std::fprintf (stderr, "host_tests: unhandled exception: %s\n", e != nullptr ? e->what() : "unknown");
        setApplicationReturnValue (1);
    }
};

START_JUCE_APPLICATION (HostTestApplication)

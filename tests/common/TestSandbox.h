#pragma once

#include <juce_core/juce_core.h>
#include <gtest/gtest.h>

/*
    The editor and host test programs open the plug-in's editor, which reads and writes its
    settings file: on Linux machine-wide in /var/.Brivalto (writable when the tests run as root)
    or in ~/.Brivalto. They run only inside the sandbox of scripts/run-isolated.sh, where both
    places are throw-away copies, and refuse to start anywhere else, so that nobody runs them
    against a real file by accident.

    On Windows they run under Wine only, in the private Wine prefix inside the build tree that
    scripts/windows/wine-run.sh makes: every settings file the plug-in writes (C:\ProgramData,
    the user's AppData) lives inside that prefix.
*/
namespace testsandbox
{
    /** Empty when this process runs inside the test sandbox, otherwise what is missing. */
    inline juce::String whyNotIsolated()
    {
       #if JUCE_LINUX
        const auto sandbox = juce::SystemStats::getEnvironmentVariable ("BRIVALTO_TEST_SANDBOX", {});

        if (sandbox.isEmpty())
            return "BRIVALTO_TEST_SANDBOX is not set";

        bool sandboxIsTmpfs = false, varIsSandboxOverlay = false, settingsFolderIsCovered = false;
        juce::StringArray lines;
        lines.addLines (juce::File ("/proc/self/mountinfo").loadFileAsString());

        // Each line: id parent dev root mount-point options [optional fields] - type source super-options
        for (const auto& line : lines)
        {
            const auto fields = juce::StringArray::fromTokens (line, " ", {});
            const auto dash = fields.indexOf ("-");

            if (dash < 5 || dash + 3 >= fields.size())
                continue;

            const auto& mountPoint = fields[4];
            const auto& type = fields[dash + 1];
            const auto& superOptions = fields[dash + 3];

            if (mountPoint == sandbox && type == "tmpfs")
                sandboxIsTmpfs = true;
            else if (mountPoint == "/var" && type == "overlay" && superOptions.contains ("upperdir=" + sandbox + "/"))
                varIsSandboxOverlay = true;
            else if (mountPoint == "/var/.Brivalto" && type == "tmpfs")
                settingsFolderIsCovered = true;
        }

        if (! sandboxIsTmpfs)
            return sandbox + " is not a private tmpfs";

        if (! varIsSandboxOverlay)
            return "/var is not an overlay that writes into " + sandbox;

        if (! settingsFolderIsCovered)
            return "/var/.Brivalto is not covered by an empty folder";

        for (const auto* name : { "HOME", "TMPDIR" })
            if (! juce::SystemStats::getEnvironmentVariable (name, {}).startsWith (sandbox + "/"))
                return juce::String (name) + " is not inside " + sandbox;

        return {};
       #elif JUCE_WINDOWS
        juce::DynamicLibrary ntdll;

        if (ntdll.open ("ntdll.dll") && ntdll.getFunction ("wine_get_version") != nullptr)
            return {};

        return "not running under Wine (scripts/windows/wine-run.sh), whose prefix keeps the settings";
       #else
        return "no test sandbox on this platform";
       #endif
    }

    /** How to run the program instead. */
    inline const char* howToRun()
    {
        return "run it through CTest, or as scripts/run-isolated.sh PROGRAM [ARGS...]";
    }

    /** Stops the whole run before any window opens when the settings files are the real ones.
        A program registers it once: ::testing::AddGlobalTestEnvironment (new RequireSandbox). */
    class RequireSandbox : public ::testing::Environment
    {
    public:
        void SetUp() override
        {
            const auto why = whyNotIsolated();
            ASSERT_TRUE (why.isEmpty()) << "refusing to touch real settings files: " << why
                                        << "; " << howToRun();
        }
    };
}

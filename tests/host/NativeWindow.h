#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <optional>

/*
    The host's view of the plug-in's editor window as the windowing system has it. The plug-in
    draws into a native child window of the host's plug-in window (an XEmbed client on Linux, a
    child HWND on Windows) from its own copy of the framework, so the host reaches it only by
    native means: find the window, read its size, send it mouse clicks, read back its pixels.
*/
namespace nativewindow
{
    /** A native window id (X11 Window or HWND), 0 when none. */
    using Handle = std::uintptr_t;

    /** True when this platform's probe is implemented (Linux/X11 and Windows). */
    bool isSupported();

    /** The plug-in's window: the deepest visible native descendant of the top-level window
        that holds the host's editor, or 0 when there is none yet. */
    Handle findPluginWindow (juce::Component& hostTopLevel);

    /** The window's size in physical pixels. */
    juce::Rectangle<int> getSize (Handle);

    /** Sends a left-button press and release at a point in the window's own pixels. */
    bool click (Handle, juce::Point<int> position);

    /** The window's current pixels, or an invalid image when they cannot be read. */
    juce::Image capture (Handle);
}

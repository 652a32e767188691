/*
 * Probes the plug-in's native editor window on X11 (Linux/BSD) and Win32, with stubs elsewhere
 * that return 0, empty or false. findPluginWindow walks the descendants of the host's top-level
 * peer. It keeps the deepest visible window that is at least 64 by 64, and a larger area breaks
 * ties at the same depth. getSize, click and capture then act on that handle. On X11 every call
 * shares one display connection; click uses XTest when it is built in and the server offers it,
 * and otherwise falls back to synthetic XSendEvent events. capture copies the window's pixels into
 * an opaque JUCE RGB image.
 */
#include "NativeWindow.h"

#include <vector>

#if JUCE_LINUX || JUCE_BSD
 #include <X11/Xlib.h>
 #include <X11/Xutil.h>
 #if BRIVALTO_HAVE_XTEST
  #include <X11/extensions/XTest.h>
 #endif
#elif JUCE_WINDOWS
 #include <windows.h>
#endif

namespace nativewindow
{
#if JUCE_LINUX || JUCE_BSD
    namespace
    {
        // A display connection of the harness's own, separate from the ones the host's and
        // the plug-in's framework copies hold; opened on first use, kept for the run.
        ::Display* display()
        {
            // Opened once; it stays null when no X server can be reached, which is what
            // isSupported reports.
            static ::Display* d = XOpenDisplay (nullptr);
            return d;
        }

        // Best window found so far; a direct child of the starting window has depth 1, and depth
        // -1 means none yet.
        struct Candidate
        {
            ::Window window = 0;
            int depth = -1;
            int area = 0;
        };

        // Depth-first walk where depth is w's own depth. A child that fails to report attributes
        // or is not viewable is skipped together with its whole subtree.
        void collectDeepest (::Window w, int depth, Candidate& best)
        {
            ::Window root = 0, parent = 0;
            ::Window* children = nullptr;
            unsigned int numChildren = 0;

            // A failed query leaves best untouched.
            if (XQueryTree (display(), w, &root, &parent, &children, &numChildren) == 0)
                return;

            for (unsigned int i = 0; i < numChildren; ++i)
            {
                XWindowAttributes attributes;

                if (XGetWindowAttributes (display(), children[i], &attributes) == 0
                    || attributes.map_state != IsViewable)
                    continue;

                const auto area = attributes.width * attributes.height;

                // Tiny windows (focus proxies and the like) are not the editor.
                if (attributes.width >= 64 && attributes.height >= 64
                    && (depth + 1 > best.depth || (depth + 1 == best.depth && area > best.area)))
                {
                    // Deeper always beats shallower, whatever the size. A 300x200 child at depth 2
                    // beats an 800x600 one at depth 1, and at equal depth 400x200 (80000) beats
                    // 300x200 (60000).
                    best = { children[i], depth + 1, area };
                }

                // Recursion also runs for children that were too small, so a small wrapper can
                // still hold a qualifying descendant.
                collectDeepest (children[i], depth + 1, best);
            }

            // Frees the array XQueryTree allocated.
            if (children != nullptr)
                XFree (children);
        }

        // Builds a synthetic button-1 event; the point is also translated to root coordinates to
        // fill x_root and y_root.
        bool sendButton (::Window w, juce::Point<int> p, bool press)
        {
            ::Window root = DefaultRootWindow (display());
            ::Window child = 0;
            int rootX = 0, rootY = 0;
            XTranslateCoordinates (display(), w, root, p.x, p.y, &rootX, &rootY, &child);

            XEvent event {};
            event.xbutton.type = press ? ButtonPress : ButtonRelease;
            event.xbutton.display = display();
            event.xbutton.window = w;
            event.xbutton.root = root;
            event.xbutton.subwindow = 0;
            event.xbutton.time = (::Time) juce::Time::getMillisecondCounter();
            event.xbutton.x = p.x;
            event.xbutton.y = p.y;
            event.xbutton.x_root = rootX;
            event.xbutton.y_root = rootY;
            // A release reports button 1 as held, as a real release does; a press reports no
            // buttons held.
            event.xbutton.state = press ? 0 : Button1Mask;
            event.xbutton.button = Button1;
            event.xbutton.same_screen = True;

            const auto mask = press ? ButtonPressMask : ButtonReleaseMask;
            // Propagation is on and the mask matches the event type. A nonzero result only means
            // the request was accepted, not that a client handled it.
            const auto ok = XSendEvent (display(), w, True, mask, &event) != 0;
            // Without a flush the request could sit in this connection's output buffer.
            XFlush (display());
            return ok;
        }
    }

    bool isSupported()
    {
        return display() != nullptr;
    }

    Handle findPluginWindow (juce::Component& hostTopLevel)
    {
        auto* peer = hostTopLevel.getPeer();

        if (peer == nullptr || display() == nullptr)
            return 0;

        // Flushes this connection and waits until the server has handled its requests before the
        // tree is read.
        XSync (display(), False);
        Candidate best;
        collectDeepest ((::Window) (std::uintptr_t) peer->getNativeHandle(), 0, best);
        // Stays 0 when no window qualified.
        return (Handle) best.window;
    }

    juce::Rectangle<int> getSize (Handle h)
    {
        XWindowAttributes attributes;

        if (h == 0 || display() == nullptr || XGetWindowAttributes (display(), (::Window) h, &attributes) == 0)
            return {};

        // The rectangle sits at 0,0 and carries only the size.
        return { attributes.width, attributes.height };
    }

    bool click (Handle h, juce::Point<int> position)
    {
        if (h == 0 || display() == nullptr)
            return false;

       #if BRIVALTO_HAVE_XTEST
        // A real pointer click, as a user makes it: the server moves the pointer over the
        // window and delivers the press and release to whoever owns the window there.
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;

        // Without the extension the code falls through to the synthetic events below.
        if (XTestQueryExtension (display(), &eventBase, &errorBase, &major, &minor))
        {
            ::Window child = 0;
            int rootX = 0, rootY = 0;
            // XTest moves the pointer in root coordinates, so the window-local point is translated
            // first; screen -1 means the current screen.
            XTranslateCoordinates (display(), (::Window) h, DefaultRootWindow (display()),
                                   position.x, position.y, &rootX, &rootY, &child);

            XTestFakeMotionEvent (display(), -1, rootX, rootY, CurrentTime);
            XFlush (display());
            // Short pauses separate motion, press and release.
            juce::Thread::sleep (20);
            XTestFakeButtonEvent (display(), 1, True, CurrentTime);
            XFlush (display());
            juce::Thread::sleep (20);
            XTestFakeButtonEvent (display(), 1, False, CurrentTime);
            XFlush (display());
            return true;
        }
       #endif

        // The release is sent only if the press succeeded.
        return sendButton ((::Window) h, position, true)
            && sendButton ((::Window) h, position, false);
    }

    juce::Image capture (Handle h)
    {
        const auto size = getSize (h);

        if (size.isEmpty())
            return {};

        XSync (display(), False);
        // Reads the whole window as a Z-format image.
        auto* xImage = XGetImage (display(), (::Window) h, 0, 0, (unsigned int) size.getWidth(),
                                  (unsigned int) size.getHeight(), AllPlanes, ZPixmap);

        if (xImage == nullptr)
            return {};

        // Left uncleared because every pixel is written below.
        juce::Image image (juce::Image::RGB, size.getWidth(), size.getHeight(), false);

        {
            // The inner block ends the BitmapData's life before the XImage is freed and the image
            // returned.
            const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

            for (int y = 0; y < size.getHeight(); ++y)
            {
                for (int x = 0; x < size.getWidth(); ++x)
                {
                    // Channels come from bits 16-23, 8-15 and 0-7; for example 0x336699 gives red
                    // 0x33, green 0x66, blue 0x99.
                    const auto v = XGetPixel (xImage, x, y);
                    pixels.setPixelColour (x, y, juce::Colour ((juce::uint8) ((v >> 16) & 0xff),
                                                               (juce::uint8) ((v >> 8) & 0xff),
                                                               (juce::uint8) (v & 0xff)));
                }
            }
        }

        XDestroyImage (xImage);
        return image;
    }

#elif JUCE_WINDOWS
    namespace
    {
        // Passed to the enumeration callback through LPARAM; top is the host's window that depths
        // are measured from.
        struct Search
        {
            HWND best = nullptr;
            int bestDepth = -1;
            int bestArea = 0;
            HWND top = nullptr;
        };

        // A direct child of top gets depth 0, one level lower than the X11 count, but only
        // relative depths are compared.
        int depthBelow (HWND w, HWND top)
        {
            int depth = 0;

            for (auto* p = GetParent (w); p != nullptr && p != top; p = GetParent (p))
                ++depth;

            return depth;
        }

        // EnumChildWindows visits every descendant, not only direct children, and returning TRUE
        // keeps it going.
        BOOL CALLBACK visit (HWND w, LPARAM data)
        {
            auto& search = *reinterpret_cast<Search*> (data);
            RECT r {};

            if (IsWindowVisible (w) && GetClientRect (w, &r))
            {
                const int width = r.right - r.left, height = r.bottom - r.top;
                const int depth = depthBelow (w, search.top);

                // Same choice rule as on X11: at least 64 by 64, deeper first, then larger area.
                if (width >= 64 && height >= 64
                    && (depth > search.bestDepth || (depth == search.bestDepth && width * height > search.bestArea)))
                {
                    search.best = w;
                    search.bestDepth = depth;
                    search.bestArea = width * height;
                }
            }

            return TRUE;
        }
    }

    bool isSupported()   { return true; }

    Handle findPluginWindow (juce::Component& hostTopLevel)
    {
        auto* peer = hostTopLevel.getPeer();

        if (peer == nullptr)
            return 0;

        Search search;
        search.top = (HWND) peer->getNativeHandle();
        EnumChildWindows (search.top, visit, (LPARAM) &search);
        return (Handle) search.best;
    }

    juce::Rectangle<int> getSize (Handle h)
    {
        RECT r {};

        if (h == 0 || ! GetClientRect ((HWND) h, &r))
            return {};

        return { (int) (r.right - r.left), (int) (r.bottom - r.top) };
    }

    bool click (Handle h, juce::Point<int> position)
    {
        if (h == 0)
            return false;

        // Client coordinates are packed with x in the low word and y in the high word.
        const auto where = MAKELPARAM (position.x, position.y);
        // Posted messages are queued and not waited for; only the last post's result is returned.
        PostMessage ((HWND) h, WM_MOUSEMOVE, 0, where);
        PostMessage ((HWND) h, WM_LBUTTONDOWN, MK_LBUTTON, where);
        return PostMessage ((HWND) h, WM_LBUTTONUP, 0, where) != 0;
    }

    juce::Image capture (Handle h)
    {
        const auto size = getSize (h);

        if (size.isEmpty())
            return {};

        auto* windowDC = GetDC ((HWND) h);
        auto* memoryDC = CreateCompatibleDC (windowDC);

        BITMAPINFO info {};
        info.bmiHeader.biSize = sizeof (BITMAPINFOHEADER);
        info.bmiHeader.biWidth = size.getWidth();
        info.bmiHeader.biHeight = -size.getHeight();   // top-down rows
        info.bmiHeader.biPlanes = 1;
        // 32-bit BI_RGB pixels are blue, green, red and an unused byte in memory, which reads as
        // 0x00RRGGBB in one uint32.
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;

        void* bits = nullptr;
        // bits points into memory owned by the bitmap, so it stays valid only until DeleteObject
        // below.
        auto* bitmap = CreateDIBSection (memoryDC, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        auto* previous = SelectObject (memoryDC, bitmap);
        const auto copied = BitBlt (memoryDC, 0, 0, size.getWidth(), size.getHeight(), windowDC, 0, 0, SRCCOPY);

        juce::Image image;

        if (copied && bits != nullptr)
        {
            image = juce::Image (juce::Image::RGB, size.getWidth(), size.getHeight(), false);
            const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
            const auto* source = static_cast<const juce::uint32*> (bits);

            for (int y = 0; y < size.getHeight(); ++y)
                for (int x = 0; x < size.getWidth(); ++x)
                    pixels.setPixelColour (x, y, juce::Colour (source[y * size.getWidth() + x] | 0xff000000u));
        }

        // The previous object is restored before the bitmap is deleted, because GDI objects should
        // not be deleted while selected into a DC.
        SelectObject (memoryDC, previous);
        DeleteObject (bitmap);
        DeleteDC (memoryDC);
        ReleaseDC ((HWND) h, windowDC);
        return image;
    }

#else
    // Fallbacks for other platforms that report no support and find nothing.
    bool isSupported()                                   { return false; }
    Handle findPluginWindow (juce::Component&)           { return 0; }
    juce::Rectangle<int> getSize (Handle)                { return {}; }
    bool click (Handle, juce::Point<int>)                { return false; }
    juce::Image capture (Handle)                         { return {}; }
#endif
}

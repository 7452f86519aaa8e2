#include "tests/e2e/XWindows.h"

#include <cstring>

#include <X11/Xlib.h>

// Asks every top-level window with this title to close, as a window manager's close
// button does (WM_DELETE_WINDOW). Returns how many were asked.
int CloseWindows(const char* title)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        return 0;
    }
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    Window root = DefaultRootWindow(display);
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    int asked = 0;
    if (XQueryTree(display, root, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) {
            char* name = nullptr;
            if (XFetchName(display, children[i], &name) && name) {
                if (std::strcmp(name, title) == 0) {
                    XEvent event{};
                    event.xclient.type = ClientMessage;
                    event.xclient.window = children[i];
                    event.xclient.message_type = protocols;
                    event.xclient.format = 32;
                    event.xclient.data.l[0] = static_cast<long>(deleteWindow);
                    event.xclient.data.l[1] = CurrentTime;
                    XSendEvent(display, children[i], False, NoEventMask, &event);
                    ++asked;
                }
                XFree(name);
            }
        }
        XFree(children);
    }
    XFlush(display);
    XCloseDisplay(display);
    return asked;
}


/*
 * Opens its own connection to the given X display, writes the bytes as the EDID property (8-bit
 * integers, replacing any old value) of the first RandR output whose name matches exactly, and
 * returns whether such an output was found.
 */
#include "XOutput.h"

#include <cstring>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

bool SetOutputEdid(const char* display, const char* output, const unsigned char* edid, int size)
{
    Display* connection = XOpenDisplay(display);
    if (!connection) {
        return false;
    }
    bool done = false;
    XRRScreenResources* resources =
        XRRGetScreenResources(connection, DefaultRootWindow(connection));
    // With False the atom is created if the server has none yet.
    const Atom property = XInternAtom(connection, "EDID", False);
    // With no screen resources no output is tried, so the result stays false.
    for (int i = 0; resources && i < resources->noutput && !done; ++i) {
        XRROutputInfo* info = XRRGetOutputInfo(connection, resources, resources->outputs[i]);
        if (info && std::strcmp(info->name, output) == 0) {
            XRRChangeOutputProperty(connection, resources->outputs[i], property, XA_INTEGER, 8,
                                    PropModeReplace, edid, size);
            done = true;
        }
        XRRFreeOutputInfo(info);
    }
    XRRFreeScreenResources(resources);
    // Waits until the server has handled the property change before closing.
    XSync(connection, False);
    XCloseDisplay(connection);
    return done;
}

/*
 * Builds the Linux backend once from function-local statics, so each facility is created on the
 * first call and every later caller gets the same objects.
 */
#include "platform/os/Backend.h"

#include "platform/os/linux/LinuxDisplays.h"
#include "platform/os/linux/LinuxRegistry.h"
#include "platform/os/linux/LinuxSystem.h"

namespace os {

const Backend& LinuxBackend()
{
    static LinuxRegistry s_registry;
    static LinuxWindowServer s_windows;
    static LinuxDisplays* s_displays = new LinuxDisplays; // a QObject: never destroyed after
                                                          // the application object
    static LinuxPrivacy s_privacy;
    static LinuxSystem s_system;
    // The backend is made from the addresses of the statics above.
    static const Backend s_backend{&s_registry, &s_windows, s_displays, &s_privacy, &s_system};
    return s_backend;
}

} // namespace os

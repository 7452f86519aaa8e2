/*
 * Linux builds use the Linux backend and add no capture catalogue.
 */
#include "platform/os/Backend.h"

namespace os {

const Backend& DefaultBackend()
{
    return LinuxBackend();
}

QString ExtraCaptureCatalogue()
{
    return QString();
}

} // namespace os

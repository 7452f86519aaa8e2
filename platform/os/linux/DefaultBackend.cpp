#include "platform/os/Backend.h"

namespace os {

const Backend& DefaultBackend()
{
    return LinuxBackend();
}

} // namespace os

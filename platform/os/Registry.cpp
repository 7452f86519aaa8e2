#include "platform/os/Registry.h"

#include "platform/os/linux/LinuxRegistry.h"

namespace os {

namespace {
const Registry* s_override = nullptr;
}

const Registry* Registry::Instance()
{
    static const LinuxRegistry s_system;
    return s_override ? s_override : &s_system;
}

void Registry::SetInstance(const Registry* registry)
{
    s_override = registry;
}

} // namespace os

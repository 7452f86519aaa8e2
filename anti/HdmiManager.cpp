/*
 * Collects display names through Append until Notify emits them as one list and starts empty
 * again.
 */
#include "anti/HdmiManager.h"

namespace anti {

void HdmiManager::Append(const QString& device)
{
    devices.append(device);
}

void HdmiManager::Notify()
{
    emit SigChanged(devices);
    devices.clear();
}

} // namespace anti

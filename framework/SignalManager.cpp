/*
 * Emits SigLogout from this object's event loop instead of directly inside the caller's stack.
 */
#include "framework/SignalManager.h"

#include <QMetaObject>

void SignalManager::Logout()
{
    QMetaObject::invokeMethod(this, [this] { emit SigLogout(); }, Qt::QueuedConnection);
}

#pragma once

#include <QObject>

#include "util/Singleton.h"

// Lets any code, on any thread, ask the main window to end the session.
class SignalManager final : public QObject, public util::Singleton<SignalManager>
{
    Q_OBJECT

public:
    // Safe from any thread: SigLogout follows on the hub's thread, once per call, in order.
    void Logout();

signals:
    void SigLogout();

private:
    friend class util::Singleton<SignalManager>;
    SignalManager() = default;
};

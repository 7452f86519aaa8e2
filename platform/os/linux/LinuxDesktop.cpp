// Implementation notes: xdg-open (xdg-utils) picks the handler, started detached so it
// outlives us. Not /usr/bin/open, which on Linux is a different program (openvt).

#include "platform/os/Desktop.h"

#include <QProcess>
#include <QtDebug>

namespace os {

bool OpenWithDesktop(const QString& path)
{
    if (!QProcess::startDetached(QStringLiteral("xdg-open"), {path})) {
        qWarning().noquote() << "[os] xdg-open could not be started for" << path;
        return false;
    }
    return true;
}

} // namespace os

#include "platform/os/Backend.h"

#include <QtDebug>

#include "platform/os/fake/FakeMachine.h"

namespace os {

// Test builds: a machine file named by LUMETRA_MACHINE_FILE replaces the real machine, so
// end-to-end tests can plug a device or revoke a permission from outside the process.
const Backend& DefaultBackend()
{
    static const Backend s_backend = [] {
        const QString path = qEnvironmentVariable("LUMETRA_MACHINE_FILE");
        if (path.isEmpty()) {
            return LinuxBackend();
        }
        qInfo() << "[os] machine file:" << path;
        auto* machine = new FakeMachine; // lives as long as the process
        machine->WatchFile(path);
        return machine->AsBackend();
    }();
    return s_backend;
}

QString ExtraCaptureCatalogue()
{
    return qEnvironmentVariable("LUMETRA_CAPTURE_CATALOGUE");
}

} // namespace os

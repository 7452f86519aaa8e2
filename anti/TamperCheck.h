#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "platform/os/System.h"

namespace anti {

// Signs that someone meddles with the running client: code forced into it through the
// loader, a tracer attached, code mapped from a folder its user can write, a user namespace
// of its own, launch settings the client had to refuse.
class TamperCheck final
{
public:
    struct Finding
    {
        QString kind;   // "preload", "debugger", "foreign code", "user namespace" or
                        // "launch settings"
        QString detail; // what was seen, for the log

        bool operator==(const Finding& other) const
        {
            return kind == other.kind && detail == other.detail;
        }
    };

    // `refusedLaunch`: what the start removed from the command line and the environment;
    // `programFolders`: where the program's own code lives, besides the system's folders.
    static QList<Finding> Check(const os::OwnProcessInfo& process, const QStringList& refusedLaunch,
                                const QStringList& programFolders);
};

} // namespace anti

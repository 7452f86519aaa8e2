#pragma once

#include <functional>

#include <QByteArray>
#include <QStringList>

namespace os {

// The system's privacy gates.
class Privacy
{
public:
    virtual ~Privacy() = default;

    // Whether this process may control the computer; with `prompt` the system first asks
    // the user when it is not.
    virtual bool IsProcessTrusted(bool prompt) = 0;

    // A function without arguments answering bool, found among the symbols already loaded,
    // else in the library at `libraryPath`; empty when neither has it (an older system).
    virtual std::function<bool()> LookupFunction(const QByteArray& symbol,
                                                 const QByteArray& libraryPath) = 0;

    // Opens the file read-only and closes it again: 0 on success, else the errno value.
    virtual int ProbeOpen(const QByteArray& path) = 0;

    // Whether some of the user's files sit behind the gate that full disk access opens;
    // without one, every file a process may read is readable and the access is granted.
    virtual bool GuardsFiles() { return true; }

    // Whether the system keeps a database of the programs allowed to record the screen; where
    // it does not, capture is judged by what programs do instead.
    virtual bool HasCaptureDatabase() { return true; }

    // Runs the privacy database's command-line tool and waits until it has ended; a missing
    // tool ends at once. What the tool answers is not looked at.
    virtual void RunResetTool(const QString& program, const QStringList& arguments) = 0;

    static Privacy* Instance();
    static void SetInstance(Privacy* privacy);
};

} // namespace os

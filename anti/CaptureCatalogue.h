#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include "platform/os/System.h"

namespace anti {

// Screen recorders and remote-control programs, for a desktop that keeps no list of the
// programs allowed to capture it: catalogued programs by executable name, the rules that tell
// a process capturing right now by its arguments, and the media-server nodes that are screen
// casts. All of it comes from data files, never from code.
class CaptureCatalogue
{
public:
    // The catalogue that ships with the program.
    static const char kBuiltIn[];

    // Adds the entries of a catalogue file. False, with a warning, when it cannot be read or
    // is no catalogue; entries of the wrong shape are skipped, with one warning for the file.
    bool Load(const QString& path);

    int ProgramCount() const { return m_programs.size(); }
    int RuleCount() const { return m_rules.size(); }

    // The name to report for a catalogued program (case ignored), looked up by its
    // executable's name, else by its short name (which the kernel cuts to 15 characters: a
    // script's executable is its interpreter); empty when not listed.
    QString DisplayName(const QString& executable, const QString& shortName = QString()) const;
    // The processes capturing the display now, by their arguments, as consumers of a screen
    // cast in `mediaGraph` (what the media server's dump tool prints) or as listeners on a
    // remote desktop's port among `sockets`: pid -> the catalogue's name for the program,
    // else the process's name. A listener whose process cannot be told is keyed by its port,
    // negated, and named "remote desktop on port <n>".
    QMap<qint64, QString> CapturingNow(const QList<os::ProcessInfo>& processes,
                                       const QByteArray& mediaGraph,
                                       const QList<os::ListeningSocket>& sockets = {}) const;
    // Whether remote desktops listen on this port.
    bool IsRemoteDesktopPort(quint16 port) const;
    // What to report for a display whose server offers these extensions (one that serves it
    // to other machines); empty when none of them does.
    QString ServedDisplay(const QStringList& extensions) const;
    // The pids of the clients reading a screen-cast stream in a media-server dump, as the
    // server knows them (a client's own word is taken only when the server has none); 0 for
    // a reader whose process cannot be told.
    QSet<qint64> ScreenCastConsumers(const QByteArray& mediaGraph) const;
    // The name reported for a screen-cast reader whose process cannot be told.
    static const char kUnknownReader[];
    // The name reported for a picture of the whole screen whose taker cannot be told.
    static const char kUnknownScreenshot[];

private:
    // A process captures when its program is one of `programs` ("*": any program) and its
    // arguments hold one of `words`: as a whole argument, or right after the argument `after`,
    // or (`pipeline`) as the first word of an element of a media pipeline ("a ! b ! c"); or
    // an argument, or its value after "=", begins with one of `prefixes`. A rule with neither
    // words nor prefixes: running at all is capturing.
    struct Rule
    {
        QStringList programs; // lower case
        QStringList words;    // lower case
        QStringList prefixes; // lower case
        QString after;
        bool pipeline = false;
    };

    static bool IsProgram(const QString& listed, const os::ProcessInfo& process);
    static bool Matches(const Rule& rule, const os::ProcessInfo& process);

    QHash<QString, QString> m_programs; // executable, lower case -> name to report
    QList<Rule> m_rules;
    QStringList m_castSources;                    // lower case
    QList<QPair<quint16, quint16>> m_remotePorts; // first and last port of each range
    QHash<QString, QString> m_servedBy;           // display extension -> name to report
};

} // namespace anti

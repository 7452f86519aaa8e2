#pragma once

#include <QString>
#include <QStringList>

namespace devserver {

enum class UpdateMode
{
    None,
    Optional,
    Forced,
};

struct Options
{
    int port = 8750;
    QString dataDir = QStringLiteral("devserver-data");
    QString namesFile;                   // empty: the forbidden-name list is empty
    qint64 codeTtl = 120;                // seconds a login code waits for confirmation
    qint64 tokenTtl = 86400;             // seconds a login token stays valid
    qint64 autoConfirm = -1;             // seconds until a code confirms itself; -1: never
    qint64 maxBody = 32LL * 1024 * 1024; // bytes
    UpdateMode updateMode = UpdateMode::None;
    qint64 packageSize = 5LL * 1024 * 1024;
    qint64 downloadRate = 0; // bytes per second of avatars and packages; 0: full speed
};

enum class ParseResult
{
    Run,
    Exit,  // help or version printed: exit with 0
    Error, // message in *error: exit with 2
};

// Reads the command line (program name first). Prints --help and --version itself.
ParseResult ParseOptions(const QStringList& arguments, Options* options, QString* error);

QString UpdateModeName(UpdateMode mode);

} // namespace devserver

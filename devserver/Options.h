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

// How the server treats reports and screenshots for a while, to show a client's outbox at
// work: answered 503, the connection cut before the answer, or the answer held back.
enum class ReportFault
{
    None,
    Unavailable,
    Drop,
    Delay,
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
    ReportFault reportFault = ReportFault::None;
    qint64 faultSeconds = 0; // how long the fault lasts from the start; 0: until switched off
    qint64 faultDelay = 10;  // seconds a delayed answer is held back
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
// "none", "503", "drop" or "delay".
QString ReportFaultName(ReportFault fault);
// False for an unknown name.
bool ParseReportFault(const QString& name, ReportFault* fault);

} // namespace devserver

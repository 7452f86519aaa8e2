/*
 * Turns the command line into an Options value and converts the update and report-fault enums to
 * and from their names. ParseOptions declares every option with QCommandLineParser and handles
 * help and version first. It then validates the numbers through ReadNumber and the two mode names,
 * returning Error with a message at the first failure. Fields whose option is absent keep whatever
 * the caller put in *options, so the struct defaults apply when the caller passes a default-built
 * Options.
 */
#include "devserver/Options.h"

#include <cstdio>

#include <QCommandLineParser>

namespace devserver {

namespace {

// An option that was not given leaves *value unchanged and succeeds. Otherwise the text must parse
// as a qint64 not below min. With min 1, "0", "-3", "2.5" and "" all fail, and *value is not
// touched.
bool ReadNumber(const QCommandLineParser& parser, const QString& name, qint64 min, qint64* value,
                QString* error)
{
    if (!parser.isSet(name)) {
        return true;
    }
    bool ok = false;
    const qint64 number = parser.value(name).toLongLong(&ok);
    if (!ok || number < min) {
        *error = QStringLiteral("--%1 needs a whole number of at least %2, not \"%3\"")
                     .arg(name)
                     .arg(min)
                     .arg(parser.value(name));
        return false;
    }
    *value = number;
    return true;
}

} // namespace

QString UpdateModeName(UpdateMode mode)
{
    switch (mode) {
    case UpdateMode::Optional:
        return QStringLiteral("optional");
    case UpdateMode::Forced:
        return QStringLiteral("forced");
    case UpdateMode::None:
        break;
    }
    return QStringLiteral("none");
}

// These names are also the accepted spellings of --refuse-reports, because ParseReportFault
// compares against them.
QString ReportFaultName(ReportFault fault)
{
    switch (fault) {
    case ReportFault::Unavailable:
        return QStringLiteral("503");
    case ReportFault::Drop:
        return QStringLiteral("drop");
    case ReportFault::Delay:
        return QStringLiteral("delay");
    case ReportFault::None:
        break;
    }
    return QStringLiteral("none");
}

bool ParseReportFault(const QString& name, ReportFault* fault)
{
    // Trying each enumerator through ReportFaultName keeps parsing and printing on one table:
    // "503" maps to Unavailable and "none" to None. The comparison is case-sensitive, so "DROP"
    // fails.
    for (const ReportFault candidate :
         {ReportFault::None, ReportFault::Unavailable, ReportFault::Drop, ReportFault::Delay}) {
        if (name == ReportFaultName(candidate)) {
            *fault = candidate;
            return true;
        }
    }
    return false;
}

ParseResult ParseOptions(const QStringList& arguments, Options* options, QString* error)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Stand-in for the platform's server on 127.0.0.1: QR login, tokens, forbidden-name list,\n"
        "reports and screenshots, updates, avatars, the sample platform page and a dashboard."));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Show the version and exit."));
    parser.addOption(help);
    parser.addOption(version);
    parser.addOptions({
        {QStringLiteral("port"),
         QStringLiteral("Port on 127.0.0.1 (default 8750; 0 picks a free one). The chosen port "
                        "is printed on the first line of the output."),
         QStringLiteral("N")},
        {QStringLiteral("data-dir"),
         QStringLiteral("Folder for reports.jsonl, page.jsonl, screenshots and the token key "
                        "(default ./devserver-data; created when missing)."),
         QStringLiteral("DIR")},
        {QStringLiteral("names"),
         QStringLiteral("Forbidden-name list, one program name a line, re-read on every request "
                        "(default: none, an empty list)."),
         QStringLiteral("FILE")},
        {QStringLiteral("code-ttl"),
         QStringLiteral("Seconds a login code stays valid (default 120)."),
         QStringLiteral("SECONDS")},
        {QStringLiteral("token-ttl"),
         QStringLiteral("Seconds a login token stays valid (default 86400)."),
         QStringLiteral("SECONDS")},
        {QStringLiteral("auto-confirm"),
         QStringLiteral("Confirm every login code by itself this many seconds after it was "
                        "issued, as the first demo user (default: wait for the scan page)."),
         QStringLiteral("SECONDS")},
        {QStringLiteral("max-body"),
         QStringLiteral("Largest request body accepted, in bytes (default 33554432)."),
         QStringLiteral("BYTES")},
        {QStringLiteral("update-mode"),
         QStringLiteral("Answer to the update check: none, optional or forced (default none)."),
         QStringLiteral("MODE")},
        {QStringLiteral("package-size"),
         QStringLiteral("Size of the generated update package, in bytes (default 5242880)."),
         QStringLiteral("BYTES")},
        {QStringLiteral("download-rate"),
         QStringLiteral("Serve avatars and update packages at this many bytes a second, so that "
                        "a download is still running when the client logs out or restarts "
                        "(default 0: full speed; the dashboard can change it)."),
         QStringLiteral("BYTES")},
        {QStringLiteral("refuse-reports"),
         QStringLiteral("Turn reports and screenshots away: 503 answers 503, drop cuts the "
                        "connection before the answer, delay holds the answer back for "
                        "--fault-delay seconds and then stores the request (default none; the "
                        "dashboard can change it)."),
         QStringLiteral("MODE")},
        {QStringLiteral("refuse-for"),
         QStringLiteral("Seconds from the start that --refuse-reports lasts (default 0: until "
                        "switched off on the dashboard)."),
         QStringLiteral("SECONDS")},
        {QStringLiteral("fault-delay"),
         QStringLiteral("Seconds a delayed answer is held back (default 10)."),
         QStringLiteral("SECONDS")},
    });

    // parse() rather than process(), so a bad command line comes back as error text instead of the
    // parser ending the program.
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return ParseResult::Error;
    }
    // Help and version are handled before any value check, so "--help --port=x" prints the help
    // and exits without an error.
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return ParseResult::Exit;
    }
    if (parser.isSet(version)) {
        std::printf("lumetra-devserver %s\n", LUMETRA_VERSION);
        return ParseResult::Exit;
    }
    // Positional arguments are not accepted: an extra word is an error, not silently ignored.
    if (!parser.positionalArguments().isEmpty()) {
        *error =
            QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first());
        return ParseResult::Error;
    }

    // Read into a qint64 that starts from the caller's port. An absent --port keeps that port, and
    // a value like 70000 still parses and reaches the upper-bound check below.
    qint64 port = options->port;
    // Lower bounds: code-ttl and max-body need at least 1, the rest at least 0. auto-confirm also
    // needs at least 0, so the -1 that means "never" can only come from leaving the option out.
    // The chain stops at the first bad option, and only its message is reported.
    if (!ReadNumber(parser, QStringLiteral("port"), 0, &port, error) ||
        !ReadNumber(parser, QStringLiteral("code-ttl"), 1, &options->codeTtl, error) ||
        !ReadNumber(parser, QStringLiteral("token-ttl"), 0, &options->tokenTtl, error) ||
        !ReadNumber(parser, QStringLiteral("auto-confirm"), 0, &options->autoConfirm, error) ||
        !ReadNumber(parser, QStringLiteral("max-body"), 1, &options->maxBody, error) ||
        !ReadNumber(parser, QStringLiteral("package-size"), 0, &options->packageSize, error) ||
        !ReadNumber(parser, QStringLiteral("download-rate"), 0, &options->downloadRate, error) ||
        !ReadNumber(parser, QStringLiteral("refuse-for"), 0, &options->faultSeconds, error) ||
        !ReadNumber(parser, QStringLiteral("fault-delay"), 0, &options->faultDelay, error)) {
        return ParseResult::Error;
    }
    if (port > 65535) {
        *error = QStringLiteral("--port must be at most 65535");
        return ParseResult::Error;
    }
    // After the range check the value lies between 0 and 65535, so the cast to int keeps it
    // exactly.
    options->port = static_cast<int>(port);

    // A given but empty value, as in "--data-dir=", is an error; an absent option keeps the
    // caller's folder.
    if (parser.isSet(QStringLiteral("data-dir"))) {
        options->dataDir = parser.value(QStringLiteral("data-dir"));
        if (options->dataDir.isEmpty()) {
            *error = QStringLiteral("--data-dir must not be empty");
            return ParseResult::Error;
        }
    }
    // Read without isSet: an absent --names yields an empty string, which Options treats as an
    // empty forbidden-name list.
    options->namesFile = parser.value(QStringLiteral("names"));

    // Names are matched exactly and case-sensitively, so "Forced" is rejected.
    if (parser.isSet(QStringLiteral("update-mode"))) {
        const QString mode = parser.value(QStringLiteral("update-mode"));
        if (mode == QLatin1String("none")) {
            options->updateMode = UpdateMode::None;
        } else if (mode == QLatin1String("optional")) {
            options->updateMode = UpdateMode::Optional;
        } else if (mode == QLatin1String("forced")) {
            options->updateMode = UpdateMode::Forced;
        } else {
            *error =
                QStringLiteral("--update-mode is none, optional or forced, not \"%1\"").arg(mode);
            return ParseResult::Error;
        }
    }
    // ParseReportFault writes reportFault only on a match, so a bad name leaves the caller's
    // value. "none" is accepted and sets None explicitly.
    if (parser.isSet(QStringLiteral("refuse-reports")) &&
        !ParseReportFault(parser.value(QStringLiteral("refuse-reports")), &options->reportFault)) {
        *error = QStringLiteral("--refuse-reports is none, 503, drop or delay, not \"%1\"")
                     .arg(parser.value(QStringLiteral("refuse-reports")));
        return ParseResult::Error;
    }
    return ParseResult::Run;
}

} // namespace devserver

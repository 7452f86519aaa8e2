#pragma once

#include <QList>
#include <QMap>
#include <QString>

namespace devserver {

// Where a login code stands, in the order a phone takes it through.
enum class CodeState
{
    Unknown,
    Waiting,   // issued, nobody has opened the scan page yet
    Scanned,   // the scan page was opened
    Confirmed, // a user confirmed; the next status poll collects the login
    Used,      // collected once; any further poll is told so
    Expired,   // not collected within the code's lifetime
};

struct CodeInfo
{
    QString tempToken;
    CodeState state = CodeState::Unknown;
    qint64 createdMs = 0;
    qint64 expiresMs = 0;
    qint64 userId = 0; // who confirmed it, once confirmed
};

// The one-time login codes. Time is passed in (milliseconds since the epoch), so expiry and
// the self-confirmation of the demo mode are worked out when someone asks, without timers.
// Not thread-safe; the server holds its lock around every call.
class LoginCodes final
{
public:
    // ttlSeconds: lifetime of a code; autoConfirmSeconds < 0: codes wait for a person.
    LoginCodes(qint64 ttlSeconds, qint64 autoConfirmSeconds, qint64 autoUserId);

    QString Create(qint64 nowMs);
    CodeInfo Find(const QString& tempToken, qint64 nowMs) const;
    // The status poll: a confirmed code is handed out once (and is Used from then on).
    CodeInfo Collect(const QString& tempToken, qint64 nowMs);
    // The phone opened the scan page. False (with the reason) unless the code still waits.
    bool MarkScanned(const QString& tempToken, qint64 nowMs, QString* error);
    bool Confirm(const QString& tempToken, qint64 userId, qint64 nowMs, QString* error);
    // Newest first, including recently expired and used codes.
    QList<CodeInfo> Snapshot(qint64 nowMs) const;

    static QString StateName(CodeState state);

private:
    struct Code
    {
        qint64 createdMs = 0;
        bool scanned = false;
        qint64 confirmedBy = 0;
        bool used = false;
    };

    CodeInfo Describe(const QString& tempToken, const Code& code, qint64 nowMs) const;
    bool CheckOpen(const QString& tempToken, qint64 nowMs, QString* error) const;
    void Purge(qint64 nowMs);

    qint64 m_ttlMs;
    qint64 m_autoConfirmMs;
    qint64 m_autoUserId;
    QMap<QString, Code> m_codes;
};

} // namespace devserver

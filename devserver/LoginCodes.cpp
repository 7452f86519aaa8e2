/*
 * Keeps the one-time login codes in a map from temp token to a small record. Each code's state is
 * derived from that record and the caller's clock only when asked. Create purges long-dead codes
 * and issues a token. MarkScanned and Confirm pass through CheckOpen, so they act only on a
 * waiting or scanned code, and Collect turns a confirmed code into a used one. Describe alone
 * decides the state, and Find, Snapshot and CheckOpen all go through it.
 */
#include "devserver/LoginCodes.h"

#include <algorithm>

#include <QUuid>

namespace devserver {

namespace {

// Old codes are kept this long after they expired, so a late poll still hears "expired"
// rather than nothing, and the dashboard can show them.
constexpr qint64 kKeepMs = 10 * 60 * 1000;

} // namespace

// A negative auto-confirm delay is stored as -1, which Describe reads as "never confirm by
// itself". Otherwise it is converted to milliseconds, so 5 seconds becomes 5000.
LoginCodes::LoginCodes(qint64 ttlSeconds, qint64 autoConfirmSeconds, qint64 autoUserId)
    : m_ttlMs(ttlSeconds * 1000),
      m_autoConfirmMs(autoConfirmSeconds < 0 ? -1 : autoConfirmSeconds * 1000),
      m_autoUserId(autoUserId)
{
}

QString LoginCodes::Create(qint64 nowMs)
{
    Purge(nowMs);
    // Id128 gives 32 hex digits without braces or dashes.
    const QString tempToken = QUuid::createUuid().toString(QUuid::Id128);
    // In field order (createdMs, scanned, confirmedBy, used): not scanned, not confirmed, not
    // used.
    m_codes.insert(tempToken, Code{nowMs, false, 0, false});
    return tempToken;
}

CodeInfo LoginCodes::Find(const QString& tempToken, qint64 nowMs) const
{
    const auto it = m_codes.constFind(tempToken);
    if (it == m_codes.constEnd()) {
        CodeInfo info;
        info.tempToken = tempToken;
        return info;
    }
    return Describe(tempToken, *it, nowMs);
}

CodeInfo LoginCodes::Collect(const QString& tempToken, qint64 nowMs)
{
    // An auto-confirmed code is written back with the demo user as confirmedBy and marked used.
    // The second poll then sees Used instead of Confirmed again.
    const CodeInfo info = Find(tempToken, nowMs);
    if (info.state == CodeState::Confirmed) {
        // operator[] cannot insert a new entry here, because a Confirmed state only comes from a
        // token found in the map.
        Code& code = m_codes[tempToken];
        code.confirmedBy = info.userId;
        code.used = true;
    }
    return info;
}

bool LoginCodes::MarkScanned(const QString& tempToken, qint64 nowMs, QString* error)
{
    if (!CheckOpen(tempToken, nowMs, error)) {
        return false;
    }
    m_codes[tempToken].scanned = true;
    return true;
}

bool LoginCodes::Confirm(const QString& tempToken, qint64 userId, qint64 nowMs, QString* error)
{
    if (!CheckOpen(tempToken, nowMs, error)) {
        return false;
    }
    Code& code = m_codes[tempToken];
    code.scanned = true;
    code.confirmedBy = userId;
    return true;
}

QList<CodeInfo> LoginCodes::Snapshot(qint64 nowMs) const
{
    QList<CodeInfo> list;
    for (auto it = m_codes.constBegin(); it != m_codes.constEnd(); ++it) {
        list << Describe(it.key(), it.value(), nowMs);
    }
    // Sorted by createdMs, newest first. std::sort is not stable, so codes created in the same
    // millisecond come out in no fixed order.
    std::sort(list.begin(), list.end(),
              [](const CodeInfo& a, const CodeInfo& b) { return a.createdMs > b.createdMs; });
    return list;
}

QString LoginCodes::StateName(CodeState state)
{
    switch (state) {
    case CodeState::Waiting:
        return QStringLiteral("waiting");
    case CodeState::Scanned:
        return QStringLiteral("scanned");
    case CodeState::Confirmed:
        return QStringLiteral("confirmed");
    case CodeState::Used:
        return QStringLiteral("used");
    case CodeState::Expired:
        return QStringLiteral("expired");
    case CodeState::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

CodeInfo LoginCodes::Describe(const QString& tempToken, const Code& code, qint64 nowMs) const
{
    CodeInfo info;
    info.tempToken = tempToken;
    info.createdMs = code.createdMs;
    info.expiresMs = code.createdMs + m_ttlMs;
    info.userId = code.confirmedBy;
    // The order of the checks matters: used comes before expired, and expired before confirmed.
    // Example with a 120 s lifetime and auto-confirm at 5 s: polled at 3 s the code is Waiting or
    // Scanned, at 5 s it is Confirmed with the demo user, and from 120 s on it is Expired unless
    // it was collected earlier.
    if (code.used) {
        info.state = CodeState::Used;
    } else if (nowMs >= info.expiresMs) {
        // A login must be collected within the code's lifetime, confirmed or not.
        info.state = CodeState::Expired;
    } else if (code.confirmedBy > 0) {
        info.state = CodeState::Confirmed;
    } else if (m_autoConfirmMs >= 0 && nowMs - code.createdMs >= m_autoConfirmMs) {
        info.state = CodeState::Confirmed;
        info.userId = m_autoUserId;
    } else {
        info.state = code.scanned ? CodeState::Scanned : CodeState::Waiting;
    }
    return info;
}

bool LoginCodes::CheckOpen(const QString& tempToken, qint64 nowMs, QString* error) const
{
    // An unknown token also fails, so Confirm and MarkScanned never add an entry through
    // operator[].
    switch (Find(tempToken, nowMs).state) {
    case CodeState::Waiting:
    case CodeState::Scanned:
        return true;
    case CodeState::Unknown:
        *error = QStringLiteral("no such login code");
        break;
    case CodeState::Confirmed:
        *error = QStringLiteral("the login code is already confirmed");
        break;
    case CodeState::Used:
        *error = QStringLiteral("the login code was already used");
        break;
    case CodeState::Expired:
        *error = QStringLiteral("the login code has expired");
        break;
    }
    return false;
}

void LoginCodes::Purge(qint64 nowMs)
{
    for (auto it = m_codes.begin(); it != m_codes.end();) {
        // A code is dropped only once its lifetime plus kKeepMs has passed: with a 120 s lifetime,
        // 720 s after creation. Purge runs only from Create, so while no new codes are issued, old
        // ones stay.
        if (nowMs - it->createdMs > m_ttlMs + kKeepMs) {
            it = m_codes.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace devserver

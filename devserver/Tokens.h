#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

namespace devserver {

// The account a login code was confirmed for.
struct DemoUser
{
    qint64 userId = 0;
    QString nickName;
    QString userName;
};

// What a login token says about its holder.
struct TokenClaims
{
    QString id; // unique per token, so one token can be revoked
    qint64 userId = 0;
    QString nickName;
    QString userName;
    QString headPic;
    qint64 issuedAt = 0; // seconds since the epoch
    qint64 expiresAt = 0;
};

enum class TokenCheck
{
    Valid,
    Missing,
    Malformed,
    BadSignature,
    Expired,
    Revoked,
};

// Issues and checks login tokens: three dot-separated Base64url parts (header, JSON payload,
// HMAC-SHA256 of the first two). The key is kept in the data folder, so tokens survive a
// restart of the server just as they survive a restart of the client.
class TokenIssuer final
{
public:
    // Reads the key file, or creates it with a new random key.
    bool LoadKey(const QString& keyFile, QString* error);

    QString Issue(const DemoUser& user, const QString& headPic, qint64 now, qint64 ttl,
                  TokenClaims* claims) const;
    // Valid while `now` (seconds) is at most the payload's "exp", as the client counts it.
    TokenCheck Verify(const QString& token, qint64 now, TokenClaims* claims) const;

    void Revoke(const QString& id);

    static QString Describe(TokenCheck check);

private:
    QByteArray Mac(const QByteArray& text) const;

    QByteArray m_key;
    QSet<QString> m_revoked;
};

} // namespace devserver

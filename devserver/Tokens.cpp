/*
 * Builds and checks signed login tokens in JWT form: an HMAC-SHA256 over the Base64url header and
 * payload, keyed by a hex key file. LoadKey has to succeed before Issue or Verify, because Mac
 * signs with m_key. Issue fills the caller's claims and encodes them as compact JSON. Verify
 * checks the signature over the received text before decoding anything, then fills the claims and
 * ranks revocation ahead of expiry. Revoked ids sit only in the in-memory set, so they are gone
 * once the issuer is destroyed.
 */
#include "devserver/Tokens.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QUuid>

namespace devserver {

namespace {

// Leaving out '=' padding keeps every part free of '.', so Verify can split the token on dots.
constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

QByteArray Part(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toBase64(kBase64Url);
}

} // namespace

bool TokenIssuer::LoadKey(const QString& keyFile, QString* error)
{
    QFile file(keyFile);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read %1: %2").arg(keyFile, file.errorString());
            return false;
        }
        // Surrounding whitespace, such as the newline LoadKey writes, is trimmed. A key under 16
        // bytes (32 hex digits) counts as damaged and falls through to a new one.
        m_key = QByteArray::fromHex(file.readAll().trimmed());
        if (m_key.size() >= 16) {
            return true;
        }
        // The same QFile is reopened below for writing, so it is closed first.
        file.close();
        // A damaged key only costs the tokens issued with it: make a new one.
    }
    QByteArray key(32, '\0');
    // The count is in 32-bit words: 32 bytes / 4 = 8 words fill the whole key.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(key.data()), key.size() / 4);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = QStringLiteral("cannot write %1: %2").arg(keyFile, file.errorString());
        return false;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Stored as 64 hex digits and a newline, the form the read path above expects.
    file.write(key.toHex() + '\n');
    m_key = key;
    return true;
}

QString TokenIssuer::Issue(const DemoUser& user, const QString& headPic, qint64 now, qint64 ttl,
                           TokenClaims* claims) const
{
    // Id128 gives 32 hex digits with no braces or hyphens. This is the "jti" that Revoke takes.
    claims->id = QUuid::createUuid().toString(QUuid::Id128);
    claims->userId = user.userId;
    claims->nickName = user.nickName;
    claims->userName = user.userName;
    claims->headPic = headPic;
    claims->issuedAt = now;
    // For example, now 1000 and ttl 3600 give an expiry of 4600.
    claims->expiresAt = now + ttl;

    const QByteArray header = Part({{QStringLiteral("alg"), QStringLiteral("HS256")},
                                    {QStringLiteral("typ"), QStringLiteral("JWT")}});
    const QByteArray payload = Part({{QStringLiteral("jti"), claims->id},
                                     {QStringLiteral("iat"), claims->issuedAt},
                                     {QStringLiteral("exp"), claims->expiresAt},
                                     {QStringLiteral("userId"), claims->userId},
                                     {QStringLiteral("nickName"), claims->nickName},
                                     {QStringLiteral("userName"), claims->userName},
                                     {QStringLiteral("headPic"), claims->headPic}});
    // The MAC covers the encoded text, not the JSON, so Verify can check it before decoding.
    const QByteArray signedPart = header + '.' + payload;
    return QString::fromLatin1(signedPart + '.' + Mac(signedPart).toBase64(kBase64Url));
}

TokenCheck TokenIssuer::Verify(const QString& token, qint64 now, TokenClaims* claims) const
{
    if (token.trimmed().isEmpty()) {
        return TokenCheck::Missing;
    }
    const QList<QByteArray> parts = token.trimmed().toLatin1().split('.');
    if (parts.size() != 3) {
        return TokenCheck::Malformed;
    }
    // Rebuilt from the parts exactly as received, since re-encoding the JSON could change the
    // bytes.
    const QByteArray signedPart = parts.at(0) + '.' + parts.at(1);
    const auto decoded = QByteArray::fromBase64Encoding(
        parts.at(2), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    // A third part that is not valid Base64url also ends as BadSignature.
    if (!decoded || decoded.decoded != Mac(signedPart)) {
        return TokenCheck::BadSignature;
    }
    const auto payloadText = QByteArray::fromBase64Encoding(
        parts.at(1), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    // JSON that is not an object, or an object with no keys, yields an empty object and so
    // Malformed.
    const QJsonObject payload = QJsonDocument::fromJson(payloadText.decoded).object();
    if (!payloadText || payload.isEmpty()) {
        return TokenCheck::Malformed;
    }
    claims->id = payload.value(QStringLiteral("jti")).toString();
    // Numbers go through QVariant to reach qint64. A missing key gives 0.
    claims->userId = payload.value(QStringLiteral("userId")).toVariant().toLongLong();
    claims->nickName = payload.value(QStringLiteral("nickName")).toString();
    claims->userName = payload.value(QStringLiteral("userName")).toString();
    claims->headPic = payload.value(QStringLiteral("headPic")).toString();
    claims->issuedAt = payload.value(QStringLiteral("iat")).toVariant().toLongLong();
    claims->expiresAt = payload.value(QStringLiteral("exp")).toVariant().toLongLong();
    // The claims are already filled here, so a caller can still see whose token was revoked or
    // expired.
    if (m_revoked.contains(claims->id)) {
        return TokenCheck::Revoked;
    }
    // With exp 4600, now 4600 is still Valid and now 4601 is Expired.
    if (now > claims->expiresAt) {
        return TokenCheck::Expired;
    }
    return TokenCheck::Valid;
}

void TokenIssuer::Revoke(const QString& id)
{
    m_revoked.insert(id);
}

QString TokenIssuer::Describe(TokenCheck check)
{
    switch (check) {
    case TokenCheck::Valid:
        return QStringLiteral("token valid");
    case TokenCheck::Missing:
        return QStringLiteral("not signed in: no Authorization token");
    case TokenCheck::Malformed:
        return QStringLiteral("unknown token: not a three-part token");
    case TokenCheck::BadSignature:
        return QStringLiteral("unknown token: not issued by this server");
    case TokenCheck::Expired:
        return QStringLiteral("token expired, sign in again");
    case TokenCheck::Revoked:
        return QStringLiteral("token revoked, sign in again");
    }
    // Reached only for a value outside the enum.
    return QString();
}

QByteArray TokenIssuer::Mac(const QByteArray& text) const
{
    // Yields the 32-byte SHA-256 HMAC, which Issue encodes and Verify compares raw.
    return QMessageAuthenticationCode::hash(text, m_key, QCryptographicHash::Sha256);
}

} // namespace devserver

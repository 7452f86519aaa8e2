/*
 * Parses and builds application/x-www-form-urlencoded text and computes the client's MD5 request
 * signature. ParseForm splits a body on "&" and runs each key and value through Decode.
 * PercentEncode goes the other way and is used by ComputeSign. ComputeSign walks the QMap in
 * ascending key order, skips "sign" and the excluded keys, joins key=encoded-value pairs with "&",
 * appends kAppKey and hashes the result.
 */
#include "devserver/FormCodec.h"

#include <QCryptographicHash>

namespace devserver {

namespace {

// Appended after the joined fields in ComputeSign, so a signature matches only when both sides
// append the same key.
const char kAppKey[] = "9d91425addf7d45ed4e452d2ee1a0433";

bool IsUnreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Gives the value of one hex digit in either case, or -1; Decode uses the -1 to leave a bad "%"
// sequence alone.
int HexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// "+" is a space in form bodies; a "%" without two hex digits is kept as it is.
QString Decode(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size());
    // Example: "a%2Bb+c" decodes to "a+b c". "50%" and "%zz" stay as written, because the check
    // needs two valid hex digits after the "%".
    for (int i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && HexValue(text.at(i + 1)) >= 0 &&
                   HexValue(text.at(i + 2)) >= 0) {
            out += static_cast<char>(HexValue(text.at(i + 1)) * 16 + HexValue(text.at(i + 2)));
            i += 2;
        } else {
            out += c;
        }
    }
    // Bytes are gathered first and converted once, so a multi-byte UTF-8 character spread over
    // several %XX sequences decodes as one character.
    return QString::fromUtf8(out);
}

} // namespace

bool ParseForm(const QByteArray& body, FormFields* fields, QString* error)
{
    fields->clear();
    for (const QByteArray& item : body.split('&')) {
        if (item.isEmpty()) {
            continue;
        }
        // Empty items, as in "a=1&&b=2" or a trailing "&", were skipped above. "=x" (eq 0) and "x"
        // (eq -1) fail here. Only the first "=" splits, so "a=b=c" gives a = "b=c". Duplicates are
        // checked after decoding, so "a" and "%61" count as the same key.
        const int eq = item.indexOf('=');
        if (eq <= 0) {
            *error =
                QStringLiteral("malformed form field \"%1\"").arg(QString::fromUtf8(item.left(40)));
            return false;
        }
        const QString key = Decode(item.left(eq));
        if (fields->contains(key)) {
            *error = QStringLiteral("field \"%1\" appears more than once").arg(key);
            return false;
        }
        fields->insert(key, Decode(item.mid(eq + 1)));
    }
    return true;
}

QString PercentEncode(const QString& value)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = value.toUtf8();
    QString out;
    out.reserve(utf8.size() * 3);
    // Each UTF-8 byte is tested on its own, so every byte of a non-ASCII character is escaped: "é"
    // becomes "%C3%A9". A space becomes "%20", never "+".
    for (const char c : utf8) {
        if (IsUnreserved(c)) {
            out += QLatin1Char(c);
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out += QLatin1Char('%');
            out += QLatin1Char(hex[byte >> 4]);
            out += QLatin1Char(hex[byte & 0x0F]);
        }
    }
    return out;
}

QString ComputeSign(const FormFields& fields, const QStringList& excluded)
{
    QStringList items;
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
        // The "sign" field never enters the hash, so a form can be checked while its own sign is
        // still in the map.
        if (it.key() == QLatin1String("sign") || excluded.contains(it.key())) {
            continue;
        }
        items << it.key() + QLatin1Char('=') + PercentEncode(it.value());
    }
    const QString text = items.join(QLatin1Char('&')) + QLatin1String(kAppKey);
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex().toUpper());
}

} // namespace devserver

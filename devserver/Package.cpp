/*
 * Generates the update package's bytes from their position alone and reads an HTTP Range header
 * against a resource size. PackageBytes depends only on offset plus index. Any slice chosen by
 * ParseRange can therefore be produced on demand, and it equals the same slice of a full download.
 */
#include "devserver/Package.h"

#include <QRegularExpression>

namespace devserver {

QByteArray PackageBytes(qint64 offset, qint64 length)
{
    // Byte i of the result is byte offset + i of the package, so PackageBytes(0, 10).mid(4) equals
    // PackageBytes(4, 6).
    QByteArray out(static_cast<int>(length), '\0');
    for (qint64 i = 0; i < length; ++i) {
        const quint64 p = static_cast<quint64>(offset + i);
        // Mixes the offset so neighbouring blocks differ and every byte value occurs.
        const quint64 x = (p * 0x9E3779B97F4A7C15ULL) ^ (p >> 7);
        out[static_cast<int>(i)] = static_cast<char>(x >> 56);
    }
    return out;
}

ByteRange ParseRange(const QString& header, qint64 size)
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*bytes\\s*=\\s*(\\d*)\\s*-\\s*(\\d*)\\s*$"));
    ByteRange range;
    const QRegularExpressionMatch match = pattern.match(header);
    if (!match.hasMatch()) {
        return range;
    }
    const QString first = match.captured(1);
    const QString last = match.captured(2);
    bool ok = true;
    // With size 1000: "bytes=-200" gives 800..999, "bytes=-5000" gives 0..999, and "bytes=-0"
    // gives 416.
    if (first.isEmpty()) {
        // "bytes=-N": the last N bytes.
        const qint64 suffix = last.toLongLong(&ok);
        if (last.isEmpty() || !ok) {
            return range;
        }
        if (suffix == 0 || size == 0) {
            range.kind = ByteRange::Unsatisfiable;
            return range;
        }
        range.kind = ByteRange::Partial;
        range.first = qMax<qint64>(0, size - suffix);
        range.last = size - 1;
        return range;
    }
    range.first = first.toLongLong(&ok);
    if (!ok) {
        return range;
    }
    // An open end runs to the last byte. On size 1000: "bytes=100-" gives 100..999,
    // "bytes=900-5000" is clipped to 900..999, "bytes=5-2" stays Whole, and "bytes=1000-" gives
    // 416.
    range.last = size - 1;
    if (!last.isEmpty()) {
        const qint64 end = last.toLongLong(&ok);
        if (!ok || end < range.first) {
            range.last = -1;
            return range;
        }
        range.last = qMin(end, size - 1);
    }
    range.kind = range.first >= size ? ByteRange::Unsatisfiable : ByteRange::Partial;
    return range;
}

} // namespace devserver

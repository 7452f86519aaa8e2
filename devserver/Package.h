#pragma once

#include <QByteArray>
#include <QString>

namespace devserver {

// The generated update package: deterministic bytes computed from their offset, so a
// package of any size costs no memory and a resumed download can be checked piece by piece.
QByteArray PackageBytes(qint64 offset, qint64 length);

struct ByteRange
{
    enum Kind
    {
        Whole,         // no usable Range header: send everything with 200
        Partial,       // send [first, last] with 206
        Unsatisfiable, // 416
    };
    Kind kind = Whole;
    qint64 first = 0;
    qint64 last = -1;
};

// Reads a single "bytes=" range against a resource of `size` bytes. Several ranges, other
// units and malformed values are ignored (the whole resource is sent), as HTTP allows.
ByteRange ParseRange(const QString& header, qint64 size);

} // namespace devserver

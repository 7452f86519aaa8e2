#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

namespace devserver {

// The decoded fields of an application/x-www-form-urlencoded body.
using FormFields = QMap<QString, QString>;

// Decodes a form body. False, with the reason, for a repeated key or a key without "=";
// a signature over a form with repeated keys would be ambiguous.
bool ParseForm(const QByteArray& body, FormFields* fields, QString* error);

// Percent-encodes the UTF-8 bytes of `value` the way the client builds its forms: everything
// but letters, digits and "-._~" becomes %XX with upper-case hex digits.
QString PercentEncode(const QString& value);

// The client's signature over `fields` minus "sign" and minus `excluded`: the form encoding
// of the remaining fields in ascending key order followed by the key, MD5, upper-case hex.
QString ComputeSign(const FormFields& fields, const QStringList& excluded);

} // namespace devserver

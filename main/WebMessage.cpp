/*
 * Turns the first argument of a page call into a WebMessage by checking, in order, that it exists,
 * that it is text, its size and its JSON syntax. Each failure leaves the status NotJson with an
 * error text. A parsed object without "event" gets NoEvent, and any other gets Ok with event,
 * context and data filled in.
 */
#include "main/WebMessage.h"

#include <QJsonDocument>

WebMessage DecodeWebMessage(const QVariantList& arguments)
{
    WebMessage message;
    if (arguments.isEmpty()) {
        message.error = QStringLiteral("no argument");
        return message;
    }
    const QVariant& first = arguments.first();
    if (first.userType() != QMetaType::QString && first.userType() != QMetaType::QByteArray) {
        message.error = QStringLiteral("the argument is no text");
        return message;
    }
    // The limit counts UTF-8 bytes, not characters: 400,000 characters of three bytes each make
    // 1,200,000 bytes, which is above 1,048,576 and so refused.
    const QByteArray text = first.toString().toUtf8();
    if (text.size() > kMaxWebMessageBytes) {
        message.error = QStringLiteral("message of %1 bytes, more than %2")
                            .arg(text.size())
                            .arg(kMaxWebMessageBytes);
        return message;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError) {
        message.error = error.errorString();
        return message;
    }
    message.object = document.object();
    if (!message.object.contains(QStringLiteral("event"))) {
        message.status = WebMessage::NoEvent;
        return message;
    }
    message.status = WebMessage::Ok;
    // toString yields empty text when "event" is not a string, and the status still stays Ok.
    message.event = message.object.value(QStringLiteral("event")).toString();
    const QJsonValue context = message.object.value(QStringLiteral("context"));
    message.context = context.isString() ? context.toString() : QString();
    message.data = message.object.value(QStringLiteral("data")).toObject();
    return message;
}

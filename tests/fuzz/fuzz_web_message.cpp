// The page's "onWebMessage" call as the bridge hands it over: the first byte picks the kind
// of the first argument (the page controls that too), the rest is its content.

#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantList>

#include "main/WebMessage.h"
#include "tests/fuzz/FuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSetUp();
    if (size == 0) {
        DecodeWebMessage({});
        return 0;
    }
    const QByteArray content = Bytes(data + 1, size - 1);
    QVariantList arguments;
    switch (data[0] % 5) {
    case 0:
        arguments << QString::fromUtf8(content);
        break;
    case 1:
        arguments << content;
        break;
    case 2: // what a page gets by passing an object instead of its JSON text
        arguments << QJsonDocument::fromJson(content).toVariant();
        break;
    case 3:
        arguments << content.toDouble() << QString::fromUtf8(content);
        break;
    default: // an argument list of its own
        arguments = QJsonDocument::fromJson(content).toVariant().toList();
        break;
    }
    // What was decoded is what the message holds, and nothing is made up.
    const WebMessage message = DecodeWebMessage(arguments);
    const QJsonObject& object = message.object;
    const bool consistent =
        message.status != WebMessage::Ok ||
        (message.event == object.value(QStringLiteral("event")).toString() &&
         message.context == (object.value(QStringLiteral("context")).isString()
                                 ? object.value(QStringLiteral("context")).toString()
                                 : QString()) &&
         message.data == object.value(QStringLiteral("data")).toObject());
    if (!consistent || (message.status != WebMessage::Ok && !message.event.isEmpty())) {
        __builtin_trap();
    }
    return 0;
}

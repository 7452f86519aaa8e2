#pragma once

#include <QJsonObject>
#include <QString>
#include <QVariantList>

// One message of the page, decoded from the arguments of its "onWebMessage" call.
struct WebMessage
{
    enum Status
    {
        Ok,
        NotJson, // the first argument is missing, too large or no JSON object
        NoEvent, // a JSON object without "event"
    };

    Status status = NotJson;
    QString event;
    QString context;    // empty when absent or not text
    QJsonObject data;   // empty when absent or not an object
    QJsonObject object; // the whole message, for the log of one without "event"
    QString error;      // the parser's text for NotJson
};

// The page hands over text it fully controls: anything larger than this is refused unread.
constexpr int kMaxWebMessageBytes = 1024 * 1024;

// Decodes an "onWebMessage" call: its first argument is a JSON object as text, with an
// "event" (text), an optional "context" (text) and "data" (object). Never fails on any input.
WebMessage DecodeWebMessage(const QVariantList& arguments);

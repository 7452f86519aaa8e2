// Decoding the page's "onWebMessage" arguments: what is accepted and what is refused.

#include <QJsonDocument>
#include <QTest>

#include "main/WebMessage.h"

class TestWebMessage : public QObject
{
    Q_OBJECT

private slots:
    void decode_data();
    void decode();
};

// Each row pairs the argument list handed to DecodeWebMessage with the status, event, context and
// data it should yield. Text is accepted both as a string and as a QByteArray. A map, a number, an
// empty list or malformed text all give NotJson, with every field left empty.
void TestWebMessage::decode_data()
{
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("data"); // the "data" object as compact JSON

    QTest::newRow("a full message")
        << QVariantList{R"({"event":"openExternalLink","context":"page-3","data":{"url":"u"}})"}
        << int(WebMessage::Ok) << "openExternalLink"
        << "page-3"
        << R"({"url":"u"})";
    QTest::newRow("no context, no data")
        << QVariantList{R"({"event":"initReady"})"} << int(WebMessage::Ok) << "initReady"
        << ""
        << "{}";
    // A context of 7 is not text, so it reads as empty. The data here is an array rather than an
    // object, so it comes back as the empty object, yet the status is still Ok.
    QTest::newRow("a context that is no text: none")
        << QVariantList{R"({"event":"getUserInfo","context":7,"data":[1]})"} << int(WebMessage::Ok)
        << "getUserInfo"
        << ""
        << "{}";
    QTest::newRow("text as bytes")
        << QVariantList{QByteArray(R"({"event":"x"})")} << int(WebMessage::Ok) << "x"
        << ""
        << "{}";
    // Without an event the status is NoEvent, and the context "c" is not kept either.
    QTest::newRow("no event") << QVariantList{R"({"context":"c"})"} << int(WebMessage::NoEvent)
                              << ""
                              << ""
                              << "{}";
    QTest::newRow("no arguments") << QVariantList{} << int(WebMessage::NotJson) << ""
                                  << ""
                                  << "{}";
    QTest::newRow("not JSON") << QVariantList{"{event"} << int(WebMessage::NotJson) << ""
                              << ""
                              << "{}";
    QTest::newRow("an object, not its text")
        << QVariantList{QVariantMap{{"event", "logoutApp"}}} << int(WebMessage::NotJson) << ""
        << ""
        << "{}";
    QTest::newRow("a number") << QVariantList{42} << int(WebMessage::NotJson) << ""
                              << ""
                              << "{}";
    // head is 26 characters and tail is 3, so the run of 'a' is kMaxWebMessageBytes - 29 and the
    // whole text is exactly kMaxWebMessageBytes. Every character is ASCII, so characters and bytes
    // count the same.
    const QString head = R"({"event":"x","data":{"s":")";
    const QString tail = R"("}})";
    QTest::newRow("exactly at the limit: read")
        << QVariantList{head + QString(kMaxWebMessageBytes - head.size() - tail.size(), 'a') + tail}
        << int(WebMessage::Ok) << "x"
        << ""
        << QString(R"({"s":")") + QString(kMaxWebMessageBytes - head.size() - tail.size(), 'a') +
               R"("})";
    // The same 29 wrapper characters around kMaxWebMessageBytes letters give a text 29 bytes over
    // the limit. It is refused before it is parsed.
    QTest::newRow("larger than the limit, unread")
        << QVariantList{QString(R"({"event":"x","data":{"s":")") +
                        QString(kMaxWebMessageBytes, 'a') + R"("}})"}
        << int(WebMessage::NotJson) << ""
        << ""
        << "{}";
}

// data is compared as compact JSON, so an absent or refused data field must serialise as "{}".
void TestWebMessage::decode()
{
    QFETCH(QVariantList, arguments);
    QFETCH(int, status);
    QFETCH(QString, event);
    QFETCH(QString, context);
    QFETCH(QString, data);

    const WebMessage message = DecodeWebMessage(arguments);
    QCOMPARE(int(message.status), status);
    QCOMPARE(message.event, event);
    QCOMPARE(message.context, context);
    QCOMPARE(QString::fromUtf8(QJsonDocument(message.data).toJson(QJsonDocument::Compact)), data);
    // Error text is present exactly for NotJson. NoEvent and Ok both leave error empty.
    QCOMPARE(message.error.isEmpty(), status != WebMessage::NotJson);
}

QTEST_GUILESS_MAIN(TestWebMessage)
#include "tst_webmessage.moc"

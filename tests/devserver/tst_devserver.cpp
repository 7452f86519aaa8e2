// The stand-in platform server, run as the real binary and spoken to over HTTP.

#include <atomic>
#include <limits>
#include <memory>
#include <thread>

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

#include "tests/common/JsonLines.h"
#include "tests/devserver/DevServerProcess.h"

namespace {

// Endpoint paths as the client calls them; ParamsFor and the signed tests choose fields by
// comparing against these exact strings.
const char kNameList[] = "/pc/software/check/list";
const char kReportInfo[] = "/data/tracking/dataTracking/add/pcClient";
const char kReportImage[] = "/pc/screen/save";
const char kQRCode[] = "/pc/client/user/getQRLoginInfo";
const char kQRCodeStatus[] = "/pc/client/user/qrLoginCheck";
const char kUpdate[] = "/pc/version/getVersion";

// Fields left out of the screenshot signature; the "everything signed" row shows the server
// refuses a sign that covers them.
const QStringList kImageUnsigned{"fileBase64", "token", "fileType"};
// One minute in milliseconds, the unit of the signed timestamp.
constexpr qint64 kMinute = 60 * 1000;

// Bytes that a JPEG reader would take for one: the markers around every byte value.
QByteArray JpegLike(int size, quint32 seed)
{
    // Seeded, so one seed always gives the same bytes and a stored picture can be compared with
    // what was sent.
    QRandomGenerator random(seed);
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(random.bounded(256));
    }
    // The first four bytes become the JPEG start-of-image and APP0 markers and the last two the
    // end-of-image marker, which needs a size of at least 4.
    bytes.replace(0, 4, QByteArray("\xFF\xD8\xFF\xE0", 4));
    bytes.replace(size - 2, 2, QByteArray("\xFF\xD9", 2));
    return bytes;
}

QJsonObject LastLine(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // trimmed() drops the final newline, so last() is the last record and not an empty string; an
    // empty file gives an empty object.
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    return QJsonDocument::fromJson(lines.last()).object();
}

QJsonObject TokenPayload(const QString& token)
{
    // Only the middle of the three dot-separated parts is decoded, as Base64url JSON; the
    // signature part is not checked here.
    const QStringList parts = token.split('.');
    if (parts.size() != 3) {
        return {};
    }
    return QJsonDocument::fromJson(
               QByteArray::fromBase64(parts.at(1).toLatin1(), QByteArray::Base64UrlEncoding))
        .object();
}

QString TempTokenOf(int port)
{
    // An empty string when the request fails or the answer has no tempToken.
    return Post(port, kQRCode, "").data.toObject().value("tempToken").toString();
}

int StatusCode(int port, const QString& tempToken)
{
    // Only the result code, or -1 when no answer came.
    return Post(port, kQRCodeStatus, FormOf({{"tempToken", tempToken}})).code;
}

// The whole login as the client and a phone would do it; the user record, or empty.
QJsonObject Login(int port, qint64 userId)
{
    const QString tempToken = TempTokenOf(port);
    // Confirms as the phone would, then polls once; a 200 from the status endpoint carries the
    // user record.
    if (Post(port, "/scan/confirm",
             FormOf({{"tempToken", tempToken}, {"userId", QString::number(userId)}}))
            .code != 200) {
        return {};
    }
    const Answer answer = Post(port, kQRCodeStatus, FormOf({{"tempToken", tempToken}}));
    return answer.code == 200 ? answer.data.toObject() : QJsonObject();
}

// The token is sent as it is, with no prefix.
httplib::Headers Authorization(const QString& token)
{
    return {{"Authorization", token.toStdString()}};
}

} // namespace

class TestDevServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void commandLine_data();
    void commandLine();

    void loginByScan();
    void loginStatusRefused_data();
    void loginStatusRefused();
    void scanConfirmRefused_data();
    void scanConfirmRefused();
    void loginCodeExpires();
    void autoConfirmAndTokenExpiry();

    void signedRequest_data();
    void signedRequest();
    void tokenRefused_data();
    void tokenRefused();

    void nameListFollowsTheFile_data();
    void nameListFollowsTheFile();
    void reportStored();
    void screenshotStored_data();
    void screenshotStored();
    void screenshotRefused_data();
    void screenshotRefused();
    void bodySizeLimit_data();
    void bodySizeLimit();

    void updateModes_data();
    void updateModes();
    void rangedDownload_data();
    void rangedDownload();
    void downloadRate();
    void reportFault_data();
    void reportFault();
    void reportFaultEndsAndSwitches();
    void downloadRateRefused_data();
    void downloadRateRefused();
    void dashboardOnlyFromItsOwnPages_data();
    void dashboardOnlyFromItsOwnPages();

    void pagesAndPageMessages();
    void pageCommandsQueued_data();
    void pageCommandsQueued();
    void pageCommandQueueIsBounded();
    void dashboardState();
    void unknownAddresses_data();
    void unknownAddresses();

    void shutdown_data();
    void shutdown();

private:
    // The signed fields each endpoint takes, for the user in m_user; tests change or add to them
    // per row.
    Fields ParamsFor(const QString& path) const;

    DevServerProcess m_server;
    QString m_namesFile;
    // Both users sign in once in initTestCase; the second gives a valid token of another user for
    // the mismatch cases.
    QJsonObject m_user;      // signed in as 10002 on m_server
    QJsonObject m_otherUser; // signed in as 10001 on m_server
    // Passed to the server as --max-body; 1024 * 1024 = 1048576 bytes, around which bodySizeLimit
    // sizes its rows.
    static constexpr int kMaxBody = 1024 * 1024;
};

void TestDevServer::initTestCase()
{
    // The path is known before Start because the temporary folder is made when m_server is
    // constructed.
    m_namesFile = m_server.DataFile("names.txt");
    QVERIFY(m_server.Start({"--names", m_namesFile, "--max-body", QString::number(kMaxBody)}));
    m_user = Login(m_server.Port(), 10002);
    QVERIFY(!m_user.isEmpty());
    m_otherUser = Login(m_server.Port(), 10001);
    QVERIFY(!m_otherUser.isEmpty());
}

void TestDevServer::cleanupTestCase()
{
    // An exit code of 0 after SIGTERM shows the shared server ended in order after all tests.
    QCOMPARE(m_server.Stop(SIGTERM), 0);
}

Fields TestDevServer::ParamsFor(const QString& path) const
{
    // The user id as text, the form in which every endpoint takes loginUserId.
    const QString userId = QString::number(m_user.value("userId").toInt());
    if (path == kNameList) {
        return {{"loginUserId", userId}};
    }
    if (path == kReportInfo) {
        // Spaces, reserved characters and non-ASCII text must be encoded the same on both sides.
        return {{"loginUserId", userId},
                {"businessType", "SYSTEM"},
                {"operateType", "ERROR_SOFTWARE"},
                {"ext2", "微信 开发者工具,a+b&c=d~x*y"}};
    }
    // Any other path gets the screenshot fields: a token, a 3000-byte picture from seed 7 and a
    // non-ASCII fileType, three of which are in kImageUnsigned.
    return {{"loginUserId", userId},
            {"token", m_user.value("token").toString()},
            {"fileBase64", QString::fromLatin1(JpegLike(3000, 7).toBase64())},
            {"fileType", "登录"}};
}

void TestDevServer::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("output");

    // One row per flag: each must appear in the --help text.
    for (const char* flag :
         {"--port", "--data-dir", "--names", "--code-ttl", "--token-ttl", "--auto-confirm",
          "--max-body", "--update-mode", "--package-size", "--download-rate", "--refuse-reports",
          "--refuse-for", "--fault-delay", "--help"}) {
        QTest::addRow("--help lists %s", flag) << QStringList{"--help"} << 0 << QByteArray(flag);
    }
    // Bad values end with exit code 2 and a message naming the flag.
    QTest::newRow("port not a number")
        << QStringList{"--port", "http"} << 2 << QByteArray("--port");
    QTest::newRow("port out of range")
        << QStringList{"--port", "70000"} << 2 << QByteArray("--port");
    QTest::newRow("unknown update mode")
        << QStringList{"--update-mode", "sometimes"} << 2 << QByteArray("--update-mode");
    QTest::newRow("zero body limit")
        << QStringList{"--max-body", "0"} << 2 << QByteArray("--max-body");
    QTest::newRow("negative token lifetime")
        << QStringList{"--token-ttl", "-5"} << 2 << QByteArray("--token-ttl");
    QTest::newRow("negative download rate")
        << QStringList{"--download-rate", "-1"} << 2 << QByteArray("--download-rate");
    QTest::newRow("unknown report fault")
        << QStringList{"--refuse-reports", "sometimes"} << 2 << QByteArray("--refuse-reports");
    QTest::newRow("negative fault time")
        << QStringList{"--refuse-reports", "503", "--refuse-for", "-1"} << 2
        << QByteArray("--refuse-for");
    // Expects "colour" without the dashes, so the message may name the flag either way.
    QTest::newRow("unknown flag") << QStringList{"--colour"} << 2 << QByteArray("colour");
}

void TestDevServer::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, output);

    // Run directly, not through DevServerProcess, because these calls exit at once and print no
    // port line.
    QProcess process;
    process.start(DEVSERVER_BIN, arguments);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);
    // Both streams together, so the check does not depend on where the server writes.
    const QByteArray text = process.readAllStandardOutput() + process.readAllStandardError();
    QVERIFY2(text.contains(output), text.constData());
}

void TestDevServer::loginByScan()
{
    const int port = m_server.Port();
    const Answer code = Post(port, kQRCode, "");
    QCOMPARE(code.code, 200);
    const QString tempToken = code.data.toObject().value("tempToken").toString();
    QVERIFY(!tempToken.isEmpty());
    const QUrl url(code.data.toObject().value("url").toString());
    QCOMPARE(url.host(), "127.0.0.1");
    QCOMPARE(url.port(), port);
    // The QR address must lead back to this server, port included, with the same tempToken in its
    // query.
    QCOMPARE(QUrlQuery(url).queryItemValue("tempToken"), tempToken);

    // Nothing scanned yet: a waiting code that the client keeps polling on.
    const int waiting = StatusCode(port, tempToken);
    // A waiting code is any positive code other than 200 (signed in), 237 (expired) and 239
    // (already collected).
    QVERIFY(waiting != 200 && waiting != 237 && waiting != 239 && waiting > 0);

    // The phone opens the scan page the QR code names.
    const Answer page = Get(port, (url.path() + "?" + url.query()).toStdString());
    // The scan page is fetched with the path and query of the QR address.
    QCOMPARE(page.status, 200);
    QVERIFY(page.contentType.find("text/html") == 0);
    // /scan/open marks the code as scanned, which the next status poll still reports as waiting.
    const Answer opened = Post(port, "/scan/open", FormOf({{"tempToken", tempToken}}));
    QCOMPARE(opened.data.toObject().value("state").toString(), "scanned");
    const int scanned = StatusCode(port, tempToken);
    QVERIFY(scanned != 200 && scanned != 237 && scanned != 239 && scanned > 0);

    QCOMPARE(
        Post(port, "/scan/confirm", FormOf({{"tempToken", tempToken}, {"userId", "10003"}})).code,
        200);
    // before and after bracket the poll so exp can be checked to the second: with before = 1000
    // and after = 1001, exp must lie in 87400 to 87401, one day after issue.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const Answer login = Post(port, kQRCodeStatus, FormOf({{"tempToken", tempToken}}));
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    QCOMPARE(login.code, 200);
    const QJsonObject record = login.data.toObject();
    QCOMPARE(record.value("userId").toInt(), 10003);
    QCOMPARE(record.value("userName").toString(), "wangfang");
    QVERIFY(record.value("nickName").isString());

    const QJsonObject payload = TokenPayload(record.value("token").toString());
    QCOMPARE(payload.value("userId").toInt(), 10003);
    QCOMPARE(payload.value("userName").toString(), "wangfang");
    QCOMPARE(payload.value("headPic").toString(), record.value("headPic").toString());
    // Read through toVariant as a 64-bit number, since a seconds count can exceed int.
    const qint64 exp = payload.value("exp").toVariant().toLongLong();
    QVERIFY(exp >= before + 86400 && exp <= after + 86400);

    // The avatar the record points at is served.
    const QUrl headPic(record.value("headPic").toString());
    QCOMPARE(headPic.port(), port);
    const Answer avatar = Get(port, headPic.path().toStdString());
    QCOMPARE(avatar.status, 200);
    QCOMPARE(avatar.contentType, std::string("image/png"));
    QVERIFY(avatar.body.startsWith("\x89PNG\r\n"));

    // Handed out once.
    QCOMPARE(StatusCode(port, tempToken), 239);
    // Asked twice to show a collected code stays at 239.
    QCOMPARE(StatusCode(port, tempToken), 239);
}

void TestDevServer::loginStatusRefused_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("code");

    // An unknown tempToken is answered as expired, 237, not with a code of its own.
    QTest::newRow("unknown code reads as expired") << FormOf({{"tempToken", "0123abcd"}}) << 237;
    QTest::newRow("no code") << QByteArray() << 40001;
    // A repeated field counts as malformed, 40001, the same as a missing one.
    QTest::newRow("repeated field") << QByteArray("tempToken=a&tempToken=b") << 40001;
}

void TestDevServer::loginStatusRefused()
{
    QFETCH(QByteArray, body);
    QFETCH(int, code);

    const Answer answer = Post(m_server.Port(), kQRCodeStatus, body);
    QCOMPARE(answer.code, code);
    QVERIFY(!answer.msg.isEmpty());
    // Refusals carry no "data" at all.
    QVERIFY(answer.data.isUndefined());
}

void TestDevServer::scanConfirmRefused_data()
{
    QTest::addColumn<QString>("tempToken"); // "new": a fresh code, "used": a collected one
    QTest::addColumn<QString>("userId");
    QTest::addColumn<int>("code");

    QTest::newRow("unknown user") << "new"
                                  << "424242" << 40001;
    QTest::newRow("unknown code") << "ffff0000"
                                  << "10001" << 40901;
    QTest::newRow("code already used") << "used"
                                       << "10001" << 40901;
}

void TestDevServer::scanConfirmRefused()
{
    QFETCH(QString, tempToken);
    QFETCH(QString, userId);
    QFETCH(int, code);

    const int port = m_server.Port();
    // "new" and "used" become a fresh code; for "used" it is confirmed and collected first, so the
    // second confirm meets a consumed code.
    if (tempToken == "new" || tempToken == "used") {
        const bool used = tempToken == "used";
        tempToken = TempTokenOf(port);
        if (used) {
            QCOMPARE(
                Post(port, "/scan/confirm", FormOf({{"tempToken", tempToken}, {"userId", "10001"}}))
                    .code,
                200);
            QCOMPARE(StatusCode(port, tempToken), 200);
        }
    }
    const Answer answer =
        Post(port, "/scan/confirm", FormOf({{"tempToken", tempToken}, {"userId", userId}}));
    // 40001 for an unknown user, 40901 for an unknown or consumed code.
    QCOMPARE(answer.code, code);
    QVERIFY(!answer.msg.isEmpty());
}

void TestDevServer::loginCodeExpires()
{
    DevServerProcess server;
    // A code lifetime of one second; the own server keeps the shared one's codes untouched.
    QVERIFY(server.Start({"--code-ttl", "1"}));
    const QString tempToken = TempTokenOf(server.Port());
    QVERIFY(!tempToken.isEmpty());

    // Polled for up to 15 s until the status turns to 237.
    QTRY_COMPARE_WITH_TIMEOUT(StatusCode(server.Port(), tempToken), 237, 15000);
    // An expired code can no longer be confirmed, and stays expired.
    QCOMPARE(Post(server.Port(), "/scan/confirm",
                  FormOf({{"tempToken", tempToken}, {"userId", "10001"}}))
                 .code,
             40901);
    // An expired code stays expired even after a refused confirm.
    QCOMPARE(StatusCode(server.Port(), tempToken), 237);
    QCOMPARE(server.Stop(), 0);
}

void TestDevServer::autoConfirmAndTokenExpiry()
{
    DevServerProcess server;
    // With these flags the first status poll already signs in, and the token dies once the second
    // it was issued in has passed.
    QVERIFY(server.Start({"--auto-confirm", "0", "--token-ttl", "0"}));
    const int port = server.Port();

    // Confirmed by itself, as the first demo user.
    const Answer login = Post(port, kQRCodeStatus, FormOf({{"tempToken", TempTokenOf(port)}}));
    // No /scan/confirm was sent: the poll alone gave 200.
    QCOMPARE(login.code, 200);
    const QJsonObject record = login.data.toObject();
    QCOMPARE(record.value("userId").toInt(), 10001);

    // A token that lives no longer than the second it was issued in.
    const auto nameList = [&] {
        return Post(port, kNameList, FormOf(Signed({{"loginUserId", "10001"}})),
                    Authorization(record.value("token").toString()));
    };
    // Retried until the token has run out, then 70002, the same code as an invalid token.
    QTRY_COMPARE_WITH_TIMEOUT(nameList().code, 70002, 15000);
    QVERIFY(!nameList().msg.isEmpty());
    // SIGINT also ends the server with exit code 0.
    QCOMPARE(server.Stop(SIGINT), 0);
}

void TestDevServer::signedRequest_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("mutation");
    QTest::addColumn<int>("code");

    // Thirteen rows for each of the three signed endpoints, 39 in all, plus the two screenshot
    // rows below.
    for (const char* path : {kNameList, kReportInfo, kReportImage}) {
        const auto row = [path](const char* mutation, int code) {
            QTest::addRow("%s %s", path, mutation) << QString(path) << QString(mutation) << code;
        };
        row("as the client signs", 200);
        // 40102 is a wrong sign, 40101 a missing one, 40103 a bad or missing timestamp and 40104 a
        // missing or replayed nonce.
        row("signed field changed after signing", 40102);
        row("sign over other text", 40102);
        row("no sign", 40101);
        row("lower-case sign", 40102);
        // Four minutes off passes and six fails, in either direction, so the allowed age lies
        // between four and six minutes.
        row("timestamp 6 minutes old", 40103);
        row("timestamp 4 minutes old", 200);
        row("timestamp 6 minutes ahead", 40103);
        // The 64-bit extremes check that the age comparison still refuses at both ends of the
        // range.
        row("timestamp at the smallest 64-bit value", 40103);
        row("timestamp at the largest 64-bit value", 40103);
        row("no timestamp", 40103);
        row("no nonce", 40104);
        row("nonce replayed", 40104);
    }
    // Left out of the signature, as the client leaves them out.
    QTest::newRow("screenshot: unsigned fields changed after signing")
        << QString(kReportImage) << "unsigned fields changed" << 200;
    // The same fields signed with nothing left out no longer match the server's sign, which omits
    // the picture fields.
    QTest::newRow("screenshot: picture covered by the signature")
        << QString(kReportImage) << "everything signed" << 40102;
}

void TestDevServer::signedRequest()
{
    QFETCH(QString, path);
    QFETCH(QString, mutation);
    QFETCH(int, code);

    const int port = m_server.Port();
    // Only the screenshot endpoint leaves fields out of the signature.
    const QStringList unsignedKeys = path == kReportImage ? kImageUnsigned : QStringList();
    const Fields params = ParamsFor(path);
    // Time and nonce are fixed once per row, so the re-signing mutations reuse them, while each
    // row still has a nonce of its own.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QString nonce = QUuid::createUuid().toString(QUuid::WithoutBraces);

    // Signed as the client signs; the mutations below change this.
    Fields fields = Signed(params, unsignedKeys, now, nonce);
    if (mutation == "signed field changed after signing") {
        // Another user's id after signing breaks the sign, so the row gets 40102 and never reaches
        // the token check.
        fields["loginUserId"] = QString::number(m_otherUser.value("userId").toInt());
    } else if (mutation == "sign over other text") {
        // A well-formed sign over different fields.
        fields["sign"] = SignOf({{"loginUserId", "1"}});
    } else if (mutation == "no sign") {
        fields.remove("sign");
    } else if (mutation == "lower-case sign") {
        // The server compares case-sensitively: the same digits in lower case are refused.
        fields["sign"] = fields["sign"].toLower();
    } else if (mutation == "timestamp 6 minutes old") {
        fields = Signed(params, unsignedKeys, now - 6 * kMinute, nonce);
    } else if (mutation == "timestamp 4 minutes old") {
        fields = Signed(params, unsignedKeys, now - 4 * kMinute, nonce);
    } else if (mutation == "timestamp 6 minutes ahead") {
        fields = Signed(params, unsignedKeys, now + 6 * kMinute, nonce);
    } else if (mutation == "timestamp at the smallest 64-bit value") {
        fields = Signed(params, unsignedKeys, std::numeric_limits<qint64>::min(), nonce);
    } else if (mutation == "timestamp at the largest 64-bit value") {
        fields = Signed(params, unsignedKeys, std::numeric_limits<qint64>::max(), nonce);
    } else if (mutation == "no timestamp") {
        // Built by hand because Signed always adds a timestamp; the nonce is present, so only the
        // timestamp is missing.
        Fields covered = params;
        covered.insert("nonce", nonce);
        for (const QString& key : unsignedKeys) {
            covered.remove(key);
        }
        fields = params;
        fields.insert("nonce", nonce);
        fields.insert("sign", SignOf(covered));
    } else if (mutation == "no nonce") {
        // An empty nonce makes Signed leave the field out.
        fields = Signed(params, unsignedKeys, now, QString());
    } else if (mutation == "nonce replayed") {
        // The same fields are sent once first; the final post then repeats the nonce and must get
        // 40104.
        const Answer first = Post(port, path.toStdString(), FormOf(fields),
                                  Authorization(m_user.value("token").toString()));
        QCOMPARE(first.code, 200);
    } else if (mutation == "unsigned fields changed") {
        // All three are in kImageUnsigned, so the sign still holds and the server takes the new
        // picture.
        fields["fileType"] = "periodic";
        fields["fileBase64"] = QString::fromLatin1(JpegLike(2000, 8).toBase64());
        fields["token"] = "whatever";
    } else if (mutation == "everything signed") {
        // Signed with an empty unsigned list, the picture and token included.
        fields = Signed(params, {}, now, nonce);
    }

    const Answer answer = Post(port, path.toStdString(), FormOf(fields),
                               Authorization(m_user.value("token").toString()));
    // Refusals come as a JSON code with HTTP status 200.
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.code, code);
    QVERIFY(!answer.msg.isEmpty());
    if (code != 200) {
        // The reason is in the server's log too, for whoever watches the client fail.
        QVERIFY(m_server.Log().contains(answer.msg.toUtf8()));
    }
}

void TestDevServer::tokenRefused_data()
{
    // "other" stands for the token of m_otherUser.
    QTest::addColumn<QString>("token"); // "forged": the real one with a new payload
    QTest::addColumn<QString>("loginUserId");
    QTest::addColumn<int>("code");

    QTest::newRow("no token") << ""
                              << "10002" << 70002;
    QTest::newRow("not a token") << "guest"
                                 << "10002" << 70002;
    QTest::newRow("two parts") << "abc.def"
                               << "10002" << 70002;
    QTest::newRow("payload changed") << "forged"
                                     << "10002" << 70002;
    QTest::newRow("another user's token") << "other"
                                          << "10002" << 40301;
}

void TestDevServer::tokenRefused()
{
    QFETCH(QString, token);
    QFETCH(QString, loginUserId);
    QFETCH(int, code);

    // The payload gets an exp a year later while the header and signature parts stay, so the
    // signature no longer fits the payload.
    if (token == "forged") {
        QStringList parts = m_user.value("token").toString().split('.');
        QJsonObject payload = TokenPayload(m_user.value("token").toString());
        payload.insert("exp", payload.value("exp").toInt() + 365 * 86400);
        // Encoded as Base64url without trailing "=", the form of the token's other parts.
        parts[1] = QString::fromLatin1(
            QJsonDocument(payload)
                .toJson(QJsonDocument::Compact)
                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        token = parts.join('.');
    } else if (token == "other") {
        // A valid token of 10001 while loginUserId says 10002 gives 40301, not the 70002 of a bad
        // token.
        token = m_otherUser.value("token").toString();
    }
    // Each row is checked against all three endpoints: the token rules hold for each.
    for (const char* path : {kNameList, kReportInfo, kReportImage}) {
        const QStringList unsignedKeys = path == kReportImage ? kImageUnsigned : QStringList();
        Fields params = ParamsFor(path);
        params["loginUserId"] = loginUserId;
        const Answer answer =
            Post(m_server.Port(), path, FormOf(Signed(params, unsignedKeys)), Authorization(token));
        QCOMPARE(answer.code, code);
        QVERIFY(!answer.msg.isEmpty());
    }
}

void TestDevServer::nameListFollowsTheFile_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file
    QTest::addColumn<QStringList>("names");

    // Rows run in order against one server: each shows the file read again.
    QTest::newRow("names, blanks and spaces trimmed")
        << QByteArray("WeChat\n  QQ音乐  \n\nTeamViewer\r\n")
        << QStringList{"WeChat", "QQ音乐", "TeamViewer"};
    QTest::newRow("file changed") << QByteArray("AnyDesk") << QStringList{"AnyDesk"};
    QTest::newRow("file removed") << QByteArray() << QStringList{};
}

void TestDevServer::nameListFollowsTheFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, names);

    // Removed first, so the empty row leaves no file at all.
    QFile::remove(m_namesFile);
    if (!content.isEmpty()) {
        QFile file(m_namesFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // The list comes through a signed request with the main user's token.
    const Answer answer = Post(m_server.Port(), kNameList, FormOf(Signed(ParamsFor(kNameList))),
                               Authorization(m_user.value("token").toString()));
    QCOMPARE(answer.code, 200);
    QVERIFY(answer.data.isArray());
    QStringList received;
    for (const QJsonValue& name : answer.data.toArray()) {
        received << name.toString();
    }
    // Lines are trimmed, blank lines dropped, CRLF handled, and a missing file gives an empty list
    // with code 200.
    QCOMPARE(received, names);
}

void TestDevServer::reportStored()
{
    const Fields sent = Signed(ParamsFor(kReportInfo));
    httplib::Headers headers = Authorization(m_user.value("token").toString());
    // Extra headers, to check which headers the report keeps.
    headers.emplace("equipment-type", "mac");
    headers.emplace("client-type", "PC_CLIENT");
    QCOMPARE(Post(m_server.Port(), kReportInfo, FormOf(sent), headers).code, 200);

    const QJsonObject line = LastLine(m_server.DataFile("reports.jsonl"));
    QCOMPARE(line.value("endpoint").toString(), kReportInfo);
    QCOMPARE(line.value("userId").toInt(), 10002);
    QVERIFY(QDateTime::fromString(line.value("time").toString(), Qt::ISODateWithMs).isValid());
    const QJsonObject fields = line.value("fields").toObject();
    // Both QJsonObject and QMap give their keys sorted, so equal lists mean the same set of
    // fields.
    QCOMPARE(fields.keys(), sent.keys());
    for (auto it = sent.constBegin(); it != sent.constEnd(); ++it) {
        QCOMPARE(fields.value(it.key()).toString(), it.value());
    }
    QCOMPARE(line.value("headers").toObject().value("client-type").toString(), "PC_CLIENT");
    // The sign-in's header stays out of the server's files.
    for (const QString& name : line.value("headers").toObject().keys()) {
        // Compared without case, since header names may come in any case.
        QVERIFY2(name.compare("Authorization", Qt::CaseInsensitive) != 0, qPrintable(name));
    }
}

void TestDevServer::screenshotStored_data()
{
    QTest::addColumn<QString>("fileType"); // empty: not sent
    QTest::addColumn<int>("size");

    // A 200 KiB picture with the non-ASCII fileType, and a small one with no fileType.
    QTest::newRow("first after sign-in") << "登录" << 200 * 1024;
    QTest::newRow("periodic, no fileType") << QString() << 5000;
}

void TestDevServer::screenshotStored()
{
    QFETCH(QString, fileType);
    QFETCH(int, size);

    // Seeded with the size, so each row sends different bytes.
    const QByteArray jpeg = JpegLike(size, static_cast<quint32>(size));
    Fields params = ParamsFor(kReportImage);
    params["fileBase64"] = QString::fromLatin1(jpeg.toBase64());
    if (fileType.isEmpty()) {
        params.remove("fileType");
    } else {
        params["fileType"] = fileType;
    }
    QCOMPARE(Post(m_server.Port(), kReportImage, FormOf(Signed(params, kImageUnsigned)),
                  Authorization(m_user.value("token").toString()))
                 .code,
             200);

    const QJsonObject line = LastLine(m_server.DataFile("reports.jsonl"));
    QCOMPARE(line.value("endpoint").toString(), kReportImage);
    const QJsonObject fields = line.value("fields").toObject();
    // A fileType not sent is not stored as an empty field.
    QCOMPARE(fields.contains("fileType"), !fileType.isEmpty());
    QCOMPARE(fields.value("fileType").toString(), fileType);
    QCOMPARE(fields.value("loginUserId").toString(), "10002");
    QVERIFY(fields.contains("fileBase64"));

    // "image" holds the stored file's path, "imageName" its name under /screens/.
    QFile stored(line.value("image").toString());
    QVERIFY2(stored.open(QIODevice::ReadOnly), qPrintable(stored.fileName()));
    QVERIFY(stored.readAll() == jpeg);
    const std::string address = "/screens/" + line.value("imageName").toString().toStdString();
    const Answer served = Get(m_server.Port(), address);
    QCOMPARE(served.contentType, std::string("image/jpeg"));
    QVERIFY(served.body == jpeg);

    // Not guessable from the time and the user, and the server's user's alone.
    QVERIFY2(QRegularExpression("^\\d{8}-\\d{6}-\\d{3}-u10002-\\d+-[0-9a-f]{16}\\.jpg$")
                 .match(line.value("imageName").toString())
                 .hasMatch(),
             qPrintable(line.value("imageName").toString()));
    // No group or other bits on the picture, the reports file or the screens folder: only the
    // owner may touch them.
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    for (const QString& path : {stored.fileName(), m_server.DataFile("reports.jsonl"),
                                m_server.DataFile("screens")}) {
        QVERIFY2(!(QFile::permissions(path) & others), qPrintable(path));
    }
    // A page of another site that knows the address gets nothing.
    const Answer foreign = Get(m_server.Port(), address, {{"Host", "evil.example"}});
    // A Host naming another site gets 403 for the exact address of a stored picture, and not its
    // bytes.
    QCOMPARE(foreign.status, 403);
    QVERIFY(foreign.body != jpeg);
}

void TestDevServer::screenshotRefused_data()
{
    QTest::addColumn<QString>("fileBase64");

    QTest::newRow("empty") << QString();
    QTest::newRow("not Base64") << "@@@@not base64@@@@";
    // A real PNG signature is refused with 40002, the same as empty or broken Base64.
    QTest::newRow("a PNG picture")
        << QString::fromLatin1(QByteArray("\x89PNG\r\n\x1a\n0000000000").toBase64());
}

void TestDevServer::screenshotRefused()
{
    QFETCH(QString, fileBase64);

    const QString reports = m_server.DataFile("reports.jsonl");
    // Counted before, so the check shows nothing was appended even though earlier tests wrote
    // reports.
    const int before = JsonLines(reports).size();
    Fields params = ParamsFor(kReportImage);
    params["fileBase64"] = fileBase64;
    const Answer answer =
        Post(m_server.Port(), kReportImage, FormOf(Signed(params, kImageUnsigned)),
             Authorization(m_user.value("token").toString()));
    QCOMPARE(answer.code, 40002);
    QVERIFY(!answer.msg.isEmpty());
    QCOMPARE(JsonLines(reports).size(), before);
}

void TestDevServer::bodySizeLimit_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("chunked"); // sent without a length, in pieces
    QTest::addColumn<bool>("refused");

    // kMaxBody + 1 = 1048577 bytes, the smallest refused size.
    QTest::newRow("one byte over the limit") << kMaxBody + 1 << false << true;
    QTest::newRow("far over the limit") << 8 * kMaxBody << false << true;
    QTest::newRow("exactly the limit") << kMaxBody << false << false;
    QTest::newRow("chunked, over the limit") << 3 * kMaxBody << true << true;
    QTest::newRow("chunked, within the limit") << kMaxBody / 2 << true << false;
}

void TestDevServer::bodySizeLimit()
{
    QFETCH(int, size);
    QFETCH(bool, chunked);
    QFETCH(bool, refused);

    // A screenshot upload padded to the size in its unsigned "fileType": acceptable but for
    // its size.
    Fields params = ParamsFor(kReportImage);
    // fileType is moved to the end, empty, so the padding goes into its value; being unsigned, it
    // leaves the sign valid.
    params.remove("fileType");
    QByteArray body = FormOf(Signed(params, kImageUnsigned)) + "&fileType=";
    // Padded with "x" to exactly `size` bytes, the only reason the body may be refused.
    body.append(size - body.size(), 'x');
    QCOMPARE(body.size(), size);
    Answer answer;
    if (chunked) {
        httplib::Client client("127.0.0.1", m_server.Port());
        // Called with the offset sent so far; each call writes up to 64 KiB and done() after the
        // last piece ends the chunked body.
        const auto piece = [&body](size_t offset, httplib::DataSink& sink) {
            const size_t length = qMin<size_t>(64 * 1024, body.size() - offset);
            sink.write(body.constData() + offset, length);
            if (offset + length == static_cast<size_t>(body.size())) {
                sink.done();
            }
            return true;
        };
        // Sent without Content-Length, so the server must count the bytes as they arrive.
        const httplib::Result result =
            client.Post(kReportImage, Authorization(m_user.value("token").toString()), piece,
                        "application/x-www-form-urlencoded");
        QVERIFY(result);
        answer.status = result->status;
        const QJsonObject object =
            QJsonDocument::fromJson(QByteArray::fromStdString(result->body)).object();
        answer.code = object.value("code").toInt();
        answer.msg = object.value("msg").toString();
    } else {
        answer = Post(m_server.Port(), kReportImage, body,
                      Authorization(m_user.value("token").toString()));
    }
    if (refused) {
        // Refused with HTTP 413, code 41300 and a message naming the --max-body flag.
        QCOMPARE(answer.status, 413);
        QCOMPARE(answer.code, 41300);
        QVERIFY(answer.msg.contains("max-body"));
    } else {
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.code, 200);
    }
    // And the server goes on serving.
    QCOMPARE(Post(m_server.Port(), kNameList, FormOf(Signed(ParamsFor(kNameList))),
                  Authorization(m_user.value("token").toString()))
                 .code,
             200);
}

void TestDevServer::updateModes_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("update");
    QTest::addColumn<bool>("forced");
    QTest::addColumn<QString>("version");

    // "none" answers with the caller's 1.0.2, the other modes offer 1.0.3.
    QTest::newRow("none") << "none" << false << false << "1.0.2";
    QTest::newRow("optional") << "optional" << true << false << "1.0.3";
    QTest::newRow("forced") << "forced" << true << true << "1.0.3";
}

void TestDevServer::updateModes()
{
    QFETCH(QString, mode);
    QFETCH(bool, update);
    QFETCH(bool, forced);
    QFETCH(QString, version);

    DevServerProcess server;
    // An odd package size, so the body length checks the exact byte count.
    QVERIFY(server.Start({"--update-mode", mode, "--package-size", "123457"}));
    const Answer answer = Post(server.Port(), kUpdate,
                               FormOf({{"productName", "PC_CLIENT"},
                                       {"versionNum", "1.0.2"},
                                       {"versionCode", "20260728"},
                                       {"pcSystem", "MACOS"}}));
    QCOMPARE(answer.code, 200);
    const QJsonObject data = answer.data.toObject();
    QCOMPARE(data.value("update").toBool(), update);
    QCOMPARE(data.value("forceUpdate").toBool(), forced);
    QCOMPARE(data.value("versionNum").toString(), version);
    QVERIFY(data.value("updateLog").isString());
    // updateLog is always a string, and empty exactly when there is no update.
    QCOMPARE(data.value("updateLog").toString().isEmpty(), !update);
    const QUrl url(data.value("url").toString());
    QCOMPARE(url.isEmpty(), !update);
    if (update) {
        // The client names the file after the address's last part.
        QVERIFY(url.path().endsWith(".pkg"));
        // The package address points back at this server.
        QCOMPARE(url.port(), server.Port());
        const Answer package = Get(server.Port(), url.path().toStdString());
        QCOMPARE(package.status, 200);
        QCOMPARE(package.body.size(), 123457);
        // What the client checks the package against.
        QCOMPARE(data.value("sha256").toString(),
                 QString::fromLatin1(
                     QCryptographicHash::hash(package.body, QCryptographicHash::Sha256).toHex()));
    }
    QCOMPARE(server.Stop(), 0);
}

void TestDevServer::rangedDownload_data()
{
    QTest::addColumn<QString>("range");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("length");

    // 100003 bytes; each row names its range and the bytes expected.
    const int size = 100003;
    QTest::newRow("no range") << QString() << 200 << 0 << size;
    // 100003 - 65536 = 34467 bytes from offset 65536.
    QTest::newRow("resume from an offset") << "bytes=65536-" << 206 << 65536 << size - 65536;
    QTest::newRow("closed range") << "bytes=10-19" << 206 << 10 << 10;
    // A suffix range: the last 7 bytes, 99996 to 100002.
    QTest::newRow("last bytes") << "bytes=-7" << 206 << size - 7 << 7;
    // The end is cut to the last byte, 100002, leaving 100000 to 100002, three bytes.
    QTest::newRow("end past the size is cut") << "bytes=100000-200000" << 206 << 100000 << 3;
    QTest::newRow("last byte only") << "bytes=100002-" << 206 << 100002 << 1;
    QTest::newRow("start at the size") << "bytes=100003-" << 416 << 0 << 0;
    // Several ranges are not served in parts: the whole file comes with 200.
    QTest::newRow("several ranges: whole file") << "bytes=0-1,5-6" << 200 << 0 << size;
}

void TestDevServer::rangedDownload()
{
    QFETCH(QString, range);
    QFETCH(int, status);
    QFETCH(int, first);
    QFETCH(int, length);

    const int size = 100003;
    DevServerProcess server;
    QVERIFY(server.Start({"--update-mode", "optional", "--package-size", QString::number(size)}));
    const std::string path = "/download/lumetra-1.0.3.pkg";
    // The whole file, against which each answer is compared as a slice.
    const Answer whole = Get(server.Port(), path);
    QCOMPARE(whole.body.size(), size);

    httplib::Client client("127.0.0.1", server.Port());
    httplib::Headers headers;
    if (!range.isEmpty()) {
        headers.emplace("Range", range.toStdString());
    }
    const httplib::Result result = client.Get(path.c_str(), headers);
    QVERIFY(result);
    QCOMPARE(result->status, status);
    QCOMPARE(result->get_header_value("Accept-Ranges"), std::string("bytes"));
    if (status == 206) {
        // bytes=10-19 gives "bytes 10-19/100003".
        QCOMPARE(QString::fromStdString(result->get_header_value("Content-Range")),
                 QStringLiteral("bytes %1-%2/%3").arg(first).arg(first + length - 1).arg(size));
    } else if (status == 416) {
        QCOMPARE(QString::fromStdString(result->get_header_value("Content-Range")),
                 QStringLiteral("bytes */%1").arg(size));
    }
    // For 416, mid(0, 0) is empty, so the body must be empty too.
    QVERIFY(QByteArray::fromStdString(result->body) == whole.body.mid(first, length));
    QCOMPARE(server.Stop(), 0);
}

void TestDevServer::reportFault_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status"); // 0: no complete answer
    QTest::addColumn<bool>("stored");

    for (const char* path : {kReportInfo, kReportImage}) {
        // 503 turns reports away, drop gives no complete answer (status 0), and delay answers late
        // but stores the report.
        QTest::addRow("503 %s: turned away, nothing stored", path) << "503" << path << 503 << false;
        QTest::addRow("drop %s: no answer, nothing stored", path) << "drop" << path << 0 << false;
        QTest::addRow("delay %s: late, stored", path) << "delay" << path << 200 << true;
    }
}

void TestDevServer::reportFault()
{
    QFETCH(QString, mode);
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(bool, stored);

    DevServerProcess server;
    // A delay of one second, which the delay rows measure.
    QVERIFY(server.Start({"--refuse-reports", mode, "--fault-delay", "1"}));
    // Signs in on this server; the screenshot fields get this user's token in place of m_user's.
    const QJsonObject user = Login(server.Port(), 10002);
    QVERIFY(!user.isEmpty());
    Fields params = ParamsFor(path);
    // Only the screenshot fields carry a token in the body.
    if (params.contains("token")) {
        params.insert("token", user.value("token").toString());
    }
    QElapsedTimer timer;
    timer.start();
    // The unsigned list below is kImageUnsigned written out.
    const Answer answer = Post(
        server.Port(), path.toStdString(),
        FormOf(Signed(params, path == kReportImage ? QStringList{"fileBase64", "token", "fileType"}
                                                   : QStringList())),
        Authorization(user.value("token").toString()));
    QCOMPARE(answer.status, status);
    if (mode == "delay") {
        // With --fault-delay 1 the answer cannot come sooner than 1000 ms.
        QVERIFY(timer.elapsed() >= 1000);
        QCOMPARE(answer.code, 200);
    }
    QCOMPARE(!JsonLines(server.DataFile("reports.jsonl")).isEmpty(), stored);
    const QJsonObject settings = Get(server.Port(), "/dashboard/state").data["settings"].toObject();
    QCOMPARE(settings.value("reportFault").toString(), mode);
    // Refused counts 503 and drop, delayed counts delay; each row sends one report, so each count
    // is 0 or 1.
    QCOMPARE(settings.value("refusedReports").toInt(), stored ? 0 : 1);
    QCOMPARE(settings.value("delayedReports").toInt(), stored ? 1 : 0);
}

void TestDevServer::reportFaultEndsAndSwitches()
{
    DevServerProcess server;
    // A fault for one second; QTRY keeps sending for up to 5 s until the reports pass again.
    QVERIFY(server.Start({"--refuse-reports", "503", "--refuse-for", "1"}));
    const QJsonObject user = Login(server.Port(), 10002);
    const auto send = [&] {
        Fields params = ParamsFor(kReportInfo);
        params.insert("loginUserId", QString::number(user.value("userId").toInt()));
        return Post(server.Port(), kReportInfo, FormOf(Signed(params)),
                    Authorization(user.value("token").toString()))
            .status;
    };
    // The fault is on from the start.
    QCOMPARE(send(), 503);
    // A timed fault ends by itself.
    QTRY_COMPARE_WITH_TIMEOUT(send(), 200, 5000);

    // Switched on and off from the dashboard.
    QCOMPARE(Post(server.Port(), "/dashboard/report-fault", FormOf({{"mode", "503"}})).code, 200);
    // Switched on without seconds, it stays on until switched off.
    QCOMPARE(send(), 503);
    QCOMPARE(Post(server.Port(), "/dashboard/report-fault", FormOf({{"mode", "none"}})).code, 200);
    QCOMPARE(send(), 200);
    // Switching off is announced in the server's log.
    QVERIFY(server.Log().contains("reports and screenshots: accepted again"));
    // An unknown mode, negative seconds and non-numeric seconds are all refused with 40001 and
    // leave the fault off.
    for (const Fields& bad :
         {Fields{{"mode", "sometimes"}}, Fields{{"mode", "503"}, {"seconds", "-2"}},
          Fields{{"mode", "503"}, {"seconds", "soon"}}}) {
        QCOMPARE(Post(server.Port(), "/dashboard/report-fault", FormOf(bad)).code, 40001);
    }
    QCOMPARE(send(), 200);
    // Only the server's own pages may switch it.
    QCOMPARE(Post(server.Port(), "/dashboard/report-fault", FormOf({{"mode", "503"}}),
                  {{"Origin", "http://evil.test"}})
                 .status,
             403);
    // The refused switch from another origin left the fault off.
    QCOMPARE(send(), 200);
}

void TestDevServer::downloadRate()
{
    DevServerProcess server;
    // 2000 bytes a second over a 4000-byte package.
    QVERIFY(server.Start(
        {"--update-mode", "optional", "--package-size", "4000", "--download-rate", "2000"}));
    // Signs in 10001, whose avatar is fetched below.
    QVERIFY(!Login(server.Port(), 10001).isEmpty());
    const QJsonObject settings = Get(server.Port(), "/dashboard/state").data["settings"].toObject();
    QCOMPARE(settings.value("downloadRate").toInt(), 2000);

    for (const char* path : {"/download/lumetra-1.0.3.pkg", "/avatar/10001.png"}) {
        // At 2000 bytes a second the body goes out in pieces of 200, a tenth of a second
        // apart: it cannot arrive sooner than that allows (a busy machine only makes it later).
        QByteArray paced;
        httplib::Client client("127.0.0.1", server.Port());
        QElapsedTimer timer;
        timer.start();
        // The receiver collects each piece as it arrives.
        const httplib::Result result = client.Get(path, [&](const char* data, size_t length) {
            paced.append(data, static_cast<int>(length));
            return true;
        });
        QVERIFY(result);
        QCOMPARE(result->status, 200);
        // For the 4000-byte package: 20 pieces, the first at once, so at least (20 - 1) * 100 =
        // 1900 ms; leastMs >= 200 needs a body of 600 bytes or more.
        const qint64 leastMs = (paced.size() / 200 - 1) * 100;
        QVERIFY2(
            leastMs >= 200 && timer.elapsed() >= leastMs,
            qPrintable(QStringLiteral("%1 bytes in %2 ms").arg(paced.size()).arg(timer.elapsed())));

        // Full speed again from the dashboard: the same bytes.
        QCOMPARE(Post(server.Port(), "/dashboard/download-rate", FormOf({{"rate", "0"}})).code,
                 200);
        // Rate 0 means no limit.
        const Answer whole = Get(server.Port(), path);
        QCOMPARE(whole.status, 200);
        QVERIFY(paced == whole.body);
        // Back to 2000 for the next path.
        QCOMPARE(Post(server.Port(), "/dashboard/download-rate", FormOf({{"rate", "2000"}})).code,
                 200);
    }

    // A download in progress does not hold up the server's end.
    httplib::Client slow("127.0.0.1", server.Port());
    // At 10 bytes a second the 4000-byte package would take 400 s, far longer than Stop waits.
    QCOMPARE(Post(server.Port(), "/dashboard/download-rate", FormOf({{"rate", "10"}})).code, 200);
    // Waits until the log shows the new rate is in force before the download starts.
    QTRY_VERIFY(server.Log().contains("downloads now go at 10 bytes a second"));
    std::atomic<int> received{0};
    std::thread reader([&slow, &received] {
        slow.Get("/download/lumetra-1.0.3.pkg", [&received](const char*, size_t length) {
            received += static_cast<int>(length);
            return true;
        });
    });
    // Once some bytes have arrived, the download is under way.
    QTRY_VERIFY(received > 0);
    // Stop must still end the server with 0 within 15 s while the download is mid-way.
    QCOMPARE(server.Stop(), 0);
    reader.join();
    // Fewer than 4000 bytes: the download was cut off, not finished before the stop.
    QVERIFY(received < 4000);
}

void TestDevServer::downloadRateRefused_data()
{
    QTest::addColumn<QString>("rate");

    QTest::newRow("not a number") << "fast";
    QTest::newRow("negative") << "-200";
    QTest::newRow("empty") << "";
}

void TestDevServer::downloadRateRefused()
{
    QFETCH(QString, rate);

    const int port = m_server.Port();
    const Answer answer = Post(port, "/dashboard/download-rate", FormOf({{"rate", rate}}));
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.code, 40001);
    // toInt(-1) turns a missing setting into -1; a refused rate leaves the shared server's rate at
    // 0.
    QCOMPARE(Get(port, "/dashboard/state").data["settings"]["downloadRate"].toInt(-1), 0);
}

void TestDevServer::dashboardOnlyFromItsOwnPages_data()
{
    QTest::addColumn<QString>("host");   // "@": the server's own 127.0.0.1:port
    QTest::addColumn<QString>("origin"); // empty: no Origin header; "@": http:// + own host
    QTest::addColumn<int>("code");

    QTest::newRow("own page") << "@"
                              << "@" << 200;
    QTest::newRow("no Origin, as a tool sends") << "@" << QString() << 200;
    // "%1" is filled with the port, as in the rows below.
    QTest::newRow("localhost is its own name too") << "localhost:%1"
                                                   << "http://localhost:%1" << 200;
    QTest::newRow("page of another site") << "@"
                                          << "http://evil.example" << 40302;
    QTest::newRow("same host, other port") << "@"
                                           << "http://127.0.0.1:1" << 40302;
    // Another name on this address, with no Origin, is refused on the Host alone.
    QTest::newRow("name rebound to this address") << "evil.example:%1" << QString() << 40302;
    QTest::newRow("rebound name with its own origin") << "evil.example:%1"
                                                      << "http://evil.example:%1" << 40302;
}

void TestDevServer::dashboardOnlyFromItsOwnPages()
{
    QFETCH(QString, host);
    QFETCH(QString, origin);
    QFETCH(int, code);

    const int port = m_server.Port();
    const QString own = QStringLiteral("127.0.0.1:%1").arg(port);
    // "@" means the server's own host and port; other hosts get the port filled in.
    host = host == "@" ? own : host.arg(port);
    origin = origin == "@" ? "http://" + own : origin.contains("%1") ? origin.arg(port) : origin;
    httplib::Headers headers{{"Host", host.toStdString()}};
    if (!origin.isEmpty()) {
        headers.emplace("Origin", origin.toStdString());
    }
    // Each endpoint that changes the server's state from its pages, or reads it for them.
    const QList<QPair<std::string, QByteArray>> requests{
        {"/dashboard/download-rate", FormOf({{"rate", "0"}})},
        {"/dashboard/page-command", FormOf({{"message", R"({"event":"initReady"})"}})},
        {"/dashboard/revoke", FormOf({{"id", "no-such-session"}})},
        {"/scan/confirm", FormOf({{"tempToken", "no-such-code"}, {"userId", "10001"}})},
        {"/scan/open", FormOf({{"tempToken", "no-such-code"}})},
        // And what they read that is not for other sites' eyes.
        {"GET /dashboard/state", QByteArray()},
        {"GET /page/commands", QByteArray()},
    };
    // Each request of the list is sent with the row's headers.
    for (const auto& request : requests) {
        // A "GET " prefix marks the reads; rfind(..., 0) == 0 is a starts-with test.
        const Answer answer = request.first.rfind("GET ", 0) == 0
                                  ? Get(port, request.first.substr(4), headers)
                                  : Post(port, request.first, request.second, headers);
        if (code == 200) {
            // Let through: whatever the endpoint itself answers.
            QVERIFY2(answer.code != 40302, request.first.c_str());
        } else {
            // Refused at HTTP level with 403, and code 40302 in the body.
            QCOMPARE(answer.status, 403);
            QCOMPARE(answer.code, code);
        }
    }
    // Empties the command queue that the let-through rows filled with initReady, so later tests
    // start from an empty queue.
    Get(port, "/page/commands");
}

void TestDevServer::pagesAndPageMessages()
{
    const int port = m_server.Port();
    // The release page address of the client, with its time stamp.
    const Answer page = Get(port, "/client/release/index.html?t=1767225600");
    // The page is served with its time-stamp query.
    QCOMPARE(page.status, 200);
    QVERIFY(page.contentType.find("text/html") == 0);
    QVERIFY(page.body.contains("CallBridge"));
    QCOMPARE(Get(port, "/assets/style.css").status, 200);
    // A JSON body, not a form.
    QCOMPARE(Post(port, "/page/ready", R"({"bridge":true})").code, 200);
    QVERIFY(m_server.Log().contains("page ready, in the client"));

    // Two page messages and one that is not JSON, each sent with a sequence number.
    const QStringList texts{
        R"({"event":"getUserInfo","context":"page-1","version":"1.0.2","data":{"userId":7}})",
        R"({"event":"onWindowStatusChanged","context":"3","version":"1.0.2",)"
        R"("data":{"status":"blur"}})",
        "not json at all",
    };
    for (int i = 0; i < texts.size(); ++i) {
        // The server keeps the raw text and, when it parses as JSON, the parsed object under
        // "message".
        const QJsonObject posted{{"seq", i + 1}, {"text", texts.at(i)}};
        QCOMPARE(Post(port, "/page/message", QJsonDocument(posted).toJson()).code, 200);
    }
    const QList<QJsonObject> lines = JsonLines(m_server.DataFile("page.jsonl"));
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0).value("seq").toInt(), 1);
    QCOMPARE(lines.at(0).value("message").toObject().value("context").toString(), "page-1");
    QCOMPARE(
        lines.at(1).value("message").toObject().value("data").toObject().value("status").toString(),
        "blur");
    // Text that is not JSON is stored as text only, with no "message".
    QVERIFY(!lines.at(2).contains("message"));
    QCOMPARE(lines.at(2).value("text").toString(), "not json at all");
    for (const QJsonObject& line : lines) {
        QVERIFY(line.contains("time"));
    }
}

void TestDevServer::pageCommandsQueued_data()
{
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<int>("refused");

    QTest::newRow("two messages, handed out in order")
        << QStringList{R"({"event":"logoutApp"})", R"({"event":"getUDeviceList","context":"d"})"}
        << 0;
    QTest::newRow("not JSON refused") << QStringList{"{oops"} << 1;
    QTest::newRow("array refused") << QStringList{"[1]"} << 1;
    QTest::newRow("empty refused") << QStringList{""} << 1;
}

void TestDevServer::pageCommandsQueued()
{
    QFETCH(QStringList, messages);
    QFETCH(int, refused);

    const int port = m_server.Port();
    // Drains what earlier rows or tests left.
    Get(port, "/page/commands"); // whatever an earlier row left
    QJsonArray accepted;
    int refusals = 0;
    for (const QString& message : messages) {
        const Answer answer = Post(port, "/dashboard/page-command", FormOf({{"message", message}}));
        QCOMPARE(answer.status, 200);
        if (answer.code == 200) {
            accepted.append(QJsonDocument::fromJson(message.toUtf8()).object());
        } else {
            QCOMPARE(answer.code, 40001);
            ++refusals;
        }
    }
    // The JSON object that is not an object, the array and the empty text are each refused with
    // 40001.
    QCOMPARE(refusals, refused);
    // Taken once: the next poll finds nothing.
    QCOMPARE(Get(port, "/page/commands").data.toArray(), accepted);
    // Taken once: a second poll gets an empty array.
    QCOMPARE(Get(port, "/page/commands").data.toArray(), QJsonArray());
}

void TestDevServer::pageCommandQueueIsBounded()
{
    const int port = m_server.Port();
    Get(port, "/page/commands");
    const QByteArray form = FormOf({{"message", R"({"event":"initReady"})"}});
    // 100 commands are accepted and the 101st refused with 40901: the queue holds at most 100.
    for (int i = 0; i < 100; ++i) {
        QCOMPARE(Post(port, "/dashboard/page-command", form).code, 200);
    }
    QCOMPARE(Post(port, "/dashboard/page-command", form).code, 40901);
    // All 100 come back in one poll.
    QCOMPARE(Get(port, "/page/commands").data.toArray().size(), 100);
    // Taken, so there is room again.
    QCOMPARE(Post(port, "/dashboard/page-command", form).code, 200);
    // Leaves the queue empty for later tests.
    Get(port, "/page/commands");
}

void TestDevServer::dashboardState()
{
    const int port = m_server.Port();
    const Answer page = Get(port, "/");
    QCOMPARE(page.status, 200);
    QVERIFY(page.contentType.find("text/html") == 0);

    // A fresh code must be listed as waiting.
    const QString tempToken = TempTokenOf(port);
    const QJsonObject state = Get(port, "/dashboard/state").data.toObject();
    bool codeShown = false;
    for (const QJsonValue& code : state.value("codes").toArray()) {
        if (code.toObject().value("tempToken").toString() == tempToken) {
            codeShown = code.toObject().value("state").toString() == "waiting";
        }
    }
    QVERIFY(codeShown);
    QList<int> signedIn;
    for (const QJsonValue& session : state.value("sessions").toArray()) {
        signedIn << session.toObject().value("userId").toInt();
    }
    // Both sign-ins from initTestCase are still listed.
    QVERIFY(signedIn.contains(10002));
    QVERIFY(signedIn.contains(10001));
}

void TestDevServer::unknownAddresses_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");

    QTest::newRow("unknown path") << "GET"
                                  << "/pc/nothing";
    // An API path with the wrong method gets the same 404 as an unknown path.
    QTest::newRow("API path with GET") << "GET" << QString(kNameList);
    QTest::newRow("avatar of nobody") << "GET"
                                      << "/avatar/99.png";
    QTest::newRow("screenshot that was never stored") << "GET"
                                                      << "/screens/none.jpg";
    QTest::newRow("unknown path, ranged") << "GET"
                                          << "/nothing?range";
    QTest::newRow("POST to the dashboard") << "POST"
                                           << "/";
}

void TestDevServer::unknownAddresses()
{
    QFETCH(QString, method);
    QFETCH(QString, path);

    httplib::Headers headers;
    // "?range" only marks the row: the query goes with the path and a Range header is added.
    if (path.endsWith("?range")) {
        // An error page must not be cut by a Range it cannot satisfy.
        headers.emplace("Range", "bytes=5000-");
    }
    const Answer answer = method == "GET" ? Get(m_server.Port(), path.toStdString(), headers)
                                          : Post(m_server.Port(), path.toStdString(), "");
    QCOMPARE(answer.status, 404);
    // Every unknown address answers 404 with code 40400 and a message.
    QCOMPARE(answer.code, 40400);
    QVERIFY(!answer.msg.isEmpty());
}

void TestDevServer::shutdown_data()
{
    QTest::addColumn<int>("signal");

    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestDevServer::shutdown()
{
    QFETCH(int, signal);

    DevServerProcess server;
    QVERIFY(server.Start());
    // An idle kept-alive connection, as a client's connection cache leaves one.
    httplib::Client client("127.0.0.1", server.Port());
    // Kept alive, so the connection stays open after the request.
    client.set_keep_alive(true);
    QVERIFY(client.Get("/"));
    // The server must still end with 0 within 15 s although that connection is open.
    QCOMPARE(server.Stop(signal), 0);
    QVERIFY(server.Log().contains("stopped"));
}

QTEST_GUILESS_MAIN(TestDevServer)
#include "tst_devserver.moc"

// The API facade: signature, headers, addresses and the common result.

#include <atomic>
#include <chrono>
#include <thread>

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTcpServer>
#include <QThread>
#include <QUrl>

#include "api/Api.h"
#include "api/ApiUrl.h"
#include "framework/HttpTask.h"
#include "framework/HttpTaskManager.h"
#include "net/http_client.h"
#include "framework/SignalManager.h"
#include "platform/os/fake/FakeRegistry.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestServer.h"

namespace {

// Appended after the joined fields before hashing; it has to equal the key used by the code under
// test, or every signature comparison below fails.
const char kAppKey[] = "9d91425addf7d45ed4e452d2ee1a0433";

// The signature computed here independently of the code under test.
QString ExpectedSign(const QMap<QString, QString>& signedFields)
{
    // Iterating a QMap walks keys in ascending order, so fields are joined sorted by key whatever
    // order they were inserted in: {"b":"2","a":"x y"} gives "a=x%20y&b=2".
    QStringList items;
    for (auto it = signedFields.constBegin(); it != signedFields.constEnd(); ++it) {
        // Only values are percent-encoded, so a value "a&b=c" becomes "a%26b%3Dc" and cannot be
        // read as a separator.
        items << it.key() + "=" + QString::fromLatin1(QUrl::toPercentEncoding(it.value()));
    }
    // The key follows the last field directly, with no '&', and the UTF-8 bytes of the whole text
    // are hashed.
    const QByteArray text = (items.join('&') + kAppKey).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex())
        .toUpper();
}

// Gives the tests the HTTP context so they can read the url, headers, timeout and body that
// Api::Request filled in; the cast yields null if the context has another type.
gui::HttpTask::HttpContextPtr ContextOf(const gui::HttpTaskPtr& task)
{
    return std::dynamic_pointer_cast<gui::HttpTask::HttpContext>(task->GetContext());
}

// Reads a form body back into a key-sorted map with decoded values, the reverse of the encoding
// ExpectedSign applies; an empty body gives an empty map.
QMap<QString, QString> FormFields(const QString& body)
{
    QMap<QString, QString> fields;
    for (const QString& item : body.split('&', Qt::SkipEmptyParts)) {
        const int eq = item.indexOf('=');
        // The split is at the first '=' only, so everything after it, including any later '=',
        // belongs to the value.
        fields.insert(item.left(eq), QUrl::fromPercentEncoding(item.mid(eq + 1).toLatin1()));
    }
    return fields;
}

// Keeps the API worker busy while it lives, so that requests queued meanwhile stay queued and
// can be looked at and cancelled before any of them goes out.
class BusyWorker
{
public:
    // Submits a task whose handler spins until released, and does not return until that handler is
    // running, so the worker is known to be occupied before the test queues its own request.
    BusyWorker()
    {
        auto context = gui::HttpTask::CreateGetContext(QStringLiteral("http://unused.invalid/"));
        // Runs on the worker thread and captures this, which is why the destructor waits for the
        // task to stop before the object goes away.
        context->requestHandle = [this](const gui::HttpTask::HttpContextPtr&) {
            m_running = true;
            while (!m_release) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return true;
        };
        m_task = gui::HttpTaskManager::Instance()->Request(context);
        // A plain sleep loop, not an event loop: the flag is set by the handler on the other
        // thread.
        while (!m_running) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~BusyWorker()
    {
        // Releases the handler, then processes events for up to 5 s until the task reports it has
        // stopped.
        m_release = true;
        QTest::qWaitFor([this] { return m_task->IsStop(); }, 5000);
    }
    // Copies are deleted because the handler holds this object's address.
    BusyWorker(const BusyWorker&) = delete;
    BusyWorker& operator=(const BusyWorker&) = delete;

private:
    // Written by the worker thread and read by the constructor without a lock, hence atomic.
    std::atomic<bool> m_running{false};
    // Written by the destructor and polled by the handler every 5 ms.
    std::atomic<bool> m_release{false};
    gui::HttpTaskPtr m_task;
};

} // namespace

// QTest runs the slots in declaration order, feeds each *_data slot's rows to the slot of the same
// name, and calls init before every test function.
class TestApi : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void signature_data();
    void signature();
    void clientDescriptionHeaders();
    void requestShape_data();
    void requestShape();
    void certificatesFromTheSystemStore();
    void uploadTimeout_data();
    void uploadTimeout();
    void unknownTypeSendsNothing();
    void debugLogHidesTheToken();
    void addresses_data();
    void addresses();
    void commonResult_data();
    void commonResult();
    void logoutCodesAskOncePerAnswer();
    void serverChecksTheRequest_data();
    void serverChecksTheRequest();

private:
    // Installed as the global registry in initTestCase and removed in cleanupTestCase, so it must
    // live as long as the test object.
    os::FakeRegistry m_registry;
    // Serves the routes set in initTestCase and records what it receives, which
    // serverChecksTheRequest inspects.
    TestServer m_server;
};

void TestApi::initTestCase()
{
    // Read once per process, so the fake must be in place before the first request.
    m_registry.SetServices("IOPlatformExpertDevice",
                           {{"IOPlatformExpertDevice", {{"IOPlatformUUID", "  ABCD-1234  "}}, {}}});
    // The UUID above is padded with spaces; clientDescriptionHeaders expects it trimmed in the
    // motherboard-uuid header.
    os::Registry::SetInstance(&m_registry);
    SignalManager::Instance();
    Api::Init();

    // Answers 200 when the signature recomputed from the received form matches, else 401.
    const auto check = [](const QStringList& unsigned_) {
        // Collects every received parameter except sign and the names in unsigned_, then
        // recomputes the signature from them.
        return [unsigned_](const httplib::Request& request, httplib::Response& response) {
            QMap<QString, QString> fields;
            for (const auto& param : request.params) {
                const QString key = QString::fromStdString(param.first);
                if (key != "sign" && !unsigned_.contains(key)) {
                    fields.insert(key, QString::fromStdString(param.second));
                }
            }
            // A request without a sign parameter counts as a mismatch.
            const bool ok = request.has_param("sign")
                            && QString::fromStdString(request.get_param_value("sign"))
                                   == ExpectedSign(fields);
            // Only the success reply carries data.accepted, which serverChecksTheRequest looks for
            // to know the signature matched.
            response.set_content(ok ? R"({"code":200,"msg":"ok","data":{"accepted":true}})"
                                    : R"({"code":401,"msg":"bad sign"})",
                                 "application/json");
        };
    };
    m_server.On("/pc/software/check/list", check({}));
    m_server.On("/data/tracking/dataTracking/add/pcClient", check({}));
    // The screenshot route leaves out the same three names that signature_data lists as excluded;
    // the other routes sign every field.
    m_server.On("/pc/screen/save", check({"fileBase64", "token", "fileType"}));
    // Replies with code 70002 whatever was sent, driving the logout path.
    m_server.On("/pc/client/user/qrLoginCheck",
                TestServer::Reply(200, R"({"code":70002})", "application/json"));
    // Every later use of m_server depends on this start succeeding.
    QVERIFY(m_server.Start());
}

void TestApi::cleanupTestCase()
{
    os::Registry::SetInstance(nullptr);
}

void TestApi::init()
{
    // Restored before each test function because addresses, serverChecksTheRequest and
    // debugLogHidesTheToken change these globals.
    ApiUrl::SetDomainName(QStringLiteral("https://gateway.test"));
    ApiUrl::SetWebUrl(QString());
    ApiUrl::SetDebugMode(false);
    ApiUrl::SetDebugLog(false);
    // The Authorization value expected in requestShape and serverChecksTheRequest.
    Api::SetToken(QStringLiteral("tok.en"));
}

void TestApi::signature_data()
{
    QTest::addColumn<QVariantMap>("params");
    QTest::addColumn<QStringList>("excluded");

    QTest::newRow("single parameter") << QVariantMap{{"loginUserId", 7}} << QStringList();
    QTest::newRow("several, in key order")
        << QVariantMap{{"operateType", 2}, {"businessType", "x"}, {"ext1", "a"}} << QStringList();
    QTest::newRow("spaces and non-ASCII values")
        << QVariantMap{{"ext2", "QQ 音乐, WeChat"}, {"ext3", "a&b=c"}} << QStringList();
    // The test checks that these caller values are overwritten: the timestamp must fall in the
    // measured window and the sign must match the recomputed one.
    QTest::newRow("caller's timestamp, nonce and sign are replaced")
        << QVariantMap{{"timestamp", "1"}, {"nonce", "n"}, {"sign", "s"}, {"k", "v"}}
        << QStringList();
    // fileType is excluded but absent from params; the key comparison shows excluded names are not
    // added when missing.
    QTest::newRow("excluded keys are sent but not signed")
        << QVariantMap{{"loginUserId", 7}, {"fileBase64", "AAAA+/=="}, {"token", "t"}}
        << QStringList{"fileBase64", "token", "fileType"};
}

void TestApi::signature()
{
    QFETCH(QVariantMap, params);
    QFETCH(QStringList, excluded);

    // Milliseconds taken on both sides of the call bracket the timestamp it writes.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const QMap<QString, QString> result = CreateSignRequestParams(params, excluded);
    const qint64 after = QDateTime::currentMSecsSinceEpoch();

    const qint64 stamp = result.value("timestamp").toLongLong();
    QVERIFY(stamp >= before && stamp <= after);
    QVERIFY(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
                .match(result.value("nonce"))
                .hasMatch());

    // Expected signed fields are params minus excluded names, with values as strings (7 becomes
    // "7"), plus the result's own timestamp and nonce; sign itself is never signed.
    QMap<QString, QString> signedFields;
    for (auto it = params.constBegin(); it != params.constEnd(); ++it) {
        if (!excluded.contains(it.key())) {
            signedFields.insert(it.key(), it.value().toString());
        }
    }
    signedFields.insert("timestamp", result.value("timestamp"));
    signedFields.insert("nonce", result.value("nonce"));
    QCOMPARE(result.value("sign"), ExpectedSign(signedFields));

    // The result must hold exactly the caller's keys plus timestamp, nonce and sign;
    // removeDuplicates covers the row that already supplies them, and sort matches QMap's key
    // order.
    QStringList sent = params.keys();
    sent << "timestamp" << "nonce" << "sign";
    sent.removeDuplicates();
    sent.sort();
    QCOMPARE(result.keys(), sent);
    // Excluded values pass through as given, e.g. "AAAA+/==" stays unencoded.
    for (const QString& key : excluded) {
        QCOMPARE(result.value(key), params.value(key).toString());
    }
}

void TestApi::clientDescriptionHeaders()
{
    const QStringList headers = CreateQRCodeRequestHeader();
    // The first five headers are fixed, in this order; the last three come from QSysInfo, eight in
    // all.
    QCOMPARE(headers.mid(0, 5),
             (QStringList{"equipment-type:mac", "lmtr-version:1.0.2", "version-code:20260728",
                          "client-type:PC_CLIENT", "motherboard-uuid:ABCD-1234"}));
    QCOMPARE(headers.size(), 8);
    QCOMPARE(headers.at(5), "system-architecture:" + QSysInfo::currentCpuArchitecture());
    QCOMPARE(headers.at(6), "system-name:" + QSysInfo::productType());
    QCOMPARE(headers.at(7), "system-version:" + QSysInfo::productVersion());
}

void TestApi::requestShape_data()
{
    // The test body treats method 4 as the file-download case, checking filePath instead of the
    // form.
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("method");
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<bool>("signedBody");
    QTest::addColumn<int>("timeout");

    // Reused as expected headers: QR code status sends them alone, report info sends them followed
    // by Authorization.
    const QStringList description = CreateQRCodeRequestHeader();
    QTest::newRow("update") << int(Api::Update) << "https://gateway.test/pc/version/getVersion"
                            << 2 << QStringList() << false << 5;
    // Both download types take their address from params["url"] and get a 180 s timeout.
    QTest::newRow("download") << int(Api::Download) << "http://files.test/pkg.dmg" << 4
                              << QStringList() << false << 180;
    QTest::newRow("avatar") << int(Api::DownloadAvatar) << "http://files.test/pkg.dmg" << 4
                            << QStringList() << false << 180;
    QTest::newRow("QR code") << int(Api::QRCode)
                             << "https://gateway.test/pc/client/user/getQRLoginInfo" << 2
                             << QStringList() << false << 5;
    QTest::newRow("QR code status") << int(Api::QRCodeStatus)
                                    << "https://gateway.test/pc/client/user/qrLoginCheck" << 2
                                    << description << false << 5;
    QTest::newRow("name list") << int(Api::NameList)
                               << "https://gateway.test/pc/software/check/list" << 2
                               << QStringList{"Authorization:tok.en", "Proxy-Connection:keep-alive"}
                               << true << 5;
    // With debug mode off (see init) report info goes to the tracking host, not the gateway
    // domain.
    QTest::newRow("report info") << int(Api::ReportInfo)
                                 << "https://" LUMETRA_TRACKING_HOST "/dataTracking/add/pcClient"
                                 << 2 << (QStringList(description) << "Authorization:tok.en")
                                 << true << 5;
    // 60 s is what UploadTimeout gives a small body, per uploadTimeout_data.
    QTest::newRow("report image") << int(Api::ReportImage) << "https://gateway.test/pc/screen/save"
                                  << 2 << QStringList{"Authorization:tok.en"} << true << 60;
}

void TestApi::requestShape()
{
    QFETCH(int, type);
    QFETCH(QString, url);
    QFETCH(int, method);
    QFETCH(QStringList, headers);
    QFETCH(bool, signedBody);
    QFETCH(int, timeout);

    // Holds what any type might read: url and file for downloads, loginUserId for posted forms.
    const QVariantMap params{
        {"url", "http://files.test/pkg.dmg"}, {"file", "/nonexistent/pkg.dmg"}, {"loginUserId", 7}};
    // Looked at, never sent.
    const BusyWorker busy;
    const gui::HttpTaskPtr task = Api::Request(type, params);
    QVERIFY(task);
    // Cancelled while still queued behind the busy worker; the context read below was filled in by
    // Api::Request itself.
    Api::Cancel(task);
    const auto context = ContextOf(task);
    QCOMPARE(context->url, url);
    QCOMPARE(context->method, method);
    QCOMPARE(context->headers, headers);
    QCOMPARE(context->timeout, timeout);
    const QMap<QString, QString> body = FormFields(context->postData);
    QCOMPARE(body.contains("sign"), signedBody);
    // The update form is fixed and ignores params, so loginUserId does not appear in it.
    if (type == Api::Update) {
        QCOMPARE(body, (QMap<QString, QString>{{"productName", "PC_CLIENT"},
                                               {"versionNum", "1.0.2"},
                                               {"versionCode", "20260728"},
                                               {"pcSystem", "MACOS"}}));
    } else if (method == 4) {
        // Download types keep the target path on the context, not in the body.
        QCOMPARE(context->filePath, QStringLiteral("/nonexistent/pkg.dmg"));
    } else {
        QCOMPARE(body.value("loginUserId"), QStringLiteral("7"));
    }
}

void TestApi::certificatesFromTheSystemStore()
{
    // This machine has the system's store: the bundle copied at build time is not used.
    const std::string system = HttpClient::SystemCaFile();
    // Requires a non-empty, readable system store path; with it, s_caFile must stay empty.
    QVERIFY2(!system.empty(), "the system's certificate store is expected on Debian");
    QVERIFY(QFileInfo(QString::fromStdString(system)).isReadable());
    QCOMPARE(gui::s_caFile, QString());
}

void TestApi::uploadTimeout_data()
{
    QTest::addColumn<qint64>("bodyBytes");
    QTest::addColumn<int>("seconds");

    // The rows agree with 60 s plus one second per whole 32768 bytes: 4194304 / 32768 = 128, so
    // 188; 32767 bytes adds 0; a negative size gets the 60 s.
    QTest::newRow("empty: the minute") << qint64(0) << 60;
    QTest::newRow("a small picture: still the minute") << qint64(32 * 1024 - 1) << 60;
    QTest::newRow("a few megabytes: over two minutes more") << qint64(4 * 1024 * 1024) << 188;
    QTest::newRow("nonsense size: the minute") << qint64(-5) << 60;
}

void TestApi::uploadTimeout()
{
    QFETCH(qint64, bodyBytes);
    QFETCH(int, seconds);

    QCOMPARE(UploadTimeout(bodyBytes), seconds);

    // The screenshot request takes its limit from its own body.
    const BusyWorker busy;
    // Sized at 3/4 of bodyBytes so its Base64 is about bodyBytes long: 4 MiB gives 3145728 bytes
    // and 4194304 Base64 characters; negative sizes are clamped to 0.
    const QByteArray picture(static_cast<int>(qMax<qint64>(0, bodyBytes)) * 3 / 4, '\x7f');
    const gui::HttpTaskPtr task =
        Api::Request(Api::ReportImage, {{"loginUserId", 7},
                                        {"token", "tok.en"},
                                        {"fileBase64", QString::fromLatin1(picture.toBase64())}});
    QVERIFY(task);
    Api::Cancel(task);
    const auto context = ContextOf(task);
    QVERIFY(context->postData.size() >= picture.size());
    // The timeout is checked against the real body size, which also counts the other fields and
    // percent-encoding, not the row's bodyBytes.
    QCOMPARE(context->timeout, UploadTimeout(context->postData.size()));
}

void TestApi::unknownTypeSendsNothing()
{
    // Type numbers outside the known types yield no task at all.
    QVERIFY(!Api::Request(8, {}));
    QVERIFY(!Api::Request(-1, {}));
}

void TestApi::debugLogHidesTheToken()
{
    // A distinctive token makes any leak easy to spot in the captured lines.
    Api::SetToken("s3cr3t.jwt.x");
    ApiUrl::SetDebugLog(true);
    QStringList messages;
    {
        const LogCapture log(LogCapture::Quiet);
        {
            const BusyWorker busy;
            const gui::HttpTaskPtr task = Api::Request(Api::ReportImage, {{"loginUserId", 7},
                                                                          {"token", "s3cr3t.jwt.x"},
                                                                          {"fileBase64", "AA=="},
                                                                          {"fileType", "登录"}});
            Api::Cancel(task);
        }
        // Read after the inner scope, so the busy worker has already been released and stopped.
        messages = log.Lines();
    }
    // Reset here as well, although init resets both before the next test.
    ApiUrl::SetDebugLog(false);
    Api::SetToken(QString());

    // Exactly one body line is logged, and both the form token and the Authorization header must
    // appear masked.
    const QStringList lines = messages.filter("postData:");
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines.first().contains("token=***"));
    QVERIFY(lines.first().contains("Authorization: ***"));
    QVERIFY2(!lines.first().contains("s3cr3t"), qPrintable(lines.first()));
}

void TestApi::addresses_data()
{
    QTest::addColumn<bool>("debugMode");
    QTest::addColumn<QString>("webUrl");
    QTest::addColumn<QString>("reportInfo");
    QTest::addColumn<QString>("web");

    QTest::newRow("release") << false << QString()
                             << "https://" LUMETRA_TRACKING_HOST "/dataTracking/add/pcClient"
                             << "https://" LUMETRA_WEB_RELEASE_HOST "/client/release/index.html?t=";
    QTest::newRow("debug mode") << true << QString()
                                << "https://gateway.test/data/tracking/dataTracking/add/pcClient"
                                << "http://" LUMETRA_WEB_TEST_HOST
                                   "/native/edu-pc/forTest/index.html?t=";
    // A configured page is returned verbatim even in debug mode, while report info still uses the
    // debug address.
    QTest::newRow("configured page, unchanged") << true << "http://127.0.0.1:8750/page?x=1"
                                                << "https://gateway.test/data/tracking/"
                                                   "dataTracking/add/pcClient"
                                                << "http://127.0.0.1:8750/page?x=1";
}

void TestApi::addresses()
{
    QFETCH(bool, debugMode);
    QFETCH(QString, webUrl);
    QFETCH(QString, reportInfo);
    QFETCH(QString, web);

    ApiUrl::SetDebugMode(debugMode);
    ApiUrl::SetWebUrl(webUrl);
    QCOMPARE(ApiUrl::CreateReportInfoUrl(), reportInfo);
    // These two depend only on the domain, so they are the same in every row.
    QCOMPARE(ApiUrl::CreateUpdateUrl(), QStringLiteral("https://gateway.test/pc/version/getVersion"));
    QCOMPARE(ApiUrl::CreateReportImageUrl(), QStringLiteral("https://gateway.test/pc/screen/save"));

    // Without a configured page, seconds since the epoch are appended after "t="; the check
    // brackets them.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const QString page = ApiUrl::CreateWebUrl();
    if (!webUrl.isEmpty()) {
        QCOMPARE(page, web);
        return;
    }
    QVERIFY2(page.startsWith(web), qPrintable(page));
    const qint64 stamp = page.mid(web.size()).toLongLong();
    QVERIFY(stamp >= before && stamp <= QDateTime::currentSecsSinceEpoch());
}

void TestApi::commonResult_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("result");
    QTest::addColumn<QVariantMap>("value");

    QTest::newRow("success with data")
        << QByteArray(R"({"code":200,"msg":"ok","data":{"names":["a","b"]}})") << 0
        << QVariantMap{{"code", 200}, {"msg", "ok"},
                       {"data", QVariantMap{{"names", QVariantList{"a", "b"}}}}};
    QTest::newRow("other code without data") << QByteArray(R"({"code":500,"msg":"busy"})") << 0
                                             << QVariantMap{{"code", 500}, {"msg", "busy"}};
    // The rows show code and msg are always present in the value, msg "" when missing, and data
    // kept only when sent, even as an empty array.
    QTest::newRow("empty data is kept") << QByteArray(R"({"code":200,"data":[]})") << 0
                                        << QVariantMap{{"code", 200}, {"msg", ""},
                                                       {"data", QVariantList()}};
    QTest::newRow("code missing or not a number reads 0")
        << QByteArray(R"({"code":"x"})") << 0 << QVariantMap{{"code", 0}, {"msg", ""}};
    // Text that is not a JSON object gives 3 and leaves the value empty.
    QTest::newRow("not JSON") << QByteArray("<html>502</html>") << 3 << QVariantMap();
    QTest::newRow("transfer error text") << QByteArray("Connection refused") << 3 << QVariantMap();
    QTest::newRow("empty") << QByteArray() << 3 << QVariantMap();
}

void TestApi::commonResult()
{
    QFETCH(QByteArray, text);
    QFETCH(int, result);
    QFETCH(QVariantMap, value);

    QVariantMap parsed;
    // parsed starts empty, so the comparison also shows failures write nothing into it.
    QCOMPARE(ParseHttpCommonResult(text.toStdString(), parsed), result);
    QCOMPARE(parsed, value);
}

void TestApi::logoutCodesAskOncePerAnswer()
{
    QSignalSpy logout(SignalManager::Instance(), &SignalManager::SigLogout);
    // Stays true only if every emission is delivered on the application's thread.
    bool onUiThread = true;
    // The context object ends the connection with this test, before `onUiThread` goes.
    QObject scope;
    connect(SignalManager::Instance(), &SignalManager::SigLogout, &scope,
            [&] { onUiThread = onUiThread && QThread::currentThread() == qApp->thread(); });

    QVariantMap value;
    // A logout code still yields result 0 and an ordinary value; the logout is a side effect.
    QCOMPARE(ParseHttpCommonResult(R"({"code":70002})", value), 0);
    QCOMPARE(value, (QVariantMap{{"code", 70002}, {"msg", ""}}));
    QCOMPARE(logout.count(), 0);  // queued, not emitted from inside the parse
    // Spins the event loop until the queued emission arrives or the default timeout runs out.
    QTRY_COMPARE(logout.count(), 1);

    // From a worker thread as well: the signal still arrives on the UI thread.
    QThread* worker = QThread::create([] {
        QVariantMap v;
        ParseHttpCommonResult(R"({"code":70003,"msg":"expired"})", v);
    });
    worker->start();
    // Only the parse finishes here; its logout is delivered when the event loop spins in the next
    // check.
    worker->wait();
    delete worker;
    QTRY_COMPARE(logout.count(), 2);
    // After a pause the count is still 2, so each answer asked exactly once.
    QTest::qWait(100);
    QCOMPARE(logout.count(), 2);
    QVERIFY(onUiThread);
}

void TestApi::serverChecksTheRequest_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("logouts");

    // code -1 marks a row with no answer; logouts is the expected SigLogout count for the row.
    QTest::newRow("name list signed") << int(Api::NameList) << true << 0 << 200 << 0;
    QTest::newRow("report info signed") << int(Api::ReportInfo) << true << 0 << 200 << 0;
    QTest::newRow("report image, picture unsigned") << int(Api::ReportImage) << true << 0 << 200
                                                    << 0;
    QTest::newRow("signed out: logout once") << int(Api::QRCodeStatus) << true << 0 << 70002 << 1;
    QTest::newRow("no server: result 3, nothing else") << int(Api::NameList) << false << 3 << -1
                                                       << 0;
}

void TestApi::serverChecksTheRequest()
{
    QFETCH(int, type);
    QFETCH(bool, reachable);
    QFETCH(int, result);
    QFETCH(int, code);
    QFETCH(int, logouts);

    if (reachable) {
        // Debug mode is set below so report info goes to this domain too, not to the tracking
        // host.
        ApiUrl::SetDomainName(QString::fromStdString(m_server.Url("")));
    } else {
        // A port that was free a moment ago: nothing listens there.
        QTcpServer probe;
        // Port 0 lets the system pick a free port; closing it leaves nothing listening there.
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();
        ApiUrl::SetDomainName(QStringLiteral("http://127.0.0.1:%1").arg(port));
    }
    ApiUrl::SetDebugMode(true);
    // Cleared so RequestCount and Requests().back() refer to this row only.
    m_server.ClearRequests();
    QSignalSpy logout(SignalManager::Instance(), &SignalManager::SigLogout);

    // fileBase64, token and fileType are unsigned only on the screenshot route; '+', '/', '=',
    // spaces and non-ASCII text test that both sides encode alike.
    const QVariantMap params{{"loginUserId", 7},
                             {"ext2", "QQ 音乐, WeChat"},
                             {"fileBase64", "/9j/4AAQ+/=="},
                             {"token", "tok.en"},
                             {"fileType", "jpg"}};
    const gui::HttpTaskPtr task = Api::Request(type, params);
    QSignalSpy finished(task.get(), &gui::HttpTask::Finished);
    QVERIFY(finished.wait(10000));
    // Finished carries the result first and the parsed value second.
    QCOMPARE(finished.first().at(0).toInt(), result);
    const QVariantMap value = finished.first().at(1).toMap();
    if (code < 0) {
        QVERIFY(value.isEmpty());
        QCOMPARE(m_server.RequestCount(), 0);
    } else {
        QCOMPARE(value.value("code").toInt(), code);
        const RecordedRequest request = m_server.Requests().back();
        QCOMPARE(request.Header("User-Agent"), std::string("lumetra/1.0.2"));
        // The request must arrive with this User-Agent and without an Expect header.
        QVERIFY(!request.HasHeader("Expect"));
        // The QR status route replies without data, and that request carries no Authorization
        // header.
        if (type != Api::QRCodeStatus) {
            QCOMPARE(request.Header("Authorization"), std::string("tok.en"));
            QCOMPARE(value.value("data").toMap(), (QVariantMap{{"accepted", true}}));
        }
    }
    // Gives any queued logout time to arrive before counting.
    QTest::qWait(50);
    QCOMPARE(logout.count(), logouts);
}

// Creates the application object that qApp and the queued signals need.
QTEST_MAIN(TestApi)

#include "tst_api.moc"

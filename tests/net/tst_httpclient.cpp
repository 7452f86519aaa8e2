/*
 * Runs HttpClient against local TestServer instances: a plain HTTP one, and an HTTPS one whose
 * certificate comes from freshly generated test certificates. Each test checks what went over the
 * wire from both ends, namely the libcurl trace the client emits and the requests the server
 * records. Some tests run a whole Request; others only call InitCurl and ReleaseCurl and inspect
 * the libcurl options through OptionCapture, or feed HttpDebugFuction directly. initTestCase
 * starts the servers once, init gives every test empty request records and a fresh temporary
 * directory, and cleanup turns off the static trace and timing switches so they cannot leak into
 * the next test.
 */
#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

// FormItem carries codes of libcurl's legacy form builder, which libcurl marks deprecated.
#define CURL_DISABLE_DEPRECATION
#include <curl/curl.h>

#include "net/http_client.h"
#include "tests/common/TestServer.h"
#include "tests/net/nettest.h"

// Registering HTTPTYPE lets it be a QTest data column, as in addColumn<HTTPTYPE>.
Q_DECLARE_METATYPE(HTTPTYPE)

namespace {

// These are the default Content-Type lines exactly as they appear in the trace and in the
// handed-over header list, with no space after the colon. The form type is the default for GET and
// DELETE, and the JSON type is the default for POST.
const QByteArray kFormType = "Content-Type:application/x-www-form-urlencoded;charset=UTF-8";
const QByteArray kJsonType = "Content-Type:application/json;charset=UTF-8";

// A body of 100000 bytes for the download cases.
QByteArray DownloadBody()
{
    return B(TestServer::Pattern(0, 100000));
}

// Returns an empty array both when the file cannot be opened and when it is empty. Callers that
// care check existence first.
QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when every byte was written. WriteOnly truncates, so an older, longer file leaves no
// tail behind.
bool WriteFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Follows the next links from the head, so the result keeps the order in which the lines were
// handed to libcurl. A null list gives an empty result.
QByteArrayList ListLines(const curl_slist* list)
{
    QByteArrayList lines;
    for (; list; list = list->next) {
        lines << QByteArray(list->data);
    }
    return lines;
}

// The request's header lines as libcurl sent them, taken from the trace chunk that starts with
// the request line.
QByteArrayList SentHeaderLines(const QList<QByteArray>& chunks, const QByteArray& requestLine)
{
    for (const QByteArray& chunk : chunks) {
        if (chunk.startsWith(requestLine)) {
            // The request line is element 0 and is skipped. trimmed() drops the '\r' of each CRLF,
            // and the empty line that ends the headers is left out. Only the first chunk that
            // starts with the request line is used.
            QByteArrayList lines = chunk.split('\n');
            QByteArrayList headers;
            for (int i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines.at(i).trimmed();
                if (!line.isEmpty()) {
                    headers << line;
                }
            }
            return headers;
        }
    }
    return {};
}

// Whether `wanted` occurs in `lines` in the same order, other lines in between allowed.
bool InOrder(const QByteArrayList& lines, const QByteArrayList& wanted)
{
    // Greedy subsequence match. With lines {A, X, B}, wanted {A, B} ends with next at 2 and
    // passes. Wanted {B, A} matches B only at the last line, so A is never found after it and next
    // stops at 1. An empty wanted list always passes.
    int next = 0;
    for (const QByteArray& line : lines) {
        if (next < wanted.size() && line == wanted.at(next)) {
            ++next;
        }
    }
    return next == wanted.size();
}

// Collects what the trace sink receives; installed while alive.
class TraceCapture
{
public:
    // The sink appends to the list without a lock, so this is only used around Request calls made
    // on the test's own thread.
    TraceCapture()
    {
        HttpClient::SetDebugTrace(true, [this](const char* data, unsigned size) {
            m_chunks << QByteArray(data, static_cast<int>(size));
        });
    }
    // The sink captures this. Switching the trace off and dropping the sink here keeps libcurl
    // from calling into a destroyed object.
    ~TraceCapture() { HttpClient::SetDebugTrace(false, nullptr); }
    QList<QByteArray> Chunks() const { return m_chunks; }

private:
    QList<QByteArray> m_chunks;
};

// Runs Request on a thread of its own; cancels and joins on destruction, so that a failed check
// never leaves the transfer running.
class BackgroundRequest
{
public:
    // m_thread is declared last, so members are initialised in declaration order and the thread
    // starts only after m_cancel, m_ok and m_output exist. m_ok starts true and is overwritten
    // with Request's result.
    explicit BackgroundRequest(HttpClient& client, std::atomic<bool>& cancel)
        : m_cancel(cancel), m_thread([this, &client] { m_ok = client.Request(m_output); })
    {
    }
    ~BackgroundRequest() { Join(); }
    // Setting the cancel flag before join means an explicit Join also stops a transfer that is
    // still running. The joinable check makes the destructor's second call a no-op.
    void Join()
    {
        if (m_thread.joinable()) {
            m_cancel = true;
            m_thread.join();
        }
    }
    // Meaningful only after Join: the worker writes m_ok unsynchronised, and the join is what
    // makes that write visible here.
    bool Ok() const { return m_ok; }

private:
    std::atomic<bool>& m_cancel;
    bool m_ok = true;
    std::string m_output;
    std::thread m_thread;
};

// How downloads' /file route answers. Ranges honours Range headers. IgnoreRanges sends the whole
// file whatever range was asked for. Cut drops the connection part way through the body. Missing
// answers 404.
enum ServerMode
{
    Ranges,
    IgnoreRanges,
    Cut,
    Missing,
};

} // namespace

class TestHttpClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void requestHeaders_data();
    void requestHeaders();
    void expectLine_data();
    void expectLine();
    void methodsAndBodies_data();
    void methodsAndBodies();
    void unsupportedType_data();
    void unsupportedType();
    void failures_data();
    void failures();
    void timeLimits_data();
    void timeLimits();
    void downloads_data();
    void downloads();
    void downloadToUnopenableFile();
    void refusedTransfers_data();
    void refusedTransfers();
    void cancelStopsTransfer_data();
    void cancelStopsTransfer();
    void progress_data();
    void progress();
    void traceSink_data();
    void traceSink();
    void traceWithoutSinkGoesToLog();
    void maskSecrets_data();
    void maskSecrets();
    void traceJoinsSplitSecrets_data();
    void traceJoinsSplitSecrets();
    void usableCaFile_data();
    void usableCaFile();
    void traceHidesTheToken_data();
    void traceHidesTheToken();
    void timingLines_data();
    void timingLines();
    void tls_data();
    void tls();
    void httpsNeverRedirectsToHttp();
    void multipartPost_data();
    void multipartPost();
    void requestContentLength_data();
    void requestContentLength();
    void proxy();

private:
    // Files live in the per-test directory that init replaces, so no file carries over between
    // tests.
    QString TempPath(const QString& name) const { return m_dir->filePath(name); }

    TestServer m_server;
    TestCertificates m_certificates;
    // Created in initTestCase only once the certificate files exist.
    std::unique_ptr<TestServer> m_https;
    std::unique_ptr<QTemporaryDir> m_dir;
    // The port of a server that was started and then destroyed, so connections to it are refused.
    // Used by the "refused" rows.
    int m_closedPort = 0;
};

void TestHttpClient::initTestCase()
{
    // Global libcurl setup has to come before any handle is created in any test.
    curl_global_init(CURL_GLOBAL_ALL);
    m_server.On("/ok", TestServer::Reply(200, "fine"));
    QVERIFY(m_server.Start());

    QVERIFY2(m_certificates.Create(), qPrintable(m_certificates.Error()));
    m_https.reset(new TestServer(m_certificates.CertFile(), m_certificates.KeyFile()));
    m_https->On("/secure", TestServer::Reply(200, "secret"));
    QVERIFY(m_https->Start());

    // closed is destroyed at the end of this function, which leaves its port with nothing
    // listening.
    TestServer closed;
    QVERIFY(closed.Start());
    m_closedPort = closed.Port();
}

void TestHttpClient::init()
{
    // Route handlers persist across tests but request records must not, so counts and Requests()
    // start from zero in each test.
    m_server.ClearRequests();
    m_https->ClearRequests();
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
}

// Both switches are static on HttpClient, so a test that sets them would otherwise affect every
// later test.
void TestHttpClient::cleanup()
{
    HttpClient::SetDebugTrace(false, nullptr);
    HttpClient::SetLogCurlTimeElapsed(false);
}

// An empty contentType leaves the client's default. sentLines must appear in the trace in this
// order. serverType is the prefix of the Content-Type the server received, and empty means no
// Content-Type header at all. An empty serverAgent means no User-Agent header.
void TestHttpClient::requestHeaders_data()
{
    QTest::addColumn<HTTPTYPE>("type");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("userAgent");
    QTest::addColumn<QByteArrayList>("headers");
    QTest::addColumn<QByteArrayList>("sentLines");
    QTest::addColumn<QByteArray>("serverType");
    QTest::addColumn<QByteArray>("serverAgent");

    const QByteArray agent = "User-Agent: Lumetra/1.0.2 (test; x86_64)";
    QTest::newRow("get, default type")
        << HTTP_GET << QByteArray() << QByteArray() << QByteArrayList() << QByteArrayList{kFormType}
        << QByteArray("application/x-www-form-urlencoded;charset=UTF-8") << QByteArray();
    QTest::newRow("get, own type")
        << HTTP_GET << QByteArray("Content-Type: text/plain") << QByteArray() << QByteArrayList()
        << QByteArrayList{"Content-Type: text/plain"} << QByteArray("text/plain") << QByteArray();
    QTest::newRow("delete, default type")
        << HTTP_DEL << QByteArray() << QByteArray() << QByteArrayList() << QByteArrayList{kFormType}
        << QByteArray("application/x-www-form-urlencoded;charset=UTF-8") << QByteArray();
    QTest::newRow("post, default type")
        << HTTP_POST << QByteArray() << QByteArray() << QByteArrayList()
        << QByteArrayList{kJsonType} << QByteArray("application/json;charset=UTF-8")
        << QByteArray();
    QTest::newRow("post, own type")
        << HTTP_POST << QByteArray("Content-Type: text/csv") << QByteArray() << QByteArrayList()
        << QByteArrayList{"Content-Type: text/csv"} << QByteArray("text/csv") << QByteArray();
    // libcurl puts its own line with the boundary in place of the default one.
    QTest::newRow("multipart, default type")
        << HTTP_POSTFILE << QByteArray() << QByteArray() << QByteArrayList() << QByteArrayList()
        << QByteArray("multipart/form-data; boundary=") << QByteArray();
    QTest::newRow("download, no type")
        << HTTP_DOWNLOAD << QByteArray() << QByteArray() << QByteArrayList() << QByteArrayList()
        << QByteArray() << QByteArray();
    // The client orders the lines as content type, then user agent, then its own headers in the
    // order they were pushed.
    QTest::newRow("user agent right after the type, then the headers")
        << HTTP_GET << QByteArray() << agent << QByteArrayList{"X-First: 1", "X-Second: 2"}
        << QByteArrayList{kFormType, agent, "X-First: 1", "X-Second: 2"}
        << QByteArray("application/x-www-form-urlencoded;charset=UTF-8")
        << QByteArray("Lumetra/1.0.2 (test; x86_64)");
    QTest::newRow("download, user agent only")
        << HTTP_DOWNLOAD << QByteArray() << agent << QByteArrayList() << QByteArrayList{agent}
        << QByteArray() << QByteArray("Lumetra/1.0.2 (test; x86_64)");
}

// What goes out, seen from both ends: the trace shows the lines in the order libcurl sent
// them, the server what arrived.
void TestHttpClient::requestHeaders()
{
    QFETCH(HTTPTYPE, type);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, userAgent);
    QFETCH(QByteArrayList, headers);
    QFETCH(QByteArrayList, sentLines);
    QFETCH(QByteArray, serverType);
    QFETCH(QByteArray, serverAgent);

    m_server.On("/headers", TestServer::Reply(200, "seen"));
    HttpClient client(m_server.Url("/headers"), type, nullptr);
    client.contentType = S(contentType);
    client.userAgent = S(userAgent);
    for (const QByteArray& header : qAsConst(headers)) {
        client.headers.push_back(S(header));
    }
    // Each type needs its own input: a body for POST, an existing file for the multipart upload,
    // and a target path for the download.
    if (type == HTTP_POST) {
        client.postData = "{}";
    }
    if (type == HTTP_POSTFILE) {
        const QString upload = TempPath("upload.txt");
        QVERIFY(WriteFile(upload, "content"));
        client.filePath = S(QFile::encodeName(upload));
    }
    if (type == HTTP_DOWNLOAD) {
        client.filePath = S(QFile::encodeName(TempPath("download.bin")));
    }

    // Installed after the client is configured and before Request, so the captured chunks cover
    // exactly this one transfer.
    TraceCapture trace;
    std::string out;
    QVERIFY2(client.Request(out), out.c_str());

    // The multipart upload goes out as POST too.
    const QByteArray method = type == HTTP_GET || type == HTTP_DOWNLOAD ? "GET"
                              : type == HTTP_DEL                        ? "DELETE"
                                                                        : "POST";
    const QByteArrayList sent = SentHeaderLines(trace.Chunks(), method + " /headers HTTP/1.1");
    QVERIFY2(!sent.isEmpty(), "no request line in the trace");
    QVERIFY2(InOrder(sent, sentLines), sent.join(" | ").constData());
    // Exactly one Content-Type line must go out, or none when serverType is empty, so a default
    // type never sits alongside libcurl's multipart line. No Expect line may go out either.
    int typeLines = 0;
    for (const QByteArray& line : sent) {
        QVERIFY2(!line.toLower().startsWith("expect"), line.constData());
        typeLines += line.toLower().startsWith("content-type") ? 1 : 0;
    }
    QCOMPARE(typeLines, serverType.isEmpty() ? 0 : 1);

    const std::vector<RecordedRequest> requests = m_server.Requests();
    QCOMPARE(requests.size(), size_t(1));
    const RecordedRequest& request = requests.front();
    QCOMPARE(B(request.method), method);
    // startsWith, because the multipart boundary differs on every run.
    QVERIFY2(B(request.Header("Content-Type")).startsWith(serverType),
             request.Header("Content-Type").c_str());
    QCOMPARE(request.HasHeader("Content-Type"), !serverType.isEmpty());
    QCOMPARE(B(request.Header("User-Agent")), serverAgent);
    for (const QByteArray& header : qAsConst(headers)) {
        // The name is taken from before the first colon and the value from after it, trimmed of
        // the leading space.
        const QList<QByteArray> parts = header.split(':');
        QCOMPARE(B(request.Header(S(parts.at(0)))), parts.at(1).trimmed());
    }
    QVERIFY(!request.HasHeader("Expect"));
}

// handedOver is the exact curl_slist that InitCurl builds, and defaultType is its argument. In the
// multipart row the type passed in becomes the first line, ahead of the Expect removal.
void TestHttpClient::expectLine_data()
{
    QTest::addColumn<HTTPTYPE>("type");
    QTest::addColumn<QByteArray>("defaultType");
    QTest::addColumn<QByteArrayList>("headers");
    QTest::addColumn<QByteArrayList>("handedOver");

    QTest::newRow("large post") << HTTP_POST << kJsonType << QByteArrayList()
                                << QByteArrayList{kJsonType, "Expect:"};
    QTest::newRow("large multipart post")
        << HTTP_POSTFILE << QByteArray("Content-Type: multipart/form-data") << QByteArrayList()
        << QByteArrayList{"Content-Type: multipart/form-data", "Expect:"};
    QTest::newRow("download with a header line")
        << HTTP_DOWNLOAD << QByteArray() << QByteArrayList{"X-Part: 2"}
        << QByteArrayList{"X-Part: 2", "Expect:"};
    QTest::newRow("download without header lines")
        << HTTP_DOWNLOAD << QByteArray() << QByteArrayList() << QByteArrayList();
}

// The empty "Expect:" is the last line of a non-empty list; an empty list stays empty. Sent
// as a removal, it keeps libcurl from announcing a large body with "Expect: 100-continue".
void TestHttpClient::expectLine()
{
    QFETCH(HTTPTYPE, type);
    QFETCH(QByteArray, defaultType);
    QFETCH(QByteArrayList, headers);
    QFETCH(QByteArrayList, handedOver);

    m_server.On("/upload", TestServer::Reply(200, "stored"));
    HttpClient client(m_server.Url("/upload"), type, nullptr);
    for (const QByteArray& header : qAsConst(headers)) {
        client.headers.push_back(S(header));
    }
    // A 2 MiB body is large enough that libcurl would announce it with Expect: 100-continue unless
    // told otherwise.
    const std::string large(2 * 1024 * 1024, 'a');
    if (type == HTTP_POST) {
        client.postData = large;
    }
    if (type == HTTP_POSTFILE) {
        const QString upload = TempPath("large.bin");
        QVERIFY(WriteFile(upload, B(large)));
        client.filePath = S(QFile::encodeName(upload));
    }

    // The zero-initialised param starts with no handle and no list. After InitCurl and ReleaseCurl
    // the server has recorded the request. ReleaseCurl must leave both curl and headers null.
    HttpClient::HttpParam param{};
    QVERIFY(client.InitCurl(S(defaultType), &param));
    QCOMPARE(ListLines(param.headers), handedOver);
    QVERIFY(client.ReleaseCurl(&param));
    QCOMPARE(param.curl, nullptr);
    QCOMPARE(param.headers, nullptr);

    const std::vector<RecordedRequest> requests = m_server.Requests();
    QCOMPARE(requests.size(), size_t(1));
    QVERIFY(!requests.front().HasHeader("Expect"));
    if (type == HTTP_POST) {
        QCOMPARE(requests.front().body.size(), large.size());
    }
}

// The body must reach the server byte for byte. The form row's percent escapes are passed on, not
// encoded a second time.
void TestHttpClient::methodsAndBodies_data()
{
    QTest::addColumn<HTTPTYPE>("type");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("postData");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("get") << HTTP_GET << QByteArray() << QByteArray() << QByteArray("GET")
                         << QByteArray();
    QTest::newRow("delete") << HTTP_DEL << QByteArray() << QByteArray() << QByteArray("DELETE")
                            << QByteArray();
    QTest::newRow("json post") << HTTP_POST << QByteArray()
                               << QByteArray(R"({"name":"Lumetra","id":7})") << QByteArray("POST")
                               << QByteArray(R"({"name":"Lumetra","id":7})");
    QTest::newRow("form post") << HTTP_POST << kFormType << QByteArray("user=ana&note=a%20b%26c")
                               << QByteArray("POST") << QByteArray("user=ana&note=a%20b%26c");
}

void TestHttpClient::methodsAndBodies()
{
    QFETCH(HTTPTYPE, type);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, postData);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, body);

    m_server.On("/items", TestServer::Reply(200, "done"));
    // The query string travels untouched and is recorded separately from the path.
    HttpClient client(m_server.Url("/items?page=2&sort=name"), type, nullptr);
    client.contentType = S(contentType);
    client.postData = S(postData);
    std::string out;
    QVERIFY2(client.Request(out), out.c_str());
    // On success both out and response hold the body, the status is 200 and errorString is empty.
    QCOMPARE(out, std::string("done"));
    QCOMPARE(client.response, std::string("done"));
    QCOMPARE(client.responseCode, 200);
    QVERIFY(client.errorString.empty());

    const std::vector<RecordedRequest> requests = m_server.Requests();
    QCOMPARE(requests.size(), size_t(1));
    QCOMPARE(B(requests.front().method), method);
    QCOMPARE(requests.front().query, std::string("page=2&sort=name"));
    QCOMPARE(B(requests.front().body), body);
}

// None of these values is a type the client handles.
void TestHttpClient::unsupportedType_data()
{
    QTest::addColumn<int>("type");
    QTest::newRow("reserved 3") << 3;
    QTest::newRow("past the last") << 6;
    QTest::newRow("negative") << -1;
}

void TestHttpClient::unsupportedType()
{
    QFETCH(int, type);

    HttpClient client(m_server.Url("/ok"), static_cast<HTTPTYPE>(type), nullptr);
    // Stale values are set first so the checks below prove that a refused type clears out,
    // errorString, response and responseCode, and that nothing is sent.
    client.response = "stale";
    client.errorString = "stale";
    client.responseCode = 200;
    std::string out = "stale";
    QVERIFY(!client.Request(out));
    QCOMPARE(out, std::string());
    QCOMPARE(client.errorString, std::string());
    QCOMPARE(client.response, std::string());
    QCOMPARE(client.responseCode, 0);
    QCOMPARE(m_server.RequestCount(), 0);
}

// Rows with curlCode 0 are transfers libcurl completed, yet any status other than 200 counts as
// failure, even 201. For those rows errorString and response both carry the body. "refused" stands
// for the closed port.
void TestHttpClient::failures_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("curlCode");
    QTest::addColumn<int>("responseCode");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("errorText");

    // errorText: libcurl reports an error, which wins over any body received.
    QTest::newRow("500 with a body")
        << QByteArray("/broken") << 0 << 500 << QByteArray("server broke") << false;
    QTest::newRow("404 without a body")
        << QByteArray("/missing") << 0 << 404 << QByteArray() << false;
    QTest::newRow("201 is not 200")
        << QByteArray("/created") << 0 << 201 << QByteArray("made") << false;
    QTest::newRow("body cut short")
        << QByteArray("/cut") << int(CURLE_PARTIAL_FILE) << 200 << QByteArray() << true;
    QTest::newRow("connection refused")
        << QByteArray("refused") << int(CURLE_COULDNT_CONNECT) << 0 << QByteArray() << true;
}

void TestHttpClient::failures()
{
    QFETCH(QByteArray, path);
    QFETCH(int, curlCode);
    QFETCH(int, responseCode);
    QFETCH(QByteArray, body);
    QFETCH(bool, errorText);

    m_server.On("/broken", TestServer::Reply(500, "server broke"));
    m_server.On("/missing", TestServer::Reply(404, ""));
    m_server.On("/created", TestServer::Reply(201, "made"));
    m_server.On("/cut", TestServer::DropMidBody(5000, 1000));
    // The "refused" row points at the port with nothing listening.
    const std::string url = path == "refused"
                                ? "http://127.0.0.1:" + std::to_string(m_closedPort) + "/"
                                : m_server.Url(S(path));

    // Created before the client, so every entry Request logs is captured. The destructor gives the
    // handler back.
    LogCapture log;
    HttpClient client(url, HTTP_GET, nullptr);
    std::string out;
    QVERIFY(!client.Request(out));
    QCOMPARE(client.responseCode, responseCode);
    if (errorText) {
        QVERIFY(!client.errorString.empty());
        QVERIFY(client.errorString != client.response);
    } else {
        QCOMPARE(B(client.errorString), body);
        QCOMPARE(B(client.response), body);
    }
    // On failure out always mirrors errorString.
    QCOMPARE(out, client.errorString);

    // For the 404 row the expected line is "[http]:request http error, code:0, response
    // code:404,error string:". Error text follows only when libcurl itself failed, even though
    // errorString holds the body for HTTP failures. Exactly one such entry is expected, at error
    // level.
    const QByteArray line = "[http]:request http error, code:" + QByteArray::number(curlCode) +
                            ", response code:" + QByteArray::number(responseCode) +
                            ",error string:" + (errorText ? B(client.errorString) : "");
    QCOMPARE(log.Texts("ReleaseCurl"), QList<QByteArray>{line});
    for (const LogLine& entry : log.Lines()) {
        if (entry.name == "ReleaseCurl") {
            QCOMPARE(entry.level, int(SLOG_ERROR));
        }
    }
}

// Rows with assign false show the initial values: 3000 ms to connect, 5000 ms in all, and 120000
// ms for downloads. Seconds are multiplied by 1000. A connect limit of zero or less becomes 10 s,
// and any other chosen limit of zero becomes 60 s. Download uses downloadTimeout and type 3 uses
// uploadTimeout; every other type uses timeout. For example, "delete uses timeout" gives connect 4
// s as 4000 and timeout 9 s as 9000, while the upload and download limits of 1 are ignored.
void TestHttpClient::timeLimits_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("assign"); // false: the client keeps its initial values
    QTest::addColumn<int>("timeout");
    QTest::addColumn<int>("connectTimeout");
    QTest::addColumn<int>("uploadTimeout");
    QTest::addColumn<int>("downloadTimeout");
    QTest::addColumn<qint64>("connectMs");
    QTest::addColumn<qint64>("limitMs");

    QTest::newRow("get, defaults")
        << int(HTTP_GET) << false << 5 << 3 << 120 << 120 << 3000LL << 5000LL;
    QTest::newRow("connect 0 becomes 10 s")
        << int(HTTP_GET) << true << 5 << 0 << 120 << 120 << 10000LL << 5000LL;
    QTest::newRow("negative connect becomes 10 s")
        << int(HTTP_GET) << true << 5 << -2 << 120 << 120 << 10000LL << 5000LL;
    QTest::newRow("timeout 0 becomes 60 s")
        << int(HTTP_GET) << true << 0 << 3 << 120 << 120 << 3000LL << 60000LL;
    QTest::newRow("negative timeout becomes 60 s")
        << int(HTTP_GET) << true << -1 << 3 << 120 << 120 << 3000LL << 60000LL;
    QTest::newRow("delete uses timeout")
        << int(HTTP_DEL) << true << 9 << 4 << 1 << 1 << 4000LL << 9000LL;
    QTest::newRow("post uses timeout")
        << int(HTTP_POST) << true << 7 << 3 << 1 << 1 << 3000LL << 7000LL;
    QTest::newRow("multipart uses timeout")
        << int(HTTP_POSTFILE) << true << 11 << 3 << 30 << 1 << 3000LL << 11000LL;
    QTest::newRow("download, default limit")
        << int(HTTP_DOWNLOAD) << false << 5 << 3 << 120 << 120 << 3000LL << 120000LL;
    QTest::newRow("download ignores timeout")
        << int(HTTP_DOWNLOAD) << true << 1 << 3 << 1 << 20 << 3000LL << 20000LL;
    QTest::newRow("download limit 0 becomes 60 s")
        << int(HTTP_DOWNLOAD) << true << 5 << 3 << 120 << 0 << 3000LL << 60000LL;
    QTest::newRow("type 3 uses the upload limit")
        << 3 << true << 5 << 3 << 45 << 1 << 3000LL << 45000LL;
    QTest::newRow("type 3, upload limit 0 becomes 60 s")
        << 3 << true << 5 << 3 << 0 << 1 << 3000LL << 60000LL;
}

// The limits are checked as handed to libcurl: a test that waited for them would take minutes.
void TestHttpClient::timeLimits()
{
    QFETCH(int, type);
    QFETCH(bool, assign);
    QFETCH(int, timeout);
    QFETCH(int, connectTimeout);
    QFETCH(int, uploadTimeout);
    QFETCH(int, downloadTimeout);
    QFETCH(qint64, connectMs);
    QFETCH(qint64, limitMs);

    HttpClient client(m_server.Url("/ok"), static_cast<HTTPTYPE>(type), nullptr);
    if (assign) {
        client.timeout = timeout;
        client.connectTimeout = connectTimeout;
        client.uploadTimeout = uploadTimeout;
        client.downloadTimeout = downloadTimeout;
    }

    // Installed after the client is built and before InitCurl, so it records exactly the options
    // set for this handle. Last reports the final value when an option is set more than once.
    OptionCapture options;
    HttpClient::HttpParam param{};
    QVERIFY(client.InitCurl("", &param));
    QVERIFY(client.ReleaseCurl(&param));
    QCOMPARE(options.Last(CURLOPT_CONNECTTIMEOUT_MS), connectMs);
    QCOMPARE(options.Last(CURLOPT_TIMEOUT_MS), limitMs);
    // Only the millisecond options may be used; the second-based ones must never be set. NOSIGNAL
    // must be 1.
    QVERIFY(!options.IsSet(CURLOPT_TIMEOUT));
    QVERIFY(!options.IsSet(CURLOPT_CONNECTTIMEOUT));
    QCOMPARE(options.Last(CURLOPT_NOSIGNAL), 1LL);
}

// "@" is replaced by the server's base address, and an empty error means success is expected. A
// 65535 limit refuses the 65536-byte /big from its announced length, with FILESIZE_EXCEEDED. The
// chunked answer has no length, so it is refused while being written, with WRITE_ERROR. A limit of
// 65536 lets the same answer through, so a size equal to the limit passes.
void TestHttpClient::refusedTransfers_data()
{
    QTest::addColumn<QString>("url"); // "@" stands for the test server's address
    QTest::addColumn<int>("type");
    QTest::addColumn<qint64>("maxSize");
    QTest::addColumn<int>("curlCode");
    QTest::addColumn<QString>("error"); // the start of the error text; empty: success

    QTest::newRow("local file") << "file:///etc/hostname" << int(HTTP_GET) << 0LL
                                << int(CURLE_UNSUPPORTED_PROTOCOL)
                                << "only http and https addresses are fetched";
    QTest::newRow("local file, download")
        << "file:///etc/hostname" << int(HTTP_DOWNLOAD) << 0LL << int(CURLE_UNSUPPORTED_PROTOCOL)
        << "only http and https addresses are fetched";
    QTest::newRow("gopher") << "gopher://127.0.0.1:1/" << int(HTTP_GET) << 0LL
                            << int(CURLE_UNSUPPORTED_PROTOCOL)
                            << "only http and https addresses are fetched";
    QTest::newRow("redirect to a local file")
        << "@/to-file" << int(HTTP_DOWNLOAD) << 0LL << int(CURLE_UNSUPPORTED_PROTOCOL)
        << "only http and https addresses are fetched";
    QTest::newRow("10 redirects are followed")
        << "@/hop/10" << int(HTTP_DOWNLOAD) << 0LL << int(CURLE_OK) << QString();
    QTest::newRow("11 redirects are refused")
        << "@/hop/11" << int(HTTP_DOWNLOAD) << 0LL << int(CURLE_TOO_MANY_REDIRECTS) << "Maximum";
    QTest::newRow("download over the limit, length announced")
        << "@/big" << int(HTTP_DOWNLOAD) << 65535LL << int(CURLE_FILESIZE_EXCEEDED)
        << "answer larger than 65535 bytes, refused";
    QTest::newRow("download over the limit, length not announced")
        << "@/big-chunked" << int(HTTP_DOWNLOAD) << 65535LL << int(CURLE_WRITE_ERROR)
        << "answer larger than 65535 bytes, refused";
    QTest::newRow("answer over the limit")
        << "@/big-chunked" << int(HTTP_POST) << 65535LL << int(CURLE_WRITE_ERROR)
        << "answer larger than 65535 bytes, refused";
    QTest::newRow("answer at the limit")
        << "@/big" << int(HTTP_POST) << 65536LL << int(CURLE_OK) << QString();
}

void TestHttpClient::refusedTransfers()
{
    QFETCH(QString, url);
    QFETCH(int, type);
    QFETCH(qint64, maxSize);
    QFETCH(int, curlCode);
    QFETCH(QString, error);

    // Redirects to a file: address, which must be refused with the same message as a direct file:
    // request.
    m_server.On("/to-file", [](const httplib::Request&, httplib::Response& response) {
        response.status = 302;
        response.set_header("Location", "file:///etc/passwd");
    });
    // /hop/n redirects to /hop/n-1 and /hop/0 answers, so /hop/10 takes 10 redirects and /hop/11
    // takes 11. The 11th is refused with libcurl's own "Maximum" message.
    for (int left = 0; left <= 11; ++left) {
        m_server.On("/hop/" + std::to_string(left),
                    [left](const httplib::Request&, httplib::Response& response) {
                        if (left == 0) {
                            response.set_content("arrived", "text/plain");
                        } else {
                            response.status = 302;
                            response.set_header("Location", "/hop/" + std::to_string(left - 1));
                        }
                    });
    }
    m_server.On("/big", TestServer::Reply(200, std::string(65536, 'b')));
    // Sends pieces of 10000 'c' until the offset reaches 200000, which makes 20 pieces and 200000
    // bytes with no Content-Length.
    m_server.On("/big-chunked", [](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("application/octet-stream",
                                              [](size_t offset, httplib::DataSink& sink) {
                                                  if (offset >= 200000) {
                                                      sink.done();
                                                      return true;
                                                  }
                                                  const std::string piece(10000, 'c');
                                                  return sink.write(piece.data(), piece.size());
                                              });
    });
    url.replace("@", QString::fromStdString(m_server.Url("")));

    const QString path = TempPath("refused.bin");
    LogCapture log;
    HttpClient client(url.toStdString(), static_cast<HTTPTYPE>(type), nullptr);
    client.filePath = S(QFile::encodeName(path));
    client.maxSize = maxSize;
    if (type == HTTP_POST) {
        client.postData = "{}";
    }
    std::string out;
    const bool ok = client.Request(out);
    // Rows that expect success stop here. The rest check the error text, the missing file and the
    // log entry.
    QCOMPARE(ok, error.isEmpty());
    if (ok) {
        return;
    }
    QVERIFY2(QString::fromStdString(client.errorString).startsWith(error),
             client.errorString.c_str());
    QCOMPARE(out, client.errorString);
    // A refused download leaves nothing behind.
    QVERIFY(!QFileInfo::exists(path));
    // The log says why.
    const QByteArray line =
        "[http]:request http error, code:" + QByteArray::number(curlCode) + ", response code:";
    QVERIFY(!log.Texts("ReleaseCurl").isEmpty());
    QVERIFY2(log.Texts("ReleaseCurl").first().startsWith(line),
             log.Texts("ReleaseCurl").first().constData());
    QVERIFY(log.Texts("ReleaseCurl").first().contains(B(client.errorString)));
}

// A null existing means no file beforehand, while an empty one is still a file. fileSize is the
// size the file is known to have. When resume is set and the file is at least that size, no
// request is made at all. An empty Range entry means the request carried no Range header.
void TestHttpClient::downloads_data()
{
    QTest::addColumn<QByteArray>("existing"); // null: no file before
    QTest::addColumn<bool>("resume");
    QTest::addColumn<qint64>("fileSize");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("expected");   // null: no file after
    QTest::addColumn<QByteArrayList>("ranges"); // Range header of each request

    const QByteArray body = DownloadBody();
    const QByteArray none;
    QTest::newRow("fresh download")
        << none << false << 0LL << int(Ranges) << true << body << QByteArrayList{""};
    QTest::newRow("fresh download replaces an old file")
        << QByteArray("old content") << false << 0LL << int(Ranges) << true << body
        << QByteArrayList{""};
    // The 40000 bytes on disk make the client ask for "bytes=40000-", and the server's 206
    // completes the file.
    QTest::newRow("resume continues with 206") << body.left(40000) << true << 0LL << int(Ranges)
                                               << true << body << QByteArrayList{"bytes=40000-"};
    QTest::newRow("resume without a file starts at 0")
        << none << true << 0LL << int(Ranges) << true << body << QByteArrayList{""};
    // A file already at full size asks for "bytes=100000-". The 416 that follows is treated as
    // done and the file is left as it was.
    QTest::newRow("416 for a file at full size counts as success")
        << body << true << 0LL << int(Ranges) << true << body << QByteArrayList{"bytes=100000-"};
    QTest::newRow("complete file needs no transfer")
        << body << true << 100000LL << int(Ranges) << true << body << QByteArrayList();
    QTest::newRow("file longer than expected needs no transfer")
        << body + "x" << true << 100000LL << int(Ranges) << true << body + "x" << QByteArrayList();
    QTest::newRow("short file against its expected size resumes")
        << body.left(99999) << true << 100000LL << int(Ranges) << true << body
        << QByteArrayList{"bytes=99999-"};
    // The stale text is 25 bytes long, so the first request asks for "bytes=25-". The server
    // ignores it and sends the whole file with 200, so the client starts over with a second
    // request carrying no Range.
    QTest::newRow("resume answered with the whole file starts over")
        << QByteArray("stale bytes, not a prefix") << true << 0LL << int(IgnoreRanges) << true
        << body << QByteArrayList{"bytes=25-", ""};
    // A fresh download that fails deletes its file, whereas a resumed one that fails keeps the
    // part it had.
    QTest::newRow("cut fresh download deletes its file")
        << none << false << 0LL << int(Cut) << false << none << QByteArrayList{""};
    QTest::newRow("404 deletes the fresh file")
        << none << false << 0LL << int(Missing) << false << none << QByteArrayList{""};
    QTest::newRow("failed resume keeps the partial file")
        << body.left(40000) << true << 0LL << int(Missing) << false << body.left(40000)
        << QByteArrayList{"bytes=40000-"};
}

void TestHttpClient::downloads()
{
    QFETCH(QByteArray, existing);
    QFETCH(bool, resume);
    QFETCH(qint64, fileSize);
    QFETCH(int, mode);
    QFETCH(bool, ok);
    QFETCH(QByteArray, expected);
    QFETCH(QByteArrayList, ranges);

    const std::string body = S(DownloadBody());
    switch (mode) {
    case Ranges:
        m_server.On("/file", TestServer::Ranged(body));
        break;
    case IgnoreRanges:
        m_server.On("/file", TestServer::Ranged(body, true));
        break;
    case Cut:
        m_server.On("/file", TestServer::DropMidBody(body.size(), 30000));
        break;
    default:
        m_server.On("/file", TestServer::Reply(404, "not here"));
        break;
    }
    const QString path = TempPath("file.bin");
    // isNull, not isEmpty, tells "no file" apart from an empty file.
    if (!existing.isNull()) {
        QVERIFY(WriteFile(path, existing));
    }

    HttpClient client(m_server.Url("/file"), HTTP_DOWNLOAD, nullptr);
    client.filePath = S(QFile::encodeName(path));
    client.resume = resume;
    client.fileSize = fileSize;
    std::string out;
    QCOMPARE(client.Request(out), ok);

    if (ok) {
        // On a successful download out and response hold the file path, not the body.
        QCOMPARE(out, client.filePath);
        QCOMPARE(client.response, client.filePath);
    }
    // Request leaves no libcurl state behind in param.
    QCOMPARE(client.param, nullptr);
    QCOMPARE(QFileInfo::exists(path), !expected.isNull());
    if (!expected.isNull()) {
        const QByteArray content = ReadFile(path);
        QCOMPARE(content.size(), expected.size());
        QVERIFY(content == expected);
    }
    // Each request's Range value is collected in order, and a request without Range contributes an
    // empty entry, as the fresh rows expect.
    QByteArrayList seen;
    for (const RecordedRequest& request : m_server.Requests()) {
        seen << B(request.Header("Range"));
    }
    QCOMPARE(seen, ranges);
}

void TestHttpClient::downloadToUnopenableFile()
{
    HttpClient client(m_server.Url("/ok"), HTTP_DOWNLOAD, nullptr);
    // The directory does not exist, so the file cannot be opened. Request fails with "file open
    // failed" before any connection is made.
    client.filePath = S(QFile::encodeName(TempPath("no-such-dir/file.bin")));
    std::string out;
    QVERIFY(!client.Request(out));
    QCOMPARE(out, std::string("file open failed"));
    QCOMPARE(m_server.RequestCount(), 0);
}

void TestHttpClient::cancelStopsTransfer_data()
{
    QTest::addColumn<HTTPTYPE>("type");
    QTest::newRow("into a string") << HTTP_GET;
    QTest::newRow("into a file") << HTTP_DOWNLOAD;
}

// The body would take hours; only the cancel flag, set from another thread, ends it. A flag
// that went unheeded would show as a time-out (code 28) instead of an abort.
void TestHttpClient::cancelStopsTransfer()
{
    QFETCH(HTTPTYPE, type);

    m_server.On("/slow", m_server.Stream(size_t(1) << 40, 16 * 1024, 20));
    const QString path = TempPath("slow.bin");
    std::atomic<bool> cancel{false};
    std::atomic<bool> receiving{false};
    HttpClient client(m_server.Url("/slow"), type, &cancel);
    // One-minute limits keep a time-out from ending the transfer before the cancel flag does.
    client.timeout = 60;
    client.downloadTimeout = 60;
    client.filePath = S(QFile::encodeName(path));
    // Runs on the request thread, hence the atomic flag. now above 0 means body bytes have
    // arrived, so the cancel lands mid-transfer.
    client.progress = [&receiving](double now, double, void*) {
        if (now > 0) {
            receiving = true;
        }
    };

    LogCapture log;
    {
        BackgroundRequest request(client, cancel);
        QTRY_VERIFY_WITH_TIMEOUT(receiving, 30000);
        // Join sets the cancel flag and then waits for Request to return.
        request.Join();
        QVERIFY(!request.Ok());
    }
    const QList<QByteArray> errors = log.Texts("ReleaseCurl");
    QCOMPARE(errors.size(), 1);
    // Exactly one error entry is expected. Code 42 is libcurl's aborted-by-callback and 23 its
    // write error, depending on which callback sees the flag first. The response code is 200
    // because the headers had already arrived.
    QVERIFY2(QRegularExpression(R"(^\[http\]:request http error, code:(42|23), response code:200,)")
                 .match(QString::fromUtf8(errors.front()))
                 .hasMatch(),
             errors.front().constData());
    // The partial file is removed once the transfer has been cancelled.
    QVERIFY(!QFileInfo::exists(path));
}

void TestHttpClient::progress_data()
{
    QTest::addColumn<HTTPTYPE>("type");
    QTest::addColumn<int>("existing");

    QTest::newRow("get") << HTTP_GET << 0;
    QTest::newRow("fresh download") << HTTP_DOWNLOAD << 0;
    // With 40000 bytes already on disk, the first call must report now 40000 and the last must
    // report now and total as 100000.
    QTest::newRow("resumed download counts the part on disk") << HTTP_DOWNLOAD << 40000;
}

void TestHttpClient::progress()
{
    QFETCH(HTTPTYPE, type);
    QFETCH(int, existing);

    const QByteArray body = DownloadBody();
    m_server.On("/file", TestServer::Ranged(S(body)));
    const QString path = TempPath("file.bin");
    if (existing > 0) {
        QVERIFY(WriteFile(path, body.left(existing)));
    }

    struct Call
    {
        double now;
        double total;
        void* userData;
    };
    std::vector<Call> calls;
    // Only its address matters: the client must hand userData back unchanged on every call.
    int marker = 0;
    HttpClient client(m_server.Url("/file"), type, nullptr);
    client.filePath = S(QFile::encodeName(path));
    client.resume = existing > 0;
    client.userData = &marker;
    client.progress = [&calls](double now, double total, void* userData) {
        calls.push_back({now, total, userData});
    };
    std::string out;
    QVERIFY2(client.Request(out), out.c_str());

    QVERIFY(!calls.empty());
    for (const Call& call : calls) {
        QCOMPARE(call.userData, static_cast<void*>(&marker));
        // Progress never goes below the part already on disk. total is either that part, before
        // the full length is known, or the whole body size.
        QVERIFY(call.now >= existing);
        QVERIFY(call.total == existing || call.total == body.size());
    }
    QCOMPARE(calls.front().now, double(existing));
    QCOMPARE(calls.back().now, double(body.size()));
    QCOMPARE(calls.back().total, double(body.size()));
}

void TestHttpClient::traceSink_data()
{
    QTest::addColumn<bool>("on");
    QTest::newRow("on") << true;
    QTest::newRow("off") << false;
}

void TestHttpClient::traceSink()
{
    QFETCH(bool, on);

    // The explicit length of 16 keeps the embedded NULs, and the 0xff, 0x7f and 0x80 bytes and the
    // CRLF must reach the sink unchanged as one chunk.
    const QByteArray body("\x00\x01\xfftext\x00\x7f\x80 end\r\n", 16);
    m_server.On("/binary", TestServer::Reply(200, S(body), "application/octet-stream"));
    QList<QByteArray> chunks;
    HttpClient::SetDebugTrace(on, [&chunks](const char* data, unsigned size) {
        chunks << QByteArray(data, static_cast<int>(size));
    });

    LogCapture log;
    HttpClient client(m_server.Url("/binary"), HTTP_GET, nullptr);
    std::string out;
    QVERIFY2(client.Request(out), out.c_str());
    QCOMPARE(B(out), body);

    // When a sink is installed, or the trace is off, nothing is logged under HttpDebugFuction.
    QVERIFY(log.Texts("HttpDebugFuction").isEmpty());
    if (!on) {
        QVERIFY(chunks.isEmpty());
        return;
    }
    QVERIFY2(chunks.contains(body), "the body did not reach the sink as one unchanged chunk");
    QVERIFY(!SentHeaderLines(chunks, "GET /binary HTTP/1.1").isEmpty());
}

// kind is passed to HttpDebugFuction as libcurl's info type. The pieces go in one call at a time,
// and everything emitted, joined together, must equal masked. In the three-piece row "token=s",
// "3cr3t" and ".jwt.x" come out as "token=***".
void TestHttpClient::traceJoinsSplitSecrets_data()
{
    QTest::addColumn<int>("kind"); // libcurl's info type
    QTest::addColumn<QByteArrayList>("pieces");
    QTest::addColumn<QByteArray>("masked");

    QTest::newRow("a form field's value cut in two")
        << int(CURLINFO_DATA_OUT)
        << QByteArrayList{"loginUserId=7&token=s3cr", "3t.jwt.x&fileType=x"}
        << QByteArray("loginUserId=7&token=***&fileType=x");
    QTest::newRow("a form field's name cut in two")
        << int(CURLINFO_DATA_OUT) << QByteArrayList{"loginUserId=7&tempTo", "ken=s3cr3t-7"}
        << QByteArray("loginUserId=7&tempToken=***");
    QTest::newRow("a JSON value cut in two")
        << int(CURLINFO_DATA_IN)
        << QByteArrayList{R"({"code":200,"data":{"tempToken":"s3cr)", R"(3t-7","url":"x"}})"}
        << QByteArray(R"({"code":200,"data":{"tempToken":"***","url":"x"}})");
    QTest::newRow("a header line cut in two")
        << int(CURLINFO_HEADER_OUT)
        << QByteArrayList{"POST /x HTTP/1.1\r\nAuthorization: Bearer s3cr",
                          "3t.jwt.x\r\nAccept: */*\r\n\r\n"}
        << QByteArray("POST /x HTTP/1.1\r\nAuthorization: ***\r\nAccept: */*\r\n\r\n");
    QTest::newRow("cut in three")
        << int(CURLINFO_DATA_OUT) << QByteArrayList{"token=s", "3cr3t", ".jwt.x"}
        << QByteArray("token=***");
}

void TestHttpClient::traceJoinsSplitSecrets()
{
    QFETCH(int, kind);
    QFETCH(QByteArrayList, pieces);
    QFETCH(QByteArray, masked);

    QList<QByteArray> emitted;
    HttpClient::SetDebugTrace(true, [&emitted](const char* data, unsigned size) {
        emitted << QByteArray(data, static_cast<int>(size));
    });
    // No transfer takes place. The client is passed as the callback's last argument and
    // HttpDebugFuction is called directly with a null handle.
    HttpClient client(m_server.Url("/ok"), HTTP_POST, nullptr);
    // Each piece is a copy, because data() on a non-const QByteArray gives the non-const char
    // pointer the call takes.
    for (QByteArray piece : pieces) {
        HttpClient::HttpDebugFuction(nullptr, kind, piece.data(),
                                     static_cast<size_t>(piece.size()), &client);
    }
    // Flushed while the sink is still installed, so anything still held back reaches emitted.
    client.FlushTrace();
    HttpClient::SetDebugTrace(false, nullptr);

    QCOMPARE(emitted.join(), masked);
    // No emitted chunk, not even a partial one, may contain any fragment of a secret. Text cannot
    // be forwarded before it has been masked.
    for (const QByteArray& text : emitted) {
        for (const char* part : {"s3cr", "3t.jwt", "3t-7", "3cr3t"}) {
            QVERIFY2(!text.contains(part), text.constData());
        }
    }
}

void TestHttpClient::usableCaFile_data()
{
    // An empty but non-null content still creates the file, which separates the "empty" row from
    // "missing".
    QTest::addColumn<QByteArray>("content"); // null: no file; "<dir>": a directory
    QTest::addColumn<bool>("usable");

    QTest::newRow("missing") << QByteArray() << false;
    QTest::newRow("a directory") << QByteArray("<dir>") << false;
    QTest::newRow("empty, as one half-installed") << QByteArray("") << false;
    QTest::newRow("no certificate in it") << QByteArray("# nothing here\n") << false;
    // Only this row passes, and its body is not a real certificate, so usability is decided by the
    // certificate markers in the text.
    QTest::newRow("a certificate")
        << QByteArray("-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n") << true;
}

void TestHttpClient::usableCaFile()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, usable);

    const QString path = m_dir->filePath("store.pem");
    if (content == "<dir>") {
        QVERIFY(QDir().mkpath(path));
    } else if (!content.isNull()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // QFile::encodeName gives the path in the local 8-bit encoding that the std::string API takes.
    QCOMPARE(HttpClient::UsableCaFile(QFile::encodeName(path).toStdString()), usable);
    // This system's own store is one.
    QVERIFY(!HttpClient::SystemCaFile().empty());
}

// Authorization and Proxy-Authorization values are replaced whole by "***" with one space after
// the colon, whatever the case of the name or the spacing around the value. For form and JSON
// fields only the exact names token and tempToken are masked, so mytoken stays. Comma-joined
// headers and the JSON structure around a masked value are kept.
void TestHttpClient::maskSecrets_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("masked");

    QTest::newRow("header line of a trace")
        << QByteArray("POST /x HTTP/1.1\r\nAuthorization:a.b.c\r\nAccept: */*\r\n")
        << QByteArray("POST /x HTTP/1.1\r\nAuthorization: ***\r\nAccept: */*\r\n");
    QTest::newRow("proxy credentials") << QByteArray("Proxy-Authorization: Basic dXNlcjpwYXNz\r\n")
                                       << QByteArray("Proxy-Authorization: ***\r\n");
    // The header name keeps its lower case and the two spaces collapse to one: "authorization:
    // ***".
    QTest::newRow("header in any case, with a space")
        << QByteArray("authorization:  Bearer a.b.c\n") << QByteArray("authorization: ***\n");
    QTest::newRow("headers joined with commas")
        << QByteArray("header:Authorization:a.b.c,Proxy-Connection:keep-alive")
        << QByteArray("header:Authorization: ***,Proxy-Connection:keep-alive");
    QTest::newRow("form field") << QByteArray("loginUserId=7&token=a.b.c&fileType=x")
                                << QByteArray("loginUserId=7&token=***&fileType=x");
    QTest::newRow("form field first") << QByteArray("token=a.b.c") << QByteArray("token=***");
    QTest::newRow("the QR code's temporary token, other fields ending in token stay")
        << QByteArray("tempToken=t-7&mytoken=x") << QByteArray("tempToken=***&mytoken=x");
    QTest::newRow("the temporary token in JSON")
        << QByteArray(R"({"data":{"url":"u","tempToken":"t-7"}})")
        << QByteArray(R"({"data":{"url":"u","tempToken":"***"}})");
    QTest::newRow("JSON field") << QByteArray(
                                       R"({"code":200,"data":{"token":"a.b.c","userId":42}})")
                                << QByteArray(R"({"code":200,"data":{"token":"***","userId":42}})");
    QTest::newRow("nothing secret")
        << QByteArray("GET / HTTP/1.1\r\n") << QByteArray("GET / HTTP/1.1\r\n");
}

void TestHttpClient::maskSecrets()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, masked);

    QCOMPARE(B(HttpClient::MaskSecrets(S(text))), masked);
}

void TestHttpClient::traceHidesTheToken_data()
{
    QTest::addColumn<bool>("sink");

    QTest::newRow("trace to the log") << false;
    QTest::newRow("trace to a sink") << true;
}

void TestHttpClient::traceHidesTheToken()
{
    QFETCH(bool, sink);

    m_server.On("/login", TestServer::Reply(200, R"({"code":200,"data":{"token":"s3cr3t.jwt.x"}})",
                                            "application/json"));
    QList<QByteArray> texts;
    HttpClient::SetDebugTrace(true, [&texts](const char* data, unsigned size) {
        texts << QByteArray(data, static_cast<int>(size));
    });
    // Installing no sink sends the trace to the log instead. texts then stays empty until the log
    // entries are copied into it below.
    if (!sink) {
        HttpClient::SetDebugTrace(true, nullptr);
    }
    LogCapture log;
    HttpClient client(m_server.Url("/login"), HTTP_POST, nullptr);
    // The token travels in a header, in the form body, and in the server's JSON reply, so all
    // three trace paths must mask it.
    client.headers = {"Authorization:s3cr3t.jwt.x"};
    client.postData = "loginUserId=7&token=s3cr3t.jwt.x";
    std::string out;
    QVERIFY2(client.Request(out), out.c_str());
    HttpClient::SetDebugTrace(false, nullptr);

    if (!sink) {
        texts = log.Texts("HttpDebugFuction");
    }
    QVERIFY(!texts.isEmpty());
    for (const QByteArray& text : texts) {
        QVERIFY2(!text.contains("s3cr3t"), text.constData());
    }
    // The request went out with the token all the same.
    QCOMPARE(m_server.Requests().back().Header("Authorization"), std::string("s3cr3t.jwt.x"));
}

void TestHttpClient::traceWithoutSinkGoesToLog()
{
    // The 14-byte body has a NUL after "visible". Log entries end at that NUL, so "hidden" never
    // appears, while the body itself is still received.
    m_server.On("/text", TestServer::Reply(200, std::string("visible\0hidden", 14)));
    HttpClient::SetDebugTrace(true, nullptr);

    LogCapture log;
    HttpClient client(m_server.Url("/text"), HTTP_GET, nullptr);
    std::string out;
    QVERIFY2(client.Request(out), out.c_str());

    const QList<QByteArray> texts = log.Texts("HttpDebugFuction");
    // Every entry starts with "[http]:trace:". The request headers are logged as one entry that
    // includes the default form Content-Type line.
    QVERIFY(texts.contains("[http]:trace:visible"));
    const bool requestLogged = std::any_of(texts.begin(), texts.end(), [](const QByteArray& text) {
        return text.startsWith("[http]:trace:GET /text HTTP/1.1\r\n") &&
               text.contains("\r\n" + kFormType + "\r\n");
    });
    QVERIFY(requestLogged);
    for (const QByteArray& text : texts) {
        QVERIFY2(!text.contains("hidden"), text.constData());
    }
    for (const LogLine& line : log.Lines()) {
        if (line.name == "HttpDebugFuction") {
            // Trace entries are logged at info level, which LogCapture enables.
            QCOMPARE(line.level, int(SLOG_INFO));
        }
    }
}

void TestHttpClient::timingLines_data()
{
    QTest::addColumn<int>("setLog");    // -1: not called; else SetLogTimeElapsed(bool)
    QTest::addColumn<int>("setDirect"); // -1: not called; else SetCurlTimeElapsed(value)
    QTest::addColumn<bool>("global");
    QTest::addColumn<bool>("written");

    // With nothing set, a client follows the global switch. SetLogTimeElapsed overrides it either
    // way, and setting TIME_ELAPSED_DEFAULT afterwards makes the client follow the global switch
    // again, which is off in that row.
    QTest::newRow("default follows the switch, off") << -1 << -1 << false << false;
    QTest::newRow("default follows the switch, on") << -1 << -1 << true << true;
    QTest::newRow("on for this client") << 1 << -1 << false << true;
    QTest::newRow("off for this client") << 0 << -1 << true << false;
    QTest::newRow("set directly to on") << -1 << int(HttpClient::TIME_ELAPSED_ON) << false << true;
    QTest::newRow("set directly to off")
        << -1 << int(HttpClient::TIME_ELAPSED_OFF) << true << false;
    QTest::newRow("set back to default")
        << 1 << int(HttpClient::TIME_ELAPSED_DEFAULT) << false << false;
}

void TestHttpClient::timingLines()
{
    QFETCH(int, setLog);
    QFETCH(int, setDirect);
    QFETCH(bool, global);
    QFETCH(bool, written);

    // The global switch is set before the client is built, as a client would be in use.
    HttpClient::SetLogCurlTimeElapsed(global);
    HttpClient client(m_server.Url("/ok"), HTTP_GET, nullptr);
    if (setLog >= 0) {
        client.SetLogTimeElapsed(setLog == 1);
        QCOMPARE(client.timeElapsed,
                 setLog == 1 ? HttpClient::TIME_ELAPSED_ON : HttpClient::TIME_ELAPSED_OFF);
    }
    if (setDirect >= 0) {
        client.SetCurlTimeElapsed(static_cast<HttpClient::CURL_TIME_ELAPSED>(setDirect));
    }
    QCOMPARE(client.IsCurlTimeElapsed(), written);

    // The capture starts just before Request, so only the lines from this transfer are counted.
    LogCapture log;
    std::string out;
    QVERIFY2(client.Request(out), out.c_str());

    const QList<QByteArray> lines = log.Texts("FormatLogCurlTime");
    if (!written) {
        QCOMPARE(lines, QList<QByteArray>());
        return;
    }
    // One heading line comes first, then one line per name in this order, each in seconds with
    // exactly six decimals, such as "[http]:TOTAL_TIME:0.001234 s".
    const QStringList names{"NAMELOOKUP_TIME",  "CONNECT_TIME",       "APPCONNECT_TIME",
                            "PRETRANSFER_TIME", "STARTTRANSFER_TIME", "TOTAL_TIME",
                            "REDIRECT_TIME"};
    QCOMPARE(lines.size(), 1 + names.size());
    QCOMPARE(lines.front(), QByteArray("[http]:Curl Time Elapsed of:"));
    for (int i = 0; i < names.size(); ++i) {
        const QRegularExpression pattern(
            QStringLiteral(R"(^\[http\]:%1:\d+\.\d{6} s$)").arg(names.at(i)));
        QVERIFY2(pattern.match(QString::fromUtf8(lines.at(i + 1))).hasMatch(),
                 lines.at(i + 1).constData());
    }
}

// -1 is OptionCapture's answer for an option that was never set. Whenever a bundle is named, peer
// and host checks are set explicitly to 1 and 2. Without a bundle the system store is used, which
// does not trust the generated CA, so the request fails.
void TestHttpClient::tls_data()
{
    QTest::addColumn<QString>("bundle"); // "right", "other", "missing" or empty
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("verifyPeer"); // -1: left to libcurl, which verifies
    QTest::addColumn<qint64>("verifyHost");

    QTest::newRow("the CA that signed the server") << "right" << true << 1LL << 2LL;
    QTest::newRow("an unrelated CA") << "other" << false << 1LL << 2LL;
    QTest::newRow("missing bundle file") << "missing" << false << 1LL << 2LL;
    QTest::newRow("no bundle verifies against the system store")
        << QString() << false << -1LL << -1LL;
}

void TestHttpClient::tls()
{
    QFETCH(QString, bundle);
    QFETCH(bool, ok);
    QFETCH(qint64, verifyPeer);
    QFETCH(qint64, verifyHost);

    HttpClient client(m_https->Url("/secure"), HTTP_GET, nullptr);
    if (bundle == "right") {
        client.caFile = m_certificates.CaFile();
    } else if (bundle == "other") {
        client.caFile = m_certificates.OtherCaFile();
    } else if (bundle == "missing") {
        client.caFile = m_certificates.Path("missing.pem");
    }

    OptionCapture options;
    std::string out;
    QCOMPARE(client.Request(out), ok);
    QCOMPARE(options.Last(CURLOPT_SSL_VERIFYPEER), verifyPeer);
    QCOMPARE(options.Last(CURLOPT_SSL_VERIFYHOST), verifyHost);
    if (ok) {
        QCOMPARE(out, std::string("secret"));
        QCOMPARE(m_https->RequestCount(), 1);
    } else {
        // TLS failures happen before any HTTP exchange, so the response code is 0 and the HTTPS
        // server records no request.
        QCOMPARE(client.responseCode, 0);
        QVERIFY(!client.errorString.empty());
        QCOMPARE(m_https->RequestCount(), 0);
    }
}

void TestHttpClient::httpsNeverRedirectsToHttp()
{
    // The plain server has what the secure one points at.
    m_server.On("/plain", TestServer::Reply(200, "in the clear"));
    const std::string plain = m_server.Url("/plain");
    m_https->On("/downgrade", [plain](const httplib::Request&, httplib::Response& response) {
        response.status = 302;
        response.set_header("Location", plain);
    });
    const QString path = TempPath("downgraded.bin");
    HttpClient client(m_https->Url("/downgrade"), HTTP_DOWNLOAD, nullptr);
    // The right CA is given, so the handshake succeeds and only the redirect to plain HTTP is
    // refused, with the same message as other scheme refusals.
    client.caFile = m_certificates.CaFile();
    client.filePath = S(QFile::encodeName(path));
    std::string out;
    QVERIFY(!client.Request(out));
    QVERIFY2(client.errorString.rfind("only http and https addresses are fetched", 0) == 0,
             client.errorString.c_str());
    QVERIFY(!QFileInfo::exists(path));
    // Nothing reaches the plain server and no file is left behind.
    QCOMPARE(m_server.RequestCount(), 0);
}

void TestHttpClient::multipartPost_data()
{
    QTest::addColumn<bool>("withFields");
    QTest::addColumn<bool>("fileExists");

    QTest::newRow("file part") << false << true;
    QTest::newRow("form fields, then the file part") << true << true;
    QTest::newRow("missing file fails before sending") << false << false;
}

void TestHttpClient::multipartPost()
{
    QFETCH(bool, withFields);
    QFETCH(bool, fileExists);

    m_server.On("/upload", TestServer::Reply(200, "uploaded"));
    // The space in the name must survive into the multipart file name unchanged.
    const QString path = TempPath("crash report.dmp");
    const QByteArray content = B(TestServer::Pattern(7, 5000));
    if (fileExists) {
        QVERIFY(WriteFile(path, content));
    }

    HttpClient client(m_server.Url("/upload"), HTTP_POSTFILE, nullptr);
    client.filePath = S(QFile::encodeName(path));
    if (withFields) {
        // Each entry holds libcurl form-builder codes with a name and its contents. Both fields
        // come before the file part, so the server sees three parts.
        client.forms.push_back({CURLFORM_COPYNAME, "kind", CURLFORM_COPYCONTENTS, "crash"});
        client.forms.push_back({CURLFORM_COPYNAME, "build", CURLFORM_COPYCONTENTS, "1.0.2"});
    }
    std::string out;
    const bool ok = client.Request(out);

    // A missing file fails with "file not found: " followed by the path, before any connection is
    // made.
    if (!fileExists) {
        QVERIFY(!ok);
        QCOMPARE(out, "file not found: " + client.filePath);
        QCOMPARE(m_server.RequestCount(), 0);
        return;
    }
    QVERIFY2(ok, out.c_str());
    QCOMPARE(out, std::string("uploaded"));
    const std::vector<RecordedRequest> requests = m_server.Requests();
    QCOMPARE(requests.size(), size_t(1));
    const RecordedRequest& request = requests.front();
    QCOMPARE(request.files.size(), size_t(withFields ? 3 : 1));
    const httplib::MultipartFormData* file = request.File("file");
    QVERIFY(file);
    QCOMPARE(file->filename, std::string("crash report.dmp"));
    QVERIFY(B(file->content) == content);
    if (withFields) {
        QVERIFY(request.File("kind") && request.File("build"));
        QCOMPARE(request.File("kind")->content, std::string("crash"));
        QCOMPARE(request.File("build")->content, std::string("1.0.2"));
    }
}

// The log line is given without its ending, which is the errorString. In the 404 row libcurl
// succeeds (code 0) and the HTTP status fails. Code 7 is libcurl's could-not-connect. A null line
// means nothing is logged under RequestContentLength.
void TestHttpClient::requestContentLength_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<int>("responseCode");
    QTest::addColumn<QByteArray>("logLine"); // without the error text; null: none

    QTest::newRow("length of a 200") << QByteArray("/sized") << 123456LL << 200 << QByteArray();
    QTest::newRow("404 gives 0")
        << QByteArray("/missing") << 0LL << 404
        << QByteArray("[http]:request content length error, code:0, response code:404,error "
                      "string:");
    QTest::newRow("refused gives 0")
        << QByteArray("refused") << 0LL << 0
        << QByteArray("[http]:request content length error, code:7, response code:0,error "
                      "string:");
}

void TestHttpClient::requestContentLength()
{
    QFETCH(QByteArray, path);
    QFETCH(qint64, length);
    QFETCH(int, responseCode);
    QFETCH(QByteArray, logLine);

    m_server.On("/sized", m_server.Stream(123456));
    m_server.On("/missing", TestServer::Reply(404, "gone"));
    const std::string url = path == "refused"
                                ? "http://127.0.0.1:" + std::to_string(m_closedPort) + "/"
                                : m_server.Url(S(path));

    LogCapture log;
    OptionCapture options;
    HttpClient client(url, HTTP_GET, nullptr);
    // Stale values show that success clears errorString and that responseCode is overwritten in
    // every case.
    client.errorString = "stale";
    client.responseCode = 1;
    QCOMPARE(client.RequestContentLength(), length);
    QCOMPARE(client.responseCode, responseCode);

    // A HEAD request through NOBODY. Unlike Request, this uses the second-based options: 10 s in
    // all and 3 s to connect.
    QCOMPARE(options.Last(CURLOPT_NOBODY), 1LL);
    QCOMPARE(options.Last(CURLOPT_TIMEOUT), 10LL);
    QCOMPARE(options.Last(CURLOPT_CONNECTTIMEOUT), 3LL);
    QCOMPARE(options.Last(CURLOPT_SSL_ENABLE_ALPN), 0LL);
    QCOMPARE(options.Last(CURLOPT_SSL_OPTIONS), 2LL);
    if (path != "refused") {
        const std::vector<RecordedRequest> requests = m_server.Requests();
        QCOMPARE(requests.size(), size_t(1));
        QCOMPARE(requests.front().method, std::string("HEAD"));
    }
    if (logLine.isNull()) {
        QVERIFY(client.errorString.empty());
        QCOMPARE(log.Texts("RequestContentLength"), QList<QByteArray>());
    } else {
        QCOMPARE(log.Texts("RequestContentLength"),
                 QList<QByteArray>{logLine + B(client.errorString)});
    }
}

// A plain-HTTP proxy gets the absolute address and the credentials.
void TestHttpClient::proxy()
{
    // The route is keyed by the absolute address, because a request through a proxy names the full
    // URL as its target. The host never resolves; the proxy is the test server itself.
    m_server.On("http://feed.lumetra.invalid/news", TestServer::Reply(200, "via proxy"));
    HttpClient client("http://feed.lumetra.invalid/news?since=3", HTTP_GET, nullptr);
    client.proxy.host = "127.0.0.1";
    client.proxy.port = m_server.Port();
    client.proxy.user = "ana";
    client.proxy.password = "s3cret";
    std::string out;
    QVERIFY2(client.Request(out), out.c_str());
    QCOMPARE(out, std::string("via proxy"));

    const std::vector<RecordedRequest> requests = m_server.Requests();
    QCOMPARE(requests.size(), size_t(1));
    QCOMPARE(requests.front().target, std::string("http://feed.lumetra.invalid/news?since=3"));
    // The proxy credentials go out as Basic with "user:password" in base64.
    QCOMPARE(B(requests.front().Header("Proxy-Authorization")),
             "Basic " + QByteArray("ana:s3cret").toBase64());
}

QTEST_GUILESS_MAIN(TestHttpClient)
#include "tst_httpclient.moc"

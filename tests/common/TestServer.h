#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The library is built with these switches; a translation unit without them would see other
// class layouts. The testserver target passes them on.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#error "link the testserver target, which carries the compile flags of libcpp-httplib"
#endif
#include <httplib.h>

// A request as the test server received it.
struct RecordedRequest
{
    std::string method;
    std::string path;   // without the query; the absolute address when sent to a proxy
    std::string query;  // the raw text after "?"
    std::string target; // the request line's target as sent
    // As httplib hands them over: grouped by name (case ignored), in order of arrival within
    // one name. The order across names is lost; the client's trace shows what was sent.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body; // empty for a multipart body, whose parts are in `files`
    std::vector<httplib::MultipartFormData> files;

    bool HasHeader(const std::string& name) const;
    // The first value of a header, or empty.
    std::string Header(const std::string& name) const;
    // The part of a multipart body with that name, or null.
    const httplib::MultipartFormData* File(const std::string& name) const;
};

// A real HTTP or HTTPS server on 127.0.0.1, on a free port and a thread of its own, for tests
// of network code. Every request is recorded before its handler runs; a path without a
// handler is answered 404. Handlers run on the server's threads. Only Ranged heeds a Range
// header; every other answer goes out whole.
class TestServer
{
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    // Plain HTTP.
    TestServer();
    // HTTPS with a PEM certificate chain and key (see TestCertificates).
    TestServer(const std::string& certFile, const std::string& keyFile);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // Binds and starts serving; false if the certificate could not be loaded or no port bound.
    bool Start();
    // Ends streaming answers, closes the port and waits for the server's threads.
    void Stop();

    int Port() const;
    // "http://127.0.0.1:<port>" + path (https for an HTTPS server).
    std::string Url(const std::string& path) const;

    // Answers every method on `path` (compared without the query). Replaces an earlier one.
    void On(const std::string& path, Handler handler);

    std::vector<RecordedRequest> Requests() const;
    int RequestCount() const;
    void ClearRequests();
    // Waits up to timeoutMs for at least `count` recorded requests.
    bool WaitForRequests(int count, int timeoutMs) const;

    // --- Ready-made handlers ---

    static Handler Reply(int status, const std::string& body,
                         const std::string& contentType = "text/plain");
    // Runs `handler` after a pause (cut short when the server stops).
    Handler Delayed(int milliseconds, Handler handler) const;
    // Status 200 and `size` bytes of Pattern, sent `chunk` bytes at a time with a pause of
    // pauseMs after each, and a Content-Length. Ends early when the client goes away or the
    // server stops, so a huge size with a pause makes a body that only cancelling ends.
    Handler Stream(size_t size, size_t chunk = 64 * 1024, int pauseMs = 0) const;
    // `body` with byte ranges: "Range: bytes=N-" or "bytes=N-M" gets 206 and Content-Range,
    // a start at or past the end 416; without a Range header, or with ignoreRange, 200 and the
    // whole body.
    static Handler Ranged(const std::string& body, bool ignoreRange = false);
    // Announces `announced` bytes of Pattern, sends the first `sent` and closes the connection.
    static Handler DropMidBody(size_t announced, size_t sent);

    // Deterministic bytes, zeros and high bytes included, of an endless sequence.
    static std::string Pattern(size_t offset, size_t size);

private:
    void Record(const httplib::Request& request);
    void Dispatch(const httplib::Request& request, httplib::Response& response);

    std::unique_ptr<httplib::Server> m_server;
    bool m_https = false;
    int m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_loopEnded{false};
    std::shared_ptr<std::atomic<bool>> m_stopping;

    mutable std::mutex m_mutex;
    std::map<std::string, Handler> m_handlers;
    std::vector<RecordedRequest> m_requests;
};

// A test CA, a server certificate it signed for 127.0.0.1 and localhost, and a second CA that
// signed nothing here, made with the openssl command in a temporary directory.
class TestCertificates
{
public:
    // False, with the reason in Error(), when the openssl command is missing or fails.
    bool Create();

    std::string CaFile() const;
    std::string OtherCaFile() const;
    std::string CertFile() const;
    std::string KeyFile() const;
    std::string Path(const QString& name) const;
    QString Error() const { return m_error; }

private:
    bool MakeCa(const QString& name, const QString& commonName);
    bool WriteFile(const QString& name, const QByteArray& content);
    bool Openssl(const QStringList& arguments);

    QTemporaryDir m_dir;
    QString m_error;
};

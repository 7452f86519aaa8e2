#include "tests/common/TestServer.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <QDir>
#include <QFile>
#include <QProcess>

namespace {

bool SameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Sleeps in short steps so that a stopping server is not held up.
void Pause(int milliseconds, const std::atomic<bool>& stopping)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!stopping && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Start and end (inclusive, -1 = open) of a single "bytes=N-" or "bytes=N-M" range.
bool ParseRange(const std::string& header, long long& first, long long& last)
{
    const std::string prefix = "bytes=";
    if (header.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    const size_t dash = header.find('-', prefix.size());
    if (dash == std::string::npos || dash == prefix.size()) {
        return false;
    }
    char* end = nullptr;
    first = std::strtoll(header.c_str() + prefix.size(), &end, 10);
    if (end != header.c_str() + dash) {
        return false;
    }
    last = dash + 1 < header.size() ? std::strtoll(header.c_str() + dash + 1, nullptr, 10) : -1;
    return true;
}

} // namespace

bool RecordedRequest::HasHeader(const std::string& name) const
{
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& header) { return SameName(header.first, name); });
}

std::string RecordedRequest::Header(const std::string& name) const
{
    for (const auto& header : headers) {
        if (SameName(header.first, name)) {
            return header.second;
        }
    }
    return {};
}

const httplib::MultipartFormData* RecordedRequest::File(const std::string& name) const
{
    for (const auto& file : files) {
        if (file.name == name) {
            return &file;
        }
    }
    return nullptr;
}

TestServer::TestServer()
    : m_server(new httplib::Server), m_stopping(std::make_shared<std::atomic<bool>>(false))
{
}

TestServer::TestServer(const std::string& certFile, const std::string& keyFile)
    : m_server(new httplib::SSLServer(certFile.c_str(), keyFile.c_str())), m_https(true),
      m_stopping(std::make_shared<std::atomic<bool>>(false))
{
}

TestServer::~TestServer()
{
    Stop();
}

bool TestServer::Start()
{
    if (!m_server->is_valid()) {
        return false;
    }
    const auto route = [this](const httplib::Request& request, httplib::Response& response) {
        Record(request);
        Dispatch(request, response);
    };
    m_server->Get(".*", route);
    m_server->Post(".*", route);
    m_server->Put(".*", route);
    m_server->Patch(".*", route);
    m_server->Delete(".*", route);
    m_server->Options(".*", route);
    // Clients close their connections after each transfer; this only bounds Stop().
    m_server->set_keep_alive_timeout(1);

    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0) {
        return false;
    }
    // The socket already listens, so requests made before the loop runs wait in its backlog.
    m_thread = std::thread([this] {
        m_server->listen_after_bind();
        m_loopEnded = true;
    });
    return true;
}

void TestServer::Stop()
{
    *m_stopping = true;
    if (!m_thread.joinable()) {
        return;
    }
    // httplib's stop() does nothing before its loop runs, and the join would never return.
    while (!m_server->is_running() && !m_loopEnded) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    m_server->stop();
    m_thread.join();
}

int TestServer::Port() const
{
    return m_port;
}

std::string TestServer::Url(const std::string& path) const
{
    return std::string(m_https ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) +
           path;
}

void TestServer::On(const std::string& path, Handler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handlers[path] = std::move(handler);
}

std::vector<RecordedRequest> TestServer::Requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

int TestServer::RequestCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_requests.size());
}

void TestServer::ClearRequests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
}

bool TestServer::WaitForRequests(int count, int timeoutMs) const
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (RequestCount() < count) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void TestServer::Record(const httplib::Request& request)
{
    RecordedRequest record;
    record.method = request.method;
    record.path = request.path;
    record.target = request.target;
    const size_t question = request.target.find('?');
    if (question != std::string::npos) {
        record.query = request.target.substr(question + 1);
    }
    record.headers.assign(request.headers.begin(), request.headers.end());
    record.body = request.body;
    for (const auto& file : request.files) {
        record.files.push_back(file.second);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back(std::move(record));
}

void TestServer::Dispatch(const httplib::Request& request, httplib::Response& response)
{
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_handlers.find(request.path);
        if (it != m_handlers.end()) {
            handler = it->second;
        }
    }
    // httplib would cut any answer down to a Range header it parsed, even a 404; only Ranged
    // answers ranges here. The request object is not const, only the handlers' view of it.
    const_cast<httplib::Request&>(request).ranges.clear();
    if (handler) {
        handler(request, response);
    } else {
        response.status = 404;
        response.set_content("no handler for " + request.path, "text/plain");
    }
}

TestServer::Handler TestServer::Reply(int status, const std::string& body,
                                      const std::string& contentType)
{
    return [status, body, contentType](const httplib::Request&, httplib::Response& response) {
        response.status = status;
        response.set_content(body, contentType.c_str());
    };
}

TestServer::Handler TestServer::Delayed(int milliseconds, Handler handler) const
{
    const auto stopping = m_stopping;
    return [milliseconds, handler, stopping](const httplib::Request& request,
                                             httplib::Response& response) {
        Pause(milliseconds, *stopping);
        handler(request, response);
    };
}

TestServer::Handler TestServer::Stream(size_t size, size_t chunk, int pauseMs) const
{
    const auto stopping = m_stopping;
    return [size, chunk, pauseMs, stopping](const httplib::Request&, httplib::Response& response) {
        response.status = 200;
        response.set_content_provider(
            size, "application/octet-stream",
            [chunk, pauseMs, stopping](size_t offset, size_t length, httplib::DataSink& sink) {
                if (*stopping) {
                    return false;
                }
                const std::string data = Pattern(offset, std::min(chunk, length));
                if (!sink.write(data.data(), data.size())) {
                    return false;
                }
                Pause(pauseMs, *stopping);
                return true;
            });
    };
}

TestServer::Handler TestServer::Ranged(const std::string& body, bool ignoreRange)
{
    return [body, ignoreRange](const httplib::Request& request, httplib::Response& response) {
        const long long size = static_cast<long long>(body.size());
        long long first = 0;
        long long last = -1;
        if (ignoreRange || !ParseRange(request.get_header_value("Range"), first, last)) {
            response.status = 200;
            response.set_content(body, "application/octet-stream");
            return;
        }
        if (first >= size) {
            response.status = 416;
            response.set_header("Content-Range", "bytes */" + std::to_string(size));
            return;
        }
        if (last < 0 || last >= size) {
            last = size - 1;
        }
        response.status = 206;
        response.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                 std::to_string(last) + "/" + std::to_string(size));
        response.set_content(
            body.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1)),
            "application/octet-stream");
    };
}

TestServer::Handler TestServer::DropMidBody(size_t announced, size_t sent)
{
    return [announced, sent](const httplib::Request&, httplib::Response& response) {
        response.status = 200;
        response.set_content_provider(announced, "application/octet-stream",
                                      [sent](size_t offset, size_t, httplib::DataSink& sink) {
                                          if (offset >= sent) {
                                              return false; // closes the connection
                                          }
                                          const std::string data = Pattern(offset, sent - offset);
                                          return sink.write(data.data(), data.size());
                                      });
    };
}

std::string TestServer::Pattern(size_t offset, size_t size)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        const size_t n = offset + i;
        data[i] = static_cast<char>((n * 131 + n / 251) & 0xff);
    }
    return data;
}

bool TestCertificates::Create()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary directory");
        return false;
    }
    if (!MakeCa(QStringLiteral("ca"), QStringLiteral("Lumetra Test CA")) ||
        !MakeCa(QStringLiteral("other-ca"), QStringLiteral("Lumetra Other CA"))) {
        return false;
    }
    const QByteArray requestConfig = "[req]\n"
                                     "distinguished_name = dn\n"
                                     "prompt = no\n"
                                     "[dn]\n"
                                     "CN = 127.0.0.1\n";
    const QByteArray extensions = "basicConstraints = CA:FALSE\n"
                                  "keyUsage = critical, digitalSignature, keyEncipherment\n"
                                  "extendedKeyUsage = serverAuth\n"
                                  "subjectAltName = IP:127.0.0.1, DNS:localhost\n"
                                  "authorityKeyIdentifier = keyid\n";
    return WriteFile(QStringLiteral("server.cnf"), requestConfig) &&
           WriteFile(QStringLiteral("server.ext"), extensions) &&
           Openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", "server.key", "-out", "server.csr", "-config",
                    "server.cnf"}) &&
           Openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                    "-set_serial", "2", "-days", "2", "-extfile", "server.ext", "-out",
                    "server.pem"});
}

bool TestCertificates::MakeCa(const QString& name, const QString& commonName)
{
    const QByteArray config = "[req]\n"
                              "distinguished_name = dn\n"
                              "prompt = no\n"
                              "x509_extensions = ca\n"
                              "[dn]\n"
                              "CN = " +
                              commonName.toUtf8() +
                              "\n"
                              "[ca]\n"
                              "basicConstraints = critical, CA:TRUE\n"
                              "keyUsage = critical, keyCertSign, cRLSign\n"
                              "subjectKeyIdentifier = hash\n";
    return WriteFile(name + ".cnf", config) &&
           Openssl({"req", "-x509", "-new", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-keyout",
                    name + ".key", "-out", name + ".pem", "-config", name + ".cnf"});
}

bool TestCertificates::WriteFile(const QString& name, const QByteArray& content)
{
    QFile file(m_dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        m_error = QStringLiteral("cannot write ") + file.fileName();
        return false;
    }
    return true;
}

bool TestCertificates::Openssl(const QStringList& arguments)
{
    QProcess process;
    process.setWorkingDirectory(m_dir.path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        m_error = QStringLiteral("openssl %1 failed: %2 %3")
                      .arg(arguments.join(QLatin1Char(' ')), process.errorString(),
                           QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    return true;
}

std::string TestCertificates::CaFile() const
{
    return Path(QStringLiteral("ca.pem"));
}

std::string TestCertificates::OtherCaFile() const
{
    return Path(QStringLiteral("other-ca.pem"));
}

std::string TestCertificates::CertFile() const
{
    return Path(QStringLiteral("server.pem"));
}

std::string TestCertificates::KeyFile() const
{
    return Path(QStringLiteral("server.key"));
}

std::string TestCertificates::Path(const QString& name) const
{
    return QFile::encodeName(m_dir.filePath(name)).toStdString();
}

// A signed request as the devserver admits it, end to end over its own HTTP routes: the
// input is the form (key=value&...), signed here so that the fuzzer gets past the signature
// to the timestamp, nonce, token and user checks. The first byte's bits choose what the
// harness fills in for it: a fresh timestamp, a new nonce, the real token.

#include <atomic>
#include <thread>

#include <QDateTime>
#include <QTemporaryDir>

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#error "link PkgConfig::HTTPLIB, which carries the compile flags of libcpp-httplib"
#endif
#include <httplib.h>

#include "devserver/DevServer.h"
#include "devserver/FormCodec.h"
#include "devserver/Tokens.h"
#include "tests/fuzz/FuzzCommon.h"

using namespace devserver;

namespace {

struct Server
{
    QTemporaryDir dir;
    std::unique_ptr<DevServer> server;
    std::thread thread;
    QString token;
    std::unique_ptr<httplib::Client> client;

    Server()
    {
        Options options;
        options.port = 0;
        options.dataDir = dir.path();
        server = std::make_unique<DevServer>(options);
        QString error;
        if (!server->Start(&error)) {
            __builtin_trap();
        }
        thread = std::thread([this] { server->Run(); });
        // The key the server made: a token of its own issuing passes its check.
        TokenIssuer issuer;
        issuer.LoadKey(dir.filePath(QStringLiteral("token.key")), &error);
        TokenClaims claims;
        token = issuer.Issue({10001, QStringLiteral("n"), QStringLiteral("u")}, QString(),
                             QDateTime::currentSecsSinceEpoch(), 86400, &claims);
        client = std::make_unique<httplib::Client>("127.0.0.1", server->Port());
        client->set_keep_alive(true);
        client->set_tcp_nodelay(true);
    }

    ~Server()
    {
        client.reset();
        server->Stop();
        thread.join();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSetUp();
    static Server s_server;
    static std::atomic<quint64> s_nonce{0};
    if (size == 0) {
        return 0;
    }
    const uint8_t choices = data[0];
    const QByteArray body = Bytes(data + 1, size - 1);
    FormFields fields;
    QString error;
    QByteArray form = body;
    if (ParseForm(body, &fields, &error)) {
        if (choices & 1) {
            fields.insert(QStringLiteral("timestamp"),
                          QString::number(QDateTime::currentMSecsSinceEpoch()));
        }
        if (choices & 2) {
            fields.insert(QStringLiteral("nonce"), QStringLiteral("n%1").arg(++s_nonce));
        }
        fields.insert(QStringLiteral("sign"), ComputeSign(fields, {}));
        QStringList pairs;
        for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
            pairs << PercentEncode(it.key()) + QLatin1Char('=') + PercentEncode(it.value());
        }
        form = pairs.join(QLatin1Char('&')).toUtf8();
    }
    httplib::Headers headers;
    if (choices & 4) {
        headers.emplace("Authorization", s_server.token.toStdString());
    }
    const auto post = [&] {
        return s_server.client->Post("/pc/software/check/list", headers, form.toStdString(),
                                     "application/x-www-form-urlencoded");
    };
    auto result = post();
    if (!result) {
        // The server closes a connection idle for 2 s; a busy machine can hit that gap.
        result = post();
    }
    // Every request is answered, and never with the server's own failure.
    if (!result || result->status == 500) {
        __builtin_trap();
    }
    return 0;
}

#pragma once

#include <csignal>
#include <string>

#include <QByteArray>
#include <QJsonValue>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#error "link PkgConfig::HTTPLIB, which carries the compile flags of libcpp-httplib"
#endif
#include <httplib.h>

// The real lumetra-devserver binary on a free port with a data folder of its own.
class DevServerProcess
{
public:
    DevServerProcess() = default;
    ~DevServerProcess();
    DevServerProcess(const DevServerProcess&) = delete;
    DevServerProcess& operator=(const DevServerProcess&) = delete;

    // Starts it with --port 0 --data-dir <temporary> and `arguments`; waits for the port line.
    bool Start(const QStringList& arguments = {});
    // Sends the signal and waits; the exit code, or -1 if it crashed or did not end.
    int Stop(int signal = SIGTERM);

    int Port() const { return m_port; }
    QString DataDir() const { return m_dir.path(); }
    QString DataFile(const QString& name) const { return m_dir.filePath(name); }
    // What the server logged (its standard error).
    QByteArray Log() const;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
};

// An answer in the common result format, with the HTTP status it came with.
struct Answer
{
    int status = 0; // 0: no answer at all
    int code = -1;
    QString msg;
    QJsonValue data = QJsonValue(QJsonValue::Undefined);
    QByteArray body;
    std::string contentType;
};

Answer Post(int port, const std::string& path, const QByteArray& body,
            const httplib::Headers& headers = {});
Answer Get(int port, const std::string& path, const httplib::Headers& headers = {});

using Fields = QMap<QString, QString>;

// The request signature as the client makes it, computed here on its own: form encoding of
// the covered fields in key order (values percent-encoded as UTF-8), then the key, MD5 in
// upper-case hex.
QString SignOf(const Fields& covered);
QByteArray FormOf(const Fields& fields);
// Adds "timestamp", "nonce" (when not empty) and "sign" over every field not in `unsignedKeys`.
Fields Signed(const Fields& fields, const QStringList& unsignedKeys, qint64 timestampMs,
              const QString& nonce);
Fields Signed(const Fields& fields, const QStringList& unsignedKeys = {});

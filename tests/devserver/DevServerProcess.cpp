/*
 * Runs the server binary as a child process with its own temporary data folder and talks to it
 * over HTTP on 127.0.0.1. Start launches it on port 0 and reads its standard output until the line
 * naming the chosen port appears, so Port() means something only after Start returned true. Post
 * and Get make a new client for each call and turn the result into an Answer through ToAnswer.
 * SignOf, FormOf and Signed build form bodies and request signatures from a sorted field map and a
 * fixed application key, apart from the server's own code.
 */
#include "tests/devserver/DevServerProcess.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

namespace {

// Appended to the field text before hashing, so a signature made here only matches where the same
// key is used.
const char kAppKey[] = "9d91425addf7d45ed4e452d2ee1a0433";

Answer ToAnswer(const httplib::Result& result)
{
    Answer answer;
    // No result means no connection or a timeout: the Answer keeps status 0 and code -1, the
    // defaults the header marks.
    if (!result) {
        return answer;
    }
    answer.status = result->status;
    answer.body = QByteArray::fromStdString(result->body);
    answer.contentType = result->get_header_value("Content-Type");
    // A body that is not a JSON object, or has no "code", still fills status, body and content
    // type, but keeps code -1 and undefined data.
    const QJsonObject object = QJsonDocument::fromJson(answer.body).object();
    if (object.contains(QStringLiteral("code"))) {
        answer.code = object.value(QStringLiteral("code")).toInt();
        answer.msg = object.value(QStringLiteral("msg")).toString();
        answer.data = object.value(QStringLiteral("data"));
    }
    return answer;
}

} // namespace

DevServerProcess::~DevServerProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        // Killed and waited for in the destructor body, which runs before the members go, so the
        // child has ended before m_dir removes its data folder.
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool DevServerProcess::Start(const QStringList& arguments)
{
    // The temporary folder could not be made, so there is no data folder to hand the server.
    if (!m_dir.isValid()) {
        return false;
    }
    // A file, not a pipe: a pipe nobody reads would stall the server once it is full.
    m_process.setStandardErrorFile(m_dir.filePath(QStringLiteral("server.log")));
    // With port 0 the server picks a free port and prints it; the caller's arguments follow the
    // fixed ones.
    m_process.start(QStringLiteral(DEVSERVER_BIN),
                    QStringList{QStringLiteral("--port"), QStringLiteral("0"),
                                QStringLiteral("--data-dir"), m_dir.path()} +
                        arguments);
    if (!m_process.waitForStarted(10000)) {
        return false;
    }
    static const QRegularExpression line(
        QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"));
    QByteArray out;
    // Output can arrive in pieces, so it accumulates in `out` and the whole text is matched again
    // after each read; ten seconds without output, or the process ending, makes Start fail.
    while (m_process.waitForReadyRead(10000)) {
        out += m_process.readAllStandardOutput();
        const QRegularExpressionMatch match = line.match(QString::fromUtf8(out));
        if (match.hasMatch()) {
            m_port = match.captured(1).toInt();
            return m_port > 0;
        }
    }
    return false;
}

int DevServerProcess::Stop(int signal)
{
    if (m_process.state() == QProcess::NotRunning) {
        return -1;
    }
    ::kill(static_cast<pid_t>(m_process.processId()), signal);
    // ::kill takes any signal number, so SIGINT can be tested as well as SIGTERM; a crash
    // (CrashExit) or no end within 15 s both give -1.
    if (!m_process.waitForFinished(15000) || m_process.exitStatus() != QProcess::NormalExit) {
        return -1;
    }
    return m_process.exitCode();
}

QByteArray DevServerProcess::Log() const
{
    QFile file(m_dir.filePath(QStringLiteral("server.log")));
    // Empty when the log file cannot be opened, as before Start has run.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

Answer Post(int port, const std::string& path, const QByteArray& body,
            const httplib::Headers& headers)
{
    httplib::Client client("127.0.0.1", port);
    // Timeouts are in seconds; a late or absent answer comes back as an Answer with status 0.
    client.set_read_timeout(30);
    client.set_write_timeout(30);
    return ToAnswer(client.Post(path.c_str(), headers, body.constData(),
                                static_cast<size_t>(body.size()),
                                "application/x-www-form-urlencoded"));
}

Answer Get(int port, const std::string& path, const httplib::Headers& headers)
{
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30);
    return ToAnswer(client.Get(path.c_str(), headers));
}

QString SignOf(const Fields& covered)
{
    QStringList items;
    // QMap iterates in key order, so the text is sorted without an explicit sort: {b: "x y", a:
    // "1"} gives "a=1&b=x%20y"; keys are not encoded, only values.
    for (auto it = covered.constBegin(); it != covered.constEnd(); ++it) {
        items << it.key() + QLatin1Char('=') +
                     QString::fromLatin1(QUrl::toPercentEncoding(it.value()));
    }
    // The key follows the last value directly, with no separator.
    const QByteArray text = (items.join(QLatin1Char('&')) + QLatin1String(kAppKey)).toUtf8();
    // The 16-byte MD5 becomes 32 upper-case hex digits; a lower-case copy no longer matches.
    return QString::fromLatin1(
        QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex().toUpper());
}

QByteArray FormOf(const Fields& fields)
{
    QByteArrayList items;
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
        // Same key order and value encoding as SignOf, so the body sent and the text signed list
        // fields alike.
        items << it.key().toUtf8() + '=' + QUrl::toPercentEncoding(it.value());
    }
    return items.join('&');
}

Fields Signed(const Fields& fields, const QStringList& unsignedKeys, qint64 timestampMs,
              const QString& nonce)
{
    Fields out = fields;
    // The timestamp is always set, replacing any "timestamp" already in `fields`.
    out.insert(QStringLiteral("timestamp"), QString::number(timestampMs));
    if (!nonce.isEmpty()) {
        out.insert(QStringLiteral("nonce"), nonce);
    }
    // The signature covers timestamp and nonce but leaves out the keys in `unsignedKeys`; those
    // still travel in `out`, unsigned.
    Fields covered = out;
    for (const QString& key : unsignedKeys) {
        covered.remove(key);
    }
    // Inserted last, so "sign" never covers itself.
    out.insert(QStringLiteral("sign"), SignOf(covered));
    return out;
}

Fields Signed(const Fields& fields, const QStringList& unsignedKeys)
{
    // Each call takes the current time and a new random UUID, so every request made this way
    // carries a fresh nonce.
    return Signed(fields, unsignedKeys, QDateTime::currentMSecsSinceEpoch(),
                  QUuid::createUuid().toString(QUuid::WithoutBraces));
}

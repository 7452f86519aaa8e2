#include "devserver/DevServer.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>

#include <httplib.h>

#include "devserver/Avatar.h"
#include "devserver/FormCodec.h"
#include "devserver/Log.h"
#include "devserver/LoginCodes.h"
#include "devserver/Package.h"
#include "devserver/Store.h"
#include "devserver/Tokens.h"

namespace devserver {

namespace {

// Result codes of the common result. 200, 237, 239, 70002 are the client's; the rest are ours.
constexpr int kOk = 200;
// The client polls qrLoginCheck and gets these while a code is waiting or scanned. An unknown code
// is also answered with kCodeExpired.
constexpr int kCodeWaiting = 235;
constexpr int kCodeScanned = 236;
constexpr int kCodeExpired = 237;
constexpr int kCodeUsed = 239;
// The leading digits follow the HTTP status of the same kind (40400 goes with 404, 41300 with
// 413). Refuse still sends most of them with status 200; only an explicit status argument changes
// that.
constexpr int kBadRequest = 40001;
constexpr int kBadImage = 40002;
constexpr int kSignMissing = 40101;
constexpr int kSignWrong = 40102;
constexpr int kTimestampRefused = 40103;
constexpr int kNonceRefused = 40104;
constexpr int kUserMismatch = 40301;
constexpr int kForeignPage = 40302;
constexpr int kNotFound = 40400;
constexpr int kConflict = 40901;
constexpr int kTooLarge = 41300;
constexpr int kInternalError = 50000;
constexpr int kStorageFailed = 50001;
constexpr int kUnavailable = 50300;
constexpr int kTokenInvalid = 70002;

// Messages waiting for the sample page to fetch them: a page that is not open cannot let
// them pile up without end, and one opened much later does not act on stale ones.
constexpr int kPageCommandLimit = 100;
// Sixty seconds. OnPageCommands drops any message queued longer ago than this instead of handing
// it on.
constexpr qint64 kPageCommandTtlMs = 60 * 1000;

// Admit accepts timestamps within five minutes either side of the server clock. Nonces are kept
// for twice this, so a replay inside the window always finds its nonce still recorded.
constexpr qint64 kTimestampWindowMs = 5 * 60 * 1000;
// 64 KiB: the piece size for hashing the package, and the largest piece a download writes in one
// call.
constexpr qint64 kChunk = 64 * 1024;
// Once maxBody is exceeded, up to 64 MiB more is read and discarded before the read is aborted.
constexpr size_t kDrainLimit = 64 * 1024 * 1024;

const char kJson[] = "application/json; charset=utf-8";
const char kHtml[] = "text/html; charset=utf-8";

// Fields of the screenshot upload that ComputeSign leaves out. Admit passes them on for the
// /pc/screen/save route only.
const QStringList kImageUnsigned{QStringLiteral("fileBase64"), QStringLiteral("token"),
                                 QStringLiteral("fileType")};

// What the dashboard lists per token id: the claims, plus the time and path of the last admitted
// request. OnQRCodeStatus creates it at sign-in, every successful Admit refreshes it, and only
// OnRevoke removes it.
struct Session
{
    TokenClaims claims;
    qint64 lastSeenMs = 0;
    QString lastEndpoint;
};

// Filled by Admit for a handler: the decoded form, and the claims of the verified token.
struct Caller
{
    FormFields fields;
    TokenClaims claims;
};

QString ToQString(const std::string& text)
{
    // Passes the explicit length, so the conversion does not stop at a NUL byte inside a header
    // value.
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

std::string ToStd(const QString& text)
{
    return text.toStdString();
}

qint64 NowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

QString IsoTime(qint64 ms)
{
    // Converts to the machine's present UTC offset and formats as ISO 8601 with milliseconds.
    return QDateTime::fromMSecsSinceEpoch(ms)
        .toOffsetFromUtc(QDateTime::currentDateTime().offsetFromUtc())
        .toString(Qt::ISODateWithMs);
}

// Every JSON answer has the shape {code, msg[, data]}. data is left out only when it is Undefined,
// so an empty array or null is still sent. The HTTP status is separate from code and defaults to
// 200.
void Reply(httplib::Response& res, int code, const QString& msg,
           const QJsonValue& data = QJsonValue(QJsonValue::Undefined), int status = 200)
{
    QJsonObject object{{QStringLiteral("code"), code}, {QStringLiteral("msg"), msg}};
    if (!data.isUndefined()) {
        object.insert(QStringLiteral("data"), data);
    }
    res.status = status;
    res.set_content(QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString(), kJson);
}

// One JSON member per form field, each value kept as a string, for the report records.
QJsonObject FieldsObject(const FormFields& fields)
{
    QJsonObject object;
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
        object.insert(it.key(), it.value());
    }
    return object;
}

// Header names keep the case they arrived in. A header sent twice appears once, holding whichever
// value was inserted last.
QJsonObject HeadersObject(const httplib::Request& req)
{
    QJsonObject object;
    for (const auto& header : req.headers) {
        const QString name = ToQString(header.first);
        // Transport details say nothing about the client.
        // The sign-in's token is the student's secret: the record has the user's id.
        if (name.compare(QLatin1String("Authorization"), Qt::CaseInsensitive) == 0 ||
            name.compare(QLatin1String("Proxy-Authorization"), Qt::CaseInsensitive) == 0 ||
            name.compare(QLatin1String("Cookie"), Qt::CaseInsensitive) == 0) {
            continue;
        }
        if (name.compare(QLatin1String("Content-Length"), Qt::CaseInsensitive) == 0 ||
            name.compare(QLatin1String("Content-Type"), Qt::CaseInsensitive) == 0 ||
            name.startsWith(QLatin1String("REMOTE_"), Qt::CaseInsensitive) ||
            name.startsWith(QLatin1String("LOCAL_"), Qt::CaseInsensitive)) {
            continue;
        }
        object.insert(name, ToQString(header.second));
    }
    return object;
}

// Raises the last dot-separated part by one: "1.2.9" gives "1.2.10". A non-numeric last part, such
// as "1.2.beta", or an empty version gives "9.9.9".
QString NextVersion(const QString& version)
{
    QStringList parts = version.split(QLatin1Char('.'));
    bool ok = false;
    const int last = parts.isEmpty() ? 0 : parts.last().toInt(&ok);
    if (!ok) {
        return QStringLiteral("9.9.9");
    }
    parts.last() = QString::number(last + 1);
    return parts.join(QLatin1Char('.'));
}

// Reads a built-in page from the Qt resource system. A missing resource is logged and replaced by
// a small placeholder page, so Start still succeeds.
std::string LoadResource(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        LogLine(QStringLiteral("missing built-in page %1").arg(path));
        return "<!doctype html><title>missing</title><p>missing page</p>";
    }
    return file.readAll().toStdString();
}

} // namespace

// Holds all server state behind the DevServer facade. The On… handlers run on httplib's worker
// threads, so shared state is either atomic or guarded by mutex.
struct DevServer::Impl
{
    explicit Impl(const Options& options);

    void Routes();
    std::string BaseUrl(const httplib::Request& req) const;
    QJsonObject UserRecord(const TokenClaims& claims, const QString& token) const;
    const DemoUser* FindUser(qint64 userId) const;

    void Refuse(const httplib::Request& req, httplib::Response& res, int code, const QString& msg,
                int status = 200) const;
    void RefuseTooLarge(const httplib::Request& req, httplib::Response& res) const;
    // Decodes the form body, or refuses the request as a bad one; false when refused.
    bool ReadForm(const httplib::Request& req, const QByteArray& body, httplib::Response& res,
                  FormFields* fields) const;
    // Requests that change the server's state from its own pages (dashboard, scan page):
    // refused unless addressed to this server by its own name (a page of another site, or
    // one reached through a rebound name, must not drive it). False when refused.
    bool FromOwnPages(const httplib::Request& req, httplib::Response& res) const;
    // The checks of every signed request: form, signature, timestamp, nonce, token, user.
    bool Admit(const httplib::Request& req, const QByteArray& body, httplib::Response& res,
               const QStringList& unsigned_, Caller* caller);

    void OnUpdate(const httplib::Request& req, const QByteArray& body, httplib::Response& res);
    void OnQRCode(const httplib::Request& req, const QByteArray& body, httplib::Response& res);
    void OnQRCodeStatus(const httplib::Request& req, const QByteArray& body,
                        httplib::Response& res);
    void OnNameList(const httplib::Request& req, const QByteArray& body, httplib::Response& res);
    void OnReportInfo(const httplib::Request& req, const QByteArray& body, httplib::Response& res);
    void OnReportImage(const httplib::Request& req, const QByteArray& body, httplib::Response& res);
    void OnPackage(const httplib::Request& req, httplib::Response& res);
    void OnAvatar(const httplib::Request& req, httplib::Response& res);
    void OnScreen(const httplib::Request& req, httplib::Response& res);
    void OnScanOpen(const httplib::Request& req, const QByteArray& body, httplib::Response& res);
    void OnScanConfirm(const httplib::Request& req, const QByteArray& body, httplib::Response& res);
    void OnPageMessage(const httplib::Request& req, const QByteArray& body, httplib::Response& res);
    void OnDashboardState(const httplib::Request& req, httplib::Response& res);
    void OnRevoke(const httplib::Request& req, const QByteArray& body, httplib::Response& res);
    void OnPageCommand(const httplib::Request& req, const QByteArray& body, httplib::Response& res);
    void OnPageCommands(const httplib::Request& req, httplib::Response& res);
    void OnPageReady(const httplib::Request& req, const QByteArray& body, httplib::Response& res);
    void OnDownloadRate(const httplib::Request& req, const QByteArray& body,
                        httplib::Response& res);
    void OnReportFault(const httplib::Request& req, const QByteArray& body, httplib::Response& res);
    // Applies the report fault in force, if any: true when the request was turned away.
    bool TurnedAway(const httplib::Request& req, httplib::Response& res);
    // The fault in force now (a timed one ends by itself).
    ReportFault CurrentFault() const;
    void SetFault(ReportFault fault, qint64 seconds);

    // Downloads go out in pieces of at most PieceSize bytes; at a set rate each piece is small
    // and waits its turn (read once per piece, so a change applies from the next piece).
    static qint64 PieceSize(qint64 rate, qint64 remaining);
    bool SendPiece(httplib::DataSink& sink, qint64 rate, const QByteArray& piece) const;

    // Copied at construction and only read afterwards. downloadRate and reportFault take their
    // starting values from it, then change at runtime through their own atomics.
    Options options;
    httplib::Server server;
    // The bound port, 0 until Start succeeds. FromOwnPages compares against it, and BaseUrl falls
    // back to it.
    int port = 0;
    // Set by Stop. SendPiece and the delay fault check it, so handlers that are sleeping give up
    // promptly.
    std::atomic<bool> stopRequested{false};
    // Bytes a second, 0 for full speed. Set from the dashboard and read once per download piece.
    std::atomic<qint64> downloadRate{0};
    std::atomic<ReportFault> reportFault{ReportFault::None};
    std::atomic<qint64> faultUntilMs{0}; // 0: until switched off
    // Counts reports turned away by the 503 and drop faults; delayedReports counts those held by
    // the delay fault. Both are shown on the dashboard.
    std::atomic<qint64> refusedReports{0};
    std::atomic<qint64> delayedReports{0};
    // Of the generated package, sent with the update answer so the client can check it.
    QString packageSha256;
    // Used by the report, screenshot and dashboard handlers without holding mutex.
    Store store;
    // Fixed at construction and never changed, so handlers read it without the lock.
    QList<DemoUser> users;
    // Start fills these before Routes runs. The html routes hold references to these members, so
    // they must not be reassigned or moved while the server runs.
    std::string dashboardPage;
    std::string scanPage;
    std::string platformPage;
    std::string styleSheet;

    // Guards everything below.
    std::mutex mutex;
    LoginCodes codes;
    TokenIssuer tokens;
    QHash<QString, qint64> nonces;   // nonce -> when it was used (ms)
    QMap<QString, Session> sessions; // by token id
    // PNG bytes per user id, painted once on first request by OnAvatar.
    QHash<qint64, std::string> avatars;
    // Messages the sample page sends to the client on its next poll, with when they came.
    QList<QPair<qint64, QJsonObject>> pageCommands;
};

// Three fixed demo users. The package SHA-256 is computed up front by hashing PackageBytes in the
// same 64 KiB pieces, so a 150000-byte package is hashed as 65536, 65536 and 18928 bytes. A timed
// fault given in the options starts counting here, at construction, not at Start.
DevServer::Impl::Impl(const Options& options_)
    : options(options_), users{{10001, QStringLiteral("小明同学"), QStringLiteral("xiaoming")},
                               {10002, QStringLiteral("李华"), QStringLiteral("lihua")},
                               // No nick name: the client shows the user name instead.
                               {10003, QString(), QStringLiteral("wangfang")}},
      codes(options_.codeTtl, options_.autoConfirm, 10001)
{
    downloadRate = options.downloadRate;
    SetFault(options.reportFault, options.faultSeconds);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (qint64 offset = 0; offset < options.packageSize; offset += kChunk) {
        hash.addData(PackageBytes(offset, qMin(kChunk, options.packageSize - offset)));
    }
    packageSha256 = QString::fromLatin1(hash.result().toHex());
}

// A tenth of the rate, kept between 1 and kChunk, so a throttled download sends about ten pieces a
// second and never more than remains. 20000 B/s gives 2000-byte pieces, 5 B/s gives 1-byte pieces,
// and 1000000 B/s is capped at 65536.
qint64 DevServer::Impl::PieceSize(qint64 rate, qint64 remaining)
{
    return qMin(remaining, rate > 0 ? qBound<qint64>(1, rate / 10, kChunk) : kChunk);
}

// At a set rate, it waits for as long as the piece would take before writing it: 2000 bytes at
// 20000 B/s wait 100 ms. Returning false ends the response, and httplib closes the connection.
bool DevServer::Impl::SendPiece(httplib::DataSink& sink, qint64 rate, const QByteArray& piece) const
{
    if (rate > 0) {
        using namespace std::chrono;
        const auto until = steady_clock::now() + milliseconds(piece.size() * 1000 / rate);
        // In short naps, so that stopping the server, or the client going away, does not
        // wait for a slow download.
        while (steady_clock::now() < until) {
            if (stopRequested || !sink.is_writable()) {
                return false;
            }
            std::this_thread::sleep_for(milliseconds(20));
        }
    }
    return sink.write(piece.constData(), static_cast<size_t>(piece.size()));
}

std::string DevServer::Impl::BaseUrl(const httplib::Request& req) const
{
    // Links handed out point back the way the client came in.
    static const QRegularExpression validHost(QStringLiteral("^[A-Za-z0-9.\\-\\[\\]:]+$"));
    const QString host = ToQString(req.get_header_value("Host"));
    if (!host.isEmpty() && validHost.match(host).hasMatch()) {
        return "http://" + ToStd(host);
    }
    return "http://127.0.0.1:" + std::to_string(port);
}

// Linear search of the demo users; null when no user has the id. The pointer points into users,
// which never changes after construction.
const DemoUser* DevServer::Impl::FindUser(qint64 userId) const
{
    for (const DemoUser& user : users) {
        if (user.userId == userId) {
            return &user;
        }
    }
    return nullptr;
}

// The data of a successful sign-in as the client receives it: the token together with the claims
// it was issued for.
QJsonObject DevServer::Impl::UserRecord(const TokenClaims& claims, const QString& token) const
{
    return {{QStringLiteral("token"), token},
            {QStringLiteral("userId"), claims.userId},
            {QStringLiteral("nickName"), claims.nickName},
            {QStringLiteral("userName"), claims.userName},
            {QStringLiteral("headPic"), claims.headPic}};
}

// Logs, then replies without data. The status defaults to 200, so most refusals differ only in the
// code field.
void DevServer::Impl::Refuse(const httplib::Request& req, httplib::Response& res, int code,
                             const QString& msg, int status) const
{
    LogLine(QStringLiteral("refused %1 %2: %3 (%4)")
                .arg(ToQString(req.method), ToQString(req.path), msg)
                .arg(code));
    Reply(res, code, msg, QJsonValue(QJsonValue::Undefined), status);
}

void DevServer::Impl::RefuseTooLarge(const httplib::Request& req, httplib::Response& res) const
{
    Refuse(req, res, kTooLarge,
           QStringLiteral("request body larger than --max-body %1 bytes").arg(options.maxBody),
           413);
}

// ParseForm's own error text becomes the msg of the 40001 answer.
bool DevServer::Impl::ReadForm(const httplib::Request& req, const QByteArray& body,
                              httplib::Response& res, FormFields* fields) const
{
    QString error;
    if (ParseForm(body, fields, &error)) {
        return true;
    }
    Refuse(req, res, kBadRequest, error);
    return false;
}

// Checks run in a fixed order. Signature and timestamp come before the nonce is recorded, so a
// request that fails them does not use up its nonce. The token is checked after, so a request with
// a bad token does consume its nonce.
bool DevServer::Impl::Admit(const httplib::Request& req, const QByteArray& body,
                            httplib::Response& res, const QStringList& unsigned_, Caller* caller)
{
    if (!ReadForm(req, body, res, &caller->fields)) {
        return false;
    }
    const FormFields& fields = caller->fields;
    const QString sign = fields.value(QStringLiteral("sign"));
    if (sign.isEmpty()) {
        Refuse(req, res, kSignMissing, QStringLiteral("missing field \"sign\""));
        return false;
    }
    // The expected value is recomputed from the same fields with unsigned_ left out, so changing
    // any other field, including timestamp and nonce, changes it.
    if (sign != ComputeSign(fields, unsigned_)) {
        Refuse(req, res, kSignWrong,
               QStringLiteral("signature mismatch: \"sign\" does not match the signed fields"));
        return false;
    }

    const qint64 now = NowMs();
    bool ok = false;
    // toLongLong fails on an empty, fractional or non-numeric value such as "1.7e12", and then ok
    // stays false.
    const qint64 stamp = fields.value(QStringLiteral("timestamp")).toLongLong(&ok);
    if (!ok) {
        Refuse(req, res, kTimestampRefused,
               QStringLiteral("missing or non-numeric \"timestamp\" (milliseconds)"));
        return false;
    }
    // Compared without subtracting the stamp: an extreme value must not overflow.
    if (stamp < now - kTimestampWindowMs) {
        Refuse(req, res, kTimestampRefused,
               QStringLiteral("stale timestamp: more than 5 minutes old"));
        return false;
    }
    if (stamp > now + kTimestampWindowMs) {
        Refuse(req, res, kTimestampRefused,
               QStringLiteral("timestamp more than 5 minutes in the future"));
        return false;
    }
    const QString nonce = fields.value(QStringLiteral("nonce"));
    if (nonce.isEmpty()) {
        Refuse(req, res, kNonceRefused, QStringLiteral("missing field \"nonce\""));
        return false;
    }

    // The lock is held until Admit returns, so for concurrent requests the nonce check, its
    // insert, the token check and the session update happen as one step.
    std::lock_guard<std::mutex> lock(mutex);
    if (nonces.contains(nonce)) {
        Refuse(req, res, kNonceRefused, QStringLiteral("replayed request: nonce already used"));
        return false;
    }
    // A nonce older than the timestamp window can never come back with a fresh timestamp.
    for (auto it = nonces.begin(); it != nonces.end();) {
        // Every check prunes nonces older than ten minutes, which keeps the table to roughly the
        // nonces of the last ten minutes.
        it = now - it.value() > 2 * kTimestampWindowMs ? nonces.erase(it) : std::next(it);
    }
    nonces.insert(nonce, now);

    // The token is the whole Authorization header, trimmed. No scheme prefix is stripped, and time
    // is passed to Verify in seconds.
    const QString token = ToQString(req.get_header_value("Authorization")).trimmed();
    const TokenCheck check = tokens.Verify(token, now / 1000, &caller->claims);
    if (check != TokenCheck::Valid) {
        Refuse(req, res, kTokenInvalid, TokenIssuer::Describe(check));
        return false;
    }
    // loginUserId is optional. When present, it must equal the token's user id written in decimal,
    // so "010001" does not match user 10001.
    if (fields.contains(QStringLiteral("loginUserId")) &&
        fields.value(QStringLiteral("loginUserId")) != QString::number(caller->claims.userId)) {
        Refuse(req, res, kUserMismatch,
               QStringLiteral("\"loginUserId\" %1 is not the token's user %2")
                   .arg(fields.value(QStringLiteral("loginUserId")))
                   .arg(caller->claims.userId));
        return false;
    }
    // operator[] creates the entry if this token id has none yet. Otherwise it overwrites the
    // claims and the last-seen details.
    Session& session = sessions[caller->claims.id];
    session.claims = caller->claims;
    session.lastSeenMs = now;
    session.lastEndpoint = ToQString(req.path);
    return true;
}

// Unsigned. By default it answers update:false with the client's own version. With an update mode
// set, it offers NextVersion (2.3.4 becomes 2.3.5), a download URL built from BaseUrl, and the
// package hash. OnPackage serves the same bytes under any file name the route matches.
void DevServer::Impl::OnUpdate(const httplib::Request& req, const QByteArray& body,
                               httplib::Response& res)
{
    FormFields fields;
    if (!ReadForm(req, body, res, &fields)) {
        return;
    }
    const QString current = fields.value(QStringLiteral("versionNum"));
    if (current.isEmpty()) {
        Refuse(req, res, kBadRequest, QStringLiteral("missing field \"versionNum\""));
        return;
    }
    QJsonObject data{{QStringLiteral("update"), false},
                     {QStringLiteral("forceUpdate"), false},
                     {QStringLiteral("versionNum"), current},
                     {QStringLiteral("updateLog"), QString()},
                     {QStringLiteral("url"), QString()}};
    if (options.updateMode != UpdateMode::None) {
        const QString next = NextVersion(current);
        data.insert(QStringLiteral("update"), true);
        data.insert(QStringLiteral("forceUpdate"), options.updateMode == UpdateMode::Forced);
        data.insert(QStringLiteral("versionNum"), next);
        data.insert(QStringLiteral("updateLog"),
                    QStringLiteral("1. 优化登录流程，扫码更快捷\n2. 修复已知问题，提升稳定性\n"
                                   "3. 本更新包由开发服务器生成，仅供演示"));
        data.insert(QStringLiteral("url"),
                    ToQString(BaseUrl(req)) + QStringLiteral("/download/lumetra-%1.pkg").arg(next));
        data.insert(QStringLiteral("sha256"), packageSha256);
    }
    Reply(res, kOk, QStringLiteral("ok"), data);
}

void DevServer::Impl::OnQRCode(const httplib::Request& req, const QByteArray&,
                               httplib::Response& res)
{
    QString tempToken;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Codes are created under the lock, because status polls and scan requests read the same
        // table from other threads.
        tempToken = codes.Create(NowMs());
    }
    LogLine(QStringLiteral("new login code %1").arg(tempToken));
    const QString url = ToQString(BaseUrl(req)) + QStringLiteral("/scan?tempToken=") + tempToken;
    Reply(res, kOk, QStringLiteral("ok"),
          QJsonObject{{QStringLiteral("url"), url}, {QStringLiteral("tempToken"), tempToken}});
}

// Each state except Confirmed ends with its own code. Unknown and Expired share 237, and the
// message tells them apart.
void DevServer::Impl::OnQRCodeStatus(const httplib::Request& req, const QByteArray& body,
                                     httplib::Response& res)
{
    FormFields fields;
    if (!ReadForm(req, body, res, &fields)) {
        return;
    }
    const QString tempToken = fields.value(QStringLiteral("tempToken"));
    if (tempToken.isEmpty()) {
        Refuse(req, res, kBadRequest, QStringLiteral("missing field \"tempToken\""));
        return;
    }
    const qint64 now = NowMs();
    std::lock_guard<std::mutex> lock(mutex);
    const CodeInfo info = codes.Collect(tempToken, now);
    switch (info.state) {
    case CodeState::Waiting:
        Reply(res, kCodeWaiting, QStringLiteral("waiting for the code to be scanned"));
        return;
    case CodeState::Scanned:
        Reply(res, kCodeScanned, QStringLiteral("scanned, waiting for confirmation"));
        return;
    case CodeState::Used:
        Reply(res, kCodeUsed, QStringLiteral("the login code was already used"));
        return;
    case CodeState::Unknown:
        Reply(res, kCodeExpired, QStringLiteral("no such login code"));
        return;
    case CodeState::Expired:
        Reply(res, kCodeExpired, QStringLiteral("the login code has expired"));
        return;
    case CodeState::Confirmed:
        break;
    }
    // The lock is still held, so issuing the token and recording the session happen together with
    // Collect.
    const DemoUser* user = FindUser(info.userId);
    if (!user) {
        Reply(res, kCodeExpired, QStringLiteral("the confirming user no longer exists"));
        return;
    }
    TokenClaims claims;
    // Built from BaseUrl, so the avatar link reaches the server the same way the client did.
    const QString headPic =
        ToQString(BaseUrl(req)) + QStringLiteral("/avatar/%1.png").arg(user->userId);
    const QString token = tokens.Issue(*user, headPic, now / 1000, options.tokenTtl, &claims);
    sessions.insert(claims.id, Session{claims, now, ToQString(req.path)});
    LogLine(QStringLiteral("login code %1 signed in user %2").arg(tempToken).arg(user->userId));
    Reply(res, kOk, QStringLiteral("ok"), UserRecord(claims, token));
}

// Signed. After Admit, the names file is reread on every request, one name per line, trimmed, with
// blank lines skipped. With no file configured, or an unreadable one, the answer is an empty list
// rather than an error.
void DevServer::Impl::OnNameList(const httplib::Request& req, const QByteArray& body,
                                 httplib::Response& res)
{
    Caller caller;
    if (!Admit(req, body, res, {}, &caller)) {
        return;
    }
    QJsonArray names;
    if (!options.namesFile.isEmpty()) {
        QFile file(options.namesFile);
        if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            for (const QByteArray& line : file.readAll().split('\n')) {
                const QString name = QString::fromUtf8(line).trimmed();
                if (!name.isEmpty()) {
                    names.append(name);
                }
            }
        } else {
            LogLine(QStringLiteral("names file %1 unreadable (%2): sending an empty list")
                        .arg(options.namesFile, file.errorString()));
        }
    }
    Reply(res, kOk, QStringLiteral("ok"), names);
}

// A timed fault expires lazily: nothing resets reportFault, this simply reports None once the
// deadline has passed. The deadline is loaded once, so the test and the comparison use the same
// value.
ReportFault DevServer::Impl::CurrentFault() const
{
    const qint64 until = faultUntilMs;
    return until > 0 && NowMs() >= until ? ReportFault::None : reportFault.load();
}

// seconds 0 means until switched off, and None always clears the deadline. 503 for 30 s set at
// time T stores T+30000 as the deadline.
void DevServer::Impl::SetFault(ReportFault fault, qint64 seconds)
{
    faultUntilMs = fault != ReportFault::None && seconds > 0 ? NowMs() + seconds * 1000 : 0;
    reportFault = fault;
    if (fault != ReportFault::None) {
        LogLine(QStringLiteral("reports and screenshots: fault %1 %2")
                    .arg(ReportFaultName(fault), seconds > 0
                                                     ? QStringLiteral("for %1 s").arg(seconds)
                                                     : QStringLiteral("until switched off")));
    }
}

// Runs before Admit, so a request that is turned away spends no nonce and needs no valid
// signature. Delay only sleeps, then lets the request go on to the normal checks.
bool DevServer::Impl::TurnedAway(const httplib::Request& req, httplib::Response& res)
{
    switch (CurrentFault()) {
    case ReportFault::Unavailable:
        ++refusedReports;
        Refuse(req, res, kUnavailable, QStringLiteral("turned away for a while (fault 503)"), 503);
        return true;
    case ReportFault::Drop:
        ++refusedReports;
        LogLine(QStringLiteral("dropped %1 %2 (fault drop)")
                    .arg(ToQString(req.method), ToQString(req.path)));
        // The status line goes out, then the connection closes before the promised body.
        res.set_content_provider(64, "application/json",
                                 [](size_t, size_t, httplib::DataSink&) { return false; });
        return true;
    case ReportFault::Delay: {
        ++delayedReports;
        using namespace std::chrono;
        // The handler thread itself sleeps, so each delayed request holds one worker thread for
        // faultDelay seconds. It wakes early if the server stops.
        const auto until = steady_clock::now() + seconds(options.faultDelay);
        while (steady_clock::now() < until && !stopRequested) {
            std::this_thread::sleep_for(milliseconds(50));
        }
        return false;
    }
    case ReportFault::None:
        break;
    }
    return false;
}

// Dashboard only. seconds may be left out for a fault with no end: mode=delay with no seconds
// stays in force until mode=none is posted.
void DevServer::Impl::OnReportFault(const httplib::Request& req, const QByteArray& body,
                                    httplib::Response& res)
{
    FormFields fields;
    if (!ReadForm(req, body, res, &fields)) {
        return;
    }
    ReportFault fault = ReportFault::None;
    if (!ParseReportFault(fields.value(QStringLiteral("mode")), &fault)) {
        Refuse(req, res, kBadRequest, QStringLiteral("\"mode\" is none, 503, drop or delay"));
        return;
    }
    bool ok = true;
    const QString text = fields.value(QStringLiteral("seconds"));
    const qint64 seconds = text.isEmpty() ? 0 : text.toLongLong(&ok);
    if (!ok || seconds < 0) {
        Refuse(req, res, kBadRequest,
               QStringLiteral("\"seconds\" must be a whole number, 0 or more"));
        return;
    }
    SetFault(fault, seconds);
    if (fault == ReportFault::None) {
        LogLine(QStringLiteral("reports and screenshots: accepted again"));
    }
    Reply(res, kOk, QStringLiteral("ok"));
}

// Stores one record per signed report: time, path, user, all form fields and the filtered headers.
// A store failure is answered with code 50001 over HTTP status 200.
void DevServer::Impl::OnReportInfo(const httplib::Request& req, const QByteArray& body,
                                   httplib::Response& res)
{
    if (TurnedAway(req, res)) {
        return;
    }
    Caller caller;
    if (!Admit(req, body, res, {}, &caller)) {
        return;
    }
    const QJsonObject record{{QStringLiteral("time"), IsoTime(NowMs())},
                             {QStringLiteral("endpoint"), ToQString(req.path)},
                             {QStringLiteral("userId"), caller.claims.userId},
                             {QStringLiteral("fields"), FieldsObject(caller.fields)},
                             {QStringLiteral("headers"), HeadersObject(req)}};
    QString error;
    if (!store.AppendReport(record, &error)) {
        LogLine(error);
        Reply(res, kStorageFailed, QStringLiteral("the report could not be stored"));
        return;
    }
    Reply(res, kOk, QStringLiteral("ok"));
}

// After Admit, the field is Base64-decoded, aborting on any error, and its start is checked. Only
// then is the file saved, and a report record pointing at it is appended.
void DevServer::Impl::OnReportImage(const httplib::Request& req, const QByteArray& body,
                                    httplib::Response& res)
{
    if (TurnedAway(req, res)) {
        return;
    }
    Caller caller;
    if (!Admit(req, body, res, kImageUnsigned, &caller)) {
        return;
    }
    const QString base64 = caller.fields.value(QStringLiteral("fileBase64"));
    const auto decoded =
        QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // An empty field decodes without error to an empty array, hence the separate isEmpty test.
    if (base64.isEmpty() || !decoded) {
        Refuse(req, res, kBadImage, QStringLiteral("\"fileBase64\" is missing or not Base64"));
        return;
    }
    const QByteArray& jpeg = decoded.decoded;
    // Only the JPEG start marker is checked, not whether the rest is a valid image.
    if (!jpeg.startsWith(QByteArray("\xFF\xD8\xFF", 3))) {
        Refuse(req, res, kBadImage, QStringLiteral("\"fileBase64\" does not hold a JPEG picture"));
        return;
    }
    const QString bodyToken = caller.fields.value(QStringLiteral("token"));
    // A mismatch is only logged. Admit has already verified the header token, and the body's token
    // field is not signed.
    if (bodyToken != ToQString(req.get_header_value("Authorization")).trimmed()) {
        LogLine(QStringLiteral("note: the screenshot's \"token\" field differs from its "
                               "Authorization header"));
    }
    QString error;
    // SaveScreen returns an empty name on failure, with the reason in error.
    const QString name = store.SaveScreen(jpeg, caller.claims.userId, &error);
    if (name.isEmpty()) {
        LogLine(error);
        Reply(res, kStorageFailed, QStringLiteral("the picture could not be stored"));
        return;
    }
    QJsonObject fields = FieldsObject(caller.fields);
    // The picture itself is in the file; the line keeps only how much text carried it.
    fields.insert(QStringLiteral("fileBase64"),
                  QStringLiteral("<%1 Base64 characters>").arg(base64.size()));
    const QJsonObject record{{QStringLiteral("time"), IsoTime(NowMs())},
                             {QStringLiteral("endpoint"), ToQString(req.path)},
                             {QStringLiteral("userId"), caller.claims.userId},
                             {QStringLiteral("fields"), fields},
                             {QStringLiteral("headers"), HeadersObject(req)},
                             {QStringLiteral("image"), store.FilePath("screens/" + name)},
                             {QStringLiteral("imageName"), name},
                             {QStringLiteral("imageBytes"), jpeg.size()}};
    if (!store.AppendReport(record, &error)) {
        LogLine(error);
        Reply(res, kStorageFailed, QStringLiteral("the upload could not be recorded"));
        return;
    }
    LogLine(QStringLiteral("stored screenshot %1 (%2 bytes)").arg(name).arg(jpeg.size()));
    Reply(res, kOk, QStringLiteral("ok"));
}

// Serves generated bytes rather than a file. ParseRange chooses full, partial or unsatisfiable. A
// Range of bytes=100-199 on a 1000-byte package gives 206, Content-Range bytes 100-199/1000, and a
// body of 100 bytes.
void DevServer::Impl::OnPackage(const httplib::Request& req, httplib::Response& res)
{
    const qint64 size = options.packageSize;
    const ByteRange range = ParseRange(ToQString(req.get_header_value("Range")), size);
    res.set_header("Accept-Ranges", "bytes");
    if (range.kind == ByteRange::Unsatisfiable) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        return;
    }
    qint64 first = 0;
    qint64 length = size;
    if (range.kind == ByteRange::Partial) {
        first = range.first;
        length = range.last - range.first + 1;
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                            std::to_string(range.last) + "/" +
                                            std::to_string(size));
    } else {
        res.status = 200;
    }
    // A zero-length body is answered directly, so no content provider is registered for it.
    if (length == 0) {
        res.set_content("", "application/octet-stream");
        return;
    }
    // httplib calls the provider repeatedly with the offset already sent. first+offset maps that
    // into the package, and each call sends one PieceSize piece, reading downloadRate anew.
    res.set_content_provider(
        static_cast<size_t>(length), "application/octet-stream",
        [this, first](size_t offset, size_t remaining, httplib::DataSink& sink) {
            const qint64 rate = downloadRate;
            const qint64 count = PieceSize(rate, static_cast<qint64>(remaining));
            return SendPiece(sink, rate, PackageBytes(first + static_cast<qint64>(offset), count));
        });
}

void DevServer::Impl::OnAvatar(const httplib::Request& req, httplib::Response& res)
{
    // matches[1] holds the digits captured by the route. A digit string too long for qint64 fails
    // toLongLong and becomes 0, which no demo user has.
    const qint64 userId = ToQString(req.matches[1]).toLongLong();
    if (!FindUser(userId)) {
        Refuse(req, res, kNotFound, QStringLiteral("no such user"), 404);
        return;
    }
    std::string png;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = avatars.find(userId);
        if (it == avatars.end()) {
            // The avatar is painted once per user under the lock, and its bytes are copied out
            // before the lock is released.
            it = avatars.insert(userId, AvatarPng(userId).toStdString());
        }
        png = it.value();
    }
    res.set_content_provider(
        png.size(), "image/png",
        [this, png](size_t offset, size_t remaining, httplib::DataSink& sink) {
            const qint64 rate = downloadRate;
            const qint64 count = PieceSize(rate, static_cast<qint64>(remaining));
            return SendPiece(sink, rate, QByteArray(png.data() + offset, static_cast<int>(count)));
        });
}

void DevServer::Impl::OnScreen(const httplib::Request& req, httplib::Response& res)
{
    // Students' screens, for the dashboard only: not for a page of another site.
    if (!FromOwnPages(req, res)) {
        return;
    }
    // The route allows only letters, digits, underscore and hyphen before .jpg. An empty path from
    // ScreenPath means no file is known under that name.
    const QString path = store.ScreenPath(ToQString(req.matches[1]));
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        Refuse(req, res, kNotFound, QStringLiteral("no such screenshot"), 404);
        return;
    }
    res.set_content(file.readAll().toStdString(), "image/jpeg");
}

// Opening the scan page moves a Waiting code to Scanned, which the client's next status poll
// reports as 236. An unknown or empty tempToken is not refused; the answer just carries whatever
// state Find reports.
void DevServer::Impl::OnScanOpen(const httplib::Request& req, const QByteArray& body,
                                 httplib::Response& res)
{
    FormFields fields;
    if (!ReadForm(req, body, res, &fields)) {
        return;
    }
    const QString tempToken = fields.value(QStringLiteral("tempToken"));
    const qint64 now = NowMs();
    std::lock_guard<std::mutex> lock(mutex);
    if (codes.Find(tempToken, now).state == CodeState::Waiting) {
        QString error;
        codes.MarkScanned(tempToken, now, &error);
    }
    // Looked up again after MarkScanned, so the answer shows the new state.
    const CodeInfo info = codes.Find(tempToken, now);
    QJsonArray userList;
    for (const DemoUser& user : users) {
        userList.append(QJsonObject{{QStringLiteral("userId"), user.userId},
                                    {QStringLiteral("nickName"), user.nickName},
                                    {QStringLiteral("userName"), user.userName}});
    }
    // The seconds left are rounded up and never go below 0: 1500 ms left shows 2, and an expired
    // code shows 0.
    Reply(res, kOk, QStringLiteral("ok"),
          QJsonObject{{QStringLiteral("state"), LoginCodes::StateName(info.state)},
                      {QStringLiteral("expiresInSeconds"),
                       qMax<qint64>(0, (info.expiresMs - now + 999) / 1000)},
                      {QStringLiteral("users"), userList}});
}

// The user id is checked against the demo users before the lock is taken, and a non-numeric id
// becomes 0 and is refused. When Confirm fails, its own message is passed on with 40901.
void DevServer::Impl::OnScanConfirm(const httplib::Request& req, const QByteArray& body,
                                    httplib::Response& res)
{
    FormFields fields;
    if (!ReadForm(req, body, res, &fields)) {
        return;
    }
    const QString tempToken = fields.value(QStringLiteral("tempToken"));
    const qint64 userId = fields.value(QStringLiteral("userId")).toLongLong();
    if (!FindUser(userId)) {
        Refuse(req, res, kBadRequest, QStringLiteral("no such demo user"));
        return;
    }
    bool confirmed = false;
    QString error;
    {
        std::lock_guard<std::mutex> lock(mutex);
        confirmed = codes.Confirm(tempToken, userId, NowMs(), &error);
    }
    if (!confirmed) {
        Refuse(req, res, kConflict, error);
        return;
    }
    LogLine(QStringLiteral("login code %1 confirmed for user %2").arg(tempToken).arg(userId));
    Reply(res, kOk, QStringLiteral("ok"));
}

// Open and unsigned: takes a JSON body with text and seq. A body that is not a JSON object reads
// as an empty object, so text is empty.
void DevServer::Impl::OnPageMessage(const httplib::Request&, const QByteArray& body,
                                    httplib::Response& res)
{
    const QJsonObject posted = QJsonDocument::fromJson(body).object();
    const QString text = posted.value(QStringLiteral("text")).toString();
    QJsonObject record{{QStringLiteral("time"), IsoTime(NowMs())},
                       {QStringLiteral("seq"), posted.value(QStringLiteral("seq"))}};
    QJsonParseError parseError{};
    const QJsonDocument message = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    // text is itself JSON; when it parses to an object, it is stored as a nested object instead of
    // a string.
    if (parseError.error == QJsonParseError::NoError && message.isObject()) {
        record.insert(QStringLiteral("message"), message.object());
    } else {
        // Kept as received, so a malformed envelope from the client is visible too.
        record.insert(QStringLiteral("text"), text);
    }
    QString error;
    if (!store.AppendPage(record, &error)) {
        LogLine(error);
        Reply(res, kStorageFailed, QStringLiteral("the message could not be stored"));
        return;
    }
    Reply(res, kOk, QStringLiteral("ok"));
}

// Codes and sessions are copied out under the lock. Users and settings are read without it, since
// they never change or are atomics. The last 30 report and page records come from the store.
void DevServer::Impl::OnDashboardState(const httplib::Request&, httplib::Response& res)
{
    const qint64 now = NowMs();
    QJsonArray codeList;
    QJsonArray sessionList;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const CodeInfo& info : codes.Snapshot(now)) {
            codeList.append(
                QJsonObject{{QStringLiteral("tempToken"), info.tempToken},
                            {QStringLiteral("state"), LoginCodes::StateName(info.state)},
                            {QStringLiteral("created"), IsoTime(info.createdMs)},
                            {QStringLiteral("expiresInSeconds"),
                             qMax<qint64>(0, (info.expiresMs - now + 999) / 1000)},
                            {QStringLiteral("userId"), info.userId}});
        }
        // Sessions are not removed when their token expires. They stay listed with expired true
        // until OnRevoke removes them.
        for (const Session& session : sessions) {
            sessionList.append(
                QJsonObject{{QStringLiteral("id"), session.claims.id},
                            {QStringLiteral("userId"), session.claims.userId},
                            {QStringLiteral("nickName"), session.claims.nickName},
                            {QStringLiteral("userName"), session.claims.userName},
                            {QStringLiteral("headPic"), session.claims.headPic},
                            {QStringLiteral("issued"), IsoTime(session.claims.issuedAt * 1000)},
                            {QStringLiteral("expires"), IsoTime(session.claims.expiresAt * 1000)},
                            {QStringLiteral("expired"), now / 1000 > session.claims.expiresAt},
                            {QStringLiteral("lastSeen"), IsoTime(session.lastSeenMs)},
                            {QStringLiteral("lastEndpoint"), session.lastEndpoint}});
        }
    }
    QJsonArray userList;
    for (const DemoUser& user : users) {
        userList.append(QJsonObject{{QStringLiteral("userId"), user.userId},
                                    {QStringLiteral("nickName"), user.nickName},
                                    {QStringLiteral("userName"), user.userName}});
    }
    // faultSecondsLeft is rounded up, and is 0 for a fault with no end or one already past its
    // deadline: 1200 ms left shows 2.
    const QJsonObject settings{
        {QStringLiteral("dataDir"), store.DataDir()},
        {QStringLiteral("namesFile"), options.namesFile},
        {QStringLiteral("codeTtl"), options.codeTtl},
        {QStringLiteral("tokenTtl"), options.tokenTtl},
        {QStringLiteral("autoConfirm"), options.autoConfirm},
        {QStringLiteral("maxBody"), options.maxBody},
        {QStringLiteral("updateMode"), UpdateModeName(options.updateMode)},
        {QStringLiteral("packageSize"), options.packageSize},
        {QStringLiteral("downloadRate"), downloadRate.load()},
        {QStringLiteral("reportFault"), ReportFaultName(CurrentFault())},
        {QStringLiteral("faultSecondsLeft"), faultUntilMs > 0 && CurrentFault() != ReportFault::None
                                                 ? (faultUntilMs - now + 999) / 1000
                                                 : 0},
        {QStringLiteral("refusedReports"), refusedReports.load()},
        {QStringLiteral("delayedReports"), delayedReports.load()}};
    Reply(res, kOk, QStringLiteral("ok"),
          QJsonObject{{QStringLiteral("settings"), settings},
                      {QStringLiteral("users"), userList},
                      {QStringLiteral("codes"), codeList},
                      {QStringLiteral("sessions"), sessionList},
                      {QStringLiteral("reports"), store.RecentReports(30)},
                      {QStringLiteral("page"), store.RecentPage(30)}});
}

// Revokes the token in the issuer and drops its session together under the lock. An id with no
// session is refused.
void DevServer::Impl::OnRevoke(const httplib::Request& req, const QByteArray& body,
                               httplib::Response& res)
{
    FormFields fields;
    if (!ReadForm(req, body, res, &fields)) {
        return;
    }
    const QString id = fields.value(QStringLiteral("id"));
    std::lock_guard<std::mutex> lock(mutex);
    if (!sessions.contains(id)) {
        Refuse(req, res, kNotFound, QStringLiteral("no such session"));
        return;
    }
    tokens.Revoke(id);
    sessions.remove(id);
    LogLine(QStringLiteral("revoked token %1").arg(id));
    Reply(res, kOk, QStringLiteral("ok"));
}

bool DevServer::Impl::FromOwnPages(const httplib::Request& req, httplib::Response& res) const
{
    const QString port = QString::number(this->port);
    const QStringList hosts{QStringLiteral("127.0.0.1:") + port,
                            QStringLiteral("localhost:") + port};
    const QString host = ToQString(req.get_header_value("Host")).toLower();
    const QString origin = ToQString(req.get_header_value("Origin")).toLower();
    if (!hosts.contains(host)) {
        Refuse(req, res, kForeignPage,
               QStringLiteral("not addressed to this server: Host %1").arg(host), 403);
        return false;
    }
    if (req.has_header("Origin") && origin != QStringLiteral("http://") + host) {
        Refuse(req, res, kForeignPage,
               QStringLiteral("a page of another origin may not do this: Origin %1").arg(origin),
               403);
        return false;
    }
    return true;
}

// Takes effect from the next piece of any running download, because the providers read
// downloadRate once per piece.
void DevServer::Impl::OnDownloadRate(const httplib::Request& req, const QByteArray& body,
                                     httplib::Response& res)
{
    FormFields fields;
    if (!ReadForm(req, body, res, &fields)) {
        return;
    }
    bool ok = false;
    const qint64 rate = fields.value(QStringLiteral("rate")).toLongLong(&ok);
    if (!ok || rate < 0) {
        Refuse(req, res, kBadRequest, QStringLiteral("\"rate\" must be a whole number, 0 or more"));
        return;
    }
    downloadRate = rate;
    LogLine(rate > 0 ? QStringLiteral("downloads now go at %1 bytes a second").arg(rate)
                     : QStringLiteral("downloads now go at full speed"));
    Reply(res, kOk, QStringLiteral("ok"));
}

// Queues a JSON object for the sample page. The size check and the append happen under one lock,
// so concurrent posts cannot push the queue past 100. A full queue is refused rather than dropping
// old entries.
void DevServer::Impl::OnPageCommand(const httplib::Request& req, const QByteArray& body,
                                    httplib::Response& res)
{
    FormFields fields;
    if (!ReadForm(req, body, res, &fields)) {
        return;
    }
    QJsonParseError parseError{};
    const QJsonDocument message =
        QJsonDocument::fromJson(fields.value(QStringLiteral("message")).toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !message.isObject()) {
        Refuse(req, res, kBadRequest, QStringLiteral("\"message\" must be a JSON object"));
        return;
    }
    bool full = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        full = pageCommands.size() >= kPageCommandLimit;
        if (!full) {
            pageCommands.append({NowMs(), message.object()});
        }
    }
    if (full) {
        Refuse(req, res, kConflict,
               QStringLiteral("%1 messages are waiting already; is the sample page open?")
                   .arg(kPageCommandLimit));
        return;
    }
    LogLine(QStringLiteral("page command queued: %1")
                .arg(QString::fromUtf8(message.toJson(QJsonDocument::Compact))));
    Reply(res, kOk, QStringLiteral("ok"));
}

// Takes the whole queue in one swap under the lock, so each message is handed out at most once.
// Messages older than 60 s are dropped here: one queued 61 s ago is counted as stale and logged.
void DevServer::Impl::OnPageCommands(const httplib::Request&, httplib::Response& res)
{
    QList<QPair<qint64, QJsonObject>> waiting;
    {
        std::lock_guard<std::mutex> lock(mutex);
        waiting.swap(pageCommands);
    }
    const qint64 now = NowMs();
    QJsonArray taken;
    int stale = 0;
    for (const auto& [queued, message] : waiting) {
        if (now - queued > kPageCommandTtlMs) {
            ++stale;
        } else {
            taken.append(message);
        }
    }
    if (stale > 0) {
        LogLine(QStringLiteral("%1 page commands dropped: older than %2 s")
                    .arg(stale)
                    .arg(kPageCommandTtlMs / 1000));
    }
    Reply(res, kOk, QStringLiteral("ok"), taken);
}

void DevServer::Impl::OnPageReady(const httplib::Request&, const QByteArray& body,
                                  httplib::Response& res)
{
    // A body that is not JSON, or has no bridge member, counts as false.
    const bool bridge =
        QJsonDocument::fromJson(body).object().value(QStringLiteral("bridge")).toBool();
    LogLine(
        QStringLiteral("page ready, %1")
            .arg(bridge ? QStringLiteral("in the client") : QStringLiteral("without the bridge")));
    Reply(res, kOk, QStringLiteral("ok"));
}

// Registers the endpoints and the hooks httplib calls around them. GET handlers are wrapped by
// bind and POST handlers by post; both can put FromOwnPages in front of the handler.
void DevServer::Impl::Routes()
{
    using httplib::Request;
    using httplib::Response;
    // page is captured by reference, so it must be a member that outlives the server, not a
    // temporary.
    const auto html = [](const std::string& page) {
        return [&page](const Request&, Response& res) { res.set_content(page, kHtml); };
    };
    // With ownPagesOnly, a failed FromOwnPages check has already written the 403 answer, and the
    // handler does not run.
    const auto bind = [this](void (Impl::*handler)(const Request&, Response&),
                             bool ownPagesOnly = false) {
        return [this, handler, ownPagesOnly](const Request& req, Response& res) {
            if (!ownPagesOnly || FromOwnPages(req, res)) {
                (this->*handler)(req, res);
            }
        };
    };
    // POST bodies are read here rather than by httplib, which caps form bodies at 8 KiB (a
    // screenshot upload is far larger) and leaves chunked bodies unbounded.
    // With ownPagesOnly, the request must come from the server's own pages (FromOwnPages).
    const auto post = [this](void (Impl::*handler)(const Request&, const QByteArray&, Response&),
                             bool ownPagesOnly = false) {
        return [this, handler, ownPagesOnly](const Request& req, Response& res,
                                             const httplib::ContentReader& reader) {
            if (ownPagesOnly && !FromOwnPages(req, res)) {
                return;
            }
            // The same maxBody that Start passes to httplib, which checks it only against
            // Content-Length.
            const auto limit = static_cast<size_t>(options.maxBody);
            QByteArray body;
            size_t received = 0;
            bool tooLarge = false;
            // The reader calls back once per received piece. Returning false stops the read and
            // makes reader return false.
            const bool complete = reader([&](const char* data, size_t length) {
                received += length;
                if (received > limit) {
                    // Drained rather than cut off, so the connection stays usable; a sender
                    // that never ends is cut off after a while.
                    tooLarge = true;
                    body.clear();
                    // With maxBody at 1 MiB, bytes past it are counted and thrown away until 64
                    // MiB more have arrived; then the read stops.
                    return received - limit < kDrainLimit;
                }
                body.append(data, static_cast<int>(length));
                return true;
            });
            // httplib answers 413 itself when Content-Length alone exceeds the limit.
            if (tooLarge || res.status == 413) {
                res.set_header("Connection", "close");
                RefuseTooLarge(req, res);
            } else if (!complete) {
                Refuse(req, res, kBadRequest, QStringLiteral("incomplete request body"), 400);
            } else {
                (this->*handler)(req, body, res);
            }
        };
    };

    // Routes of the client's back end. All of them go through post, so the body limit applies to
    // each.
    server.Post("/pc/version/getVersion", post(&Impl::OnUpdate));
    server.Post("/pc/client/user/getQRLoginInfo", post(&Impl::OnQRCode));
    server.Post("/pc/client/user/qrLoginCheck", post(&Impl::OnQRCodeStatus));
    server.Post("/pc/software/check/list", post(&Impl::OnNameList));
    server.Post("/data/tracking/dataTracking/add/pcClient", post(&Impl::OnReportInfo));
    server.Post("/pc/screen/save", post(&Impl::OnReportImage));

    // The captured groups become req.matches[1] in OnAvatar and OnScreen. The package name is
    // matched but not captured.
    server.Get(R"(/download/[A-Za-z0-9._-]+\.pkg)", bind(&Impl::OnPackage));
    server.Get(R"(/avatar/(\d+)\.png)", bind(&Impl::OnAvatar));
    server.Get(R"(/screens/([A-Za-z0-9_-]+\.jpg))", bind(&Impl::OnScreen));

    server.Get("/", html(dashboardPage));
    // Browsers ask for it on every page; nothing to show is not an error worth a log line.
    server.Get("/favicon.ico", [](const Request&, Response& res) { res.status = 204; });
    server.Get("/assets/style.css", [this](const Request&, Response& res) {
        res.set_content(styleSheet, "text/css; charset=utf-8");
    });
    // What the dashboard shows holds login codes and sessions: for its own pages only.
    server.Get("/dashboard/state", bind(&Impl::OnDashboardState, true));
    server.Post("/dashboard/revoke", post(&Impl::OnRevoke, true));
    server.Post("/dashboard/page-command", post(&Impl::OnPageCommand, true));
    server.Post("/dashboard/download-rate", post(&Impl::OnDownloadRate, true));
    server.Post("/dashboard/report-fault", post(&Impl::OnReportFault, true));
    // Anyone may load the scan page, but opening and confirming codes must come with this server's
    // own Host and Origin.
    server.Get("/scan", html(scanPage));
    server.Post("/scan/open", post(&Impl::OnScanOpen, true));
    server.Post("/scan/confirm", post(&Impl::OnScanConfirm, true));
    // The sample page the client loads. Its message and ready posts are open, while fetching
    // queued commands is for own pages only.
    server.Get("/client/release/index.html", html(platformPage));
    server.Post("/page/message", post(&Impl::OnPageMessage));
    server.Get("/page/commands", bind(&Impl::OnPageCommands, true));
    server.Post("/page/ready", post(&Impl::OnPageReady));

    // Ranges are served by the package handler alone. httplib would otherwise cut any answer
    // (error pages too) by the request's Range, and a range past the end makes it throw.
    server.set_pre_routing_handler([](const Request& req, Response&) {
        // Request arrives const; the ranges are cleared in place. Returning Unhandled lets normal
        // routing go on.
        const_cast<Request&>(req).ranges.clear();
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Only answers without a body are replaced, so a handler's own JSON refusal, such as
    // OnAvatar's 404, is kept. Bare 413, 404 and 400 answers from httplib get the common JSON
    // shape, and other statuses pass through unchanged.
    server.set_error_handler(httplib::Server::HandlerWithResponse([this](const Request& req,
                                                                         Response& res) {
        if (!res.body.empty() || res.content_length_ > 0) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        if (res.status == 413) {
            RefuseTooLarge(req, res);
        } else if (res.status == 404) {
            Refuse(
                req, res, kNotFound,
                QStringLiteral("nothing at %1 %2").arg(ToQString(req.method), ToQString(req.path)),
                404);
        } else if (res.status == 400) {
            Refuse(req, res, kBadRequest, QStringLiteral("malformed request"), 400);
        } else {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        return httplib::Server::HandlerResponse::Handled;
    }));
    // Any exception thrown from a handler becomes a 500 with code 50000. The exception itself is
    // not examined.
    server.set_exception_handler([this](const Request& req, Response& res, std::exception_ptr) {
        Refuse(req, res, kInternalError, QStringLiteral("internal error"), 500);
    });
    server.set_logger([](const Request& req, const Response& res) {
        // The dashboard polls; its traffic would drown everything else.
        if (req.path == "/dashboard/state" || req.path == "/page/message" ||
            req.path == "/page/commands" || req.path.rfind("/assets/", 0) == 0) {
            return;
        }
        // One line per request: method, path and final status.
        LogLine(QStringLiteral("%1 %2 -> %3")
                    .arg(ToQString(req.method), ToQString(req.path))
                    .arg(res.status));
    });
}

// Only builds the state; nothing listens until Start.
DevServer::DevServer(const Options& options) : d(std::make_unique<Impl>(options))
{
}

DevServer::~DevServer() = default;

bool DevServer::Start(QString* error)
{
    if (!d->store.Open(d->options.dataDir, error) ||
        !d->tokens.LoadKey(d->store.FilePath(QStringLiteral("token.key")), error)) {
        return false;
    }
    d->dashboardPage = LoadResource(QStringLiteral(":/devserver/dashboard.html"));
    d->scanPage = LoadResource(QStringLiteral(":/devserver/scan.html"));
    d->platformPage = LoadResource(QStringLiteral(":/devserver/platform.html"));
    d->styleSheet = LoadResource(QStringLiteral(":/devserver/style.css"));
    d->Routes();
    d->server.set_payload_max_length(static_cast<size_t>(d->options.maxBody));
    // Short, so that a client's idle kept-alive connection does not hold up the shutdown.
    d->server.set_keep_alive_timeout(2);
    // An answer goes out in pieces (status and headers, then the body): without this the
    // body waits for the client's delayed acknowledgement of the first, some 40 ms.
    d->server.set_tcp_nodelay(true);

    const char host[] = "127.0.0.1";
    if (d->options.port == 0) {
        d->port = d->server.bind_to_any_port(host);
    } else if (d->server.bind_to_port(host, d->options.port)) {
        d->port = d->options.port;
    }
    // A failed bind_to_any_port returns a negative value, and a failed bind_to_port leaves port at
    // 0; both cases end here.
    if (d->port <= 0) {
        *error =
            QStringLiteral("cannot listen on %1:%2").arg(QLatin1String(host)).arg(d->options.port);
        return false;
    }
    return true;
}

int DevServer::Port() const
{
    return d->port;
}

// Blocks, serving on the socket bound by Start, until Stop. If Stop came first, it returns true at
// once without listening.
bool DevServer::Run()
{
    if (d->stopRequested) {
        return true;
    }
    return d->server.listen_after_bind();
}

// Meant to be called from a thread other than Run's. stopRequested also ends pending sleeps in
// SendPiece and the delay fault.
void DevServer::Stop()
{
    d->stopRequested = true;
    d->server.stop();
}

bool DevServer::IsRunning() const
{
    return d->server.is_running();
}

} // namespace devserver

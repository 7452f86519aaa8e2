/*
 * Builds and sends the client's HTTP requests to the platform and reads their answers. Init
 * configures the shared HTTP layer and reads the Debug settings, and it must run before Request.
 * Request then builds a context for each request type, choosing the URL from ApiUrl, the body, the
 * headers and the size and time limits, and queues the context on the HttpTaskManager. Signed
 * bodies come from CreateSignRequestParams, and the login token set by SetToken goes into the
 * Authorization line. Every answer is parsed by ParseHttpCommonResult, which Init registers as the
 * parse handler.
 */
#include "api/Api.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <QUuid>
#include <QtDebug>

#include "api/ApiUrl.h"
#include "framework/Application.h"
#include "framework/ConfigFile.h"
#include "framework/FileHelper.h"
#include "framework/HttpTaskManager.h"
#include "framework/SignalManager.h"
#include "net/http_client.h"
#include "platform/os/Registry.h"

namespace {

const char kVersionName[] = LUMETRA_VERSION;
constexpr int kVersionCode = 20260728;
const char kClientType[] = "PC_CLIENT";
const char kPlatformName[] = "MACOS";
constexpr int kDownloadTimeout = 180;
// The most an answer may hold: the server's JSON, and a user's picture.
constexpr qint64 kMaxAnswerBytes = 16LL * 1024 * 1024;
constexpr qint64 kMaxAvatarBytes = 5LL * 1024 * 1024;

// Login token shared by SetToken, GetToken and AuthorizationLine; it starts empty.
QString s_token;

QString HardwareUuid()
{
    // Returns an empty text when the registry has no such service, and CreateQRCodeRequestHeader
    // then leaves out the motherboard line.
    const QList<os::RegistryEntry> services =
        os::Registry::Instance()->MatchingServices(QStringLiteral("IOPlatformExpertDevice"));
    if (services.isEmpty()) {
        return QString();
    }
    // The registry's text is read into a fixed 256-byte buffer, so longer values are cut.
    const QByteArray uuid =
        services.first().properties.value(QStringLiteral("IOPlatformUUID")).toString().toUtf8();
    // Keeps at most the first 255 bytes of the UTF-8 text before trimming.
    return QString::fromUtf8(uuid.left(255)).trimmed();
}

QString AuthorizationLine()
{
    // No space after the colon; while no token is set, the line carries an empty value.
    return QStringLiteral("Authorization:%1").arg(s_token);
}

} // namespace

void Api::Init()
{
    // The system's store is kept up to date by the system; the bundle copied at build time
    // is only for a system without one.
    const std::string systemStore = HttpClient::SystemCaFile();
    if (systemStore.empty()) {
        gui::HttpTask::SetCaFile(gui::FileHelper::GetCacertFilePath());
        qInfo().noquote() << "certificates: the bundle" << gui::FileHelper::GetCacertFilePath();
    } else {
        gui::HttpTask::SetCaFile(QString());
        qInfo().noquote() << "certificates: the system's store"
                          << QString::fromStdString(systemStore);
    }
    gui::HttpTask::SetUserAgent(QStringLiteral("User-Agent: %1/%2")
                                    .arg(QStringLiteral(LUMETRA_APP_NAME),
                                         QString::fromLatin1(kVersionName)));
    // Every answer goes through ParseHttpCommonResult, so a logout code is seen whichever request
    // brought it.
    gui::HttpTask::SetHttpParseHandle(ParseHttpCommonResult);

    // The Debug group is read only when the application object is a gui::Application; otherwise
    // ApiUrl keeps its defaults.
    if (auto* app = qobject_cast<gui::Application*>(QCoreApplication::instance())) {
        const gui::ConfigFile* config = app->GetGlobalConfig();
        const QString group = QStringLiteral("Debug");
        // The two switches change only when their key exists, and Domain and WebUrl only when they
        // are non-empty, so an empty setting keeps the built-in address.
        if (config->IsExist(group, QStringLiteral("DebugMode"))) {
            ApiUrl::SetDebugMode(config->Get(group, QStringLiteral("DebugMode")).toBool());
        }
        if (config->IsExist(group, QStringLiteral("DebugLog"))) {
            ApiUrl::SetDebugLog(config->Get(group, QStringLiteral("DebugLog")).toBool());
        }
        const QString domain = config->Get(group, QStringLiteral("Domain")).toString();
        if (!domain.isEmpty()) {
            ApiUrl::SetDomainName(domain);
            qInfo().noquote() << "set the domain name:" << domain;
        }
        const QString webUrl = config->Get(group, QStringLiteral("WebUrl")).toString();
        if (!webUrl.isEmpty()) {
            ApiUrl::SetWebUrl(webUrl);
            qInfo().noquote() << "set the web url:" << webUrl;
        }
    }

    gui::HttpTaskManager::Instance()->Init(1);
    // Checked after the settings above, so a DebugLog key in the config turns on the trace.
    if (ApiUrl::IsDebugLog()) {
        gui::HttpTask::SetDebugTrace(true);
    }
}

void Api::Release()
{
    gui::HttpTaskManager::Instance()->Release();
}

gui::HttpTaskPtr Api::Request(int type, const QVariantMap& params)
{
    gui::HttpTask::HttpContextPtr context;
    switch (type) {
    // Always sends the fixed product and version fields; the caller's params are ignored.
    case Update:
        context = gui::HttpTask::CreatePostContext(
            ApiUrl::CreateUpdateUrl(),
            QVariantMap{{QStringLiteral("productName"), QString::fromLatin1(kClientType)},
                        {QStringLiteral("versionNum"), QString::fromLatin1(kVersionName)},
                        {QStringLiteral("versionCode"), kVersionCode},
                        {QStringLiteral("pcSystem"), QString::fromLatin1(kPlatformName)}});
        break;
    case Download:
    case DownloadAvatar:
        context = gui::HttpTask::CreateDownloadContext(
            params.value(QStringLiteral("url")).toString(),
            params.value(QStringLiteral("file")).toString());
        // 180 seconds for both kinds of download; only the avatar also gets a size cap here.
        context->timeout = kDownloadTimeout;
        if (type == DownloadAvatar) {
            context->maxSize = kMaxAvatarBytes;
        }
        break;
    // Sent as given: no signature and no extra headers.
    case QRCode:
        context = gui::HttpTask::CreatePostContext(ApiUrl::CreateQRCodeUrl(), params);
        break;
    case QRCodeStatus:
        context = gui::HttpTask::CreatePostContext(ApiUrl::CreateQRCodeStatusUrl(), params);
        // Client description only; this request carries no token.
        context->headers = CreateQRCodeRequestHeader();
        break;
    case NameList:
        context = gui::HttpTask::CreatePostContext(ApiUrl::CreateNameListUrl(),
                                                   CreateSignRequestParams(params, {}));
        context->headers << AuthorizationLine() << QStringLiteral("Proxy-Connection:keep-alive");
        break;
    case ReportInfo:
        context = gui::HttpTask::CreatePostContext(ApiUrl::CreateReportInfoUrl(),
                                                   CreateSignRequestParams(params, {}));
        // Assigning replaces any headers the context had, and the token line then goes after the
        // client description.
        context->headers = CreateQRCodeRequestHeader();
        context->headers << AuthorizationLine();
        break;
    case ReportImage:
        context = gui::HttpTask::CreatePostContext(
            ApiUrl::CreateReportImageUrl(),
            CreateSignRequestParams(params, {QStringLiteral("fileBase64"),
                                             QStringLiteral("token"),
                                             QStringLiteral("fileType")}));
        context->headers << AuthorizationLine();
        // Computed from the finished body. For example, 3,145,728 bytes give 60 + 96 = 156
        // seconds.
        context->timeout = UploadTimeout(context->postData.size());
        break;
    default:
        // An unknown type returns before anything is logged or queued.
        return nullptr;
    }
    // Every request that is not a download gets the 16 MiB cap. A plain Download gets no cap here,
    // and the avatar keeps its 5 MiB cap.
    if (context->method != gui::HttpTask::Download) {
        context->maxSize = kMaxAnswerBytes;
    }

    qInfo().noquote() << "url:" << context->url;
    if (ApiUrl::IsDebugLog()) {
        // The log is no place for the login token.
        const QString text = "\npostData:" + context->postData +
                             "\nheader:" + context->headers.join(QLatin1Char(','));
        qInfo().noquote() << QString::fromStdString(HttpClient::MaskSecrets(text.toStdString()));
    }
    return gui::HttpTaskManager::Instance()->Request(context);
}

void Api::Cancel(quint64 id)
{
    gui::HttpTaskManager::Instance()->Cancel(id);
}

void Api::Cancel(const gui::HttpTaskPtr& task)
{
    gui::HttpTaskManager::Instance()->Cancel(task);
}

void Api::SetToken(const QString& token)
{
    s_token = token;
}

QString Api::GetToken()
{
    return s_token;
}

int ParseHttpCommonResult(const std::string& text, QVariantMap& value)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    if (error.error != QJsonParseError::NoError) {
        qCritical().noquote() << "parse data error:" << error.errorString();
        // On a parse error `value` is left untouched.
        return 3;
    }
    // JSON that is not an object, such as an array, gives an empty object. The code then reads as
    // 0 and the message as empty, and the function still returns 0.
    const QJsonObject object = doc.object();
    const int code = object.value(QStringLiteral("code")).toInt();
    // The logout is asked for, and the answer is still filled in and returned as parsed.
    if (code == 70002 || code == 70003) {
        SignalManager::Instance()->Logout();
    }
    value.insert(QStringLiteral("code"), code);
    value.insert(QStringLiteral("msg"), object.value(QStringLiteral("msg")).toString());
    if (object.contains(QStringLiteral("data"))) {
        value.insert(QStringLiteral("data"), object.value(QStringLiteral("data")).toVariant());
    }
    return 0;
}

QMap<QString, QString> CreateSignRequestParams(const QVariantMap& params,
                                               const QStringList& excluded)
{
    static const QString appKey = QStringLiteral("9d91425addf7d45ed4e452d2ee1a0433");

    QMap<QString, QString> signedParams;
    for (auto it = params.constBegin(); it != params.constEnd(); ++it) {
        // Every value is sent as text; a key that is also named in `excluded` is dropped before
        // signing.
        signedParams.insert(it.key(), it.value().toString());
    }
    for (const QString& key : excluded) {
        signedParams.remove(key);
    }
    // Both are inserted after the caller's keys, so a caller key named timestamp, nonce or sign is
    // overwritten.
    signedParams.insert(QStringLiteral("timestamp"),
                        QString::number(QDateTime::currentMSecsSinceEpoch()));
    signedParams.insert(QStringLiteral("nonce"),
                        QUuid::createUuid().toString(QUuid::WithoutBraces).toLower());
    // QMap iterates in key order, so the signed text is built from keys in sorted order, with the
    // key appended. The sign is the uppercase hex MD5 of that text.
    const QString signText = gui::HttpTask::CreateUrlFormParam(signedParams) + appKey;
    signedParams.insert(
        QStringLiteral("sign"),
        QString::fromLatin1(
            QCryptographicHash::hash(signText.toUtf8(), QCryptographicHash::Md5).toHex().toUpper()));
    // Excluded keys come back only after the sign is computed, and only when the caller actually
    // supplied them.
    if (!excluded.isEmpty()) {
        for (auto it = params.constBegin(); it != params.constEnd(); ++it) {
            if (!signedParams.contains(it.key())) {
                signedParams.insert(it.key(), it.value().toString());
            }
        }
    }
    return signedParams;
}

int UploadTimeout(qint64 bytes)
{
    // A minute, and a second more for each 32 KiB: slow school uplinks still get a
    // multi-megabyte picture through.
    return static_cast<int>(60 + qMax<qint64>(0, bytes) / (32 * 1024));
}

QStringList CreateQRCodeRequestHeader()
{
    static QStringList s_header;
    // Built on the first call only. If the hardware UUID was empty then, the motherboard line
    // stays missing for the rest of the run.
    if (s_header.isEmpty()) {
        s_header << QStringLiteral("equipment-type:mac")
                 << QStringLiteral("lmtr-version:%1").arg(QString::fromLatin1(kVersionName))
                 << QStringLiteral("version-code:%1").arg(kVersionCode)
                 << QStringLiteral("client-type:%1").arg(QString::fromLatin1(kClientType));
        const QString uuid = HardwareUuid();
        if (!uuid.isEmpty()) {
            s_header << QStringLiteral("motherboard-uuid:%1").arg(uuid);
        }
        s_header << QStringLiteral("system-architecture:%1").arg(QSysInfo::currentCpuArchitecture())
                 << QStringLiteral("system-name:%1").arg(QSysInfo::productType())
                 << QStringLiteral("system-version:%1").arg(QSysInfo::productVersion());
    }
    return s_header;
}

/*
 * Holds the addresses of the platform's endpoints and the Debug switches that Api::Init sets from
 * the config. Most endpoints are paths joined to one base domain, which SetDomainName can replace.
 * The tracking endpoint and the web page use their own hosts unless debug mode or a configured web
 * URL applies.
 */
#include "api/ApiUrl.h"

#include <QDateTime>

#include "api/Hosts.h"

namespace {

QString s_defaultDomainName = QStringLiteral("https://") + QLatin1String(hosts::kApiGateway);
QString s_defaultWebUrl;
bool s_debugMode = false;
bool s_debugLog = false;

// Joins the base and the path without adding a separator, so a base that ends in a slash gives a
// double slash.
QString OnBase(const QString& path)
{
    return s_defaultDomainName + path;
}

} // namespace

void ApiUrl::SetDomainName(const QString& base)
{
    s_defaultDomainName = base;
}

void ApiUrl::SetWebUrl(const QString& url)
{
    s_defaultWebUrl = url;
}

void ApiUrl::SetDebugMode(bool on)
{
    s_debugMode = on;
}

void ApiUrl::SetDebugLog(bool on)
{
    s_debugLog = on;
}

bool ApiUrl::IsDebugLog()
{
    return s_debugLog;
}

bool ApiUrl::IsDebugMode()
{
    return s_debugMode;
}

QString ApiUrl::CreateUpdateUrl()
{
    return OnBase(QStringLiteral("/pc/version/getVersion"));
}

QString ApiUrl::CreateQRCodeUrl()
{
    return OnBase(QStringLiteral("/pc/client/user/getQRLoginInfo"));
}

QString ApiUrl::CreateQRCodeStatusUrl()
{
    return OnBase(QStringLiteral("/pc/client/user/qrLoginCheck"));
}

QString ApiUrl::CreateNameListUrl()
{
    return OnBase(QStringLiteral("/pc/software/check/list"));
}

QString ApiUrl::CreateReportImageUrl()
{
    return OnBase(QStringLiteral("/pc/screen/save"));
}

QString ApiUrl::CreateReportInfoUrl()
{
    // Debug mode sends tracking through the API base. Otherwise the fixed tracking host is used,
    // whatever SetDomainName set.
    if (s_debugMode) {
        return OnBase(QStringLiteral("/data/tracking/dataTracking/add/pcClient"));
    }
    return QStringLiteral("https://") + QLatin1String(hosts::kDataTracking)
           + QStringLiteral("/dataTracking/add/pcClient");
}

QString ApiUrl::CreateWebUrl()
{
    // A configured web URL is returned as it is, with no time stamp.
    if (!s_defaultWebUrl.isEmpty()) {
        return s_defaultWebUrl;
    }
    // Seconds since the epoch go into the query, so the address changes from one second to the
    // next.
    const QString stamp = QString::number(QDateTime::currentSecsSinceEpoch());
    if (s_debugMode) {
        return QStringLiteral("http://") + QLatin1String(hosts::kWebTest)
               + QStringLiteral("/native/edu-pc/forTest/index.html?t=") + stamp;
    }
    return QStringLiteral("https://") + QLatin1String(hosts::kWebRelease)
           + QStringLiteral("/client/release/index.html?t=") + stamp;
}

#pragma once

#include <QString>

// Every server address, from a base that the configuration may override.
class ApiUrl
{
public:
    static void SetDomainName(const QString& base);
    static void SetWebUrl(const QString& url);
    static void SetDebugMode(bool on);
    static void SetDebugLog(bool on);
    static bool IsDebugLog();
    static bool IsDebugMode();

    static QString CreateUpdateUrl();
    static QString CreateQRCodeUrl();
    static QString CreateQRCodeStatusUrl();
    static QString CreateNameListUrl();
    static QString CreateReportImageUrl();
    // In debug mode under the base; otherwise on the data-tracking host.
    static QString CreateReportInfoUrl();
    // The configured page as it is, else the test or release page with a time stamp.
    static QString CreateWebUrl();
};

#pragma once

#include <string>

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "framework/HttpTask.h"

// The single door to the platform's API: signed requests with the client's headers, run
// one after another on the HTTP worker and answered as the common result.
class Api
{
public:
    enum Type {
        Update = 0,
        Download = 1,
        QRCode = 2,
        QRCodeStatus = 3,
        DownloadAvatar = 4,
        NameList = 5,
        ReportInfo = 6,
        ReportImage = 7,
    };

    // Configures the HTTP layer and reads the Debug settings; once, before any request.
    static void Init();
    // Cancels what waits and stops the worker; at exit.
    static void Release();
    // A queued task for the request, or null for an unknown type.
    static gui::HttpTaskPtr Request(int type, const QVariantMap& params);
    static void Cancel(quint64 id);
    static void Cancel(const gui::HttpTaskPtr& task);
    static void SetToken(const QString& token);
    static QString GetToken();
};

// The common result {"code","msg","data"} into value: 0 when parsed, 3 when not JSON.
// Codes 70002 and 70003 also ask for a logout.
int ParseHttpCommonResult(const std::string& text, QVariantMap& value);
// The parameters as texts with "timestamp", "nonce" and "sign"; `excluded` keys are sent
// but not signed.
QMap<QString, QString> CreateSignRequestParams(const QVariantMap& params,
                                               const QStringList& excluded);
// Seconds an upload of this many bytes may take: at least a minute, more for a bigger one.
int UploadTimeout(qint64 bytes);
// The client-description header lines.
QStringList CreateQRCodeRequestHeader();

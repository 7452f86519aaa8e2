#pragma once

#include <functional>
#include <memory>

#include <QJsonObject>
#include <QString>
#include <QVariantMap>

#include "framework/BaseDialog.h"

class QTimer;

namespace Ui {
class LoginDialog;
}

// Signs the student in with a QR code scanned on the phone, and owns the stored sign-in
// (the user-information record and its file).
class LoginDialog : public gui::BaseDialog
{
    Q_OBJECT

public:
    explicit LoginDialog(QWidget* parent = nullptr);
    ~LoginDialog() override;

    // Whether the stored sign-in's token has not expired yet; loads it when it has not.
    static bool CheckLogin();
    // The stored sign-in in `stored` (the file's bytes): true, with the record in `info`,
    // when it holds a positive whole "userId" and a token of three parts that has not expired
    // at `now` (seconds).
    static bool ReadUserInfo(const QByteArray& stored, qint64 now, QJsonObject* info);
    static constexpr int kMaxUserInfoBytes = 256 * 1024;
    static QJsonObject GetUserInfo();
    // Stores the record (compact JSON, Base64) in the user-information file.
    static void SetUserInfo(const QJsonObject& info);
    // Deletes the user-information file.
    static void Logout();
    // The user-information file: "info" in "user" of the data directory.
    static QString UserInfoFile();

    // Keeps the dialog's window out of other programs' screen captures. The application, which
    // owns the monitors, hands this in before the dialog is shown; it is called with the native
    // window as soon as the window exists (at once, when it is handed in later).
    void SetCaptureProtection(std::function<void(void* handle)> protect);

    void RequestQRCode();
    // Stops polling and cancels both outstanding requests.
    void Cancel();

private slots:
    void OnCheckQRCodeStatus();

private:
    void OnQRCodeResult(int result, const QVariantMap& value);
    void OnStatusResult(int result, const QVariantMap& value);
    void ShowCodeError(const QString& tips);

    struct Impl
    {
        QTimer* timer = nullptr;
        QString url;
        QString tempToken;
        quint64 qrTaskId = 0;
        quint64 statusTaskId = 0;
        std::function<void(void* handle)> protect;
        bool windowReady = false;
    };

    std::unique_ptr<Ui::LoginDialog> m_ui;
    Impl m_impl;
};

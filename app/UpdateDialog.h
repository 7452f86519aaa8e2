#pragma once

#include <memory>

#include <QString>

#include "dialogs/BaseDialog.h"
#include "framework/HttpTask.h"

class QCloseEvent;
class QKeyEvent;

namespace Ui {
class UpdateWidget;
}

// Asks the server whether this version must or may be replaced, offers the new one,
// downloads its package into the user's download folder and opens it.
class UpdateDialog final : public BaseDialog
{
    Q_OBJECT

public:
    // Also the result of Check.
    enum Status
    {
        NoUpdate = 0,
        NewVersion = 1,
        CheckFailed = 2,
        // Must be installed, or the user has started the installation.
        ForceUpdate = 3,
    };

    // What the latest check found.
    struct Info
    {
        Status status = NoUpdate;
        QString version;
        QString updateLog;
        QString url;
        // SHA-256 of the package in hexadecimal, when the server sends it.
        QString sha256;
    };

    // Process-wide: the latest check's result and the package downloaded in this process.
    struct Impl;

    // Asks the server (waiting for the answer) and, when there is a new version, runs the
    // dialog. Returns the final Status.
    static int Check();
    // What an update answer (the task's result and common-result value) says.
    static void ReadAnswer(Info* info, int result, const QVariantMap& value);

    explicit UpdateDialog(QWidget* parent = nullptr);
    ~UpdateDialog() override;

    void SetStatus(Status status);
    void RequestDownload(const QString& url);
    // Opens the downloaded package with the desktop and accepts the dialog.
    void Install();
    // Cancels the check and the download.
    void Cancel();

    // How long Check waits for the server at most. Tests shorten it.
    static void SetCheckWaitMs(int milliseconds);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private slots:
    void OnCancel();
    void OnDowndload();
    void OnInstall();
    void OnPageChanged(int index);
    void OnProgress(int value);

private:
    bool IsDownloading() const;
    // The error page, with `reason` under its title.
    void ShowError(const QString& reason);
    // The package has arrived as `part`: checks it off the UI thread, then keeps it under its
    // own name and shows the finish page, or deletes it and shows the error page.
    void OnPackageArrived(const QString& part, const QString& name);

    struct Tasks
    {
        gui::HttpTaskPtr updateTask;
        gui::HttpTaskPtr downloadTask;
    };

    std::unique_ptr<Ui::UpdateWidget> m_ui;
    QWidget* m_content = nullptr;
    Tasks m_tasks;
};

// Sends the update request; its answer goes into `info`. With `wait` the call returns once
// the request has ended or the check's wait is over.
gui::HttpTaskPtr RequestUpdate(UpdateDialog::Info* info, bool wait);

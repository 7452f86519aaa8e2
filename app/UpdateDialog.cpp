#include "app/UpdateDialog.h"

#include <cmath>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QStandardPaths>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTimer>
#include <QtDebug>

#include "api/Api.h"
#include "api/ApiUrl.h"
#include "dialogs/MsgBoxDialog.h"
#include "framework/Application.h"
#include "framework/ConfigFile.h"
#include "framework/FileHelper.h"
#include "framework/TitleBar.h"
#include "framework/WidgetHelper.h"
#include "platform/os/Desktop.h"
#include "ui_UpdateDialog.h"

struct UpdateDialog::Impl
{
    static Info info;
    // A package was downloaded completely in this process, to downloadFile.
    static bool completeDownload;
    static QString downloadFile;
    // Where the running download writes, and the name it is meant to have: the package gets
    // a name of its own only once complete and checked.
    static QString partFile;
    static QString packageFile;
};

UpdateDialog::Info UpdateDialog::Impl::info;
bool UpdateDialog::Impl::completeDownload = false;
QString UpdateDialog::Impl::downloadFile;
QString UpdateDialog::Impl::partFile;
QString UpdateDialog::Impl::packageFile;

namespace {

int s_checkWaitMs = 30000;

const char kNetworkError[] = "网络异常，请检查网络连接情况";
const char kCheckFailed[] = "安装包校验失败";

// The hexadecimal SHA-256 of a file, empty when it cannot be read.
QString Sha256Of(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)) {
        return QString();
    }
    return QString::fromLatin1(hash.result().toHex());
}

// `path`, or the first free "name(n).ext" beside it: a file of the user's is never replaced.
QString FreeName(const QString& path)
{
    QString free = path;
    if (QFileInfo::exists(path)) {
        gui::PathHelper::CreateNewName(path, free);
    }
    return free;
}

gui::ConfigFile* GlobalConfig()
{
    auto* app = qobject_cast<gui::Application*>(QCoreApplication::instance());
    return app ? app->GetGlobalConfig() : nullptr;
}

} // namespace

void UpdateDialog::ReadAnswer(Info* info, int result, const QVariantMap& value)
{
    qInfo() << "version info:" << value;
    if (result != 0 || value.value(QStringLiteral("code")).toInt() != 200) {
        info->status = CheckFailed;
        return;
    }
    const QVariantMap data = value.value(QStringLiteral("data")).toMap();
    if (data.isEmpty()) {
        info->status = NoUpdate;
        return;
    }
    info->status = data.value(QStringLiteral("update")).toBool() ? NewVersion : NoUpdate;
    info->version = data.value(QStringLiteral("versionNum")).toString();
    info->updateLog = data.value(QStringLiteral("updateLog")).toString();
    info->url = data.value(QStringLiteral("url")).toString();
    info->sha256 = data.value(QStringLiteral("sha256")).toString().trimmed().toLower();
    if (data.value(QStringLiteral("forceUpdate")).toBool()) {
        info->status = ForceUpdate;
    }
}

gui::HttpTaskPtr RequestUpdate(UpdateDialog::Info* info, bool wait)
{
    // Failed until an answer says otherwise, so a wait that ends without one does not
    // hand back the previous check's result.
    info->status = UpdateDialog::CheckFailed;
    gui::HttpTaskPtr task = Api::Request(Api::Update, QVariantMap());
    if (!task) {
        return task;
    }
    QObject::connect(
        task.get(), &gui::HttpTask::Finished, task.get(),
        [info, sent = task.get()](int result, const QVariantMap& value) {
            // Once the wait has given up on it, the caller has its answer already.
            if (!sent->IsCancel()) {
                UpdateDialog::ReadAnswer(info, result, value);
            }
        },
        Qt::DirectConnection);
    if (!wait) {
        return task;
    }
    bool exited = false;
    QObject::connect(task.get(), &gui::Task::Exited, task.get(), [] { qInfo("end update task"); });
    QEventLoop loop;
    QObject::connect(task.get(), &gui::Task::Exited, &loop, [&exited, &loop] {
        exited = true;
        loop.quit();
    });
    QTimer::singleShot(s_checkWaitMs, &loop, &QEventLoop::quit);
    loop.exec();
    qInfo("end ui wait");
    if (!exited) {
        // The caller has its answer (failed); a late one must not rewrite it.
        Api::Cancel(task);
    }
    return task;
}

int UpdateDialog::Check()
{
    Info& info = Impl::info;
    qInfo("begin check update");
    RequestUpdate(&info, true);
    qInfo("end check update");
    if (info.status != NewVersion && info.status != ForceUpdate) {
        return info.status;
    }
    UpdateDialog dialog;
    if (dialog.exec() == QDialog::Accepted || info.status == ForceUpdate) {
        info.status = ForceUpdate;
    }
    return info.status;
}

void UpdateDialog::SetCheckWaitMs(int milliseconds)
{
    s_checkWaitMs = milliseconds;
}

UpdateDialog::UpdateDialog(QWidget* parent)
    : BaseDialog(true, 0, parent), m_ui(std::make_unique<Ui::UpdateWidget>())
{
    m_content = new QWidget(this);
    m_ui->setupUi(m_content);
    SetContentWidget(m_content);
    SetTitle(QStringLiteral("版本检测"));
    GetTitleBar()->SetTitleable(false);
    SetStyleSheet(QStringLiteral(":/Pavlune/theme/UpdateDialog.qss"));
    setFixedSize(682, 452);

    connect(m_ui->cancel, &QPushButton::clicked, this, &UpdateDialog::OnCancel);
    connect(m_ui->download, &QPushButton::clicked, this, &UpdateDialog::OnDowndload);
    connect(m_ui->install, &QPushButton::clicked, this, &UpdateDialog::OnInstall);
    connect(m_ui->redownload, &QPushButton::clicked, this, &UpdateDialog::OnDowndload);
    connect(m_ui->stackedWidget, &QStackedWidget::currentChanged, this,
            &UpdateDialog::OnPageChanged);

    m_ui->stackedWidget->setCurrentWidget(m_ui->newVersionPage);
    const Status status = Impl::info.status;
    if (Impl::completeDownload && QFile::exists(Impl::downloadFile)) {
        m_ui->stackedWidget->setCurrentWidget(m_ui->finishPage);
    } else {
        SetStatus(status == NewVersion || status == ForceUpdate ? NewVersion : NoUpdate);
    }
    if (status == ForceUpdate) {
        // A forced update cannot be put off.
        m_ui->cancel->hide();
    }
    OnPageChanged(m_ui->stackedWidget->currentIndex());
    OnProgress(0);
}

UpdateDialog::~UpdateDialog()
{
    Cancel();
}

void UpdateDialog::SetStatus(Status status)
{
    m_ui->title->setText(QStringLiteral("发现新版本v%1").arg(Impl::info.version));
    m_ui->content->setPlainText(Impl::info.updateLog);
    QTextCursor cursor(m_ui->content->document());
    cursor.select(QTextCursor::Document);
    QTextBlockFormat lines;
    lines.setLineHeight(22, QTextBlockFormat::FixedHeight);
    cursor.mergeBlockFormat(lines);

    if (status != NoUpdate) {
        m_ui->stackedWidget->setCurrentWidget(status == CheckFailed ? m_ui->errorPage
                                                                    : m_ui->newVersionPage);
    }
}

void UpdateDialog::OnCancel()
{
    close();
}

void UpdateDialog::OnDowndload()
{
    m_ui->stackedWidget->setCurrentWidget(m_ui->downloadPage);
    if (IsDownloading()) {
        return;
    }
    const gui::ConfigFile* config = GlobalConfig();
    QString url =
        config ? config->Get(QStringLiteral("Test"), QStringLiteral("DownloadUrl")).toString()
               : QString();
    if (url.isEmpty()) {
        url = Impl::info.url;
    }
    // What is opened as an installer must come over an authenticated connection; the
    // debug mode's test servers may use plain http.
    const QUrl address(url);
    const QString scheme = address.scheme().toLower();
    if (!(scheme == QLatin1String("https") ||
          (scheme == QLatin1String("http") && ApiUrl::IsDebugMode())) ||
        address.host().isEmpty()) {
        qWarning().noquote() << "update package refused, not an https address:" << url;
        ShowError(QString::fromUtf8(kNetworkError));
        return;
    }
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // A new account may not have the folder yet.
    QDir().mkpath(folder);
    Impl::packageFile = folder + QLatin1Char('/') +
                        gui::PathHelper::SafeFileName(address, QStringLiteral("lumetra-update"));
    Impl::partFile = FreeName(Impl::packageFile + QStringLiteral(".part"));
    OnProgress(0);
    RequestDownload(url);
}

void UpdateDialog::RequestDownload(const QString& url)
{
    m_tasks.downloadTask =
        Api::Request(Api::Download, QVariantMap{{QStringLiteral("url"), url},
                                                {QStringLiteral("file"), Impl::partFile}});
    if (!m_tasks.downloadTask) {
        ShowError(QString::fromUtf8(kNetworkError));
        return;
    }
    gui::HttpTask* task = m_tasks.downloadTask.get();
    connect(task, &gui::HttpTask::ProgressValue, this, [this](double value) {
        // Before the size is known the value is 0/0 or x/0.
        OnProgress(std::isfinite(value) ? static_cast<int>(qBound(0.0, value, 100.0)) : 0);
    });
    const QString part = Impl::partFile;
    const QString name = Impl::packageFile;
    connect(task, &gui::HttpTask::Finished, this,
            [this, task, part, name](int result, const QVariantMap&) {
                // A download cancelled or replaced since is no longer this dialog's.
                if (m_tasks.downloadTask.get() != task) {
                    return;
                }
                if (result != 0) {
                    m_tasks.downloadTask.reset();
                    ShowError(QString::fromUtf8(kNetworkError));
                    return;
                }
                OnPackageArrived(part, name);
            });
}

void UpdateDialog::OnPackageArrived(const QString& part, const QString& name)
{
    const QString expected = Impl::info.sha256;
    QPointer<UpdateDialog> self(this);
    // Hashing a large package takes a while: off the UI thread. The download counts as
    // running until the check is done, so closing the dialog still asks first.
    QThreadPool::globalInstance()->start([self, part, name, expected] {
        const QString actual = expected.isEmpty() ? QString() : Sha256Of(part);
        QMetaObject::invokeMethod(
            qApp,
            [self, part, name, expected, actual] {
                // Closed meanwhile: the download was given up, as one cancelled while running.
                if (!self || !self->IsDownloading()) {
                    QFile::remove(part);
                    return;
                }
                if (!expected.isEmpty() && actual != expected) {
                    qWarning().noquote()
                        << "update package refused, its SHA-256 is" << actual << "not" << expected;
                    QFile::remove(part);
                    self->m_tasks.downloadTask.reset();
                    self->ShowError(QString::fromUtf8(kCheckFailed));
                    return;
                }
                // Its own name only now, and one that is free: the user's files stay.
                const QString file = FreeName(name);
                if (!QFile::rename(part, file)) {
                    qWarning().noquote() << "update package could not be kept as" << file;
                    QFile::remove(part);
                    self->m_tasks.downloadTask.reset();
                    self->ShowError(QString::fromUtf8(kNetworkError));
                    return;
                }
                Impl::downloadFile = file;
                Impl::completeDownload = true;
                self->m_tasks.downloadTask.reset();
                self->m_ui->stackedWidget->setCurrentWidget(self->m_ui->finishPage);
            },
            Qt::QueuedConnection);
    });
}

void UpdateDialog::ShowError(const QString& reason)
{
    m_ui->label_4->setText(reason);
    m_ui->stackedWidget->setCurrentWidget(m_ui->errorPage);
}

void UpdateDialog::OnInstall()
{
    Install();
}

void UpdateDialog::Install()
{
    if (auto* app = qobject_cast<gui::Application*>(QCoreApplication::instance())) {
        if (QWidget* window = app->GetMainWindow()) {
            window->close();
        }
    }
    os::OpenWithDesktop(Impl::downloadFile);
    accept();
}

void UpdateDialog::Cancel()
{
    Api::Cancel(m_tasks.updateTask);
    Api::Cancel(m_tasks.downloadTask);
    m_tasks.updateTask.reset();
    m_tasks.downloadTask.reset();
}

bool UpdateDialog::IsDownloading() const
{
    return m_tasks.downloadTask != nullptr;
}

void UpdateDialog::OnPageChanged(int)
{
    const bool offer = m_ui->stackedWidget->currentWidget() == m_ui->newVersionPage;
    gui::WidgetHelper::UpdateWidgetStyle(GetMainWidget(), "style",
                                         offer ? QStringLiteral("version") : QString());
}

void UpdateDialog::OnProgress(int value)
{
    value = qMax(value, 0);
    m_ui->progressBar->setValue(value);
    m_ui->progress->setText(QStringLiteral("%1%").arg(value));
}

void UpdateDialog::closeEvent(QCloseEvent* event)
{
    if (IsDownloading()) {
        if (!MsgBoxDialog::ConfirmOK(this, QStringLiteral("正在下载安装包，请确定是否要退出？"))) {
            event->ignore();
            return;
        }
        // The download may have ended while the question was open; a finished package
        // stays. Only the part file is ours to delete.
        if (IsDownloading()) {
            Api::Cancel(m_tasks.downloadTask);
            m_tasks.downloadTask.reset();
            QFile::remove(Impl::partFile);
        }
    }
    BaseDialog::closeEvent(event);
}

void UpdateDialog::keyPressEvent(QKeyEvent* event)
{
    // Escape would reject the dialog directly; during a download it must ask like closing.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    BaseDialog::keyPressEvent(event);
}

#include "app/MyApp.h"

#include <QCloseEvent>
#include <QDir>
#include <QVBoxLayout>
#include <QtDebug>

#include "api/Api.h"
#include "api/ApiUrl.h"
#include "api/LoginDialog.h"
#include "framework/ConfigFile.h"
#include "framework/FileHelper.h"
#include "framework/SignalManager.h"
#include "framework/WidgetHelper.h"
#include "platform/browser/QCefConfig.h"
#include "platform/browser/QCefContext.h"
#include "platform/browser/QCefSetting.h"
#include "platform/browser/QCefView.h"

namespace {

const char kNoLogin[] = "-nologin";

// The window that shows the platform's page until the product's main window takes over.
class PageWindow final : public QWidget
{
public:
    PageWindow(const QString& url, int frameRate)
    {
        setWindowTitle(QStringLiteral(LUMETRA_APP_NAME));
        QCefSetting setting;
        setting.setWindowlessFrameRate(frameRate);
        auto* view = new QCefView(QString(), &setting, this);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);

        connect(view, &QCefView::loadEnd, this, [](int, qlonglong, bool, int status) {
            qInfo() << "[MyApp]: page loaded, status" << status;
        });
        connect(view, &QCefView::consoleMessage, this, [](const QString& message, int) {
            qDebug().noquote() << "[MyApp]: console" << message;
        });
        connect(view, &QCefView::loadError, this,
                [](int, qlonglong, bool, int code, const QString& text, const QString& url) {
                    qWarning().noquote() << "[MyApp]: page failed:" << code << text << url;
                });
        qInfo().noquote() << "[MyApp]: open page:" << url;
        view->navigateToUrl(url);
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        event->accept();
        static_cast<gui::Application*>(qApp)->Exit(0, {});
    }
};

} // namespace

MyApp::MyApp(int& argc, char** argv) : gui::Application(argc, argv) {}

MyApp::~MyApp()
{
    delete m_cefConfig;
    delete m_cefContext;
}

void MyApp::PreInit()
{
    Q_INIT_RESOURCE(resources);
    m_themeFile = QStringLiteral(":/Pavlune/theme/default.qss");
    m_localeFile = QStringLiteral(":/Pavlune/locale/zh-CN.ini");
    gui::ShadowHelper::SetShadowImage(QStringLiteral(":/Pavlune/icons/control/shadow.png"), 24);
}

bool MyApp::Init(int argc, char** argv)
{
    Api::Init();
    SignalManager::Instance();

    gui::ConfigFile* config = GetGlobalConfig();
    config->SetDefault(QStringLiteral("App"), QStringLiteral("HardwareAcceleration"), false);
    config->SetDefault(QStringLiteral("App"), QStringLiteral("VideoRate"), 30);

    qInfo("begin cef");
    m_cefConfig = new QCefConfig();
    m_cefConfig->setUserAgent(
        QStringLiteral("%1/%2 (pc;windows;cef)").arg(QStringLiteral(LUMETRA_APP_NAME),
                                                     QStringLiteral(LUMETRA_VERSION)));
    m_cefConfig->setLogLevel(0);
    m_cefConfig->setBridgeObjectName(QStringLiteral("CallBridge"));
    m_cefConfig->setRemoteDebuggingPort(0);
    m_cefConfig->setBackgroundColor(Qt::white);
    m_cefConfig->setWindowlessRenderingEnabled(false);
    if (!config->Get(QStringLiteral("App"), QStringLiteral("HardwareAcceleration")).toBool()) {
        m_cefConfig->addCommandLineSwitch(QStringLiteral("disable-gpu"));
        m_cefConfig->addCommandLineSwitch(QStringLiteral("disable-gpu-compositing"));
        m_cefConfig->addCommandLineSwitch(QStringLiteral("enable-software-rendering"));
    }
    m_cefConfig->setSandboxDisabled(true);
    m_cefConfig->addCommandLineSwitch(QStringLiteral("use-mock-keychain"));
    InitBrowserCache();

    m_cefContext = new QCefContext(this, argc, argv, m_cefConfig);
    qInfo("end cef");
    return true;
}

void MyApp::InitBrowserCache()
{
    const QString cachePath = gui::PathHelper::GeneratePath(QStringLiteral("CefCache"), QString());
    // The HTTP and code caches start empty at every run; cookies and storage stay.
    for (const QString& name : {QStringLiteral("Cache"), QStringLiteral("Code Cache")}) {
        QDir dir(cachePath + QLatin1Char('/') + name);
        if (!dir.exists()) {
            continue;
        }
        if (dir.removeRecursively()) {
            qInfo().noquote() << "[MyApp]: cleared cef http cache:" << dir.absolutePath();
        } else {
            qWarning().noquote() << "[MyApp]: failed to clear cef http cache:" << dir.absolutePath();
        }
    }
    m_cefConfig->setCachePath(cachePath);
}

void MyApp::Release()
{
    Api::Release();
}

bool MyApp::CreateMainWindow(const WindowCallback& callback)
{
    const bool forceLogin = arguments().contains(QString::fromLatin1(kNoLogin));
    if (forceLogin || !LoginDialog::CheckLogin()) {
        LoginDialog dialog;
        if (callback) {
            callback(&dialog);
        }
        if (dialog.exec() != QDialog::Accepted) {
            return false;
        }
    }
    // The main window takes the signed-in user from LoginDialog::GetUserInfo().
    gui::ConfigFile* config = GetGlobalConfig();
    const QString url = ApiUrl::CreateWebUrl();
    int rate = config->Get(QStringLiteral("App"), QStringLiteral("VideoRate")).toInt();
    if (rate != 15 && rate != 20 && rate != 25 && rate != 30) {
        rate = 30;
    }
    auto* window = new PageWindow(url, rate);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->resize(1280, 720);
    window->show();
    if (callback) {
        callback(window);
    }
    return true;
}

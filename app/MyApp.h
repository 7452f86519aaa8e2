#pragma once

#include <QString>
#include <QStringList>

#include "framework/Application.h"

class QCefConfig;
class QCefContext;

// The product's application: its resources, the browser engine and the first window.
class MyApp final : public gui::Application
{
    Q_OBJECT

public:
    MyApp(int& argc, char** argv);
    ~MyApp() override;

public slots:
    void PreInit() override;
    bool InitConfig() override;
    bool Init(int argc, char** argv) override;
    void Release() override;
    bool CreateMainWindow(const WindowCallback& callback) override;

public:
    // Why the browser engine's sandbox cannot run here, empty when it can: as root (the
    // engine refuses), when switched off through the environment, or where the kernel
    // forbids the unprivileged user namespaces it is built on. `procSys` is /proc/sys.
    static QString SandboxBlocker(uint euid, const QString& procSys = QStringLiteral("/proc/sys"));
    // The settings that decide where evidence goes and who may debug: a school's, from the
    // system-wide global.ini (release builds read them nowhere else).
    static const QStringList kDeploymentKeys;
    // Takes out of the launch what would hand the program's windows or its traffic to
    // someone else, before any Qt object exists: Qt's options that choose the window system
    // or load plugins (-platform, -platformpluginpath, -platformtheme, -plugin) from argv, a
    // window system other than X11 or Wayland (a VNC server, say) from QT_QPA_PLATFORM, the
    // browser engine's switches (any "--" argument that is no option of Qt's) from argv, and
    // the variables that load plugins from elsewhere or write TLS keys to a file. Returns what
    // it took, for the log.
    static QStringList SanitizeLaunch(int& argc, char** argv);
    // The system-wide global.ini: /etc/lumetra/global.ini; builds that read deployment
    // settings from the user's file also take LUMETRA_SYSTEM_CONFIG, for tests.
    static QString SystemConfigFile();
    // What SanitizeLaunch took: reported as tampering once the monitors run.
    void SetRefusedLaunch(const QStringList& refused);

private:
    void InitBrowserCache();

    QCefConfig* m_cefConfig = nullptr;
    QCefContext* m_cefContext = nullptr;
    QStringList m_refusedLaunch;
};

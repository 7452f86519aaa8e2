/*
 * Sets up process-wide logging, configuration and the GUI start-up. GlobalLog sends Qt's messages
 * into the slog log. GlobalApp::Init chooses the data folder, starts logging and reads DPI,
 * drawing and debug switches from global.ini. Application::Run goes through the Init steps in
 * order and stops at the first failure. It then runs the event loop, releases the single-instance
 * lock and calls CheckExit. CheckExit relaunches the program when the exit code is RESTART_CODE,
 * using the arguments that Exit or Restart left in s_restartArguments.
 */
#include "framework/Application.h"

#include <csignal>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QProcess>
#include <QStyleFactory>
#include <QTranslator>
#include <QtDebug>

#include "framework/ApplicationHelper.h"
#include "framework/ConfigFile.h"
#include "framework/FileHelper.h"
#include "framework/Translator.h"
#include "framework/Unique.h"
#include "log/log.h"
#include "net/http_client.h"

namespace gui {

// Arguments for the relaunch. When empty, CheckExit reuses the current ones.
QStringList s_restartArguments;
const char DEFAULT_LANG[] = "zh-CN";

void GlobalLog::Init(const QString& path, const QString& prefix)
{
    // 10 * 1024 * 1024 = 10485760 bytes in memory, and at most 30 log files.
    slog_set_limit_memory(10 * 1024 * 1024);
    slog_set_limit_file_count(30);
    slog_set_prefix(prefix.toUtf8().constData());
    slog_init(path.toUtf8().constData(), nullptr);
    // Installed after slog_init, so redirected messages already have a log to land in.
    qInstallMessageHandler(QMessageRedirectOutput);
}

void GlobalLog::Release()
{
    slog_release();
}

void QMessageRedirectOutput(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    // QtInfoMsg falls through to default and keeps SLOG_INFO.
    int level = SLOG_INFO;
    switch (type) {
    case QtDebugMsg:
        level = SLOG_DEBUG;
        break;
    case QtWarningMsg:
        level = SLOG_WARN;
        break;
    case QtCriticalMsg:
        level = SLOG_ERROR;
        break;
    case QtFatalMsg:
        level = SLOG_FATAL;
        break;
    default:
        break;
    }
    slog_msg_with_name(level, context.function, text.toUtf8().constData());
}

void GlobalDump::Init(const QString&) {}

void GlobalDump::Release() {}

void GlobalApp::Init(const QString& appName, const QString& dataDir, const QString& configFile)
{
    // A closed socket must fail the write, not end the process.
    std::signal(SIGPIPE, SIG_IGN);

    PathHelper::SetAppName(appName);
    // An empty dataDir means the per-user app data path.
    const QString dir = dataDir.isEmpty() ? PathHelper::GetAppDataPath() : dataDir;

    GlobalDump::Init(PathHelper::GeneratePath(QStringLiteral("crashes"), dir));
    GlobalLog::Init(PathHelper::GeneratePath(QStringLiteral("logs"), dir), appName);

    // An explicit configFile wins. Otherwise global.ini is taken from the chosen data folder.
    const QString file = configFile.isEmpty()
                             ? PathHelper::GenerateFile(QStringLiteral("global.ini"), dir)
                             : configFile;
    const ConfigFile config(file);
    ApplicationHelper::InitQtDpi(config.Get(QStringLiteral("App"), QStringLiteral("DpiScale")).toString());
    ApplicationHelper::InitDrawing(
        config.Get(QStringLiteral("App"), QStringLiteral("HardwareAcceleration")).toBool());

    if (config.Get(QStringLiteral("Debug"), QStringLiteral("Log")).toBool()) {
        slog_set_level(SLOG_DEBUG);
        qInfo("set debug log");
    }
    if (config.Get(QStringLiteral("Debug"), QStringLiteral("HttpLog")).toBool()) {
        // Debug level: the trace reaches the file only when Debug/Log is on as well.
        HttpClient::SetDebugTrace(true, [](const char* data, unsigned size) {
            qDebug().noquote() << QString::fromUtf8(data, static_cast<int>(size));
        });
        qInfo("set http log");
    }
    // Creates the HTTP manager now; GlobalApp::Release destroys it.
    HttpManager::Instance();
}

void GlobalApp::Release()
{
    GlobalLog::Release();
    HttpManager::Destory();
}

void CheckExit(int code)
{
    // Any other code just returns, without a relaunch.
    if (code != RESTART_CODE) {
        return;
    }
    QStringList args = QCoreApplication::arguments();
    if (!args.isEmpty()) {
        // Drops the program path, which arguments() lists first.
        args.removeFirst();
    }
    // The absolute path: the start-up changed into the program's folder, so a relative one
    // such as ./bin/lumetra would no longer lead to the program.
    const QString program = QCoreApplication::applicationFilePath();
    // Restart with an empty list reuses the current arguments: a run with "--x" relaunches with
    // "--x".
    if (s_restartArguments.isEmpty()) {
        s_restartArguments = args;
    }
    // Detached, so the new process outlives this one.
    QProcess::startDetached(program, s_restartArguments);
    qInfo().noquote() << "Program restart:" << program << s_restartArguments.join(QLatin1Char(' '));
}

Application::Application(int& argc, char** argv)
    : QApplication(argc, argv), m_globalConfig(new ConfigFile())
{
    // The event loop ending triggers Release through OnDestroyWindow.
    connect(this, &QCoreApplication::aboutToQuit, this, &Application::OnDestroyWindow);
    setFont(QFont(QStringLiteral("PingFang SC")));
    // Relative paths used later, such as the theme or locale files, resolve against the program's
    // folder.
    QDir::setCurrent(applicationDirPath());
    setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // Only Exit and Restart end the process, never the last window closing.
    setQuitOnLastWindowClosed(false);
}

Application::~Application()
{
    delete m_globalConfig;
}

int Application::Run(int argc, char** argv, bool unique)
{
    int code = -1;
    // Logs the failure text when one is given. InitWindow passes nullptr, so its failure is
    // silent.
    const auto step = [](bool ok, const char* failure) {
        if (!ok && failure) {
            qCritical("%s", failure);
        }
        return ok;
    };

    PreInit();
    qInfo("app init");
    qInfo().noquote() << "Qt Version:" << qVersion();

    // Runs after the theme but before Init, so a second instance stops before creating any window
    // and returns -1.
    const auto single = [unique] {
        if (!unique || Unique::Instance()->Run(PathHelper::GetAppDataPath(), true)) {
            return true;
        }
        qInfo("Init Aready Runing!");
        return false;
    };
    // The && chain short-circuits: the first failing step skips the rest, and code stays -1.
    if (step(InitConfig(), "Init Config Failed!") && step(InitLocale(), "Init Locale Failed!")
        && step(InitTranslator(), "Init UFUITranslator Failed!")
        && step(InitTheme(), "Init Theme Failed!") && single()
        && step(Init(argc, argv), "Init Failed!") && step(InitWindow(unique), nullptr)) {
        code = exec();
    }
    // Also after a failed start, so the next one need not wait for the lock to go stale;
    // and before the restart, so the new process can take the lock while this one ends.
    if (unique) {
        Unique::Instance()->UnLock();
    }
    CheckExit(code);
    qInfo() << "App release:" << code;
    return code;
}

void Application::Exit(int code, const QStringList& args)
{
    s_restartArguments = args;
    // Ends the event loop with `code`. Run then hands it to CheckExit, so Exit(RESTART_CODE)
    // relaunches too.
    exit(code);
}

void Application::Restart(const QStringList& args)
{
    s_restartArguments = args;
    exit(RESTART_CODE);
}

bool Application::InitConfig()
{
    qInfo("init config ok");
    // Without a configured path, global.ini from PathHelper is used.
    if (m_configFile.isEmpty()) {
        m_configFile = PathHelper::GenerateFile(QStringLiteral("global.ini"), QString());
    }
    m_globalConfig->SetFileName(m_configFile);
    return true;
}

bool Application::InitLocale()
{
    const QString requested = m_localeFile.isEmpty() ? QString::fromLatin1(DEFAULT_LANG)
                                                     : m_localeFile;
    // For "en-US", zh-CN is loaded first and en-US second. For zh-CN itself, only one load
    // happens.
    if (requested != QLatin1String(DEFAULT_LANG)) {
        // The default table stays underneath for keys the requested one lacks.
        LoadLocale(QString::fromLatin1(DEFAULT_LANG));
    }
    // A failed load is only logged; InitLocale always returns true.
    qInfo(LoadLocale(requested) ? "init locale ok" : "init locale fail");
    return true;
}

bool Application::LoadLocale(const QString& name)
{
    QString file = name;
    // `name` may be a file path. Otherwise "zh-CN" becomes m_localeDir + "zh-CN.ini", with no
    // separator added.
    if (!QFileInfo::exists(file)) {
        file = m_localeDir + name + QStringLiteral(".ini");
        if (!QFileInfo::exists(file)) {
            return false;
        }
    }
    Translator::Instance()->SetTranslateFile(file);
    return true;
}

bool Application::InitTranslator()
{
    const QString dir = PathHelper::GetAppPath() + QStringLiteral("/translations");
    // For example translations/qt_zh-CN.qm under the app path. A load failure only warns.
    InstallTranslation(QStringLiteral("%1/qt_%2.qm").arg(dir, QString::fromLatin1(DEFAULT_LANG)));
    if (!m_translateFile.isEmpty()) {
        InstallTranslation(m_translateFile);
    }
    // Installed last, so Qt asks it first.
    installTranslator(Translator::Instance());
    qInfo("init translator ok");
    return true;
}

bool Application::InstallTranslation(const QString& file)
{
    // Parented to the application, so it is freed with it even when loading fails.
    auto* translator = new QTranslator(this);
    if (!translator->load(file)) {
        qWarning().noquote().nospace() << "load translator file failed: " << file;
        return false;
    }
    installTranslator(translator);
    return true;
}

bool Application::InitTheme()
{
    QFile file(m_themeFile);
    // An empty or unreadable theme path leaves the style sheet unset, and the step still succeeds.
    if (!m_themeFile.isEmpty() && file.open(QIODevice::ReadOnly)) {
        const QByteArray content = file.readAll();
        // Text after the first NUL byte is dropped.
        const int end = content.indexOf('\0');
        setStyleSheet(QString::fromUtf8(end < 0 ? content : content.left(end)));
    }
    qInfo("init theme ok");
    return true;
}

bool Application::InitWindow(bool unique)
{
    qInfo("init window");
    if (!unique) {
        return CreateMainWindow(WindowCallback());
    }
    // Only in single-instance mode is the new main window handed to Unique.
    return CreateMainWindow([](QWidget* window) { Unique::Instance()->SetMainWindow(window); });
}

bool Application::InitSharedMemoryName(const QString& key, const ArgsCallback& callback)
{
    // Never fails; the bool fits the other Init steps.
    Unique::SetSharedMemoryName(key, callback);
    return true;
}

void Application::OnDestroyWindow()
{
    // Runs Release as the event loop is about to end.
    Release();
    qInfo("app release");
}

} // namespace gui

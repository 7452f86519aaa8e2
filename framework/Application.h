#pragma once

#include <functional>

#include <QApplication>
#include <QString>
#include <QStringList>

class QWidget;

namespace gui {

class ConfigFile;

// Arguments for the process that CheckExit starts on the restart code; empty means
// "the arguments of this process".
extern QStringList s_restartArguments;
extern const char DEFAULT_LANG[];

// Exit code that asks for a new process of the program.
constexpr int RESTART_CODE = 1024;

// Routes Qt's messages into the log library.
class GlobalLog
{
public:
    static void Init(const QString& path, const QString& prefix);
    static void Release();
};

void QMessageRedirectOutput(QtMsgType type, const QMessageLogContext& context, const QString& text);

// Reserved for crash dumps; nothing is written yet.
class GlobalDump
{
public:
    static void Init(const QString& dir);
    static void Release();
};

// Process-wide preparation before the application object exists, and its undoing.
class GlobalApp
{
public:
    // Empty dataDir or configFile select the data directory and its "global.ini".
    static void Init(const QString& appName, const QString& dataDir, const QString& configFile);
    static void Release();
};

// Starts a new process of the program when `code` is RESTART_CODE.
void CheckExit(int code);

// The application object: ordered start-up steps, event loop, exit and restart.
class Application : public QApplication
{
    Q_OBJECT

public:
    using WindowCallback = std::function<void(QWidget*)>;
    using ArgsCallback = std::function<void(const QStringList&)>;

    Application(int& argc, char** argv);
    ~Application() override;

    // Runs every start-up step, the event loop and the restart check; returns the exit
    // code (-1 when a step fails).
    int Run(int argc, char** argv, bool unique);
    void Exit(int code, const QStringList& args);
    void Restart(const QStringList& args);

    ConfigFile* GetGlobalConfig() const { return m_globalConfig; }
    QWidget* GetMainWindow() const { return m_mainWindow; }

public slots:
    virtual void PreInit() = 0;
    virtual bool Init(int argc, char** argv) = 0;
    virtual void Release() = 0;
    virtual bool CreateMainWindow(const WindowCallback& callback) = 0;
    // Hands both to the single-instance guard; before Run.
    virtual bool InitSharedMemoryName(const QString& key, const ArgsCallback& callback);
    virtual bool InitConfig();
    virtual bool InitLocale();
    virtual bool InitTranslator();
    virtual bool InitTheme();
    virtual bool InitWindow(bool unique);

private slots:
    void OnDestroyWindow();

protected:
    QString m_themeFile;
    QString m_configFile;
    QString m_localeFile;
    QString m_translateFile;
    QString m_localeDir;

private:
    bool LoadLocale(const QString& name);
    bool InstallTranslation(const QString& file);

    ConfigFile* m_globalConfig = nullptr;
    QWidget* m_mainWindow = nullptr;
};

} // namespace gui

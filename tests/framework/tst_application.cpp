// The application object's start-up steps, exit codes and the restart.

#include <memory>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "framework/Application.h"
#include "framework/ConfigFile.h"
#include "framework/Translator.h"
#include "log/log.h"
#include "tests/common/LogCapture.h"

namespace {

// Records the order of the steps; `failAt` names the one that fails.
class StepApp final : public gui::Application
{
public:
    // With an empty `failAt` no step name matches it, so every step succeeds and the run reaches
    // the main window.
    StepApp(int& argc, char** argv, const QString& failAt)
        : gui::Application(argc, argv), m_failAt(failAt)
    {
    }

    // Fills the base class's locale file, locale folder and translation file. It must be called
    // before Run, as localeAndTranslations does, so the locale and translator steps use these
    // values.
    void SetLocale(const QString& file, const QString& dir, const QString& translations)
    {
        m_localeFile = file;
        m_localeDir = dir;
        m_translateFile = translations;
    }

    // Step names in the order they were reached. The tests compare this list with all of kAllSteps
    // or with a prefix of it.
    QStringList steps;
    // Counts calls to Release. A full run expects 1; a start that fails at any step expects 0.
    int releases = 0;
    // Read by the queued Exit call that CreateMainWindow sets up, together with exitArgs.
    // exitCodeAndArguments expects Run to return this code and s_restartArguments to equal
    // exitArgs.
    int exitCode = 0;
    QStringList exitArgs;

    // PreInit cannot fail, so it only records its name.
    void PreInit() override { steps << "PreInit"; }
    bool Init(int, char**) override { return Step("Init"); }
    void Release() override { ++releases; }
    // The base step runs first, and `&&` skips Step when it fails. A step is therefore recorded
    // only after the base work succeeded, and Step then turns that success into failure when the
    // name equals `failAt`.
    bool InitConfig() override { return gui::Application::InitConfig() && Step("InitConfig"); }
    bool InitLocale() override { return gui::Application::InitLocale() && Step("InitLocale"); }
    bool InitTranslator() override
    {
        return gui::Application::InitTranslator() && Step("InitTranslator");
    }
    bool InitTheme() override { return gui::Application::InitTheme() && Step("InitTheme"); }
    // The window callback is ignored. On success, Exit is queued with a zero-delay single shot so
    // it runs on the event loop's first pass, which lets Run return exitCode.
    bool CreateMainWindow(const WindowCallback&) override
    {
        if (!Step("CreateMainWindow")) {
            return false;
        }
        QTimer::singleShot(0, this, [this] { Exit(exitCode, exitArgs); });
        return true;
    }

private:
    // Records the name before deciding, so the failing step still appears last in `steps`. It
    // returns false only for the step named by `failAt`.
    bool Step(const char* name)
    {
        steps << QString::fromLatin1(name);
        return m_failAt != QLatin1String(name);
    }

    QString m_failAt;
};

// The order Run is expected to call the steps, with Init after InitTheme. failingStepEndsStart
// compares against the prefix of this list that ends at the failing step.
const QStringList kAllSteps = {"PreInit",   "InitConfig", "InitLocale",      "InitTranslator",
                               "InitTheme", "Init",       "CreateMainWindow"};

} // namespace

class TestApplication : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void failingStepEndsStart_data();
    void failingStepEndsStart();
    void exitCodeAndArguments_data();
    void exitCodeAndArguments();
    void configFileDefaultsToDataDirectory();
    void qtMessagesKeepTheirLevel_data();
    void qtMessagesKeepTheirLevel();
    void checkExitStartsNewProcess_data();
    void checkExitStartsNewProcess();
    void localeAndTranslations_data();
    void localeAndTranslations();

private:
    // What was logged, each text after its level ("info: init theme ok").
    QStringList Messages() const
    {
        // Indexed by the captured entry's message type, in QtMsgType's numbering: QtDebugMsg 0,
        // QtWarningMsg 1, QtCriticalMsg 2, QtFatalMsg 3, QtInfoMsg 4.
        static const char* const kinds[] = {"debug", "warning", "critical", "fatal", "info"};
        QStringList messages;
        for (const LogCapture::Entry& entry : m_log->Entries()) {
            messages << QStringLiteral("%1: %2").arg(QLatin1String(kinds[entry.first]),
                                                     entry.second);
        }
        return messages;
    }

    // One folder for the whole test case. initTestCase points XDG_DATA_HOME into it, so the
    // configuration file written by InitConfig lands there.
    QTemporaryDir m_dir;
    // Rebuilt for each test function and data row, so Messages shows only what that run logged.
    std::unique_ptr<LogCapture> m_log;
};

void TestApplication::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Set before any StepApp exists. configFileDefaultsToDataDirectory checks that the global.ini
    // path starts with this folder.
    qputenv("XDG_DATA_HOME", m_dir.filePath("data").toUtf8());
}

void TestApplication::init()
{
    // s_restartArguments is global state that Exit fills. Clearing it keeps one row's arguments
    // from reaching the next row's comparison.
    gui::s_restartArguments.clear();
    m_log = std::make_unique<LogCapture>(LogCapture::Quiet);
}

void TestApplication::cleanup()
{
    // Ends the capture before the next test builds a new one.
    m_log.reset();
}

void TestApplication::qtMessagesKeepTheirLevel_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("level");

    // Debug and info must reach the hook at their slog levels. Warning, critical and fatal must
    // arrive with the numbers given in the last column.
    QTest::newRow("debug") << int(QtDebugMsg) << int(SLOG_DEBUG);
    QTest::newRow("info") << int(QtInfoMsg) << int(SLOG_INFO);
    QTest::newRow("warning: 200") << int(QtWarningMsg) << 200;
    QTest::newRow("critical: 100") << int(QtCriticalMsg) << 100;
    QTest::newRow("fatal: 1") << int(QtFatalMsg) << 1;
}

void TestApplication::qtMessagesKeepTheirLevel()
{
    QFETCH(int, type);
    QFETCH(int, level);

    // One record for each call the slog hook receives.
    struct Entry
    {
        int level;
        QByteArray text;
    };
    QList<Entry> entries;
    slog_hook_t oldHook = nullptr;
    void* oldParam = nullptr;
    // Saves the current hook, mode and level so they can be put back once the handler has run.
    slog_get_hook(&oldHook, &oldParam);
    const int oldMode = slog_get_mode();
    const int oldLevel = slog_get_level();
    // Lowered to SLOG_DEBUG so the debug row's message is not dropped by the level filter.
    slog_set_level(SLOG_DEBUG);
    slog_set_mode(SLOG_MODE_HOOK);
    slog_set_hook(
        [](int entryLevel, const char* text, void* param) {
            // `param` is the address of `entries` handed to slog_set_hook. The lambda captures
            // nothing, so it converts to the plain function pointer the hook type takes.
            static_cast<QList<Entry>*>(param)->append({entryLevel, QByteArray(text)});
        },
        &entries);
    // What the handler does with Qt's message; Qt itself ends the program after a fatal one.
    gui::QMessageRedirectOutput(static_cast<QtMsgType>(type), QMessageLogContext(),
                                QStringLiteral("message of type %1").arg(type));
    // Restored before the comparisons. A failing QCOMPARE returns at once and would otherwise
    // leave the hook pointing at the local `entries`.
    slog_set_hook(oldHook, oldParam);
    slog_set_mode(oldMode);
    slog_set_level(oldLevel);

    // Exactly one entry: the handler forwards each Qt message once, with its text unchanged as
    // UTF-8.
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().level, level);
    QCOMPARE(entries.first().text, QStringLiteral("message of type %1").arg(type).toUtf8());
}

void TestApplication::failingStepEndsStart_data()
{
    QTest::addColumn<QString>("failAt");
    QTest::addColumn<QString>("message");

    // Each failing step must log its own critical "Failed!" line. The main window step fails
    // silently.
    QTest::newRow("configuration") << "InitConfig" << "critical: Init Config Failed!";
    QTest::newRow("locale") << "InitLocale" << "critical: Init Locale Failed!";
    QTest::newRow("translator") << "InitTranslator" << "critical: Init UFUITranslator Failed!";
    QTest::newRow("theme") << "InitTheme" << "critical: Init Theme Failed!";
    QTest::newRow("product initialisation") << "Init" << "critical: Init Failed!";
    QTest::newRow("first window") << "CreateMainWindow" << QString();
}

void TestApplication::failingStepEndsStart()
{
    QFETCH(QString, failAt);
    QFETCH(QString, message);

    // QApplication takes `int&` and `char**`, so the arguments live in writable local storage that
    // outlives `app`.
    int argc = 1;
    char name[] = "tst_application";
    char* argv[] = {name, nullptr};
    StepApp app(argc, argv, failAt);
    // Run returns -1 whichever step fails.
    QCOMPARE(app.Run(argc, argv, false), -1);

    // For example, failAt "InitLocale" has index 2, so mid(0, 3) gives PreInit, InitConfig and
    // InitLocale. No step after the failing one may run.
    QCOMPARE(app.steps, kAllSteps.mid(0, kAllSteps.indexOf(failAt) + 1));
    // A start that fails never calls Release.
    QCOMPARE(app.releases, 0);
    if (!message.isEmpty()) {
        // Prints the whole log when the expected line is missing.
        QVERIFY2(Messages().contains(message), qPrintable(Messages().join('\n')));
    }
    // A "Failed!" line appears exactly when the row expects a message, so the main window row must
    // log none.
    QCOMPARE(Messages().filter("Failed!").isEmpty(), message.isEmpty());
    // The release line is logged last with -1, even though Release itself is not called.
    QCOMPARE(Messages().last(), QStringLiteral("info: App release: -1"));
}

void TestApplication::exitCodeAndArguments_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("expected");

    // Neither code is the restart code used in checkExitStartsNewProcess, so both runs must end
    // without starting a new process.
    QTest::newRow("exit with a code") << 7 << QStringList{"-a"} << 7;
    QTest::newRow("plain exit") << 0 << QStringList() << 0;
}

void TestApplication::exitCodeAndArguments()
{
    QFETCH(int, code);
    QFETCH(QStringList, args);
    QFETCH(int, expected);

    int argc = 1;
    char name[] = "tst_application";
    char* argv[] = {name, nullptr};
    StepApp app(argc, argv, QString());
    app.exitCode = code;
    app.exitArgs = args;
    // Run returns the code that the queued Exit received.
    QCOMPARE(app.Run(argc, argv, false), expected);
    QCOMPARE(app.steps, kAllSteps);
    QCOMPARE(app.releases, 1);
    // The arguments given to Exit are kept in s_restartArguments, even when no restart follows.
    QCOMPARE(gui::s_restartArguments, args);
    // Both the lowercase "app release" line and the final "App release: <code>" line must be
    // logged.
    QVERIFY(Messages().contains("info: app release"));
    QCOMPARE(Messages().last(), QStringLiteral("info: App release: %1").arg(expected));
    QVERIFY(Messages().filter("Program restart:").isEmpty());
}

void TestApplication::configFileDefaultsToDataDirectory()
{
    int argc = 1;
    char name[] = "tst_application";
    char* argv[] = {name, nullptr};
    StepApp app(argc, argv, QString());
    // InitConfig is called directly, outside Run. The file name comes from XDG_DATA_HOME, which
    // initTestCase set.
    QVERIFY(app.InitConfig());
    QVERIFY(app.GetGlobalConfig()->GetFileName().endsWith(QStringLiteral("/global.ini")));
    QVERIFY(app.GetGlobalConfig()->GetFileName().startsWith(m_dir.filePath("data")));
    // No style sheet is set before InitTheme runs.
    QCOMPARE(qApp->styleSheet(), QString());
    QVERIFY(app.InitTheme());
    QVERIFY(Messages().contains("info: init theme ok"));
}

void TestApplication::checkExitStartsNewProcess_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("ownArgs");
    QTest::addColumn<QString>("restartWith");
    QTest::addColumn<QStringList>("childArgs");

    // Code 1024 restarts. With restartWith empty the child repeats the probe's own arguments;
    // "-nologin" replaces them all. Code 0 starts nothing.
    QTest::newRow("restart repeats the old arguments")
        << 1024 << QStringList{"-one", "two"} << QString() << QStringList{"-one", "two"};
    QTest::newRow("logout restart passes only -nologin")
        << 1024 << QStringList{"-one", "two"} << "-nologin" << QStringList{"-nologin"};
    QTest::newRow("other codes start nothing") << 0 << QStringList{"-one"} << QString()
                                               << QStringList();
}

void TestApplication::checkExitStartsNewProcess()
{
    QFETCH(int, code);
    QFETCH(QStringList, ownArgs);
    QFETCH(QString, restartWith);
    QFETCH(QStringList, childArgs);

    // One output file per data row, named after the row tag, so a child started by one row cannot
    // satisfy another row.
    const QString out = m_dir.filePath(QStringLiteral("child-%1").arg(QTest::currentDataTag()));
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The probe's child writes its arguments to `out`. The probe exits with RESTART_PROBE_CODE and
    // restarts with RESTART_PROBE_WITH.
    env.insert("RESTART_PROBE_OUT", out);
    env.insert("RESTART_PROBE_CODE", QString::number(code));
    env.insert("RESTART_PROBE_WITH", restartWith);
    probe.setProcessEnvironment(env);
    // RESTART_PROBE_BIN must be a string literal, since it is also pasted into the literal
    // compared below.
    probe.start(RESTART_PROBE_BIN, ownArgs);
    QVERIFY(probe.waitForFinished(10000));
    QCOMPARE(probe.exitCode(), 0);
    const QString printed = QString::fromUtf8(probe.readAllStandardError());
    // The restart line on standard error must appear exactly when the code is 1024.
    QCOMPARE(printed.contains("Program restart: " RESTART_PROBE_BIN), code == 1024);

    if (childArgs.isEmpty()) {
        // Gives a child that was wrongly started a second to write its file before its absence is
        // checked.
        QTest::qWait(1000);
        QVERIFY(!QFile::exists(out));
        return;
    }
    // The ".done" marker shows the child has finished writing. The file holds one argument per
    // line, and empty lines are skipped.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out + ".done"), 10000);
    QFile file(out);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts), childArgs);
}

void TestApplication::localeAndTranslations_data()
{
    QTest::addColumn<QString>("localeFile"); // %DIR% stands for the test's locale folder
    QTest::addColumn<bool>("withDir");       // the locale folder is the application's
    QTest::addColumn<QString>("translations");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QStringList>("lookups"); // "key=expected text"

    // %N% is the run's own number: the table outlives a row, so each row's keys are its own.
    QTest::newRow("a file by its path") << "%DIR%/own.ini" << false << QString() << "init locale ok"
                                        << QStringList{"Path%N%=路径", "Shared%N%=own"};
    // "fr" resolves inside the locale folder. zh-CN.ini is loaded underneath, so Default keys
    // resolve while Shared takes fr's value.
    QTest::newRow("a name in the locale folder, the default underneath")
        << "fr" << true << QString() << "init locale ok"
        << QStringList{"Fr%N%=法", "Shared%N%=fr", "Default%N%=默认"};
    // A name with no file fails the locale step. A key found in no file comes back unchanged, as
    // in Missing3=Missing3.
    QTest::newRow("a missing name: fail, the default still loaded")
        << "missing" << true << QString() << "init locale fail"
        << QStringList{"Default%N%=默认", "Missing%N%=Missing%N%"};
    // With no file and no folder nothing loads, so even the default key comes back as itself.
    QTest::newRow("nothing asked, no default file: fail")
        << QString() << false << QString() << "init locale fail"
        << QStringList{"Default%N%=Default%N%"};
    QTest::newRow("a missing translation file: warned, the start goes on")
        << "%DIR%/own.ini" << false << "%DIR%/absent.qm"
        << "init locale ok" << QStringList{"Path%N%=路径"};
}

void TestApplication::localeAndTranslations()
{
    QFETCH(QString, localeFile);
    QFETCH(bool, withDir);
    QFETCH(QString, translations);
    QFETCH(QString, outcome);
    QFETCH(QStringList, lookups);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const auto write = [&dir](const char* name, const QByteArray& text) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
    };
    // Counts runs across all rows. In run 3 the files hold Path3, Fr3, Shared3 and Default3, so
    // entries from earlier rows cannot answer this row's lookups.
    static int run = 0;
    const QByteArray n = QByteArray::number(++run);
    QVERIFY(write("own.ini", "Path" + n + "=\"路径\"\nShared" + n + "=\"own\"\n"));
    QVERIFY(write("fr.ini", "Fr" + n + "=\"法\"\nShared" + n + "=\"fr\"\n"));
    QVERIFY(write("zh-CN.ini", "Default" + n + "=\"默认\"\nShared" + n + "=\"default\"\n"));
    // Replaces the placeholder with this run's temporary folder.
    localeFile.replace("%DIR%", dir.path());
    translations.replace("%DIR%", dir.path());

    int argc = 1;
    char name[] = "tst_application";
    char* argv[] = {name, nullptr};
    StepApp app(argc, argv, QString());
    // The folder is passed with a trailing '/' only for rows that give a bare locale name.
    app.SetLocale(localeFile, withDir ? dir.path() + "/" : QString(), translations);
    // Run still returns 0 and every step runs when loading the locale fails or the translation
    // file is missing.
    QCOMPARE(app.Run(argc, argv, false), 0);
    QCOMPARE(app.steps, kAllSteps);

    QVERIFY2(Messages().contains("info: " + outcome), qPrintable(Messages().join('\n')));
    // Splits at the first '=': the part before is the key, the part after is the expected text,
    // after %N% has become the run number.
    for (QString lookup : lookups) {
        lookup.replace("%N%", QString::fromLatin1(n));
        QCOMPARE(gui::Translator::Translate(lookup.section('=', 0, 0)), lookup.section('=', 1));
    }
    const QStringList warnings = Messages().filter("load translator file failed: ");
    // Exactly one warning, naming the translation file, when a translation file is given. None
    // when it is not.
    QCOMPARE(warnings, translations.isEmpty()
                           ? QStringList()
                           : QStringList{"warning: load translator file failed: " + translations});
    // The translator's success line must come after the locale outcome.
    QVERIFY(Messages().indexOf("info: init translator ok") >
            Messages().indexOf("info: " + outcome));
}

// No application object is created here, because each test builds its own StepApp.
QTEST_APPLESS_MAIN(TestApplication)

#include "tst_application.moc"

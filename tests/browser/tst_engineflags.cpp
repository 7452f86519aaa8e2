// What a launch may hand the browser engine: the student starts the program with variables
// and switches of their choice, and only harmless drawing switches get through.

#include <QTest>

#include "platform/browser/QCefConfig.h"
#include "platform/browser/QCefContext.h"

namespace {

// Checks QCefContext::PrepareEngineEnvironment, which compares the inherited QtWebEngine variables
// with a QCefConfig, rewrites them and returns what it refused. Each row sets some variables and
// builds a config with two switches and an optional debugging port. It then compares the returned
// refusals, the resulting Chromium flags, the switches variable and what is left of the other
// variables. init unsets every name in kVariables before each row, so nothing carries over from an
// earlier row or from the launching shell.
const char* const kVariables[] = {
    "QTWEBENGINE_CHROMIUM_FLAGS",    "QTWEBENGINE_REMOTE_DEBUGGING",
    "QTWEBENGINEPROCESS_PATH",       "QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY",
    "QTWEBENGINE_DICTIONARIES_PATH", "QTWEBENGINE_DISABLE_SANDBOX",
    "LUMETRA_ENGINE_SWITCHES",
};

} // namespace

class TestEngineFlags : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void launch_data();
    void launch();
};

void TestEngineFlags::init()
{
    for (const char* name : kVariables) {
        qunsetenv(name);
    }
}

void TestEngineFlags::launch_data()
{
    QTest::addColumn<QStringList>("environment"); // NAME=value
    QTest::addColumn<int>("configPort");
    QTest::addColumn<QString>("flags");           // what the engine gets
    QTest::addColumn<QStringList>("refused");
    QTest::addColumn<QByteArray>("remoteDebugging"); // null: unset

    // The config's own two switches end the flags in every row. addCommandLineSwitch is given one
    // without dashes and one with them, and both come out with "--".
    const QString own = "--disable-gpu --use-mock-keychain";
    QTest::newRow("nothing inherited")
        << QStringList() << 0 << own << QStringList() << QByteArray();
    // Variables are refused by name, and with no port in the config the debugging variable is
    // removed whatever its value.
    QTest::newRow("a debugger through the variable")
        << QStringList{"QTWEBENGINE_REMOTE_DEBUGGING=19333"} << 0 << own
        << QStringList{"QTWEBENGINE_REMOTE_DEBUGGING"} << QByteArray();
    QTest::newRow("a debugger on any address")
        << QStringList{"QTWEBENGINE_REMOTE_DEBUGGING=0.0.0.0:19333"} << 0 << own
        << QStringList{"QTWEBENGINE_REMOTE_DEBUGGING"} << QByteArray();
    QTest::newRow("debugging and security switches")
        << QStringList{"QTWEBENGINE_CHROMIUM_FLAGS=--remote-debugging-port=19333 "
                       "--remote-debugging-pipe --disable-web-security --load-extension=/tmp/x "
                       "--user-data-dir=/tmp/u --proxy-server=127.0.0.1:8080"}
        << 0 << own
        << QStringList{"--remote-debugging-port=19333", "--remote-debugging-pipe",
                       "--disable-web-security",        "--load-extension=/tmp/x",
                       "--user-data-dir=/tmp/u",        "--proxy-server=127.0.0.1:8080"}
        << QByteArray();
    // A single dash is still treated as a switch and refused.
    QTest::newRow("a switch with one dash")
        << QStringList{"QTWEBENGINE_CHROMIUM_FLAGS=-remote-debugging-port=19333"} << 0 << own
        << QStringList{"-remote-debugging-port=19333"} << QByteArray();
    // Allowed switches match their whole text, so "=0" turns the allowed --disable-gpu into a
    // refusal.
    QTest::newRow("a harmless switch with a value is not the switch")
        << QStringList{"QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu=0"} << 0 << own
        << QStringList{"--disable-gpu=0"} << QByteArray();
    // Spaces at the ends and doubled spaces are dropped, and passed switches come before the
    // config's own. The result here is "--ignore-gpu-blocklist --disable-gpu-rasterization
    // --disable-gpu --use-mock-keychain".
    QTest::newRow("drawing switches pass")
        << QStringList{"QTWEBENGINE_CHROMIUM_FLAGS= --ignore-gpu-blocklist  "
                       "--disable-gpu-rasterization "}
        << 0 << "--ignore-gpu-blocklist --disable-gpu-rasterization " + own << QStringList()
        << QByteArray();
    // The refusals come back in an order of their own, not the order the variables were set, and
    // the comparison checks that order exactly.
    QTest::newRow("another helper program, other dictionaries, the page on the session bus")
        << QStringList{"QTWEBENGINEPROCESS_PATH=/tmp/helper",
                       "QTWEBENGINE_DICTIONARIES_PATH=/tmp/d",
                       "QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY=1"}
        << 0 << own
        << QStringList{"QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY", "QTWEBENGINEPROCESS_PATH",
                       "QTWEBENGINE_DICTIONARIES_PATH"}
        << QByteArray();
    // The config's own switches found among the inherited flags are dropped silently, not doubled
    // and not refused.
    QTest::newRow("our own switches, inherited by a restarted program, are no refusal")
        << QStringList{"QTWEBENGINE_CHROMIUM_FLAGS=--use-mock-keychain --disable-gpu"} << 0
        << own << QStringList() << QByteArray();
    // Switches named in the switches variable are removed without a refusal.
    // --ignore-gpu-blocklist passes on its own merit as a drawing switch.
    QTest::newRow("restarted after the settings changed: the predecessor's choice goes quietly")
        << QStringList{"QTWEBENGINE_CHROMIUM_FLAGS=--ignore-gpu-blocklist "
                       "--enable-software-rendering --disable-gpu-compositing --use-mock-keychain",
                       "LUMETRA_ENGINE_SWITCHES=--enable-software-rendering "
                       "--disable-gpu-compositing --use-mock-keychain"}
        << 0 << "--ignore-gpu-blocklist " + own << QStringList() << QByteArray();
    // Only the switches listed are excused, so the debugging port is still refused.
    QTest::newRow("the predecessor's list covers only what it names")
        << QStringList{"QTWEBENGINE_CHROMIUM_FLAGS=--enable-software-rendering "
                       "--remote-debugging-port=1",
                       "LUMETRA_ENGINE_SWITCHES=--enable-software-rendering"}
        << 0 << own << QStringList{"--remote-debugging-port=1"} << QByteArray();
    QTest::newRow("the sandbox is ours to switch off")
        << QStringList{"QTWEBENGINE_CHROMIUM_FLAGS=--no-sandbox"} << 0 << own
        << QStringList{"--no-sandbox"} << QByteArray();
    // The inherited value is refused, and the variable is then set from the config's port, 9000.
    QTest::newRow("the program's own debugging port stays its own")
        << QStringList{"QTWEBENGINE_REMOTE_DEBUGGING=19333"} << 9000 << own
        << QStringList{"QTWEBENGINE_REMOTE_DEBUGGING"} << QByteArray("9000");
}

void TestEngineFlags::launch()
{
    QFETCH(QStringList, environment);
    QFETCH(int, configPort);
    QFETCH(QString, flags);
    QFETCH(QStringList, refused);
    QFETCH(QByteArray, remoteDebugging);
    const auto own = [] { return QStringLiteral("--disable-gpu --use-mock-keychain"); };

    for (const QString& variable : environment) {
        // Splits at the first '='. section('=', 1) keeps everything after it, so a value that
        // itself holds '=' arrives whole.
        qputenv(qPrintable(variable.section('=', 0, 0)), variable.section('=', 1).toLocal8Bit());
    }
    QCefConfig config;
    config.addCommandLineSwitch("disable-gpu");
    config.addCommandLineSwitch("--use-mock-keychain");
    config.setRemoteDebuggingPort(configPort);

    // QStringList comparison is order-sensitive, so each row fixes the order of the refusals as
    // well as their content.
    QCOMPARE(QCefContext::PrepareEngineEnvironment(config), refused);
    QCOMPARE(qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS"), flags);
    // For a program this one restarts.
    QCOMPARE(qEnvironmentVariable("LUMETRA_ENGINE_SWITCHES"), own());
    // Set only when the config gives a port other than 0.
    QCOMPARE(qEnvironmentVariableIsSet("QTWEBENGINE_REMOTE_DEBUGGING"), !remoteDebugging.isNull());
    QCOMPARE(qgetenv("QTWEBENGINE_REMOTE_DEBUGGING"), remoteDebugging);
    // None of these three survives preparation, whether inherited or not.
    for (const char* name : {"QTWEBENGINEPROCESS_PATH", "QTWEBENGINE_DICTIONARIES_PATH",
                             "QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY"}) {
        QVERIFY2(!qEnvironmentVariableIsSet(name), name);
    }
}

QTEST_GUILESS_MAIN(TestEngineFlags)
#include "tst_engineflags.moc"

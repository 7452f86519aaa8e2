// The product's application: when the browser engine's sandbox can run.

#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "app/MyApp.h"

// Calls two static MyApp checks without a GUI application. SandboxBlocker takes an effective user
// id and a folder laid out like /proc/sys. SanitizeLaunch edits argc, argv and the environment in
// place.
class TestMyApp : public QObject
{
    Q_OBJECT

private slots:
    void sandboxBlocker_data();
    void sandboxBlocker();
    void sanitizeLaunch_data();
    void sanitizeLaunch();
};

void TestMyApp::sandboxBlocker_data()
{
    QTest::addColumn<uint>("euid");
    QTest::addColumn<QByteArray>("environment"); // QTWEBENGINE_DISABLE_SANDBOX; null: unset
    QTest::addColumn<QStringList>("settings");   // "file=value" under /proc/sys
    QTest::addColumn<QString>("blocker");        // the start of the reason; empty: none

    // Settings that allow the sandbox: the clone switch is on and the namespace limit is nonzero.
    const QStringList open{"kernel/unprivileged_userns_clone=1", "user/max_user_namespaces=63551"};
    QTest::newRow("a user on an ordinary kernel") << 1000u << QByteArray() << open << QString();
    // With no settings files at all, missing switches must not count as a blocker.
    QTest::newRow("a kernel without the switches") << 1000u << QByteArray() << QStringList()
                                                   << QString();
    QTest::newRow("root") << 0u << QByteArray() << open << "running as root";
    QTest::newRow("switched off through the environment")
        << 1000u << QByteArray("1") << open << "QTWEBENGINE_DISABLE_SANDBOX is set";
    // Only the variable's presence counts, so even the value 0 must be reported.
    QTest::newRow("environment set, even to 0")
        << 1000u << QByteArray("0") << open << "QTWEBENGINE_DISABLE_SANDBOX is set";
    QTest::newRow("unprivileged user namespaces forbidden")
        << 1000u << QByteArray() << QStringList{"kernel/unprivileged_userns_clone=0"}
        << "the kernel forbids unprivileged user namespaces";
    QTest::newRow("no user namespaces at all")
        << 1000u << QByteArray() << QStringList{"user/max_user_namespaces=0"}
        << "the kernel allows no user namespaces";
    // One settings file per row shows that each switch alone is enough to block.
    QTest::newRow("AppArmor restriction")
        << 1000u << QByteArray()
        << QStringList{"kernel/apparmor_restrict_unprivileged_userns=1"}
        << "AppArmor restricts unprivileged user namespaces";
}

void TestMyApp::sandboxBlocker()
{
    QFETCH(uint, euid);
    QFETCH(QByteArray, environment);
    QFETCH(QStringList, settings);
    QFETCH(QString, blocker);

    QTemporaryDir procSys;
    QVERIFY(procSys.isValid());
    // section('=', 0, 0) is the relative path, for example kernel/unprivileged_userns_clone, and
    // section('=', 1) is the value, written with a trailing newline as in the kernel's own files.
    for (const QString& setting : settings) {
        const QString path = procSys.filePath(setting.section('=', 0, 0));
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(setting.section('=', 1).toUtf8() + "\n");
    }
    // Both the set flag and the value are kept, because a variable that is set but empty differs
    // from an unset one here.
    const bool wasSet = qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX");
    const QByteArray saved = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    if (environment.isNull()) {
        qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    } else {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", environment);
    }
    const QString reason = MyApp::SandboxBlocker(euid, procSys.path());
    // The variable is restored before any assertion, so a failing row does not change the
    // environment for later rows.
    if (wasSet) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", saved);
    } else {
        qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    }

    // Only the start of the reason is compared, so it may carry more detail; a row without a
    // blocker needs an empty reason.
    if (blocker.isEmpty()) {
        QCOMPARE(reason, QString());
    } else {
        QVERIFY2(reason.startsWith(blocker), qPrintable(reason));
    }
}

void TestMyApp::sanitizeLaunch_data()
{
    // kept is argv after the program name once the call returns; refused is what the call returns.
    QTest::addColumn<QStringList>("arguments");   // after the program's name
    QTest::addColumn<QStringList>("environment"); // NAME=value
    QTest::addColumn<QStringList>("kept");
    QTest::addColumn<QStringList>("refused");
    QTest::addColumn<QByteArray>("platform"); // QT_QPA_PLATFORM afterwards; null: unset

    QTest::newRow("nothing to take")
        << QStringList{"-nologin"} << QStringList() << QStringList{"-nologin"} << QStringList()
        << QByteArray();
    QTest::newRow("the windows served over VNC")
        << QStringList{"-platform", "vnc:port=5978", "-nologin"} << QStringList()
        << QStringList{"-nologin"} << QStringList{"-platform", "vnc:port=5978"} << QByteArray();
    // --platform=vnc is refused as one argument; the value after = is not split off.
    QTest::newRow("two dashes and a value after =")
        << QStringList{"--platform=vnc"} << QStringList() << QStringList()
        << QStringList{"--platform=vnc"} << QByteArray();
    QTest::newRow("plugins from the student's folder")
        << QStringList{"-platformpluginpath", "/tmp/p", "-plugin", "evdevmouse", "-reverse"}
        << QStringList() << QStringList{"-reverse"}
        << QStringList{"-platformpluginpath", "/tmp/p", "-plugin", "evdevmouse"} << QByteArray();
    // Two-dash engine switches are refused while the two-dash forms of Qt options stay; -- does
    // not end the scan, since --user-data-dir after it is still refused and --nologin after it is
    // kept.
    QTest::newRow("the engine's switches, not Qt's options with two dashes")
        << QStringList{"--remote-debugging-port=9222", "--style=fusion", "--reverse",
                       "--load-extension=/tmp/x", "-nologin", "--", "--user-data-dir",
                       "--nologin"}
        << QStringList()
        << QStringList{"--style=fusion", "--reverse", "-nologin", "--", "--nologin"}
        << QStringList{"--remote-debugging-port=9222", "--load-extension=/tmp/x",
                       "--user-data-dir"}
        << QByteArray();
    // A -platform at the end with no value is still refused, on its own.
    QTest::newRow("an option without its value at the end")
        << QStringList{"-nologin", "-platform"} << QStringList() << QStringList{"-nologin"}
        << QStringList{"-platform"} << QByteArray();
    // A vnc window system in QT_QPA_PLATFORM is refused as the whole NAME=value and leaves the
    // variable unset, which gives the null platform column.
    QTest::newRow("a VNC window system through the environment")
        << QStringList() << QStringList{"QT_QPA_PLATFORM=vnc:size=1280x800"} << QStringList()
        << QStringList{"QT_QPA_PLATFORM=vnc:size=1280x800"} << QByteArray();
    // Other window systems are neither refused nor changed.
    QTest::newRow("X11 stays") << QStringList() << QStringList{"QT_QPA_PLATFORM=xcb"}
                               << QStringList() << QStringList() << QByteArray("xcb");
    QTest::newRow("Wayland stays") << QStringList() << QStringList{"QT_QPA_PLATFORM=wayland-egl"}
                                   << QStringList() << QStringList() << QByteArray("wayland-egl");
    // For these variables only their names are returned, not their values.
    QTest::newRow("plugin folders and a TLS key log")
        << QStringList()
        << QStringList{"QT_PLUGIN_PATH=/tmp/p", "QT_QPA_PLATFORM_PLUGIN_PATH=/tmp/q",
                       "SSLKEYLOGFILE=/tmp/keys"}
        << QStringList() << QStringList{"QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH",
                                        "SSLKEYLOGFILE"}
        << QByteArray();
}

void TestMyApp::sanitizeLaunch()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);
    QFETCH(QStringList, kept);
    QFETCH(QStringList, refused);
    QFETCH(QByteArray, platform);

    // All five variables are cleared both before and after each row, so a row that failed before
    // its own clean-up does not leak into the next one.
    const char* const variables[] = {"QT_QPA_PLATFORM", "QT_PLUGIN_PATH",
                                     "QT_QPA_PLATFORM_PLUGIN_PATH", "QT_QPA_GENERIC_PLUGINS",
                                     "SSLKEYLOGFILE"};
    for (const char* name : variables) {
        qunsetenv(name);
    }
    for (const QString& variable : environment) {
        qputenv(qPrintable(variable.section('=', 0, 0)), variable.section('=', 1).toLocal8Bit());
    }
    // storage owns the bytes and argv only points into them, so storage must stay alive and
    // unchanged until the checks end.
    QList<QByteArray> storage{"lumetra"};
    for (const QString& argument : arguments) {
        storage << argument.toLocal8Bit();
    }
    std::vector<char*> argv;
    for (QByteArray& argument : storage) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    // argc counts the program name, so a row with three arguments starts at 4.
    int argc = static_cast<int>(storage.size());

    QCOMPARE(MyApp::SanitizeLaunch(argc, argv.data()), refused);
    QStringList left;
    for (int i = 1; i < argc; ++i) {
        left << QString::fromLocal8Bit(argv[static_cast<size_t>(i)]);
    }
    QCOMPARE(left, kept);
    // After entries are removed, argv[argc] must still be the terminating null.
    QCOMPARE(argv[static_cast<size_t>(argc)], static_cast<char*>(nullptr));
    QCOMPARE(qgetenv("QT_QPA_PLATFORM"), platform);
    for (const char* name : {"QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "SSLKEYLOGFILE"}) {
        QVERIFY2(!qEnvironmentVariableIsSet(name), name);
    }
    for (const char* name : variables) {
        qunsetenv(name);
    }
}

QTEST_GUILESS_MAIN(TestMyApp)
#include "tst_myapp.moc"

// The product's application: when the browser engine's sandbox can run.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "app/MyApp.h"

class TestMyApp : public QObject
{
    Q_OBJECT

private slots:
    void sandboxBlocker_data();
    void sandboxBlocker();
};

void TestMyApp::sandboxBlocker_data()
{
    QTest::addColumn<uint>("euid");
    QTest::addColumn<QByteArray>("environment"); // QTWEBENGINE_DISABLE_SANDBOX; null: unset
    QTest::addColumn<QStringList>("settings");   // "file=value" under /proc/sys
    QTest::addColumn<QString>("blocker");        // the start of the reason; empty: none

    const QStringList open{"kernel/unprivileged_userns_clone=1", "user/max_user_namespaces=63551"};
    QTest::newRow("a user on an ordinary kernel") << 1000u << QByteArray() << open << QString();
    QTest::newRow("a kernel without the switches") << 1000u << QByteArray() << QStringList()
                                                   << QString();
    QTest::newRow("root") << 0u << QByteArray() << open << "running as root";
    QTest::newRow("switched off through the environment")
        << 1000u << QByteArray("1") << open << "QTWEBENGINE_DISABLE_SANDBOX is set";
    QTest::newRow("environment set, even to 0")
        << 1000u << QByteArray("0") << open << "QTWEBENGINE_DISABLE_SANDBOX is set";
    QTest::newRow("unprivileged user namespaces forbidden")
        << 1000u << QByteArray() << QStringList{"kernel/unprivileged_userns_clone=0"}
        << "the kernel forbids unprivileged user namespaces";
    QTest::newRow("no user namespaces at all")
        << 1000u << QByteArray() << QStringList{"user/max_user_namespaces=0"}
        << "the kernel allows no user namespaces";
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
    for (const QString& setting : settings) {
        const QString path = procSys.filePath(setting.section('=', 0, 0));
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(setting.section('=', 1).toUtf8() + "\n");
    }
    const bool wasSet = qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX");
    const QByteArray saved = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    if (environment.isNull()) {
        qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    } else {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", environment);
    }
    const QString reason = MyApp::SandboxBlocker(euid, procSys.path());
    if (wasSet) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", saved);
    } else {
        qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    }

    if (blocker.isEmpty()) {
        QCOMPARE(reason, QString());
    } else {
        QVERIFY2(reason.startsWith(blocker), qPrintable(reason));
    }
}

QTEST_GUILESS_MAIN(TestMyApp)
#include "tst_myapp.moc"

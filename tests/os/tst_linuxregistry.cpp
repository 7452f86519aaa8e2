// The Linux registry backend against system folders the test builds.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "platform/os/linux/LinuxRegistry.h"

class TestLinuxRegistry : public QObject
{
    Q_OBJECT

private slots:
    void platformUuid_data();
    void platformUuid();
    void unknownClassListsNothing();
};

void TestLinuxRegistry::platformUuid_data()
{
    QTest::addColumn<QByteArray>("productUuid");
    QTest::addColumn<QByteArray>("machineId");
    QTest::addColumn<QString>("uuid");

    QTest::newRow("DMI product UUID")
        << QByteArray("4c4c4544-0042-3510-8052-b4c04f4e4a32\n") << QByteArray("abc\n")
        << "4c4c4544-0042-3510-8052-b4c04f4e4a32";
    QTest::newRow("machine id when DMI is unreadable")
        << QByteArray() << QByteArray("0f1e2d3c4b5a69788796a5b4c3d2e1f0\n")
        << "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
    QTest::newRow("blank DMI falls back") << QByteArray("  \n") << QByteArray("feed\n") << "feed";
    QTest::newRow("neither: no property") << QByteArray() << QByteArray() << QString();
}

void TestLinuxRegistry::platformUuid()
{
    QFETCH(QByteArray, productUuid);
    QFETCH(QByteArray, machineId);
    QFETCH(QString, uuid);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString sys = root.filePath("sys");
    const QString etc = root.filePath("etc");
    QVERIFY(QDir().mkpath(sys + "/class/dmi/id"));
    QVERIFY(QDir().mkpath(etc));
    const auto write = [](const QString& path, const QByteArray& text) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
    };
    if (!productUuid.isEmpty()) {
        QVERIFY(write(sys + "/class/dmi/id/product_uuid", productUuid));
    }
    if (!machineId.isEmpty()) {
        QVERIFY(write(etc + "/machine-id", machineId));
    }

    const os::LinuxRegistry registry(sys, etc);
    const QList<os::RegistryEntry> entries =
        registry.MatchingServices(QStringLiteral("IOPlatformExpertDevice"));
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().className, QStringLiteral("IOPlatformExpertDevice"));
    QCOMPARE(entries.first().properties.contains("IOPlatformUUID"), !uuid.isEmpty());
    QCOMPARE(entries.first().properties.value("IOPlatformUUID").toString(), uuid);
}

void TestLinuxRegistry::unknownClassListsNothing()
{
    const os::LinuxRegistry registry;
    QVERIFY(registry.MatchingServices(QStringLiteral("NoSuchClass")).isEmpty());
}

QTEST_GUILESS_MAIN(TestLinuxRegistry)

#include "tst_linuxregistry.moc"

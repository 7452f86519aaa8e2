// Permission probing on the real Linux backend of this machine, and on a fake Mac too old
// to have the screen-recording functions. Both look the functions up once per process, so
// they share this process and not the newer Mac's.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "permission/MacPermission.h"
#include "platform/os/linux/LinuxSystem.h"

namespace {

// The real system, except that addresses are recorded instead of handed to the desktop.
class RecordingSystem final : public os::System
{
public:
    bool Uname(QString* sysname, QString* release) override
    {
        return m_real.Uname(sysname, release);
    }
    QString HardwareModel() override { return m_real.HardwareModel(); }
    QStringList PciVendors() override { return m_real.PciVendors(); }
    QString UserHomeFromDatabase() override { return m_real.UserHomeFromDatabase(); }
    os::CpuidRegisters Cpuid(quint32 leaf, quint32 subleaf) override
    {
        return m_real.Cpuid(leaf, subleaf);
    }
    bool OpenAddress(const QString& address) override
    {
        opened.append(address);
        return true;
    }
    QList<os::ProcessInfo> Processes() override { return m_real.Processes(); }
    QByteArray MediaGraph() override { return m_real.MediaGraph(); }
    QString SessionType() override { return m_real.SessionType(); }
    QList<os::ListeningSocket> ListeningTcp(const std::function<bool(quint16)>& wanted) override
    {
        return m_real.ListeningTcp(wanted);
    }
    QList<os::DisplayServer> LocalDisplayServers() override { return m_real.LocalDisplayServers(); }
    os::OwnProcessInfo OwnProcess() override { return m_real.OwnProcess(); }

    QStringList opened;

private:
    os::LinuxSystem m_real;
};

} // namespace

class TestPermissionLinux : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void noPrivacyGates();
    void allFilesWithoutGate();
    void olderSettingsAddresses();

private:
    QTemporaryDir m_home;
    RecordingSystem m_system;
};

void TestPermissionLinux::initTestCase()
{
    QVERIFY(m_home.isValid());
    qputenv("HOME", QFile::encodeName(m_home.path()));
    os::System::SetInstance(&m_system);
}

void TestPermissionLinux::cleanupTestCase()
{
    os::System::SetInstance(nullptr);
}

void TestPermissionLinux::noPrivacyGates()
{
    // No screen-capture functions: granted, as on a Mac older than the permission.
    QTest::ignoreMessage(QtInfoMsg, "[macOS] Permission for screen capture : granted");
    QCOMPARE(CheckPermissionWithPrompt(ScreenCapture, false), Authorized);
    QTest::ignoreMessage(QtInfoMsg, "[macOS] Permission for screen capture : granted");
    QCOMPARE(CheckPermissionWithPrompt(ScreenCapture, true), Authorized);
    QTest::ignoreMessage(QtInfoMsg, "[macOS] Permission for accessibility: granted");
    QCOMPARE(CheckPermissionWithPrompt(Accessibility, true), Authorized);
}

void TestPermissionLinux::allFilesWithoutGate()
{
    // No file sits behind a gate here, so full disk access is granted although none of the
    // Mac's probe files exists.
    QVERIFY(!QFile::exists(m_home.filePath("Library/Safari/CloudTabs.db")));
    QCOMPARE(CheckPermissionWithPrompt(AllFiles, false), Authorized);
    QCOMPARE(CheckPermissionWithPrompt(AllFiles, true), Authorized);
}

void TestPermissionLinux::olderSettingsAddresses()
{
    // "Linux" is no Darwin: counted as macOS 10, said once, then remembered.
    QTest::ignoreMessage(QtCriticalMsg, "unexpected uname sysname Linux");
    OpenMacOSPrivacyPreferences(AllFiles);
    OpenMacOSPrivacyPreferences(Accessibility);
    OpenMacOSPrivacyPreferences(ScreenCapture);
    QCOMPARE(m_system.opened,
             (QStringList{
                 "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles",
                 "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility",
                 "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture"}));
}

QTEST_GUILESS_MAIN(TestPermissionLinux)

#include "tst_permission_linux.moc"

// Permission probing and prompting on a fake recent Mac.

#include <cerrno>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "permission/MacPermission.h"
#include "platform/os/fake/FakeMachine.h"
#include "tests/common/LogCapture.h"

// Registering the enums lets them serve as QTest column types and be read back with QFETCH.
Q_DECLARE_METATYPE(MacPermissionStatus)
Q_DECLARE_METATYPE(MacPermissionType)

class TestPermission : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void allFiles_data();
    void allFiles();
    void allFilesInSandboxUsesUserDatabaseHome();
    void accessibility_data();
    void accessibility();
    void screenCapture_data();
    void screenCapture();
    void otherTypeAnswersNothingAndLogsNothing();
    void preferencesOnNewerSystem_data();
    void preferencesOnNewerSystem();
    void majorVersion_data();
    void majorVersion();

private:
    QString HomePath(int index) const;

    // Installed once in initTestCase and shared by every case; cleanup resets the state the cases
    // change.
    os::FakeMachine m_machine;
    // Serves as HOME for the whole run, so probe paths under the home land in this folder.
    QTemporaryDir m_home;
};

void TestPermission::initTestCase()
{
    QVERIFY(m_home.isValid());
    // Setting HOME before any probe makes the home entries of HomePath match the paths the
    // permission code opens.
    qputenv("HOME", QFile::encodeName(m_home.path()));
    qunsetenv("APP_SANDBOX_CONTAINER_ID");
    // The uname answer is set before Install. By the rule checked in majorVersion, release 22 maps
    // to 13, which preferencesOnNewerSystem relies on.
    m_machine.SetUname(true, "Darwin", "22.6.0");
    m_machine.Install();
}

void TestPermission::cleanup()
{
    // Runs after every row, so file results, trust, the capture state and the sandbox variable
    // never carry over into the next case.
    m_machine.ClearFileResults();
    m_machine.SetTrusted(true, true);
    m_machine.SetScreenCapture(os::FakeCapture::Granted, true);
    qunsetenv("APP_SANDBOX_CONTAINER_ID");
}

// The probe list, in its order.
QString TestPermission::HomePath(int index) const
{
    // Index i here pairs with entry i of the errors column. Two paths lie under the temporary
    // home, and two are absolute.
    const QStringList paths{m_home.filePath("Library/Safari/CloudTabs.db"),
                            m_home.filePath("Library/Safari/Bookmarks.plist"),
                            "/Library/Application Support/com.apple.TCC/TCC.db",
                            "/Library/Preferences/com.apple.TimeMachine.plist"};
    return paths.at(index);
}

void TestPermission::allFiles_data()
{
    QTest::addColumn<QList<int>>("errors");  // per probe path: errno, 0 opens
    QTest::addColumn<bool>("realBookmarks"); // a real readable Bookmarks.plist in the home
    QTest::addColumn<MacPermissionStatus>("status");

    // A missing file, ENOENT, neither grants nor denies access.
    const int none = ENOENT;
    QTest::newRow("no probe file exists")
        << QList<int>{none, none, none, none} << false << NotDetermined;
    QTest::newRow("one readable file is enough")
        << QList<int>{none, none, none, 0} << false << Authorized;
    // -1 leaves the fake without a result for Bookmarks.plist; the real file the case writes is
    // expected to open instead.
    QTest::newRow("real readable file in the home")
        << QList<int>{none, -1, none, none} << true << Authorized;
    QTest::newRow("protected database denies")
        << QList<int>{none, none, EACCES, none} << false << Denied;
    QTest::newRow("operation not permitted denies")
        << QList<int>{EPERM, none, none, none} << false << Denied;
    // Any path that opens gives Authorized, whatever the other paths return, before or after it.
    QTest::newRow("readable after a denial authorises")
        << QList<int>{EPERM, EACCES, 0, none} << false << Authorized;
    QTest::newRow("readable first, denied later")
        << QList<int>{0, EACCES, EACCES, EACCES} << false << Authorized;
    // Errors other than EACCES and EPERM count as neither, so the status stays NotDetermined.
    QTest::newRow("other errors leave it open")
        << QList<int>{EIO, ENOTDIR, EISDIR, none} << false << NotDetermined;
}

void TestPermission::allFiles()
{
    QFETCH(QList<int>, errors);
    QFETCH(bool, realBookmarks);
    QFETCH(MacPermissionStatus, status);

    for (int i = 0; i < errors.size(); ++i) {
        // Negative entries are not passed to the fake.
        if (errors.at(i) >= 0) {
            m_machine.SetFileResult(HomePath(i).toUtf8(), errors.at(i));
        }
    }
    const QString bookmarks = HomePath(1);
    // Removing the file first ensures one left by an earlier row cannot open.
    QFile::remove(bookmarks);
    if (realBookmarks) {
        QVERIFY(QDir().mkpath(QFileInfo(bookmarks).absolutePath()));
        QFile file(bookmarks);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // The prompt flag changes nothing for full disk access.
    QCOMPARE(CheckPermissionWithPrompt(AllFiles, false), status);
    QCOMPARE(CheckPermissionWithPrompt(AllFiles, true), status);
    QFile::remove(bookmarks);
}

// Outside a sandbox the probe uses $HOME, where CloudTabs is denied. With APP_SANDBOX_CONTAINER_ID
// set, the user database's home is used instead, where the same file opens.
void TestPermission::allFilesInSandboxUsesUserDatabaseHome()
{
    QTemporaryDir realHome;
    QVERIFY(realHome.isValid());
    m_machine.SetUserHome(realHome.path());
    m_machine.SetFileResult(realHome.filePath("Library/Safari/CloudTabs.db").toUtf8(), 0);
    m_machine.SetFileResult(HomePath(0).toUtf8(), EACCES);

    QCOMPARE(CheckPermissionWithPrompt(AllFiles, false), Denied); // $HOME's file
    qputenv("APP_SANDBOX_CONTAINER_ID", "com.lumet.pc");
    QCOMPARE(CheckPermissionWithPrompt(AllFiles, false), Authorized);
}

void TestPermission::accessibility_data()
{
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<bool>("afterPrompt");
    QTest::addColumn<bool>("prompt");
    QTest::addColumn<MacPermissionStatus>("status");
    QTest::addColumn<int>("prompts");

    // The last column counts trust prompts: a trusted process never prompts, an untrusted one
    // prompts only when asked to, and afterPrompt is the user's answer.
    QTest::newRow("trusted, no prompt needed") << true << false << true << Authorized << 0;
    QTest::newRow("untrusted without prompt") << false << true << false << Denied << 0;
    QTest::newRow("user grants at the prompt") << false << true << true << Authorized << 1;
    QTest::newRow("user refuses at the prompt") << false << false << true << Denied << 1;
}

void TestPermission::accessibility()
{
    QFETCH(bool, trusted);
    QFETCH(bool, afterPrompt);
    QFETCH(bool, prompt);
    QFETCH(MacPermissionStatus, status);
    QFETCH(int, prompts);

    m_machine.SetTrusted(trusted, afterPrompt);
    const int before = m_machine.TrustPrompts();
    // ignoreMessage both requires this exact info line and keeps it out of the output; the row
    // fails if the line never comes.
    QTest::ignoreMessage(QtInfoMsg, status == Authorized
                                        ? "[macOS] Permission for accessibility: granted"
                                        : "[macOS] Permission for accessibility: denied");
    QCOMPARE(CheckPermissionWithPrompt(Accessibility, prompt), status);
    QCOMPARE(m_machine.TrustPrompts() - before, prompts);
}

void TestPermission::screenCapture_data()
{
    QTest::addColumn<bool>("granted");
    QTest::addColumn<bool>("requestAnswer");
    QTest::addColumn<bool>("prompt");
    QTest::addColumn<MacPermissionStatus>("status");
    QTest::addColumn<int>("requests");

    // As for accessibility: a request is made only when access is refused and prompting is asked
    // for; requestAnswer decides the outcome.
    QTest::newRow("granted, no request") << true << false << true << Authorized << 0;
    QTest::newRow("refused without prompt") << false << true << false << Denied << 0;
    QTest::newRow("request granted") << false << true << true << Authorized << 1;
    QTest::newRow("request refused") << false << false << true << Denied << 1;
}

void TestPermission::screenCapture()
{
    QFETCH(bool, granted);
    QFETCH(bool, requestAnswer);
    QFETCH(bool, prompt);
    QFETCH(MacPermissionStatus, status);
    QFETCH(int, requests);

    // The functions are looked up once; a state changed later is still seen.
    m_machine.SetScreenCapture(granted ? os::FakeCapture::Granted : os::FakeCapture::Denied,
                               requestAnswer);
    const int before = m_machine.CaptureRequests();
    // The screen-capture text has a space before the colon, and the match requires it exactly.
    QTest::ignoreMessage(QtInfoMsg, status == Authorized
                                        ? "[macOS] Permission for screen capture : granted"
                                        : "[macOS] Permission for screen capture : denied");
    QCOMPARE(CheckPermissionWithPrompt(ScreenCapture, prompt), status);
    QCOMPARE(m_machine.CaptureRequests() - before, requests);
}

void TestPermission::otherTypeAnswersNothingAndLogsNothing()
{
    m_machine.SetTrusted(false, false);
    const int prompts = m_machine.TrustPrompts();
    const LogCapture log(LogCapture::Quiet);
    // A type value the test treats as none of the named ones is expected to give status 0, even
    // with trust off and prompting on.
    const MacPermissionStatus status =
        CheckPermissionWithPrompt(static_cast<MacPermissionType>(3), true);
    // The number of opened addresses is read first, so only addresses opened by the next call
    // would change it.
    const int opened = m_machine.OpenedAddresses().size();
    OpenMacOSPrivacyPreferences(static_cast<MacPermissionType>(3));
    // Status 0, no log lines, no trust prompt and no opened address all show the call does nothing
    // for this type.
    QCOMPARE(int(status), 0);
    QCOMPARE(log.Lines(), QStringList());
    QCOMPARE(m_machine.TrustPrompts(), prompts);
    QCOMPARE(m_machine.OpenedAddresses().size(), opened);
}

void TestPermission::preferencesOnNewerSystem_data()
{
    QTest::addColumn<MacPermissionType>("type");
    QTest::addColumn<QString>("address");
    QTest::newRow("full disk access")
        << AllFiles
        << "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension"
           "?Privacy_AllFiles";
    QTest::newRow("accessibility")
        << Accessibility
        << "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension"
           "?Privacy_Accessibility";
    QTest::newRow("screen recording")
        << ScreenCapture
        << "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension"
           "?Privacy_ScreenCapture";
}

void TestPermission::preferencesOnNewerSystem()
{
    QFETCH(MacPermissionType, type);
    QFETCH(QString, address);
    OpenMacOSPrivacyPreferences(type);
    // last() is the address opened by this call.
    QCOMPARE(m_machine.OpenedAddresses().last(), address);
}

void TestPermission::majorVersion_data()
{
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("sysname");
    QTest::addColumn<QString>("release");
    QTest::addColumn<int>("major");
    QTest::addColumn<QString>("critical"); // empty: none

    // From Darwin 20 on, the macOS major is the Darwin major minus 9: 22 gives 13, 20 gives 11,
    // and 1009 gives 1000. Below 20 the answer is 10.
    QTest::newRow("Darwin 22 is macOS 13") << true << "Darwin"
                                           << "22.1.0" << 13 << "";
    QTest::newRow("Darwin 20 is macOS 11") << true << "Darwin"
                                           << "20.6.0" << 11 << "";
    QTest::newRow("Darwin 19 counts as 10") << true << "Darwin"
                                            << "19.6.0" << 10 << "";
    QTest::newRow("four digits still parse") << true << "Darwin"
                                             << "1009.0" << 1000 << "";
    // Five digits before the point, a missing point, a leading point, a non-digit or a sign all
    // fail to parse; these give 10 and log a critical message naming the release.
    QTest::newRow("five digits") << true << "Darwin"
                                 << "12345.1" << 10 << "could not parse uname release 12345.1";
    QTest::newRow("no point") << true << "Darwin"
                              << "22" << 10 << "could not parse uname release 22";
    QTest::newRow("point first") << true << "Darwin"
                                 << ".22" << 10 << "could not parse uname release .22";
    QTest::newRow("not a digit") << true << "Darwin"
                                 << "2x.1" << 10 << "could not parse uname release 2x.1";
    QTest::newRow("sign is not a digit") << true << "Darwin"
                                         << "+22.1" << 10 << "could not parse uname release +22.1";
    // A sysname other than exactly Darwin, compared case-sensitively, also gives 10 and logs it.
    QTest::newRow("not Darwin") << true << "Linux"
                                << "6.1.0" << 10 << "unexpected uname sysname Linux";
    QTest::newRow("name compared exactly") << true << "darwin"
                                           << "22.1.0" << 10 << "unexpected uname sysname darwin";
    // When uname fails, the answer is 10 and the critical text is just "uname".
    QTest::newRow("uname fails") << false << ""
                                 << "" << 10 << "uname";
}

void TestPermission::majorVersion()
{
    QFETCH(bool, ok);
    QFETCH(QString, sysname);
    QFETCH(QString, release);
    QFETCH(int, major);
    QFETCH(QString, critical);
    // Rows with a critical text expect exactly that QtCriticalMsg; rows without one expect none to
    // be logged.
    if (!critical.isEmpty()) {
        QTest::ignoreMessage(QtCriticalMsg, critical.toUtf8().constData());
    }
    // MacOSMajorVersionFrom takes uname's success flag, sysname and release as arguments, so the
    // parsing is tested without the fake machine.
    QCOMPARE(permission::detail::MacOSMajorVersionFrom(ok, sysname, release), major);
}

QTEST_GUILESS_MAIN(TestPermission)

#include "tst_permission.moc"

// The main window's permission check on a fake recent Mac: the dialog comes and goes with the
// missing permissions, the page is hidden meanwhile, and the monitors are started.

#include <cerrno>
#include <memory>

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "anti/DeviceNotifyManager.h"
#include "anti/SoftwareManager.h"
#include "api/ApiUrl.h"
#include "framework/TitleBar.h"
#include "main/CefView.h"
#include "main/MainWindow.h"
#include "permission/PermissionDialog.h"
#include "platform/os/fake/FakeMachine.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestApp.h"
#include "tests/main/BrowserForTests.h"

class TestPermissionCheck : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void allGrantedNoDialog();
    void missingPermissionKeepsTheDialogUntilGranted_data();
    void missingPermissionKeepsTheDialogUntilGranted();
    void logoutClosesTheDialogForGood();

private:
    void Grant(bool allFiles, bool screenCapture);
    PermissionDialog* Dialog() const { return m_window->findChild<PermissionDialog*>(); }
    int MonitorStarts() const { return m_log->Lines().count("MacDeviceNotify::Start End"); }

    QTemporaryDir m_dir;
    QCefConfig m_config;
    os::FakeMachine m_machine;
    MainWindow* m_window = nullptr;
    std::unique_ptr<LogCapture> m_log;
};

void TestPermissionCheck::initTestCase()
{
    QVERIFY(m_dir.isValid());
    StartMainWindowForTests(&m_config, m_dir.path());
    ApiUrl::SetWebUrl("about:blank");
    m_machine.SetUname(true, "Darwin", "22.6.0");
    m_machine.Install();
    anti::SoftwareManager::Instance()->Init();
    anti::DeviceNotifyManager::Instance()->Init();
}

void TestPermissionCheck::init()
{
    m_log = std::make_unique<LogCapture>(LogCapture::Quiet);
}

void TestPermissionCheck::cleanup()
{
    delete m_window;
    m_window = nullptr;
    m_log.reset();
    // The logout asked for a restart, which ends every event loop until this.
    TestApp::AllowEventLoopsAgain();
}

void TestPermissionCheck::Grant(bool allFiles, bool screenCapture)
{
    m_machine.ClearFileResults();
    m_machine.SetFileResult(m_dir.filePath("Library/Safari/CloudTabs.db").toUtf8(),
                            allFiles ? 0 : EPERM);
    m_machine.SetScreenCapture(screenCapture ? os::FakeCapture::Granted : os::FakeCapture::Denied,
                               false);
    m_machine.SetTrusted(true, true);
}

void TestPermissionCheck::allGrantedNoDialog()
{
    Grant(true, true);
    m_window = new MainWindow();
    m_window->Init(1280, 720, false, true, false);
    QTRY_COMPARE(MonitorStarts(), 1);
    QVERIFY(!Dialog());
    QVERIFY(m_window->GetView()->isVisible());
}

void TestPermissionCheck::missingPermissionKeepsTheDialogUntilGranted_data()
{
    QTest::addColumn<bool>("byTitleBar");

    QTest::newRow("closed with 确定") << false;
    QTest::newRow("closed with the title bar's button") << true;
}

void TestPermissionCheck::missingPermissionKeepsTheDialogUntilGranted()
{
    QFETCH(bool, byTitleBar);
    const auto closeDialog = [byTitleBar](PermissionDialog* dialog) {
        if (byTitleBar) {
            QTest::mouseClick(dialog->GetTitleBar()->findChild<QPushButton*>("close"),
                              Qt::LeftButton);
        } else {
            QTest::mouseClick(dialog->findChild<QPushButton*>("ok"), Qt::LeftButton);
        }
    };
    Grant(true, false);
    m_window = new MainWindow();
    m_window->Init(1280, 720, false, true, false);
    QTRY_VERIFY(Dialog());
    QPointer<PermissionDialog> first = Dialog();
    QCOMPARE(first->findChild<QPushButton*>("screenCapture")->text(),
             QString("打开 录屏权限 首选项"));
    QCOMPARE(first->findChild<QPushButton*>("allFilesPermissionButton")->text(),
             QString("已允许访问"));
    QVERIFY(!m_window->GetView()->isVisible());
    // The monitors run even while a permission is missing.
    QCOMPARE(MonitorStarts(), 1);

    // Still missing: a fresh dialog replaces the one closed, the page stays hidden.
    closeDialog(first);
    QTRY_VERIFY(!first);
    QTRY_VERIFY(Dialog());
    QVERIFY(!m_window->GetView()->isVisible());
    QCOMPARE(m_window->findChildren<PermissionDialog*>().size(), 1);

    // Granted now: no new dialog, the page is back and the monitors start again.
    Grant(true, true);
    QPointer<PermissionDialog> second = Dialog();
    closeDialog(second);
    QTRY_VERIFY(!second);
    QTRY_COMPARE(MonitorStarts(), 3);
    QVERIFY(!Dialog());
    QVERIFY(m_window->GetView()->isVisible());
}

void TestPermissionCheck::logoutClosesTheDialogForGood()
{
    Grant(true, false);
    m_window = new MainWindow();
    m_window->Init(1280, 720, false, true, false);
    QTRY_VERIFY(Dialog());
    QPointer<PermissionDialog> dialog = Dialog();

    m_window->Logout();
    QVERIFY(!dialog);
    QVERIFY(!m_window->isVisible());
    QCOMPARE(gui::s_restartArguments, QStringList{"-nologin"});
    // The check loop ends with the dialog: none comes back.
    QTest::qWait(300);
    QVERIFY(!Dialog());
}

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    TestApp app(argc, argv);
    TestPermissionCheck test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_permissioncheck.moc"

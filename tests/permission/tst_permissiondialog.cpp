// The permission dialog on a fake recent Mac: the rows it shows and what its buttons do.

#include <cerrno>

#include <QApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "permission/PermissionDialog.h"
#include "platform/os/fake/FakeMachine.h"

Q_DECLARE_METATYPE(MacPermissionStatus)

namespace {

const char kAllFiles[] = "allFilesPermissionButton";
const char kAccessibility[] = "accessibilityPermissionButton";
const char kScreenCapture[] = "screenCapture";

} // namespace

class TestPermissionDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void rows_data();
    void rows();
    void allFilesClick_data();
    void allFilesClick();
    void settingsButtonsOpenTheirPage_data();
    void settingsButtonsOpenTheirPage();
    void okClosesExitEndsTheLoop();
    void panelIsWhite();

private:
    // Makes full disk access read as `status` on the next probe.
    void SetAllFiles(MacPermissionStatus status);
    QString HomeProbe() const { return m_home.filePath("Library/Safari/CloudTabs.db"); }

    os::FakeMachine m_machine;
    QTemporaryDir m_home;
};

void TestPermissionDialog::initTestCase()
{
    Q_INIT_RESOURCE(resources);
    QVERIFY(m_home.isValid());
    qputenv("HOME", QFile::encodeName(m_home.path()));
    m_machine.SetUname(true, "Darwin", "22.6.0");
    m_machine.Install();
}

void TestPermissionDialog::cleanup()
{
    m_machine.ClearFileResults();
}

void TestPermissionDialog::SetAllFiles(MacPermissionStatus status)
{
    m_machine.ClearFileResults();
    if (status == Authorized) {
        m_machine.SetFileResult(HomeProbe().toUtf8(), 0);
    } else if (status == Denied) {
        m_machine.SetFileResult(HomeProbe().toUtf8(), EPERM);
    }
}

void TestPermissionDialog::rows_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<MacPermissionStatus>("status");
    QTest::addColumn<QString>("text");
    // The privacy services whose stale entry is reset, in order (refused rows only).
    QTest::addColumn<QStringList>("resets");

    QTest::newRow("full disk access undetermined asks for access")
        << kAllFiles << NotDetermined << "请求访问" << QStringList();
    QTest::newRow("full disk access refused points to its settings, nothing reset")
        << kAllFiles << Denied << "打开 完全磁盘访问权限 首选项" << QStringList();
    QTest::newRow("accessibility granted")
        << kAccessibility << Authorized << "已允许访问" << QStringList{"ScreenCapture"};
    QTest::newRow("accessibility refused points to its settings and is reset")
        << kAccessibility << Denied << "打开 辅助功能 首选项" << QStringList{"Accessibility"};
    QTest::newRow("screen recording refused points to its settings and is reset")
        << kScreenCapture << Denied << "打开 录屏权限 首选项" << QStringList{"ScreenCapture"};
    QTest::newRow("screen recording granted")
        << kScreenCapture << Authorized << "已允许访问" << QStringList{"Accessibility"};
}

void TestPermissionDialog::rows()
{
    QFETCH(QString, button);
    QFETCH(MacPermissionStatus, status);
    QFETCH(QString, text);
    QFETCH(QStringList, resets);

    const int runsBefore = m_machine.ResetToolRuns().size();
    // The row under test gets `status`, the others the opposite kind of state.
    const MacPermissionStatus other = status == Authorized ? Denied : Authorized;
    PermissionDialog dialog(nullptr, button == kAllFiles ? status : other,
                            button == kAccessibility ? status : other,
                            button == kScreenCapture ? status : other);
    auto* row = dialog.findChild<QPushButton*>(button);
    QVERIFY(row);
    QCOMPARE(row->text(), text);
    QCOMPARE(row->isEnabled(), status != Authorized);
    QCOMPARE(row->property("status").toInt(), static_cast<int>(status));
    for (const char* name : {kAllFiles, kAccessibility, kScreenCapture}) {
        if (button != name) {
            QCOMPARE(dialog.findChild<QPushButton*>(name)->isEnabled(), other != Authorized);
        }
    }
    QList<QStringList> expectedRuns;
    for (const QString& service : resets) {
        expectedRuns.append({"/usr/bin/tccutil", "reset", service, "com.lumet.pc"});
    }
    QCOMPARE(m_machine.ResetToolRuns().mid(runsBefore), expectedRuns);
    QCOMPARE(dialog.findChild<QPushButton*>("ok")->text(), QString("确定"));
    QCOMPARE(dialog.findChild<QPushButton*>("exit")->text(), QString("退出系统"));
}

void TestPermissionDialog::allFilesClick_data()
{
    QTest::addColumn<MacPermissionStatus>("shown");
    QTest::addColumn<MacPermissionStatus>("now");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("opensSettings");

    QTest::newRow("undetermined, granted meanwhile: probed again, row updated")
        << NotDetermined << Authorized << "已允许访问" << false;
    QTest::newRow("undetermined, refused meanwhile: probed again, row points to settings")
        << NotDetermined << Denied << "打开 完全磁盘访问权限 首选项" << false;
    QTest::newRow("undetermined still: probed again, row unchanged")
        << NotDetermined << NotDetermined << "请求访问" << false;
    QTest::newRow("refused: the settings page, no new probe")
        << Denied << Authorized << "打开 完全磁盘访问权限 首选项" << true;
}

void TestPermissionDialog::allFilesClick()
{
    QFETCH(MacPermissionStatus, shown);
    QFETCH(MacPermissionStatus, now);
    QFETCH(QString, text);
    QFETCH(bool, opensSettings);

    PermissionDialog dialog(nullptr, shown, Authorized, Authorized);
    SetAllFiles(now);
    const int opened = m_machine.OpenedAddresses().size();
    QTest::mouseClick(dialog.findChild<QPushButton*>(kAllFiles), Qt::LeftButton);
    auto* row = dialog.findChild<QPushButton*>(kAllFiles);
    QCOMPARE(row->text(), text);
    QCOMPARE(m_machine.OpenedAddresses().size(), opened + (opensSettings ? 1 : 0));
    if (opensSettings) {
        QVERIFY(m_machine.OpenedAddresses().last().endsWith("?Privacy_AllFiles"));
    }
}

void TestPermissionDialog::settingsButtonsOpenTheirPage_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("anchor");

    QTest::newRow("accessibility") << kAccessibility << "?Privacy_Accessibility";
    QTest::newRow("screen recording") << kScreenCapture << "?Privacy_ScreenCapture";
}

void TestPermissionDialog::settingsButtonsOpenTheirPage()
{
    QFETCH(QString, button);
    QFETCH(QString, anchor);

    PermissionDialog dialog(nullptr, Authorized, Denied, Denied);
    const int opened = m_machine.OpenedAddresses().size();
    QTest::mouseClick(dialog.findChild<QPushButton*>(button), Qt::LeftButton);
    QCOMPARE(m_machine.OpenedAddresses().size(), opened + 1);
    QVERIFY2(m_machine.OpenedAddresses().last().endsWith(anchor),
             qPrintable(m_machine.OpenedAddresses().last()));
}

void TestPermissionDialog::okClosesExitEndsTheLoop()
{
    PermissionDialog dialog(nullptr, Denied, Denied, Denied);
    dialog.show();
    QTest::mouseClick(dialog.findChild<QPushButton*>("ok"), Qt::LeftButton);
    QCOMPARE(dialog.result(), static_cast<int>(QDialog::Accepted));
    QVERIFY(!dialog.isVisible());

    dialog.show();
    QEventLoop loop;
    QTimer::singleShot(0, &dialog, [&dialog] {
        QTest::mouseClick(dialog.findChild<QPushButton*>("exit"), Qt::LeftButton);
    });
    // Only if the button failed to end the loop.
    QTimer::singleShot(10000, &loop, [&loop] { loop.exit(99); });
    QCOMPARE(loop.exec(), 0);
}

void TestPermissionDialog::panelIsWhite()
{
    // The dialog's own background is see-through: its panel must paint the white, or the
    // texts stand on whatever lies below (black where no compositor runs).
    PermissionDialog dialog(nullptr, Authorized, Authorized, Authorized);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QImage picture = dialog.grab().toImage();
    for (const QPoint& point : {QPoint(8, 60), QPoint(dialog.width() / 2, dialog.height() - 8)}) {
        QCOMPARE(picture.pixelColor(point), QColor(Qt::white));
    }
}

QTEST_MAIN(TestPermissionDialog)
#include "tst_permissiondialog.moc"

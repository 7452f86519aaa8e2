// Every window as a screen reader sees it: each control a student can reach or click has a
// name, read through Qt's accessibility interface rather than from the widgets' properties;
// and Escape, the one key a dialog answers, ends each as its close button does.

#include <functional>
#include <memory>

#include <QAccessible>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "anti/DeviceNotifyManager.h"
#include "anti/SoftwareManager.h"
#include "api/ApiUrl.h"
#include "api/LoginDialog.h"
#include "api/QRCode.h"
#include "app/SettingDialog.h"
#include "app/UpdateDialog.h"
#include "dialogs/MsgBoxDialog.h"
#include "dialogs/NotifyDialog.h"
#include "main/CefView.h"
#include "main/MainWindow.h"
#include "permission/PermissionDialog.h"
#include "platform/os/fake/FakeMachine.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestApp.h"
#include "tests/main/BrowserForTests.h"

namespace {

using WindowFactory = std::function<QWidget*()>;

// A node counts as a control when its role is one listed here, or else when it can take focus or
// offers the press action; a label doing neither is not counted.
bool IsControl(QAccessibleInterface* node)
{
    switch (node->role()) {
    case QAccessible::Button:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::Link:
    case QAccessible::MenuItem:
    case QAccessible::PageTab:
    case QAccessible::Slider:
    case QAccessible::SpinBox:
        return true;
    default:
        break;
    }
    const QAccessibleActionInterface* actions = node->actionInterface();
    return node->state().focusable ||
           (actions && actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
}

// Builds the line reported for an unnamed control: class name, quoted object name and numeric
// role, the first two left empty when the node has no QObject behind it.
QString Describe(QAccessibleInterface* node)
{
    QObject* object = node->object();
    return QStringLiteral("%1 \"%2\" (role %3)")
        .arg(object ? QString::fromLatin1(object->metaObject()->className()) : QString(),
             object ? object->objectName() : QString())
        .arg(node->role());
}

// The shown controls under `node` without a name; the page's own content is left out.
// `controls` counts every control seen.
void Unnamed(QAccessibleInterface* node, QStringList* found, int* controls)
{
    // An invisible node is skipped with all its children, so hidden pages of a dialog are not
    // checked.
    if (!node || node->state().invisible) {
        return;
    }
    if (node->role() == QAccessible::WebDocument || node->role() == QAccessible::Document) {
        return;
    }
    if (IsControl(node)) {
        ++*controls;
        // Trimming makes a name of only spaces count as missing.
        if (node->text(QAccessible::Name).trimmed().isEmpty()) {
            found->append(Describe(node));
        }
    }
    // Children are walked under every visible node, control or not, since a group can hold both
    // named and unnamed controls.
    for (int i = 0; i < node->childCount(); ++i) {
        Unnamed(node->child(i), found, controls);
    }
}

// Null when no widget of that object name exists, which the caller's QVERIFY catches.
QAccessibleInterface* Find(QWidget* window, const QString& objectName)
{
    QWidget* widget = window->findChild<QWidget*>(objectName);
    return widget ? QAccessible::queryAccessibleInterface(widget) : nullptr;
}

} // namespace

// Registers the factory type so it can be a QTest data column fetched with QFETCH.
Q_DECLARE_METATYPE(WindowFactory)

class TestAccessibility : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void everyControlIsNamed_data();
    void everyControlIsNamed();
    void escapeClosesLikeTheCloseButton_data();
    void escapeClosesLikeTheCloseButton();
    void pictureAndPageAreNamed();

private:
    // One row per dialog, each opened by a factory.
    static void AddDialogRows();

    // Serves as the fake home and browser cache folder for the whole run.
    QTemporaryDir m_dir;
    QCefConfig m_config;
    // Stands in for the operating system; initTestCase sets its answers and installs it before any
    // window is built.
    os::FakeMachine m_machine;
    // Window of the current case, deleted in cleanup; null between cases.
    QWidget* m_window = nullptr;
};

void TestAccessibility::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Must precede any MainWindow, since it points HOME and the global settings file into m_dir.
    StartMainWindowForTests(&m_config, m_dir.path());
    ApiUrl::SetWebUrl("about:blank");
    // Every permission granted: the main window shows its page, not the permission dialog.
    m_machine.SetUname(true, "Darwin", "22.6.0");
    m_machine.SetFileResult(m_dir.filePath("Library/Safari/CloudTabs.db").toUtf8(), 0);
    m_machine.SetScreenCapture(os::FakeCapture::Granted, false);
    m_machine.SetTrusted(true, true);
    m_machine.Install();
    anti::SoftwareManager::Instance()->Init();
    anti::DeviceNotifyManager::Instance()->Init();
    // Qt answers accessibility questions only once something has asked for them.
    QAccessible::setActive(true);
}

void TestAccessibility::cleanup()
{
    // delete on null does nothing, so cases that opened nothing need no check.
    delete m_window;
    m_window = nullptr;
}

void TestAccessibility::AddDialogRows()
{
    QTest::addColumn<WindowFactory>("open");

    QTest::newRow("login, code expired") << WindowFactory([] {
        auto* dialog = new LoginDialog();
        // OnResult(false) puts the QR code in its failed state first, so that variant of the
        // dialog is inspected.
        dialog->findChild<gui::QRCode*>()->OnResult(false);
        return dialog;
    });
    QTest::newRow("performance settings") << WindowFactory([] { return new SettingDialog(); });
    QTest::newRow("update: new version") << WindowFactory([] {
        auto* dialog = new UpdateDialog();
        dialog->SetStatus(UpdateDialog::NewVersion);
        return dialog;
    });
    QTest::newRow("update: forced") << WindowFactory([] {
        auto* dialog = new UpdateDialog();
        dialog->SetStatus(UpdateDialog::ForceUpdate);
        return dialog;
    });
    QTest::newRow("permissions") << WindowFactory(
        [] { return new PermissionDialog(nullptr, Denied, Authorized, NotDetermined); });
    QTest::newRow("message box") << WindowFactory(
        [] { return new MsgBoxDialog(nullptr, QStringLiteral("确定退出登录吗？")); });
    QTest::newRow("notice") << WindowFactory([] { return new NotifyDialog(); });
}

void TestAccessibility::everyControlIsNamed_data()
{
    AddDialogRows();
    // The main window is added only here: the Escape test uses AddDialogRows alone.
    QTest::newRow("main window") << WindowFactory([] {
        auto* window = new MainWindow();
        window->Init(1280, 720, false, true, false);
        return window;
    });
}

void TestAccessibility::everyControlIsNamed()
{
    QFETCH(WindowFactory, open);
    m_window = open();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));

    QStringList unnamed;
    int controls = 0;
    Unnamed(QAccessible::queryAccessibleInterface(m_window), &unnamed, &controls);
    // Guards against a walk that found nothing, which would pass the name check vacuously.
    QVERIFY(controls > 0);
    // Menus are windows of their own, opened from a button.
    for (QMenu* menu : m_window->findChildren<QMenu*>()) {
        // Unnamed skips invisible nodes, so a hidden menu would not be checked; each is popped up,
        // walked and hidden again.
        menu->popup(QPoint(0, 0));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        Unnamed(QAccessible::queryAccessibleInterface(menu), &unnamed, &controls);
        menu->hide();
    }
    // The failure message lists every unnamed control, one Describe line each.
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QStringLiteral("\n"))));
}

void TestAccessibility::escapeClosesLikeTheCloseButton_data()
{
    AddDialogRows();
}

// Escape ends a dialog exactly as its close button does: the title bar's own where the dialog
// draws one, else the window manager's, which sends a close event.
void TestAccessibility::escapeClosesLikeTheCloseButton()
{
    QFETCH(WindowFactory, open);
    // Each call builds a fresh window and destroys it on return, so the button run and the Escape
    // run start from the same state.
    const auto outcome = [&open](bool escape) {
        std::unique_ptr<QWidget> window(open());
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get())) {
            return QStringLiteral("never shown");
        }
        if (escape) {
            QTest::keyClick(window.get(), Qt::Key_Escape);
        } else if (auto* close = window->findChild<QPushButton*>(QStringLiteral("close"));
                   close && close->isVisible()) {
            QTest::mouseClick(close, Qt::LeftButton);
        } else {
            // Without a visible close button, close() sends the close event the window manager
            // would.
            window->close();
        }
        // Gives hiding and the result a moment to settle before they are read.
        QTest::qWait(50);
        return QStringLiteral("visible %1, result %2")
            .arg(window->isVisible())
            .arg(qobject_cast<QDialog*>(window.get())->result());
    };
    const QString byButton = outcome(false);
    QCOMPARE(outcome(true), byButton);
    // Both ways must leave the dialog hidden with result 0, QDialog::Rejected.
    QCOMPARE(byButton, QStringLiteral("visible 0, result 0"));
}

void TestAccessibility::pictureAndPageAreNamed()
{
    m_window = new LoginDialog();
    m_window->show();
    QAccessibleInterface* picture = Find(m_window, QStringLiteral("qrcode"));
    QVERIFY(picture);
    QVERIFY(!picture->text(QAccessible::Name).isEmpty());
    QVERIFY(picture->text(QAccessible::Description).contains(QStringLiteral("扫")));
    // The login dialog is deleted here and m_window then points at the main window, so cleanup
    // deletes only that.
    delete m_window;

    auto* window = new MainWindow();
    m_window = window;
    window->Init(1280, 720, false, true, false);
    // The page view itself must be named, although Unnamed skips the contents of web documents.
    QAccessibleInterface* page = QAccessible::queryAccessibleInterface(window->GetView());
    QVERIFY(page);
    QVERIFY(!page->text(QAccessible::Name).isEmpty());
}

int main(int argc, char** argv)
{
    // Set before the application object is constructed, as Qt requires for this attribute.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    TestApp app(argc, argv);
    TestAccessibility test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_accessibility.moc"

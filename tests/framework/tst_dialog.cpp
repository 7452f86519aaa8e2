// Dialog bases: the window flags, the panel form, style sheets from files, and Return
// pressing no button.

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include "framework/Dialog.h"
#include "framework/TitleBar.h"

// Checks the two dialog bases: BaseDialog's frame flags and translucent background, Dialog's named
// panel, its fixed-height title bar and content slot, the file-based style sheet setters with the
// file present or missing, and that Return and Enter press no button. Each test builds its own
// dialog, so no state passes between cases. The data-driven cases pair a _data table of rows with
// a body that reads each row through QFETCH.
class TestDialog : public QObject
{
    Q_OBJECT

private slots:
    void baseDialogFlags();
    void dialogForm();
    void styleSheetFromFile_data();
    void styleSheetFromFile();
    void returnPressesNoButton_data();
    void returnPressesNoButton();
};

void TestDialog::baseDialogFlags()
{
    gui::BaseDialog dialog;
    // Dialog, system menu, customised, close button (Qt adds the title hint that these
    // imply); no minimise or maximise button on the frame.
    const Qt::WindowFlags flags = dialog.windowFlags();
    // Masking with the expected bits and comparing against them lets extra flags that Qt adds
    // pass; the check fails only when one of these bits is missing.
    QCOMPARE(int(flags & 0x0A002003), 0x0A002003);
    QCOMPARE(flags & Qt::WindowMinMaxButtonsHint, Qt::WindowFlags());
    QVERIFY(dialog.testAttribute(Qt::WA_TranslucentBackground));
}

void TestDialog::dialogForm()
{
    gui::Dialog dialog;
    QWidget* panel = dialog.GetMainWidget();
    QCOMPARE(panel->objectName(), QStringLiteral("mainWidget"));
    QCOMPARE(panel->property("style").toString(), QStringLiteral("mac"));
    // Equal minimum and maximum pin the title bar at 44 pixels, so no layout can stretch or shrink
    // it.
    QCOMPARE(dialog.GetTitleBar()->minimumHeight(), 44);
    QCOMPARE(dialog.GetTitleBar()->maximumHeight(), 44);
    QVERIFY(dialog.windowTitle().isEmpty());

    auto* content = new QLabel(QStringLiteral("content"));
    dialog.SetContentWidget(content);
    // The content is reparented into an inner widget named "widget", not placed straight on the
    // panel, so code that finds the content through its parent must expect that extra layer.
    QCOMPARE(content->parentWidget()->objectName(), QStringLiteral("widget"));

    // The bar is made untitleable first, yet the title must still reach it, so SetTitle forwards
    // text whatever that switch says.
    dialog.GetTitleBar()->SetTitleable(false);
    dialog.SetTitle(QStringLiteral("标题"));
    QCOMPARE(dialog.GetTitleBar()->GetTitle(), QStringLiteral("标题"));
}

void TestDialog::styleSheetFromFile_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("append");
    QTest::addColumn<QString>("expected");
    const QString before = QStringLiteral("QLabel{color:red;}");
    // The Chinese comment gives the file multi-byte UTF-8, so each row also checks that the file
    // is read back as UTF-8 and compared as the same QString.
    const QString file = QStringLiteral("QWidget{color:#333333;}\n/* 中文 */");
    QTest::newRow("set from file") << true << false << file;
    QTest::newRow("append from file") << true << true << before + file;
    QTest::newRow("set from missing file is empty") << false << false << QString();
    QTest::newRow("append from missing file keeps") << false << true << before;
}

void TestDialog::styleSheetFromFile()
{
    QFETCH(bool, exists);
    QFETCH(bool, append);
    QFETCH(QString, expected);

    // The folder and anything in it go when the test returns; the path is built even when no file
    // is written, which gives the missing-file rows.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sheet.qss"));
    if (exists) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("QWidget{color:#333333;}\n/* 中文 */").toUtf8());
    }
    gui::BaseDialog dialog;
    // Qt's own lower-case setter supplies the text that the append rows expect to see kept in
    // front of the file's contents.
    dialog.setStyleSheet(QStringLiteral("QLabel{color:red;}"));
    if (append) {
        dialog.AppendStyleSheet(path);
    } else {
        dialog.SetStyleSheet(path);
    }
    QCOMPARE(dialog.styleSheet(), expected);
}

void TestDialog::returnPressesNoButton_data()
{
    QTest::addColumn<bool>("withPanel");
    QTest::newRow("base dialog") << false;
    QTest::newRow("dialog with panel") << true;
}

void TestDialog::returnPressesNoButton()
{
    QFETCH(bool, withPanel);

    // Held through the base type so both rows share the rest of the test; in the panel row the
    // host becomes the dialog's content, so the layout and buttons hang under the dialog in both
    // cases.
    std::unique_ptr<gui::BaseDialog> dialog;
    QWidget* host = nullptr;
    if (withPanel) {
        auto* panelDialog = new gui::Dialog();
        host = new QWidget();
        panelDialog->SetContentWidget(host);
        dialog.reset(panelDialog);
    } else {
        dialog = std::make_unique<gui::BaseDialog>();
        host = dialog.get();
    }
    auto* layout = new QVBoxLayout(host);
    auto* first = new QPushButton(QStringLiteral("first"));
    auto* second = new QPushButton(QStringLiteral("second"));
    layout->addWidget(first);
    layout->addWidget(second);
    // A caller's default survives only until the dialog sets its buttons up.
    second->setDefault(true);
    QSignalSpy firstClicked(first, &QPushButton::clicked);
    QSignalSpy secondClicked(second, &QPushButton::clicked);
    QSignalSpy accepted(dialog.get(), &QDialog::accepted);

    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    // Polled, because the dialog clears the caller's default only after it is shown and sets its
    // buttons up.
    QTRY_VERIFY(!second->isDefault());
    // With no focus policy and no default, Return has no focused or default button to click, which
    // is why the key presses below reach nothing.
    QCOMPARE(first->focusPolicy(), Qt::NoFocus);
    QCOMPARE(first->cursor().shape(), Qt::PointingHandCursor);

    // Both keys are sent because QDialog handles Return and the keypad's Enter as separate keys,
    // and either could click a default or accept.
    QTest::keyClick(dialog.get(), Qt::Key_Return);
    QTest::keyClick(dialog.get(), Qt::Key_Enter);
    QCOMPARE(firstClicked.count(), 0);
    QCOMPARE(secondClicked.count(), 0);
    // No accepted signal and a dialog that is still visible show that neither key closed it.
    QCOMPARE(accepted.count(), 0);
    QVERIFY(dialog->isVisible());
}

QTEST_MAIN(TestDialog)
#include "tst_dialog.moc"

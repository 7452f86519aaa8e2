// The product's message box and notice: texts, the countdown and what it presses, the
// default-button wrappers, and the notice's title.

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "dialogs/MsgBoxDialog.h"
#include "dialogs/NotifyDialog.h"
#include "framework/TitleBar.h"

namespace {

QPushButton* Button(QWidget* dialog, const char* name)
{
    return dialog->findChild<QPushButton*>(QString::fromLatin1(name));
}

QLabel* Content(QWidget* dialog)
{
    return dialog->findChild<QLabel*>(QStringLiteral("content"));
}

// Makes one button the default, as a caller's customising function does.
MsgBoxDialog::Customise MakeDefault(int which)
{
    return [which](MsgBoxDialog::Control control, QWidget* widget) {
        if (int(control) == which) {
            static_cast<QPushButton*>(widget)->setDefault(true);
        }
    };
}

// Runs `act` on the modal dialog once it is open; `act` must close it.
void WhenModal(const std::function<void(QWidget*)>& act)
{
    auto* poll = new QTimer(qApp);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, qApp, [poll, act] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            poll->stop();
            poll->deleteLater();
            act(modal);
        }
    });
    poll->start();
}

} // namespace

class TestMsgBox : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void texts_data();
    void texts();
    void form();
    void customiseOrder();
    void countdown_data();
    void countdown();
    void wrappers_data();
    void wrappers();
    void notifyTitle_data();
    void notifyTitle();
};

void TestMsgBox::initTestCase()
{
    Q_INIT_RESOURCE(resources);
}

void TestMsgBox::texts_data()
{
    QTest::addColumn<QString>("okText");
    QTest::addColumn<QString>("cancelText");
    QTest::addColumn<QString>("expectedOk");
    QTest::addColumn<QString>("expectedCancel");
    QTest::newRow("empty texts fall back") << ""
                                           << ""
                                           << "确定"
                                           << "取消";
    QTest::newRow("given texts") << "停止"
                                 << "继续"
                                 << "停止"
                                 << "继续";
    QTest::newRow("only OK given") << "好"
                                   << ""
                                   << "好"
                                   << "取消";
}

void TestMsgBox::texts()
{
    QFETCH(QString, okText);
    QFETCH(QString, cancelText);
    QFETCH(QString, expectedOk);
    QFETCH(QString, expectedCancel);
    MsgBoxDialog dialog(nullptr, QStringLiteral("内容"), okText, cancelText);
    QCOMPARE(Button(&dialog, "Ok")->text(), expectedOk);
    QCOMPARE(Button(&dialog, "Cancel")->text(), expectedCancel);
    QCOMPARE(Content(&dialog)->text(), QStringLiteral("内容"));
}

void TestMsgBox::form()
{
    MsgBoxDialog dialog(nullptr, QStringLiteral("内容"));
    QCOMPARE(dialog.objectName(), QStringLiteral("MsgBox"));
    QCOMPARE(dialog.minimumSize(), QSize(362, 186));
    QVERIFY(!dialog.styleSheet().isEmpty());
    QCOMPARE(Button(&dialog, "Ok")->size(), QSize(156, 36));
    QVERIFY(!Button(&dialog, "Ok")->isDefault());
    QVERIFY(!Button(&dialog, "Cancel")->isDefault());
    // The frame offers close only.
    QVERIFY(!dialog.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(dialog.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    gui::TitleBar* bar = dialog.GetTitleBar();
    QCOMPARE(bar->GetTitle(), QString());
    QCOMPARE(bar->GetButton(gui::TitleBar::Close)->property("style").toString(),
             QStringLiteral("title"));

    QSignalSpy accepted(&dialog, &QDialog::accepted);
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    Button(&dialog, "Ok")->click();
    Button(&dialog, "Cancel")->click();
    QCOMPARE(accepted.count(), 1);
    QCOMPARE(rejected.count(), 1);
}

void TestMsgBox::customiseOrder()
{
    QList<int> order;
    QList<QWidget*> widgets;
    MsgBoxDialog dialog(nullptr, QStringLiteral("内容"), QString(), QString(),
                        [&](MsgBoxDialog::Control control, QWidget* widget) {
                            order << int(control);
                            widgets << widget;
                        });
    QCOMPARE(order, (QList<int>{0, 1, 2, 3}));
    QCOMPARE(widgets.value(0), Button(&dialog, "Ok"));
    QCOMPARE(widgets.value(1), Button(&dialog, "Cancel"));
    QCOMPARE(widgets.value(2), Content(&dialog));
    QCOMPARE(widgets.value(3), &dialog);
}

void TestMsgBox::countdown_data()
{
    QTest::addColumn<int>("defaultControl");
    QTest::addColumn<int>("expectedResult");
    QTest::newRow("OK default accepts") << 0 << int(QDialog::Accepted);
    QTest::newRow("Cancel default rejects") << 1 << int(QDialog::Rejected);
    QTest::newRow("no default stays open") << -1 << -1;
}

void TestMsgBox::countdown()
{
    QFETCH(int, defaultControl);
    QFETCH(int, expectedResult);

    MsgBoxDialog dialog(nullptr, QStringLiteral("即将关闭"), QString(), QString(),
                        MakeDefault(defaultControl), 3);
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.show();
    // The dialog's queued button set-up clears every default flag; the countdown must
    // still know the caller's choice.
    QTRY_VERIFY(!Button(&dialog, "Ok")->isDefault() && !Button(&dialog, "Cancel")->isDefault());

    auto* timer = dialog.findChild<QTimer*>();
    QVERIFY(timer);
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 1000);
    timer->stop(); // the test drives the ticks

    QLabel* label = Content(&dialog);
    const auto tick = [timer] { QMetaObject::invokeMethod(timer, "timeout"); };
    QCOMPARE(label->text(), QStringLiteral("即将关闭(3s)"));
    tick();
    QCOMPARE(label->text(), QStringLiteral("即将关闭(2s)"));
    tick();
    QCOMPARE(label->text(), QStringLiteral("即将关闭(1s)"));
    QCOMPARE(finished.count(), 0);
    tick();

    if (expectedResult < 0) {
        QCOMPARE(finished.count(), 0);
        QVERIFY(dialog.isVisible());
    } else {
        QCOMPARE(finished.count(), 1);
        QCOMPARE(dialog.result(), expectedResult);
    }
    QVERIFY(!timer->isActive());
}

void TestMsgBox::wrappers_data()
{
    QTest::addColumn<QString>("wrapper");
    QTest::addColumn<bool>("escape");
    QTest::addColumn<QString>("emphasised");
    QTest::addColumn<bool>("cancelShown");
    QTest::addColumn<bool>("expected");

    QTest::newRow("ConfirmOK, OK pressed") << "ok" << false << "Ok" << true << true;
    QTest::newRow("ConfirmOK, Escape") << "ok" << true << "Ok" << true << false;
    QTest::newRow("ConfirmCancel, OK pressed") << "cancel" << false << "Cancel" << true << true;
    QTest::newRow("ConfirmNotice, OK pressed") << "notice" << false << "Ok" << false << true;
    QTest::newRow("ConfirmNotice, Escape still rejects")
        << "notice" << true << "Ok" << false << false;
}

void TestMsgBox::wrappers()
{
    QFETCH(QString, wrapper);
    QFETCH(bool, escape);
    QFETCH(QString, emphasised);
    QFETCH(bool, cancelShown);
    QFETCH(bool, expected);

    int forwarded = 0;
    const auto customise = [&forwarded](MsgBoxDialog::Control, QWidget*) { ++forwarded; };
    bool cancelVisible = false;
    QString strongStyle;
    QString weakStyle;
    WhenModal([&](QWidget* dialog) {
        QPushButton* ok = Button(dialog, "Ok");
        QPushButton* cancel = Button(dialog, "Cancel");
        cancelVisible = cancel->isVisible();
        strongStyle = (emphasised == "Ok" ? ok : cancel)->property("style").toString();
        weakStyle = (emphasised == "Ok" ? cancel : ok)->property("style").toString();
        if (escape) {
            QTest::keyClick(dialog, Qt::Key_Escape);
        } else {
            ok->click();
        }
    });

    const QString content = QStringLiteral("确定吗？");
    bool result = false;
    if (wrapper == "ok") {
        result = MsgBoxDialog::ConfirmOK(nullptr, content, QString(), QString(), customise);
    } else if (wrapper == "cancel") {
        result = MsgBoxDialog::ConfirmCancel(nullptr, content, QString(), QString(), customise);
    } else {
        result = MsgBoxDialog::ConfirmNotice(nullptr, content, QString(), customise);
    }
    QCOMPARE(result, expected);
    QCOMPARE(forwarded, 4);
    QCOMPARE(cancelVisible, cancelShown);
    QCOMPARE(strongStyle, QStringLiteral("default"));
    QVERIFY(weakStyle != QStringLiteral("default"));
}

void TestMsgBox::notifyTitle_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty keeps the reminder title") << ""
                                                    << "温馨提示";
    QTest::newRow("given title") << "当前版本已经是最新版本"
                                 << "当前版本已经是最新版本";
}

void TestMsgBox::notifyTitle()
{
    QFETCH(QString, title);
    QFETCH(QString, expected);

    NotifyDialog dialog;
    QCOMPARE(dialog.size(), QSize(286, 176));
    QString shownTitle;
    QString shownContent;
    WhenModal([&](QWidget* shown) {
        shownTitle = shown->findChild<QLabel*>(QStringLiteral("title"))->text();
        shownContent = shown->findChild<QLabel*>(QStringLiteral("content"))->text();
        shown->findChild<QPushButton*>(QStringLiteral("ok"))->click();
    });
    dialog.Show(QStringLiteral("检测更新失败"), title);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(shownTitle, expected);
    QCOMPARE(shownContent, QStringLiteral("检测更新失败"));
}

QTEST_MAIN(TestMsgBox)
#include "tst_msgbox.moc"

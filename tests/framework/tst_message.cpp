// Toasts: where they sit over a visible or a hidden parent, hiding with a minimised window,
// the fade that ends them, and pausing under the pointer.

#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include "framework/Message.h"

// Registering the flags type lets Qt::Alignment be used as a QTest data column.
Q_DECLARE_METATYPE(Qt::Alignment)

namespace {

// A shown window whose content widget sits 30 px below its top edge.
struct Host
{
    // A value member, so the window and everything in it are destroyed when each test's Host goes
    // out of scope.
    QWidget window;
    // Owned by the window through its layout, so it is never deleted separately.
    QWidget* content = nullptr;

    Host()
    {
        auto* layout = new QVBoxLayout(&window);
        // The 30 px top margin separates content from the window's top edge, so placement over a
        // shown parent is checked against content and not the window.
        layout->setContentsMargins(0, 30, 0, 0);
        content = new QWidget();
        layout->addWidget(content);
        window.setGeometry(200, 150, 600, 400);
    }
};

// Type and text are fixed; tests that need another type overwrite info.type afterwards.
gui::Message::Info MakeInfo(Qt::Alignment alignment, int margin, int duration = 0)
{
    gui::Message::Info info;
    info.type = gui::Message::TypeSuccess;
    info.text = QStringLiteral("截图成功");
    info.alignment = alignment;
    info.margin = margin;
    info.duration = duration;
    return info;
}

} // namespace

class TestMessage : public QObject
{
    Q_OBJECT

private slots:
    void placement_data();
    void placement();
    void hidesWithMinimisedWindow();
    void fadesOutAndDeletesItself();
    void pausesUnderPointer();
    void iconFollowsType_data();
    void iconFollowsType();
};

void TestMessage::placement_data()
{
    QTest::addColumn<Qt::Alignment>("alignment");
    QTest::addColumn<int>("margin");
    QTest::addColumn<bool>("parentShown");
    // Expected position from the area's edges and the toast's size: per axis the mode is
    // 'c' centred, 's' margin from the start edge, 'e' margin from the end edge, '0' none.
    QTest::addColumn<QString>("modes");

    const Qt::Alignment topCentre = Qt::AlignTop | Qt::AlignHCenter;
    QTest::newRow("top centre in shown parent") << topCentre << 8 << true << "cs";
    QTest::newRow("bottom right in shown parent")
        << Qt::Alignment(Qt::AlignBottom | Qt::AlignRight) << 10 << true << "ee";
    QTest::newRow("left, centred vertically")
        << Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter) << 24 << true << "sc";
    // With no horizontal flag the x mode is '0', so the expected x is 0.
    QTest::newRow("only a vertical flag") << Qt::Alignment(Qt::AlignTop) << 8 << true << "0s";
    QTest::newRow("hidden parent uses the primary screen") << topCentre << 8 << false << "cs";
    QTest::newRow("hidden parent, bottom left")
        << Qt::Alignment(Qt::AlignBottom | Qt::AlignLeft) << 12 << false << "se";
}

void TestMessage::placement()
{
    QFETCH(Qt::Alignment, alignment);
    QFETCH(int, margin);
    QFETCH(bool, parentShown);
    QFETCH(QString, modes);

    Host host;
    if (parentShown) {
        host.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host.window));
    }
    QPointer<gui::Message> toast = gui::Message::Show(host.content, MakeInfo(alignment, margin));
    // Runs the event loop until the label named messageText has text, before the toast's size is
    // measured.
    QTRY_VERIFY(!toast->findChild<QLabel*>(QStringLiteral("messageText"))->text().isEmpty());
    QCOMPARE(toast->height(), 48);
    // The toast is visible only over a shown parent; over a hidden one it is placed but stays
    // hidden.
    QCOMPARE(toast->isVisible(), parentShown);

    // A shown parent gives the content widget's rectangle in global coordinates. Otherwise the
    // primary screen's available area is used.
    const QRect area = parentShown
                           ? QRect(host.content->mapToGlobal(QPoint(0, 0)), host.content->size())
                           : QGuiApplication::primaryScreen()->availableGeometry();
    // Worked example: 'c' with start 200, length 600 and size 300 gives 200 + 150 = 350. 'e' with
    // start 180, length 370, margin 10 and size 48 gives 180 + 370 - 10 - 48 = 492.
    const auto place = [margin](QChar mode, int start, int length, int size) {
        switch (mode.toLatin1()) {
        case 'c':
            return start + (length - size) / 2;
        case 's':
            return start + margin;
        case 'e':
            return start + length - margin - size;
        default:
            return 0;
        }
    };
    const QPoint expected(place(modes.at(0), area.left(), area.width(), toast->width()),
                          place(modes.at(1), area.top(), area.height(), toast->height()));
    QCOMPARE(toast->pos(), expected);
    // Deleted here because a duration of 0 is passed, so the test cannot wait for the toast to end
    // itself.
    delete toast;
}

void TestMessage::hidesWithMinimisedWindow()
{
    Host host;
    host.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host.window));
    QPointer<gui::Message> toast = gui::Message::ShowInfo(host.content, QStringLiteral("提示"), 0);
    QTRY_VERIFY(toast->isVisible());

    // Minimising and restoring the window should hide and show the toast again, and a plain hide
    // should hide it too.
    host.window.showMinimized();
    QTRY_VERIFY(!toast->isVisible());
    host.window.showNormal();
    QTRY_VERIFY(toast->isVisible());

    host.window.hide();
    QTRY_VERIFY(!toast->isVisible());
    delete toast;
}

void TestMessage::fadesOutAndDeletesItself()
{
    Host host;
    host.window.show();
    // A duration of 2 is expected to give a one-second timer and a two-second fade, and the fade
    // does not start until the timer fires.
    QPointer<gui::Message> toast = gui::Message::ShowWarn(host.content, QStringLiteral("警告"), 2);
    auto* timer = toast->findChild<QTimer*>();
    auto* fade = toast->findChild<QPropertyAnimation*>();
    QVERIFY(timer && fade);
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 1000);
    QCOMPARE(fade->duration(), 2000);
    QCOMPARE(fade->state(), QAbstractAnimation::Stopped);

    // The timer is stopped and its timeout signal invoked by name, which starts the fade at once
    // instead of waiting a second.
    timer->stop();
    QMetaObject::invokeMethod(timer, "timeout");
    QCOMPARE(fade->state(), QAbstractAnimation::Running);
    QVERIFY(!timer->isActive());

    // Jumping the fade to its end makes it finish. The QPointer becomes null once the toast's
    // deletion runs in the event loop.
    fade->setCurrentTime(fade->duration());
    QTRY_VERIFY(toast.isNull());
}

void TestMessage::pausesUnderPointer()
{
    Host host;
    host.window.show();
    gui::Message::Info info = MakeInfo(Qt::AlignTop | Qt::AlignHCenter, 8, 3);
    info.pauseOnHover = true;
    auto* toast = new gui::Message(host.content, info);
    toast->ShowWidget();
    auto* timer = toast->findChild<QTimer*>();
    auto* fade = toast->findChild<QPropertyAnimation*>();
    // The timeout is invoked while the timer is still active, so the fade starts and the hover
    // events below have something to stop.
    QMetaObject::invokeMethod(timer, "timeout");
    QCOMPARE(fade->state(), QAbstractAnimation::Running);

    // Entering has to stop both the fade and the timer, and put the opacity back to full. Leaving
    // only restarts the timer.
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(toast, &enter);
    QCOMPARE(fade->state(), QAbstractAnimation::Stopped);
    QVERIFY(!timer->isActive());
    QCOMPARE(toast->windowOpacity(), 1.0);

    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(toast, &leave);
    QVERIFY(timer->isActive());
    delete toast;
}

void TestMessage::iconFollowsType_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("style");
    // Type 0 hides the icon and leaves its style property empty. Every other type shows the icon
    // with a style string named after it.
    QTest::newRow("none hides the icon") << 0 << "";
    QTest::newRow("info") << 1 << "info";
    QTest::newRow("warn") << 2 << "warn";
    QTest::newRow("error") << 3 << "error";
    QTest::newRow("success") << 4 << "success";
}

void TestMessage::iconFollowsType()
{
    QFETCH(int, type);
    QFETCH(QString, style);
    gui::Message::Info info = MakeInfo(Qt::AlignCenter, 0);
    info.type = type;
    // The toast has no parent and is never shown, so isHidden, which reflects an explicit hide, is
    // checked instead of isVisible.
    gui::Message toast(nullptr, info);
    auto* icon = toast.findChild<QLabel*>(QStringLiteral("messageIcon"));
    QCOMPARE(icon->isHidden(), style.isEmpty());
    QCOMPARE(icon->property("style").toString(), style);
}

QTEST_MAIN(TestMessage)
#include "tst_message.moc"

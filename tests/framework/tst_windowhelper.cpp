// A frameless window moved by its title bar and resized by its borders through WindowHelper,
// with real windows under the test's X display and mouse events at screen positions.

#include <QApplication>
#include <QMouseEvent>
#include <QRubberBand>
#include <QTest>
#include <QWidget>

#include "framework/WindowHelper.h"

namespace {

// Starting geometry in global coordinates. Every press point in the data rows is relative to its
// top-left, so a press at (200, 20) lands at global (300, 120).
const QRect kStart(100, 100, 400, 300);

// Builds one mouse event with the global point mapped into both the target and its window, and
// delivers it with sendEvent. The helper sees it synchronously, before Send returns, with no real
// cursor involved.
void Send(QWidget* target, QEvent::Type type, const QPoint& global, Qt::MouseButton button,
          Qt::MouseButtons buttons)
{
    // The mapping depends on where the window really sits, which is why each test waits for the
    // geometry to equal kStart first. A global (300, 120) becomes (195, 15) in the title bar
    // placed at (5, 5).
    const QPointF local = target->mapFromGlobal(global);
    QMouseEvent event(type, local, target->window()->mapFromGlobal(global), global, button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// A rubber band shown without a parent is a top-level widget, so it is found by scanning them.
// Returns null when none is visible, which the tests use to check that a drag has ended.
QRubberBand* VisibleRubberBand()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* band = qobject_cast<QRubberBand*>(widget);
        if (band && band->isVisible()) {
            return band;
        }
    }
    return nullptr;
}

// A 400 x 300 frameless window with a title bar inside a 5-pixel border.
struct Fixture
{
    // The minimum size of 200 x 150 is what the "stops at the minimum" rows clamp against.
    Fixture()
    {
        window.setMinimumSize(200, 150);
        window.setGeometry(kStart);
        titleBar = new QWidget(&window);
        // 5 + 390 + 5 = 400, so the title bar leaves a 5-pixel border on the left, right and top.
        titleBar->setGeometry(5, 5, 390, 30);
        // The title bar first: it must survive the attaching.
        helper.SetTitleBar(titleBar);
        helper.Attach(&window);
        window.show();
    }

    QWidget window;
    QWidget* titleBar = nullptr;
    gui::WindowHelper helper;
};

} // namespace

class TestWindowHelper : public QObject
{
    Q_OBJECT

private slots:
    void drag_data();
    void drag();
    void doubleClickOnTitleBar();
    void dragEndsWithoutItsRelease();
    void cursorAtBorders_data();
    void cursorAtBorders();
    void attachToAShownWindow();
    void windowGoesFirst();
};

// Columns: the press point relative to the window, the mouse travel, the helper's three switches,
// and the geometry expected after release (or shown by the band before it).
void TestWindowHelper::drag_data()
{
    QTest::addColumn<QPoint>("press");
    QTest::addColumn<bool>("onTitleBar");
    QTest::addColumn<QPoint>("delta");
    QTest::addColumn<bool>("movable");
    QTest::addColumn<bool>("resizable");
    QTest::addColumn<bool>("rubberBand");
    QTest::addColumn<QRect>("expected");

    const QPoint title(200, 20);
    const QPoint right(398, 150);
    // Moving keeps the size: (100, 100) + (50, 40) = (150, 140).
    QTest::newRow("title bar moves")
        << title << true << QPoint(50, 40) << true << true << false << QRect(150, 140, 400, 300);
    QTest::newRow("right edge widens")
        << right << false << QPoint(60, 0) << true << true << false << QRect(100, 100, 460, 300);
    // The left edge moves by -30 to x 70 and the width grows to 430, so the right edge stays at
    // 500. The bottom grows by 20 while the top stays at 100.
    QTest::newRow("bottom-left corner keeps the top-right")
        << QPoint(2, 298) << false << QPoint(-30, 20) << true << true << false
        << QRect(70, 100, 430, 320);
    // A 250-pixel drag would leave a height of 50. It is clamped to 150, so the top stops at 400 -
    // 150 = 250 and the bottom stays at 400.
    QTest::newRow("top edge stops at the minimum height")
        << QPoint(200, 1) << false << QPoint(0, 250) << true << true << false
        << QRect(100, 250, 400, 150);
    // A width of 100 is clamped to 200, so x = 500 - 200 = 300.
    QTest::newRow("left edge stops at the minimum width")
        << QPoint(1, 150) << false << QPoint(300, 0) << true << true << false
        << QRect(300, 100, 200, 300);
    QTest::newRow("the body does not move the window")
        << QPoint(200, 150) << false << QPoint(50, 50) << true << true << false << kStart;
    QTest::newRow("not resizable: the edge does nothing")
        << right << false << QPoint(60, 0) << true << false << false << kStart;
    QTest::newRow("not movable: the title bar does nothing")
        << title << true << QPoint(50, 40) << false << true << false << kStart;
    // The 10 vertical pixels are ignored: a right-edge drag changes only the width.
    QTest::newRow("rubber band while resizing")
        << right << false << QPoint(60, 10) << true << true << true << QRect(100, 100, 460, 300);
    // (100 - 40, 100 + 30) = (60, 130), size unchanged.
    QTest::newRow("rubber band while moving")
        << title << true << QPoint(-40, 30) << true << true << true << QRect(60, 130, 400, 300);
}

void TestWindowHelper::drag()
{
    QFETCH(QPoint, press);
    QFETCH(bool, onTitleBar);
    QFETCH(QPoint, delta);
    QFETCH(bool, movable);
    QFETCH(bool, resizable);
    QFETCH(bool, rubberBand);
    QFETCH(QRect, expected);

    Fixture f;
    f.helper.SetMovable(movable);
    f.helper.SetResizable(resizable);
    f.helper.SetRubberBandOnMove(rubberBand);
    f.helper.SetRubberBandOnResize(rubberBand);
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    // The window manager may place the window asynchronously, and every global point below assumes
    // it sits at kStart.
    QTRY_COMPARE(f.window.geometry(), kStart);

    // Title-bar rows must hit the title bar widget itself, since presses on the window body never
    // move it.
    QWidget* target = onTitleBar ? f.titleBar : &f.window;
    const QPoint start = kStart.topLeft() + press;
    Send(target, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    // Two moves within one drag: the result must follow the final position, not the sum of the
    // steps.
    Send(target, QEvent::MouseMove, start + delta / 2, Qt::NoButton, Qt::LeftButton);
    Send(target, QEvent::MouseMove, start + delta, Qt::NoButton, Qt::LeftButton);
    if (rubberBand) {
        // The window waits for the release; the band shows where it will go.
        QRubberBand* band = VisibleRubberBand();
        QVERIFY(band);
        QCOMPARE(band->geometry(), expected);
        QCOMPARE(f.window.geometry(), kStart);
    }
    Send(target, QEvent::MouseButtonRelease, start + delta, Qt::LeftButton, Qt::NoButton);
    // Geometry set on a top-level window can reach the window system later, hence the retrying
    // compare.
    QTRY_COMPARE(f.window.geometry(), expected);
    QVERIFY(!VisibleRubberBand());

    // The drag ended with the release: moving on changes nothing.
    Send(target, QEvent::MouseMove, start + delta + QPoint(30, 30), Qt::NoButton, Qt::NoButton);
    // Gives any queued geometry change time to land before asserting that nothing moved.
    QTest::qWait(50);
    QCOMPARE(f.window.geometry(), expected);
}

void TestWindowHelper::doubleClickOnTitleBar()
{
    Fixture f;
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    const QPoint title = kStart.topLeft() + QPoint(200, 20);
    // The first double click maximizes and the second restores.
    Send(f.titleBar, QEvent::MouseButtonDblClick, title, Qt::LeftButton, Qt::LeftButton);
    QVERIFY(f.window.isMaximized());
    Send(f.titleBar, QEvent::MouseButtonDblClick, title, Qt::LeftButton, Qt::LeftButton);
    QVERIFY(!f.window.isMaximized());

    // A double click on the body is the window's own business.
    Send(&f.window, QEvent::MouseButtonDblClick, kStart.topLeft() + QPoint(200, 150),
         Qt::LeftButton, Qt::LeftButton);
    QVERIFY(!f.window.isMaximized());

    // Without resizing, the title bar's double click no longer maximizes.
    f.helper.SetResizable(false);
    Send(f.titleBar, QEvent::MouseButtonDblClick, title, Qt::LeftButton, Qt::LeftButton);
    QVERIFY(!f.window.isMaximized());
}

void TestWindowHelper::dragEndsWithoutItsRelease()
{
    Fixture f;
    f.helper.SetRubberBandOnResize(true);
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    QTRY_COMPARE(f.window.geometry(), kStart);
    // The same right-edge point as the drag rows.
    const QPoint edge = kStart.topLeft() + QPoint(398, 150);
    Send(&f.window, QEvent::MouseButtonPress, edge, Qt::LeftButton, Qt::LeftButton);
    Send(&f.window, QEvent::MouseMove, edge + QPoint(40, 0), Qt::NoButton, Qt::LeftButton);
    QVERIFY(VisibleRubberBand());
    // The release went to another window: the next move has no button held.
    Send(&f.window, QEvent::MouseMove, edge + QPoint(80, 0), Qt::NoButton, Qt::NoButton);
    // A move with no button held ends the drag as a release would. The band hides and the last
    // held position, 40 pixels wider, is applied: (100, 100, 440, 300).
    QVERIFY(!VisibleRubberBand());
    const QRect ended = kStart.adjusted(0, 0, 40, 0);
    QTRY_COMPARE(f.window.geometry(), ended);
    // After that end, further moves must not resize.
    Send(&f.window, QEvent::MouseMove, edge + QPoint(120, 0), Qt::NoButton, Qt::NoButton);
    QTest::qWait(50);
    QCOMPARE(f.window.geometry(), ended);
}

void TestWindowHelper::cursorAtBorders_data()
{
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<bool>("fixedSize");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<Qt::CursorShape>("shape");

    // x 398 falls within the last pixels of a 400-wide window, away from any corner.
    QTest::newRow("right edge") << QPoint(398, 150) << false << true << Qt::SizeHorCursor;
    QTest::newRow("left edge") << QPoint(1, 150) << false << true << Qt::SizeHorCursor;
    QTest::newRow("top edge") << QPoint(200, 2) << false << true << Qt::SizeVerCursor;
    QTest::newRow("bottom edge") << QPoint(200, 298) << false << true << Qt::SizeVerCursor;
    // Top-left and bottom-right share one diagonal cursor; top-right and bottom-left share the
    // other.
    QTest::newRow("top-left corner") << QPoint(0, 0) << false << true << Qt::SizeFDiagCursor;
    QTest::newRow("bottom-right corner")
        << QPoint(398, 298) << false << true << Qt::SizeFDiagCursor;
    QTest::newRow("top-right corner") << QPoint(399, 1) << false << true << Qt::SizeBDiagCursor;
    QTest::newRow("bottom-left corner") << QPoint(1, 298) << false << true << Qt::SizeBDiagCursor;
    // WA_SetCursor stays false when the helper never calls setCursor on the window.
    QTest::newRow("inside") << QPoint(200, 150) << false << false << Qt::ArrowCursor;
    // A fixed size sets minimum equal to maximum, so the edge offers no resize and the cursor is
    // untouched.
    QTest::newRow("a fixed-size window has no resizing edge")
        << QPoint(398, 150) << true << false << Qt::ArrowCursor;
}

void TestWindowHelper::cursorAtBorders()
{
    QFETCH(QPoint, at);
    QFETCH(bool, fixedSize);
    QFETCH(bool, changed);
    QFETCH(Qt::CursorShape, shape);

    Fixture f;
    if (fixedSize) {
        f.window.setFixedSize(kStart.size());
    }
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    QTRY_COMPARE(f.window.geometry(), kStart);
    // A move with no buttons is a hover; the border test happens on it alone.
    Send(&f.window, QEvent::MouseMove, kStart.topLeft() + at, Qt::NoButton, Qt::NoButton);
    QCOMPARE(f.window.testAttribute(Qt::WA_SetCursor), changed);
    QCOMPARE(f.window.cursor().shape(), shape);

    // Back inside, the window's own cursor returns (a window keeps WA_SetCursor once set).
    Send(&f.window, QEvent::MouseMove, kStart.center(), Qt::NoButton, Qt::NoButton);
    QCOMPARE(f.window.cursor().shape(), Qt::ArrowCursor);

    // Hovering the title bar's corner, inside the border, is no edge of the window.
    QHoverEvent hover(QEvent::HoverMove, QPointF(0, 0), QPointF(0, 0));
    QApplication::sendEvent(f.titleBar, &hover);
    QCOMPARE(f.window.cursor().shape(), Qt::ArrowCursor);
}

void TestWindowHelper::attachToAShownWindow()
{
    // Shown before Attach. Changing window flags on a shown widget hides it, so Attach must show
    // it again as well as make it frameless.
    QWidget window;
    window.setGeometry(kStart);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    gui::WindowHelper helper;
    helper.Attach(&window);
    QVERIFY(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(window.isVisible());
}

void TestWindowHelper::windowGoesFirst()
{
    // The helper outlives the window it is attached to.
    gui::WindowHelper helper;
    {
        QWidget window;
        auto* titleBar = new QWidget(&window);
        helper.SetTitleBar(titleBar);
        helper.Attach(&window);
        window.setGeometry(kStart);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // A resize cursor is set, to be put back by a helper that must not touch a window
        // that is gone.
        Send(&window, QEvent::MouseMove, kStart.topLeft() + QPoint(398, 150), Qt::NoButton,
             Qt::NoButton);
        QCOMPARE(window.cursor().shape(), Qt::SizeHorCursor);
    }
    // Once the window is destroyed, the helper no longer reports it.
    QVERIFY(!helper.GetWidget());
    // Detaching and clearing the title bar after the window's destruction must not reach the freed
    // widgets.
    helper.Detach();
    helper.SetTitleBar(nullptr);
}

QTEST_MAIN(TestWindowHelper)
#include "tst_windowhelper.moc"

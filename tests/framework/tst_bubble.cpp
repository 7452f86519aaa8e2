// The speech bubble: its arrow's tip where it was asked to point, the picture with the arrow
// on the right side, the tooltip's wrapping, and when the tooltip goes away.

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "framework/BubbleToolTip.h"

using Direction = gui::BubbleHelper::Direction;
// Lets Direction be used as a QTest data column and fetched with QFETCH.
Q_DECLARE_METATYPE(gui::BubbleHelper::Direction)

class TestBubble : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void pointsAtPoint_data();
    void pointsAtPoint();
    void pointsAtWidget_data();
    void pointsAtWidget();
    void wrapping_data();
    void wrapping();
    void lifetime();
};

// qobject_cast returns null for any top-level window that is not a bubble, and deleting null does
// nothing. Only bubbles are removed, so no test starts with one left over.
void TestBubble::cleanup()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        delete qobject_cast<gui::BubbleToolTip*>(widget);
    }
}

void TestBubble::pointsAtPoint_data()
{
    QTest::addColumn<Direction>("direction");
    // A point just inside the arrow (from the tip) and one beside it at the same depth.
    QTest::addColumn<QPoint>("inward");
    QTest::addColumn<QPoint>("beside");

    // Three pixels inward along the arrow's axis should be painted. Nine pixels to the side at the
    // same depth should be transparent.
    QTest::newRow("arrow on top") << gui::BubbleHelper::Top << QPoint(0, 3) << QPoint(9, 3);
    QTest::newRow("arrow at the bottom")
        << gui::BubbleHelper::Bottom << QPoint(0, -3) << QPoint(9, -3);
    QTest::newRow("arrow on the left") << gui::BubbleHelper::Left << QPoint(3, 0) << QPoint(3, 9);
    QTest::newRow("arrow on the right")
        << gui::BubbleHelper::Right << QPoint(-3, 0) << QPoint(-3, 9);
}

void TestBubble::pointsAtPoint()
{
    QFETCH(Direction, direction);
    QFETCH(QPoint, inward);
    QFETCH(QPoint, beside);

    const QPoint target(600, 400);
    gui::BubbleToolTip* tip =
        gui::BubbleToolTip::ShowText(target, QStringLiteral("提示"), direction, 0);
    QVERIFY(QTest::qWaitForWindowExposed(tip));
    gui::BubbleHelper* bubble = tip->GetBubble();
    // Position is the window's origin plus the arrow tip's offset inside it. Their sum must be
    // exactly the point asked for.
    QCOMPARE(tip->pos() + bubble->ArrowTip(), target);

    // The text keeps clear of the arrow.
    QVERIFY(bubble->Body().contains(tip->GetLabel()->geometry()));
    QCOMPARE(tip->GetLabel()->objectName(), QStringLiteral("tooltip"));

    // Grabbing renders the bubble into an image so each pixel's alpha can be read.
    const QImage picture = tip->grab().toImage();
    QPoint in = bubble->ArrowTip() + inward;
    QPoint out = bubble->ArrowTip() + beside;
    // The tip of the bottom and right arrows lies on the edge just past the last pixel.
    if (direction == gui::BubbleHelper::Bottom) {
        in.ry() -= 1;
        out.ry() -= 1;
    } else if (direction == gui::BubbleHelper::Right) {
        in.rx() -= 1;
        out.rx() -= 1;
    }
    // The arrow pixel must have alpha above 200. The pixel beside it must be fully transparent and
    // the body's centre fully opaque.
    QVERIFY2(qAlpha(picture.pixel(in)) > 200, "the arrow is drawn");
    QCOMPARE(qAlpha(picture.pixel(out)), 0);
    QCOMPARE(qAlpha(picture.pixel(bubble->Body().center())), 255);
}

void TestBubble::pointsAtWidget_data()
{
    QTest::addColumn<Direction>("direction");
    QTest::addColumn<QPoint>("expected");

    // The anchor covers (200, 150) to (299, 189).
    QTest::newRow("below, pointing up") << gui::BubbleHelper::Top << QPoint(250, 190);
    QTest::newRow("above, pointing down") << gui::BubbleHelper::Bottom << QPoint(250, 150);
    QTest::newRow("right of it") << gui::BubbleHelper::Left << QPoint(300, 170);
    QTest::newRow("left of it") << gui::BubbleHelper::Right << QPoint(200, 170);
}

void TestBubble::pointsAtWidget()
{
    QFETCH(Direction, direction);
    QFETCH(QPoint, expected);

    QWidget window;
    window.setWindowFlags(Qt::FramelessWindowHint);
    window.setGeometry(150, 100, 300, 200);
    auto* anchor = new QPushButton(QStringLiteral("anchor"), &window);
    anchor->setGeometry(50, 50, 100, 40);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Retried until the window sits where asked, because the expected points are global.
    QTRY_COMPARE(anchor->mapToGlobal(QPoint(0, 0)), QPoint(200, 150));

    gui::BubbleToolTip* tip =
        gui::BubbleToolTip::ShowText(anchor, QStringLiteral("anchored"), direction, 0);
    QVERIFY(tip);
    QCOMPARE(tip->pos() + tip->GetBubble()->ArrowTip(), expected);

    // It goes with its anchor.
    QPointer<gui::BubbleToolTip> guard(tip);
    // Deleting the anchor must remove the bubble. QPointer becomes null once the bubble is
    // destroyed, and QTRY waits for that.
    delete anchor;
    QTRY_VERIFY(guard.isNull());
}

void TestBubble::wrapping_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("wrapped");

    // Forty "word " pieces trimmed give 199 characters on one line.
    const QString longLine = QStringLiteral("word ").repeated(40).trimmed();
    QTest::newRow("short plain text") << QStringLiteral("short") << false;
    QTest::newRow("long plain line") << longLine << true;
    QTest::newRow("rich text keeps its flow") << QStringLiteral("<b>%1</b>").arg(longLine) << false;
    QTest::newRow("own line breaks kept") << QStringLiteral("one\ntwo") << false;
}

void TestBubble::wrapping()
{
    QFETCH(QString, text);
    QFETCH(bool, wrapped);

    gui::BubbleToolTip* tip =
        gui::BubbleToolTip::ShowText(QPoint(400, 300), text, gui::BubbleHelper::Top, 0);
    const QString shown = tip->GetLabel()->text();
    // Only the long plain line may change. Rich text and text with its own line breaks are shown
    // as given.
    QCOMPARE(shown != text, wrapped);
    if (wrapped) {
        // Wrapping only inserts '\n' characters; removing them must give back the original text.
        QCOMPARE(QString(shown).remove(QLatin1Char('\n')), text);
        const QFontMetrics metrics = tip->GetLabel()->fontMetrics();
        for (const QString& line : shown.split(QLatin1Char('\n'))) {
            QVERIFY2(metrics.horizontalAdvance(line) <= gui::BubbleToolTip::kWrapWidth,
                     qPrintable(line));
        }
    }
}

void TestBubble::lifetime()
{
    // Shown for 200 ms; it must be destroyed afterwards.
    QPointer<gui::BubbleToolTip> timed = gui::BubbleToolTip::ShowText(
        QPoint(300, 300), QStringLiteral("timed"), gui::BubbleHelper::Top, 200);
    QVERIFY(timed);
    QTRY_VERIFY(timed.isNull());

    QPointer<gui::BubbleToolTip> first = gui::BubbleToolTip::ShowText(
        QPoint(300, 300), QStringLiteral("first"), gui::BubbleHelper::Top, 0);
    QPointer<gui::BubbleToolTip> second = gui::BubbleToolTip::ShowText(
        QPoint(300, 300), QStringLiteral("second"), gui::BubbleHelper::Top, 0);
    // One at a time; one without a time stays.
    QTRY_VERIFY(first.isNull());
    // Waits longer than the timed bubble's 200 ms, showing that a time of 0 means the bubble
    // stays.
    QTest::qWait(300);
    QVERIFY(second && second->isVisible());
}

QTEST_MAIN(TestBubble)
#include "tst_bubble.moc"

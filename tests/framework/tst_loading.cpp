// The spinner: Start does not restart a running grow-in, Stop clears it, and nothing is
// drawn while both progress values are 0.

#include <QImage>
#include <QPropertyAnimation>
#include <QTest>

#include "framework/Loading.h"

namespace {

// Renders the widget into an image and scans it for any visible pixel whose red is more than 60
// above its green. It returns on the first hit, so an image of background only is scanned in full
// and gives false.
bool DrawsAnything(gui::Loading& loading)
{
    // Converting to ARGB32 lets qAlpha and qRed read every pixel the same way, whatever format
    // grab() returned.
    const QImage image = loading.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            // The spokes are red; the background is not.
            if (qAlpha(pixel) > 0 && qRed(pixel) > qGreen(pixel) + 60) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

class TestLoading : public QObject
{
    Q_OBJECT

private slots:
    void startDuringGrowInRestartsNothing();
    void stopThenStartRestarts();
    void drawing_data();
    void drawing();
};

void TestLoading::startDuringGrowInRestartsNothing()
{
    gui::Loading loading;
    loading.Start();
    // The grow-in is looked up as the widget's only QPropertyAnimation child. The later count of 1
    // checks that a second Start made no new one.
    auto* growIn = loading.findChild<QPropertyAnimation*>();
    QVERIFY(growIn);
    QCOMPARE(growIn->state(), QAbstractAnimation::Running);
    QCOMPARE(growIn->duration(), 600);
    QCOMPARE(growIn->easingCurve().type(), QEasingCurve::OutBack);

    // Hide progress is set to a marked value, because a restart would set it back to 0.
    loading.SetHideLoadingProg(50);
    loading.Start();
    // A restart would have reset the progress and made a second animation.
    QCOMPARE(loading.GetHideLoadingProg(), 50);
    QCOMPARE(loading.findChildren<QPropertyAnimation*>().size(), 1);
    QCOMPARE(growIn->state(), QAbstractAnimation::Running);
}

void TestLoading::stopThenStartRestarts()
{
    gui::Loading loading;
    loading.Start();
    loading.Stop();
    QCOMPARE(loading.GetShowLoadingProg(), 0);
    QCOMPARE(loading.GetHideLoadingProg(), 0);

    loading.SetHideLoadingProg(50);
    loading.Start();
    QCOMPARE(loading.GetHideLoadingProg(), 0);
    // Only running animations are counted, so stopped children left by the first Start do not fail
    // the check.
    int running = 0;
    for (QPropertyAnimation* animation : loading.findChildren<QPropertyAnimation*>()) {
        running += animation->state() == QAbstractAnimation::Running ? 1 : 0;
    }
    QCOMPARE(running, 1);
    // QTRY_COMPARE runs the event loop until the grow-in takes show progress to 100, or the wait
    // times out.
    QTRY_COMPARE(loading.GetShowLoadingProg(), 100);
}

void TestLoading::drawing_data()
{
    QTest::addColumn<int>("show");
    QTest::addColumn<int>("hide");
    QTest::addColumn<bool>("drawn");
    // The first row checks the rule that nothing is drawn at 0 and 0. The other rows check that
    // partial and full grow-in both draw red spokes.
    QTest::newRow("both 0 draws nothing") << 0 << 0 << false;
    QTest::newRow("grown in") << 100 << 0 << true;
    QTest::newRow("half grown") << 50 << 0 << true;
}

void TestLoading::drawing()
{
    QFETCH(int, show);
    QFETCH(int, hide);
    QFETCH(bool, drawn);
    gui::Loading loading;
    QFont font = loading.font();
    font.setPixelSize(48);
    loading.setFont(font);
    loading.resize(64, 64);
    loading.SetShowLoadingProg(show);
    loading.SetHideLoadingProg(hide);
    QCOMPARE(DrawsAnything(loading), drawn);
}

QTEST_MAIN(TestLoading)
#include "tst_loading.moc"

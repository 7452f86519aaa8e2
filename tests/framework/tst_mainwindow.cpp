// The main-window base: centring on the available area, and the close and exit protocol
// (run in a probe process, as ending the application ends its event loop for good).

#include <QProcess>
#include <QScreen>
#include <QTest>

#include "framework/MainWindow.h"
#include "framework/TitleBar.h"

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void form();
    void initCentresOnAvailableArea_data();
    void initCentresOnAvailableArea();
    void initHidden();
    void closeAndExit_data();
    void closeAndExit();
};

void TestMainWindow::form()
{
    gui::MainWindow window;
    QCOMPARE(window.GetCentralWidget()->objectName(), QStringLiteral("centralwidget"));
    QCOMPARE(window.GetContentWidget()->objectName(), QStringLiteral("widget"));
    QCOMPARE(window.GetTitleBar()->objectName(), QStringLiteral("titleBar"));
    QCOMPARE(window.GetTitleBar()->height(), 44);
    QCOMPARE(window.GetSystemTrayIcon(), nullptr);
    // Only these four hints are masked in, so any other flags the window sets cannot fail the
    // comparison.
    const Qt::WindowFlags hints = Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                                  Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint;
    QCOMPARE(window.windowFlags() & hints, hints);
    QCOMPARE(window.windowTitle(), QStringLiteral("ProjectName"));

    // The widget has no parent at first. SetContentWidget must reparent it into the content
    // widget, which also makes the window responsible for deleting it.
    auto* content = new QWidget();
    window.SetContentWidget(content);
    QCOMPARE(content->parentWidget(), window.GetContentWidget());
}

void TestMainWindow::initCentresOnAvailableArea_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("fixed");
    QTest::newRow("1280 x 720") << QSize(1280, 720) << false;
    // Integer division rounds each half down: on a 1920-wide area an 801-wide window leaves 1119,
    // so its left edge is at 559.
    QTest::newRow("odd leftover halves round down") << QSize(801, 601) << false;
    QTest::newRow("fixed size") << QSize(640, 480) << true;
}

void TestMainWindow::initCentresOnAvailableArea()
{
    QFETCH(QSize, size);
    QFETCH(bool, fixed);

    gui::MainWindow window;
    // With the fourth argument true the window is expected to appear. initHidden passes false and
    // expects it to stay hidden.
    window.Init(size.width(), size.height(), fixed, true, false);
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const QRect area = window.screen()->availableGeometry();
    // This fails with a message instead of comparing against negative offsets when the screen is
    // smaller than the case needs.
    QVERIFY2(area.width() >= size.width() && area.height() >= size.height(),
             "the virtual screen is too small for this case");
    // For example, a 1920 x 1080 area at the origin and a 1280 x 720 window leave 640 and 360, so
    // the expected top-left corner is (320, 180).
    const int leftOver = area.width() - size.width();
    const int topOver = area.height() - size.height();
    const QRect expected(area.left() + leftOver / 2, area.top() + topOver / 2, size.width(),
                         size.height());
    QCOMPARE(window.geometry(), expected);
    QCOMPARE(window.minimumSize(), size);
    // The minimum size always equals the requested size, but the maximum size matches it only for
    // a fixed window.
    QCOMPARE(window.maximumSize() == size, fixed);
}

void TestMainWindow::initHidden()
{
    gui::MainWindow window;
    // The window is shown first, so that being hidden afterwards can only be Init's doing.
    window.show();
    window.Init(500, 400, false, false, false);
    QVERIFY(window.isHidden());
}

void TestMainWindow::closeAndExit_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("expectedLines");
    QTest::addColumn<QStringList>("absentLines");

    // The first argument picks close, exit or force, while "refuse" and "tray" change the setup.
    // Rows where the application is expected to keep running all expect code 200, and rows where
    // it ends expect 0, 7 or 9.
    QTest::newRow("close ends the application with code 0")
        << QStringList{"close"} << 0 << QStringList{"checked", "released", "args="}
        << QStringList{"visible=1", "visible=0"};
    QTest::newRow("close refused by CheckExit hides the window")
        << QStringList{"close", "refuse"} << 200 << QStringList{"checked", "visible=0"}
        << QStringList{"released"};
    QTest::newRow("Exit without force asks CheckExit")
        << QStringList{"exit"} << 7 << QStringList{"checked", "released", "args=-nologin"}
        << QStringList{};
    QTest::newRow("Exit without force refused does nothing")
        << QStringList{"exit", "refuse"} << 200 << QStringList{"checked", "visible=1"}
        << QStringList{"released"};
    QTest::newRow("Exit with force closes at once")
        << QStringList{"force", "refuse"} << 9 << QStringList{"released", "args=-nologin"}
        << QStringList{"checked"};
    QTest::newRow("with a tray icon close only hides")
        << QStringList{"close", "tray"} << 200 << QStringList{"visible=0"}
        << QStringList{"checked", "released"};
    QTest::newRow("with a tray icon a forced Exit still ends")
        << QStringList{"force", "tray"} << 9 << QStringList{"released"} << QStringList{};
}

void TestMainWindow::closeAndExit()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QStringList, expectedLines);
    QFETCH(QStringList, absentLines);

    QProcess probe;
    probe.start(QStringLiteral(MAINWINDOW_PROBE_BIN), args);
    // A 30-second limit stops a hung probe from blocking the run. A crash fails the exit-status
    // check before the output is read.
    QVERIFY(probe.waitForFinished(30000));
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    // Output is split on newlines with empty lines dropped. Each expected line has to match a
    // whole line exactly, so "args=" stands only for a line listing no arguments.
    const QStringList lines =
        QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(probe.exitCode(), exitCode);
    for (const QString& line : expectedLines) {
        // On failure every line the probe printed is shown, joined with '|', so the mismatch can
        // be seen.
        QVERIFY2(lines.contains(line), qPrintable(line + " missing in: " + lines.join('|')));
    }
    for (const QString& line : absentLines) {
        QVERIFY2(!lines.contains(line), qPrintable(line + " unexpected in: " + lines.join('|')));
    }
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"

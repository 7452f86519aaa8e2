// Two screens of different scale, for real: an X server with the dummy video driver and two
// outputs, Qt's per-screen scale variable giving the second one twice the first's. The
// second output is switched off while a window is on it.

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "framework/DpiHelper.h"
#include "framework/MonitorDpiChangedManager.h"
#include "tests/common/XorgDummy.h"

namespace {

XorgDummy s_server;
QString s_skipReason;

using ScaleChange = QPair<double, double>;

} // namespace

class TestDpiChange : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void windowBetweenScreens();
};

void TestDpiChange::initTestCase()
{
    if (s_server.Display().isEmpty()) {
        QSKIP(qPrintable(s_skipReason));
    }
    QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
}

void TestDpiChange::windowBetweenScreens()
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    QCOMPARE(screens.size(), 2);
    QScreen* first = screens.at(0);
    QScreen* second = screens.at(1);
    QCOMPARE(first->name(), QString("DUMMY0"));
    QCOMPARE(first->devicePixelRatio(), 1.0);
    QCOMPARE(second->devicePixelRatio(), 2.0);

    gui::DpiHelper helper;
    QVERIFY(helper.IsDpiDifferent());
    QSignalSpy changed(&helper, &gui::DpiHelper::SigDpiChanged);

    QWidget window(nullptr, Qt::FramelessWindowHint);
    window.setGeometry(QRect(first->geometry().topLeft() + QPoint(100, 100), QSize(300, 200)));
    auto* label = new QLabel(QStringLiteral("scaled"), &window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.screen(), first);

    QList<ScaleChange> calls;
    gui::MonitorDpiChangedManager* manager = gui::MonitorDpiChangedManager::Instance();
    manager->Insert(label, [&calls](double from, double to) { calls << ScaleChange(from, to); });

    const auto moveTo = [&window](QScreen* screen) {
        window.move(screen->geometry().topLeft() + QPoint(50, 50));
    };
    moveTo(second);
    QTRY_COMPARE(window.screen(), second);
    QTRY_COMPARE(calls, (QList<ScaleChange>{{1.0, 2.0}}));
    moveTo(first);
    QTRY_COMPARE(calls, (QList<ScaleChange>{{1.0, 2.0}, {2.0, 1.0}}));

    // The second screen goes while the window is on it: one scale left.
    moveTo(second);
    QTRY_COMPARE(calls.size(), 3);
    QVERIFY(s_server.Xrandr({"--output", "DUMMY1", "--off"}));
    QTRY_COMPARE(QGuiApplication::screens().size(), 1);
    QTRY_VERIFY(changed.count() > 0);
    QVERIFY(!helper.IsDpiDifferent());

    // The window now lives on the first screen: the way back is reported once, and moving
    // it never looks at the screen that went. The first screen's own DPI notice, should the
    // reconfiguration bring one, reports its unchanged scale.
    window.move(first->geometry().topLeft() + QPoint(120, 120));
    QTRY_COMPARE(window.screen(), first);
    QTRY_VERIFY(calls.size() >= 4);
    QCOMPARE(calls.at(3), ScaleChange(2.0, 1.0));
    for (int n = 4; n < calls.size(); ++n) {
        QCOMPARE(calls.at(n), ScaleChange(1.0, 1.0));
    }
    manager->Remove(label);
}

int main(int argc, char** argv)
{
    // The application must connect to our server, with both outputs on, and read the scales
    // as it starts.
    QTemporaryDir folder;
    bool server = folder.isValid() && s_server.Start(folder.path());
    if (server && !s_server.AddOutput("DUMMY1", "DUMMY0")) {
        s_server.Stop();
        server = false;
        s_skipReason = "the second output could not be switched on";
    } else if (!server) {
        s_skipReason = s_server.SkipReason();
    }
    if (server) {
        qputenv("QT_SCREEN_SCALE_FACTORS", "DUMMY0=1;DUMMY1=2");
    }
    s_server.PointQtHere();
    int status = 0;
    {
        QApplication app(argc, argv);
        TestDpiChange test;
        status = QTest::qExec(&test, argc, argv);
    }
    s_server.Stop();
    return status;
}

#include "tst_dpichange.moc"

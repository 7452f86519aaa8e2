// The title bar: which window it serves, title synchronisation in both directions, its
// buttons, and the maximise button following the window's state.

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "framework/TitleBar.h"

// Drives gui::TitleBar against plain QWidget windows: each case builds a window and a bar, calls
// Init with a set of button types to attach the bar, then checks window titles, window flags,
// button lookup and button state. Titles are checked in both directions: the bar pushing its title
// to the window, and the window's later title changes reaching the bar. Init may be called again,
// either to move the bar to another window or to re-attach it to the same one, and the cases check
// what each call leaves connected. The metatype registration lets BtnTypes flags travel as a data
// column.
Q_DECLARE_METATYPE(gui::TitleBar::BtnTypes)

class TestTitleBar : public QObject
{
    Q_OBJECT

private slots:
    void titleAtInit_data();
    void titleAtInit();
    void titleAfterInit_data();
    void titleAfterInit();
    void getButton_data();
    void getButton();
    void initSetsFrameHintsAndHidesButtons_data();
    void initSetsFrameHintsAndHidesButtons();
    void moveToAnotherWindow();
    void initAgainKeepsOtherConnections();
    void maximizeFollowsWindowState();
};

void TestTitleBar::titleAtInit_data()
{
    QTest::addColumn<QString>("barTitle");
    QTest::addColumn<bool>("labelShown");
    QTest::addColumn<QString>("windowTitle");
    QTest::addColumn<QString>("expectedWindowTitle");
    QTest::addColumn<QString>("expectedBarTitle");

    // A non-empty bar title with the label shown wins at Init and overwrites the window's own
    // title.
    QTest::newRow("shown label sets the window title") << "标题" << true << "window"
                                                       << "标题"
                                                       << "标题";
    // An empty bar title does not blank the window; instead the bar adopts the window's title.
    QTest::newRow("empty label takes the window title") << "" << true << "window"
                                                        << "window"
                                                        << "window";
    // With the label hidden, Init leaves the window title alone and GetTitle reads empty even
    // though SetTitle was called.
    QTest::newRow("hidden label takes the window title, reads empty") << "标题" << false << "window"
                                                                      << "window"
                                                                      << "";
}

void TestTitleBar::titleAtInit()
{
    QFETCH(QString, barTitle);
    QFETCH(bool, labelShown);
    QFETCH(QString, windowTitle);
    QFETCH(QString, expectedWindowTitle);
    QFETCH(QString, expectedBarTitle);

    QWidget window;
    window.setWindowTitle(windowTitle);
    gui::TitleBar bar;
    // SetTitle and SetTitleable both come before Init, so the case probes what Init does with a
    // title that is already set.
    bar.SetTitle(barTitle);
    bar.SetTitleable(labelShown);
    bar.Init(&window, gui::TitleBar::Close);
    QCOMPARE(window.windowTitle(), expectedWindowTitle);
    QCOMPARE(bar.GetTitle(), expectedBarTitle);
}

void TestTitleBar::titleAfterInit_data()
{
    QTest::addColumn<QString>("barTitle");
    QTest::addColumn<QString>("newWindowTitle");
    QTest::addColumn<QString>("expectedBarTitle");

    // After Init, a non-empty bar title is not replaced when the window's title changes later.
    QTest::newRow("a title the bar set stays") << "标题"
                                               << "other"
                                               << "标题";
    // An empty bar title keeps tracking the window, so the later window title shows up in
    // GetTitle.
    QTest::newRow("an empty label follows the window") << ""
                                                       << "other"
                                                       << "other";
}

void TestTitleBar::titleAfterInit()
{
    QFETCH(QString, barTitle);
    QFETCH(QString, newWindowTitle);
    QFETCH(QString, expectedBarTitle);

    QWidget window;
    gui::TitleBar bar;
    bar.Init(&window, gui::TitleBar::Close);
    // SetTitle after Init writes straight through to the window; in the empty row this blanks the
    // window title.
    bar.SetTitle(barTitle);
    QCOMPARE(window.windowTitle(), barTitle);

    window.setWindowTitle(newWindowTitle);
    QCOMPARE(bar.GetTitle(), expectedBarTitle);
}

void TestTitleBar::getButton_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("name");
    // GetButton takes single flag values only; each found button is identified by its objectName.
    QTest::newRow("1 minimise") << 1 << "minimize";
    QTest::newRow("2 maximise") << 2 << "maximize";
    QTest::newRow("4 close") << 4 << "close";
    // 3 is Minimize and Maximize together, which names no single button, so the lookup gives null,
    // as do 0 and 8.
    QTest::newRow("3 is two types") << 3 << "";
    QTest::newRow("0 is none") << 0 << "";
    QTest::newRow("8 is no type") << 8 << "";
}

void TestTitleBar::getButton()
{
    QFETCH(int, type);
    QFETCH(QString, name);
    gui::TitleBar bar;
    // The int is cast so that combined and unknown values can reach GetButton as well.
    QPushButton* button = bar.GetButton(static_cast<gui::TitleBar::BtnType>(type));
    if (name.isEmpty()) {
        QCOMPARE(button, nullptr);
    } else {
        QVERIFY(button);
        QCOMPARE(button->objectName(), name);
    }
}

void TestTitleBar::initSetsFrameHintsAndHidesButtons_data()
{
    // This column needs the Q_DECLARE_METATYPE above to carry the flags type.
    QTest::addColumn<gui::TitleBar::BtnTypes>("types");
    QTest::newRow("all") << (gui::TitleBar::Minimize | gui::TitleBar::Maximize |
                             gui::TitleBar::Close);
    QTest::newRow("minimise and close") << (gui::TitleBar::Minimize | gui::TitleBar::Close);
    QTest::newRow("close only") << gui::TitleBar::BtnTypes(gui::TitleBar::Close);
    QTest::newRow("none") << gui::TitleBar::BtnTypes();
}

void TestTitleBar::initSetsFrameHintsAndHidesButtons()
{
    QFETCH(gui::TitleBar::BtnTypes, types);
    QWidget window;
    // The window starts with all three native button hints, so the case can see which ones Init
    // clears.
    window.setWindowFlags(Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                          Qt::WindowCloseButtonHint);
    gui::TitleBar bar;
    bar.Init(&window, types);

    const Qt::WindowFlags flags = window.windowFlags();
    // Each native hint survives only if the matching bar type was requested, so "none" clears all
    // three.
    QCOMPARE(flags.testFlag(Qt::WindowMinimizeButtonHint), types.testFlag(gui::TitleBar::Minimize));
    QCOMPARE(flags.testFlag(Qt::WindowMaximizeButtonHint), types.testFlag(gui::TitleBar::Maximize));
    QCOMPARE(flags.testFlag(Qt::WindowCloseButtonHint), types.testFlag(gui::TitleBar::Close));
    // In every row, "all" included, the bar's own three buttons end up hidden.
    for (int type : {1, 2, 4}) {
        QVERIFY(bar.GetButton(static_cast<gui::TitleBar::BtnType>(type))->isHidden());
    }

    // The wired buttons act on the window even though hidden.
    QSignalSpy closed(&bar, &gui::TitleBar::ClickedClose);
    window.show();
    // Waiting for exposure makes the isVisible check below reflect a window that really was shown.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    bar.GetButton(gui::TitleBar::Close)->click();
    // Close is wired only when it was requested: then one click emits ClickedClose once and closes
    // the window, otherwise the click does nothing.
    QCOMPARE(closed.count(), types.testFlag(gui::TitleBar::Close) ? 1 : 0);
    QCOMPARE(window.isVisible(), !types.testFlag(gui::TitleBar::Close));
}

void TestTitleBar::moveToAnotherWindow()
{
    QWidget first;
    QWidget second;
    gui::TitleBar bar;
    bar.Init(&first, gui::TitleBar::Close);
    // The second Init moves the bar off the first window.
    bar.Init(&second, gui::TitleBar::Close);

    first.setWindowTitle(QStringLiteral("first"));
    // The first window's title change no longer reaches the bar, so its title stays empty.
    QCOMPARE(bar.GetTitle(), QString());
    second.setWindowTitle(QStringLiteral("second"));
    QCOMPARE(bar.GetTitle(), QStringLiteral("second"));

    // Only the window served now closes from the bar.
    first.show();
    second.show();
    bar.GetButton(gui::TitleBar::Close)->click();
    QVERIFY(first.isVisible());
    QVERIFY(!second.isVisible());
}

void TestTitleBar::initAgainKeepsOtherConnections()
{
    QWidget window;
    gui::TitleBar bar;
    bar.Init(&window, gui::TitleBar::Minimize | gui::TitleBar::Close);
    QPushButton* close = bar.GetButton(gui::TitleBar::Close);
    QObject other;
    int clicks = 0;
    int presses = 0;
    // These two connections belong to another receiver and must survive a re-Init.
    connect(close, &QPushButton::clicked, &other, [&clicks] { ++clicks; });
    connect(close, &QPushButton::pressed, &other, [&presses] { ++presses; });

    // Re-initialising on the same window must drop only the bar's own wiring and then restore it
    // once.
    bar.Init(&window, gui::TitleBar::Minimize | gui::TitleBar::Close);
    QSignalSpy closed(&bar, &gui::TitleBar::ClickedClose);
    window.show();
    close->click();
    // Someone else's connections are still there; the bar's own is there once, not twice.
    QCOMPARE(clicks, 1);
    QCOMPARE(presses, 1);
    // One ClickedClose per click shows the bar's connection was not doubled by the second Init.
    QCOMPARE(closed.count(), 1);
    QVERIFY(!window.isVisible());
}

void TestTitleBar::maximizeFollowsWindowState()
{
    QWidget window;
    gui::TitleBar bar;
    bar.Init(&window, gui::TitleBar::Minimize | gui::TitleBar::Maximize | gui::TitleBar::Close);
    QPushButton* maximize = bar.GetButton(gui::TitleBar::Maximize);
    // The tooltip read before any state change is the text for a normal window.
    QVERIFY(maximize->isCheckable());
    QCOMPARE(maximize->toolTip(), QStringLiteral("最大化"));

    QSignalSpy states(&bar, &gui::TitleBar::SigWindowState);
    window.showMaximized();
    QVERIFY(maximize->isChecked());
    // Maximising checks the button and switches its tooltip to a second text.
    QCOMPARE(maximize->toolTip(), QStringLiteral("还原"));
    QVERIFY(!states.isEmpty());
    // The last emission carries three booleans; only the second goes true when the window is
    // maximised.
    QCOMPARE(states.last(), (QList<QVariant>{false, true, false}));

    window.showNormal();
    QVERIFY(!maximize->isChecked());
    QCOMPARE(maximize->toolTip(), QStringLiteral("最大化"));
    // Returning to normal unchecks the button, restores the first tooltip and sets all three state
    // arguments back to false.
    QCOMPARE(states.last(), (QList<QVariant>{false, false, false}));

    // The hidden button still drives the window when clicked.
    maximize->click();
    // A click on a normal window maximises it, even though Init hid the button.
    QVERIFY(window.isMaximized());
}

QTEST_MAIN(TestTitleBar)
#include "tst_titlebar.moc"

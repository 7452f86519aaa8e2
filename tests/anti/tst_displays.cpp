// The display monitor on a fake Mac whose reconfigurations the test scripts step by step.

#include <memory>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include "anti/HdmiManager.h"
#include "anti/MonitorDevice.h"
#include "platform/os/fake/FakeMachine.h"
#include "tests/common/LogCapture.h"

namespace {

// Builds a fake display named by its decimal id, with a fixed 1440x900 geometry at the origin.
// hasMode false models a display without a mode, which the publishing test expects to be left out.
// That geometry shows up in the "NSScreen configuration changed" log line.
os::FakeDisplay MakeDisplay(quint32 id, bool hasMode = true)
{
    os::FakeDisplay display;
    display.id = id;
    display.hasMode = hasMode;
    display.name = QString::number(id);
    display.geometry = QRect(0, 0, 1440, 900);
    return display;
}

// One pass of the event loop: what was queued before it runs, what it queues waits.
void Pass()
{
    // A null receiver delivers the posted queued calls of every object; other event types stay
    // queued.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

} // namespace

// MonitorDevice is static and initialised once for the run. Each test gets a fresh spy, and
// cleanup switches publishing off and drains pending retries, so no state passes from one test to
// the next.
class TestDisplays : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void publishing_data();
    void publishing();
    void displayListErrors_data();
    void displayListErrors();
    void switchedOffPublishesNothing();
    void zeroFlagsIgnored();
    void overlappingTransactionsUpdateOnce();
    void retriesUntilScreenArrayChanges();
    void screenParameterNotificationUpdates();
    void strayEndDoesNotBlockLaterTransactions();

private:
    // Counts the captured log lines that equal the message exactly; a line that only contains it
    // is not counted.
    int Count(const QString& message) const { return m_log->Lines().count(message); }

    os::FakeMachine m_machine;
    // Recreated in init and deleted in cleanup, so every test starts with a count of zero.
    QSignalSpy* m_published = nullptr;
    std::unique_ptr<LogCapture> m_log;
};

// The first display is set and its queued work delivered before the log capture starts. Init then
// logs exactly one Begin and End pair.
void TestDisplays::initTestCase()
{
    m_machine.Install();
    m_machine.SetDisplays({MakeDisplay(1)});
    Pass();
    m_log = std::make_unique<LogCapture>();
    anti::MonitorDevice::Init();
    QCOMPARE(Count("InitializeScreens Begin"), 1);
    QCOMPARE(Count("InitializeScreens End"), 1);
}

void TestDisplays::cleanupTestCase()
{
    m_log.reset();
}

void TestDisplays::init()
{
    m_published = new QSignalSpy(anti::HdmiManager::Instance(), &anti::HdmiManager::SigChanged);
    // Only the current test's lines are left, so counts such as Count("...") start from zero.
    m_log->Clear();
}

void TestDisplays::cleanup()
{
    anti::MonitorDevice::SetNotify(false);
    // Three passes are enough for any retry queued by the test to run before its spy is deleted.
    for (int i = 0; i < 3; ++i) {
        Pass(); // let any retry finish
    }
    delete m_published;
    m_published = nullptr;
}

void TestDisplays::publishing_data()
{
    // The rows give the online display ids, the ids among them without a mode, and the list
    // expected to be published.
    QTest::addColumn<QList<quint32>>("online");
    QTest::addColumn<QList<quint32>>("withoutMode");
    QTest::addColumn<QStringList>("published");
    QTest::newRow("built-in display only")
        << QList<quint32>{69733382} << QList<quint32>{} << QStringList{"69733382"};
    QTest::newRow("two displays in order")
        << QList<quint32>{1, 724062904} << QList<quint32>{} << QStringList{"1", "724062904"};
    QTest::newRow("display without a mode left out")
        << QList<quint32>{1, 2} << QList<quint32>{2} << QStringList{"1"};
    QTest::newRow("no display: an empty list is published")
        << QList<quint32>{} << QList<quint32>{} << QStringList{};
}

void TestDisplays::publishing()
{
    QFETCH(QList<quint32>, online);
    QFETCH(QList<quint32>, withoutMode);
    QFETCH(QStringList, published);
    QList<os::FakeDisplay> displays;
    for (quint32 id : online) {
        displays << MakeDisplay(id, !withoutMode.contains(id));
    }
    m_machine.SetDisplays(displays);
    Pass();
    // Switching publishing on publishes the current list at once, as a single signal.
    QCOMPARE(m_published->count(), 0); // the switch is off

    anti::MonitorDevice::SetNotify(true);
    QCOMPARE(m_published->count(), 1);
    QCOMPARE(m_published->at(0).first().toStringList(), published);
    // The log counts every online display, including the one without a mode: the third row logs 2
    // and publishes 1.
    QVERIFY(m_log->Lines().contains(QString("Updating screens count: %1").arg(online.size())));
    // The collected list was emptied by the publication.
    anti::HdmiManager::Instance()->Notify();
    // The second signal comes from the explicit Notify above, and it carries an empty list.
    QCOMPARE(m_published->at(1).first().toStringList(), QStringList{});
    // Puts back the single display that the other tests assume.
    m_machine.SetDisplays({MakeDisplay(1)});
}

void TestDisplays::displayListErrors_data()
{
    QTest::addColumn<int>("countError");
    QTest::addColumn<int>("listError");
    QTest::addColumn<QString>("warning");
    // The error code is injected into either the count query or the list query; the warning names
    // which one failed.
    QTest::newRow("count fails") << 1001 << 0 << "Failed to get number of online displays";
    QTest::newRow("list fails") << 0 << 1001 << "Failed to get online displays";
}

void TestDisplays::displayListErrors()
{
    QFETCH(int, countError);
    QFETCH(int, listError);
    QFETCH(QString, warning);
    // The errors are active only while publishing is switched on. The immediate update fails with
    // a warning and publishes nothing.
    m_machine.SetDisplayErrors(countError, listError);
    QTest::ignoreMessage(QtWarningMsg, warning.toUtf8().constData());
    anti::MonitorDevice::SetNotify(true);
    m_machine.SetDisplayErrors(0, 0);
    QCOMPARE(m_published->count(), 0);

    // A later reconfiguration tries again.
    m_machine.SetDisplays({MakeDisplay(1), MakeDisplay(2)});
    // QTRY is needed because the reconfiguration's update arrives through the event loop, not
    // synchronously.
    QTRY_COMPARE(m_published->count(), 1);
    QCOMPARE(m_published->at(0).first().toStringList(), (QStringList{"1", "2"}));
    m_machine.SetDisplays({MakeDisplay(1)});
}

void TestDisplays::switchedOffPublishesNothing()
{
    m_machine.SetDisplays({MakeDisplay(1), MakeDisplay(3)});
    // With publishing off the update still runs, as its End line shows, but nothing is published.
    QTRY_VERIFY(Count("UpdateScreensIfNeeded End") == 1); // the update ran, and was empty
    QCOMPARE(m_published->count(), 0);
    m_machine.SetDisplays({MakeDisplay(1)});
}

void TestDisplays::zeroFlagsIgnored()
{
    anti::MonitorDevice::SetNotify(true);
    m_published->clear();
    // Flags of zero are not taken as the begin of a transaction. The SetModeFlag that follows
    // therefore has no begin: nothing completes and no retry is queued.
    m_machine.Reconfigure(1, 0);
    m_machine.ChangeScreenArray(false);
    m_machine.Reconfigure(1, os::SetModeFlag);
    Pass();
    QCOMPARE(m_published->count(), 0);
    QCOMPARE(Count("Display reconfigure transaction completed"), 0);
    QCOMPARE(Count("Attempting screen update from runloop block"), 0);
}

void TestDisplays::overlappingTransactionsUpdateOnce()
{
    anti::MonitorDevice::SetNotify(true);
    m_published->clear();
    // Two begins are open at once; the transaction completes only when both have ended.
    m_machine.Reconfigure(1, os::BeginConfigurationFlag);
    m_machine.Reconfigure(2, os::BeginConfigurationFlag);
    m_machine.ChangeScreenArray(false); // the application catches up, silently
    m_machine.Reconfigure(2, os::AddFlag);
    QCOMPARE(m_published->count(), 0); // the outer transaction is still open
    QCOMPARE(Count("Display reconfigure transaction completed"), 0);
    // The last open end completes the transaction, and the screen array already changed, so the
    // update publishes at once.
    m_machine.Reconfigure(1, os::SetModeFlag);
    QCOMPARE(Count("Display reconfigure transaction completed"), 1);
    QCOMPARE(m_published->count(), 1);
    Pass(); // the retry queued at the start finds nothing left to do
    QCOMPARE(m_published->count(), 1);
    QCOMPARE(Count("Screens have already been updated, all good"), 2);
}

// When a transaction completes before the screen array changes, a retry runs once per pass until
// the change arrives. The update then publishes and queues no further retry.
void TestDisplays::retriesUntilScreenArrayChanges()
{
    anti::MonitorDevice::SetNotify(true);
    m_published->clear();
    m_machine.Reconfigure(1, os::BeginConfigurationFlag);
    m_machine.Reconfigure(1, os::SetModeFlag);
    for (int pass = 1; pass <= 4; ++pass) {
        Pass();
        QCOMPARE(Count("Attempting screen update from runloop block"), pass);
        // The completion itself logs one "still waiting" line before any pass. Pass 1 therefore
        // shows 1 attempt and 2 waiting lines, and pass 4 shows 4 and 5.
        QCOMPARE(Count("Still waiting for NSScreen configuration change"), pass + 1);
    }
    QCOMPARE(m_published->count(), 0);

    m_machine.ChangeScreenArray(false);
    Pass();
    QCOMPARE(m_published->count(), 1);
    QVERIFY(m_log->Lines().contains("NSScreen configuration changed to (1 1440x900+0+0)"));
    Pass();
    // The fifth attempt was the one that published. The extra pass adds none, so the retries
    // stopped.
    QCOMPARE(Count("Attempting screen update from runloop block"), 5); // no more retries
}

void TestDisplays::screenParameterNotificationUpdates()
{
    anti::MonitorDevice::SetNotify(true);
    m_published->clear();
    // As a real change comes: callbacks, then a later array change with the notification.
    m_machine.SetDisplays({MakeDisplay(1), MakeDisplay(5)});
    // SetDisplays models a real change: the callbacks come first and nothing is published
    // synchronously. The publication follows the later screen parameter notification.
    QCOMPARE(m_published->count(), 0);
    QTRY_COMPARE(m_published->count(), 1);
    QCOMPARE(m_published->at(0).first().toStringList(), (QStringList{"1", "5"}));
    QCOMPARE(Count("Received screen parameter change notification"), 1);
    m_machine.SetDisplays({MakeDisplay(1)});
    QTRY_COMPARE(m_published->count(), 2);
    QCOMPARE(m_published->at(1).first().toStringList(), QStringList{"1"});
}

void TestDisplays::strayEndDoesNotBlockLaterTransactions()
{
    anti::MonitorDevice::SetNotify(true);
    m_published->clear();
    // An end without a begin must not upset the begin and end tracking. The later begin and end
    // pair still completes and publishes exactly once.
    m_machine.Reconfigure(1, os::SetModeFlag); // an end without its begin
    QCOMPARE(Count("Display reconfigure transaction completed"), 0);
    m_machine.Reconfigure(1, os::BeginConfigurationFlag);
    m_machine.ChangeScreenArray(false);
    m_machine.Reconfigure(1, os::SetModeFlag);
    QCOMPARE(Count("Display reconfigure transaction completed"), 1);
    QCOMPARE(m_published->count(), 1);
}

QTEST_GUILESS_MAIN(TestDisplays)

#include "tst_displays.moc"

// The shared log capture of the tests: what it keeps, what it hands on, and that it puts the
// earlier handler back, also when captures nest or go in any order.

#include <memory>
#include <thread>
#include <vector>

#include <QTest>

#include "tests/common/LogCapture.h"

namespace {

// Collects what reaches Outer, the handler beneath every capture, so a test can see what a capture
// handed on; init() empties it before each test function.
QStringList s_handedOn;

// Installed by init() as the earlier handler each capture finds; passed-on messages end here.
void Outer(QtMsgType, const QMessageLogContext&, const QString& text)
{
    s_handedOn << text;
}

} // namespace

class TestLogCapture : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void keepsLevelsAndOrder();
    void handsOnOnlyWhenAsked_data();
    void handsOnOnlyWhenAsked();
    void nestedCapturesBothSee();
    void quietInnerCaptureHidesFromOuter();
    void putsTheEarlierHandlerBack();
    void outerMayGoFirst();
    void keepsMessagesOfOtherThreads();

private:
    // The handler installed before init(), restored by cleanup() so the next test function logs as
    // it did before.
    QtMessageHandler m_testHandler = nullptr;
};

void TestLogCapture::init()
{
    s_handedOn.clear();
    // qInstallMessageHandler returns the handler it replaces, which is kept for cleanup().
    m_testHandler = qInstallMessageHandler(Outer);
}

void TestLogCapture::cleanup()
{
    qInstallMessageHandler(m_testHandler);
}

void TestLogCapture::keepsLevelsAndOrder()
{
    const LogCapture log;
    qDebug("one");
    qWarning("two: %d", 2);
    qInfo("three");
    QCOMPARE(log.Lines(), (QStringList{"one", "two: 2", "three"}));
    QCOMPARE(log.Lines(QtWarningMsg), QStringList{"two: 2"});
    // After gives the text following the prefix: "two: 2" yields "2".
    QCOMPARE(log.After("two: "), QStringList{"2"});
    // "one" has no "t", while "two: 2" and "three" do, hence 2.
    QCOMPARE(log.CountContaining("t"), 2);
    QCOMPARE(log.Entries().at(2).first, QtInfoMsg);
}

void TestLogCapture::handsOnOnlyWhenAsked_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("handedOn");
    // The mode travels as int through the data table and is cast back to LogCapture::Mode in the
    // test function.
    QTest::newRow("pass on") << int(LogCapture::PassOn) << QStringList{"text"};
    QTest::newRow("quiet") << int(LogCapture::Quiet) << QStringList{};
}

void TestLogCapture::handsOnOnlyWhenAsked()
{
    QFETCH(int, mode);
    QFETCH(QStringList, handedOn);
    const LogCapture log(static_cast<LogCapture::Mode>(mode));
    qInfo("text");
    QCOMPARE(log.Lines(), QStringList{"text"});
    QCOMPARE(s_handedOn, handedOn);
}

void TestLogCapture::nestedCapturesBothSee()
{
    const LogCapture outer;
    qInfo("before");
    {
        const LogCapture inner;
        qInfo("inside");
        QCOMPARE(inner.Lines(), QStringList{"inside"});
    }
    qInfo("after");
    // The outer capture also saw "inside", logged while the inner one was active.
    QCOMPARE(outer.Lines(), (QStringList{"before", "inside", "after"}));
    // Handed on once each, not once per capture.
    QCOMPARE(s_handedOn, (QStringList{"before", "inside", "after"}));
}

void TestLogCapture::quietInnerCaptureHidesFromOuter()
{
    const LogCapture outer;
    {
        const LogCapture inner(LogCapture::Quiet);
        qInfo("hidden");
        QCOMPARE(inner.Lines(), QStringList{"hidden"});
    }
    qInfo("seen");
    QCOMPARE(outer.Lines(), QStringList{"seen"});
    QCOMPARE(s_handedOn, QStringList{"seen"});
}

void TestLogCapture::putsTheEarlierHandlerBack()
{
    {
        const LogCapture log;
    }
    // Installing Outer and getting Outer back shows the capture restored exactly the handler it
    // found.
    QVERIFY(qInstallMessageHandler(Outer) == Outer);
}

// A test whose init() fails keeps its capture, and the next init() makes a new one before the
// old one goes.
void TestLogCapture::outerMayGoFirst()
{
    // The inner capture is made second but the outer goes first, the reverse of the usual order.
    auto outer = std::make_unique<LogCapture>();
    auto inner = std::make_unique<LogCapture>();
    outer.reset();
    qInfo("still kept");
    QCOMPARE(inner->Lines(), QStringList{"still kept"});
    QCOMPARE(s_handedOn, QStringList{"still kept"});
    inner.reset();
    // With both gone, Outer is the handler again, and a later message reaches it once.
    QVERIFY(qInstallMessageHandler(Outer) == Outer);
    qInfo("after both");
    QCOMPARE(s_handedOn, (QStringList{"still kept", "after both"}));
}

void TestLogCapture::keepsMessagesOfOtherThreads()
{
    // Quiet keeps the 2000 lines out of Outer and s_handedOn.
    const LogCapture log(LogCapture::Quiet);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 500; ++i) {
                qInfo("thread %d line %d", t, i);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // 4 threads times 500 lines is 2000: no message lost when threads log at once.
    QCOMPARE(log.Lines().size(), 2000);
    // Each thread's lines stay in their order.
    const QStringList third = log.Lines().filter("thread 2 ");
    // The trailing space keeps the filter to the 500 lines of the thread with t = 2.
    QCOMPARE(third.size(), 500);
    QCOMPARE(third.first(), QStringLiteral("thread 2 line 0"));
    QCOMPARE(third.last(), QStringLiteral("thread 2 line 499"));
}

QTEST_GUILESS_MAIN(TestLogCapture)
#include "tst_logcapture.moc"

// The single-instance guard: the hand-over message, and real processes of a probe program
// handing over, taking over a stale lock, surviving a hand-over that was killed half-way,
// and restarting.

#include <cstring>
#include <memory>
#include <vector>

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSharedMemory>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include "framework/Unique.h"

namespace {

// Writes the value most significant byte first; 2, for example, becomes 00 00 00 02.
QByteArray Be32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// The message written out by hand: marker, count, then each string as its byte length and
// UTF-16 code units, all big-endian.
QByteArray HandBuilt(const QByteArray& marker, const QStringList& args)
{
    // The marker goes in as given, with no length prefix, followed by the number of strings.
    QByteArray bytes = marker + Be32(static_cast<quint32>(args.size()));
    for (const QString& arg : args) {
        // The length counts bytes, two per UTF-16 code unit, so "-a" becomes 00 00 00 04 00 2D 00
        // 61.
        bytes += Be32(static_cast<quint32>(arg.size() * 2));
        for (const QChar c : arg) {
            // High byte then low byte of each unit; a character outside the BMP is already two
            // units in a QString, so each half is written separately.
            bytes += static_cast<char>(c.unicode() >> 8);
            bytes += static_cast<char>(c.unicode() & 0xFF);
        }
    }
    return bytes;
}

QByteArray ReadSegment(const QString& key)
{
    QSharedMemory memory(key);
    // When no segment exists the result is empty, so a QTRY comparison against it just retries.
    if (!memory.attach(QSharedMemory::ReadOnly)) {
        return {};
    }
    // The copy is taken under the segment's lock so that a concurrent writer cannot leave it
    // half-updated.
    memory.lock();
    const QByteArray bytes(static_cast<const char*>(memory.constData()), memory.size());
    memory.unlock();
    memory.detach();
    return bytes;
}

} // namespace

class TestUnique : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void messageLayout();
    void parseMessage_data();
    void parseMessage();

    void secondStartHandsOver_data();
    void secondStartHandsOver();
    void segmentOfSecondStart_data();
    void segmentOfSecondStart();
    void leftOverMessageIsNotReplayed();
    void segmentOfAnotherUserIsNotRead();
    void staleLockIsTakenOver();
    void restartFindsTheLockFree();

private:
    // Starts the probe with these arguments; its output goes nowhere, its log to m_log.
    QProcess* Start(const QStringList& args);
    // Looks up the pid stored at the process's position in m_processes; value() gives -1 when that
    // position has no entry.
    qint64 StartedPid(QProcess* process) const;
    // The log lines of one process, without the process id.
    QStringList Lines(qint64 pid) const;
    // Process ids other than those given that logged exactly `line`.
    QList<qint64> PidsWith(const QString& line, const QList<qint64>& except) const;
    // Sends a quit request through the hand-over; exit code 255 is what a second start that handed
    // over returns.
    bool Quit();
    // The segment key of user `uid` for this test's key.
    QString KeyOf(uint uid) const { return m_key + QLatin1Char('-') + QString::number(uid); }
    QString OwnKey() const { return KeyOf(::getuid()); }
    // Start points XDG_DATA_HOME at this case's temporary directory, so every case gets a lock of
    // its own.
    QString LockPath() const { return m_dir->path() + QStringLiteral("/lumetra/lumetra.lock"); }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_key;
    QString m_log;
    QList<QProcess*> m_processes;
    // Segments the test made itself, held while the case runs.
    std::vector<std::unique_ptr<QSharedMemory>> m_planted;
    QList<qint64> m_pids;
};

void TestUnique::init()
{
    // A fresh directory per case keeps locks and logs from carrying over between cases.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir().mkpath(m_dir->path() + QStringLiteral("/lumetra")));
    static int run = 0;
    // Both the test's pid and a per-case counter go into the key, so neither later cases nor
    // parallel test runs share segments.
    m_key = QStringLiteral("tst_unique-%1-%2").arg(QCoreApplication::applicationPid()).arg(++run);
    // Every probe in a case appends to this one log; each line starts with the writer's pid and a
    // tab.
    m_log = m_dir->filePath(QStringLiteral("probe.log"));
}

void TestUnique::cleanup()
{
    for (QProcess* process : qAsConst(m_processes)) {
        // Any probe still running is killed so that it cannot keep holding the lock or a segment
        // into the next case.
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
        delete process;
    }
    m_processes.clear();
    m_pids.clear();
    // Nothing of a failed case may hold the segment for the next one.
    for (const QString& key : {OwnKey(), KeyOf(::getuid() + 1), m_key}) {
        QSharedMemory leftover(key);
        if (leftover.attach()) {
            leftover.detach();
        }
    }
    // Planted segments are released only after the leftover pass above.
    m_planted.clear();
}

QProcess* TestUnique::Start(const QStringList& args)
{
    auto* process = new QProcess;
    m_processes << process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The probe learns its log path and key from the environment, and XDG_DATA_HOME moves its lock
    // into the temporary directory.
    env.insert(QStringLiteral("UNIQUE_PROBE_LOG"), m_log);
    env.insert(QStringLiteral("UNIQUE_PROBE_KEY"), m_key);
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir->path());
    process->setProcessEnvironment(env);
    // A restarted probe inherits these; pipes would outlive the process the test waits for.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start(QStringLiteral(UNIQUE_PROBE_BIN), args);
    // A pid is recorded only when the start succeeds.
    if (process->waitForStarted(10000)) {
        m_pids << process->processId();
    }
    return process;
}

qint64 TestUnique::StartedPid(QProcess* process) const
{
    return m_pids.value(m_processes.indexOf(process), -1);
}

QStringList TestUnique::Lines(qint64 pid) const
{
    QFile file(m_log);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // The tab in the prefix stops pid 12 from matching lines written by pid 123.
    const QString prefix = QString::number(pid) + QLatin1Char('\t');
    QStringList lines;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(prefix)) {
            lines << line.mid(prefix.size());
        }
    }
    return lines;
}

QList<qint64> TestUnique::PidsWith(const QString& wanted, const QList<qint64>& except) const
{
    QFile file(m_log);
    QList<qint64> pids;
    if (!file.open(QIODevice::ReadOnly)) {
        return pids;
    }
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        const int tab = line.indexOf(QLatin1Char('\t'));
        // left(-1) returns the whole line, so the tab > 0 test rejects lines that have no
        // separator or an empty pid.
        const qint64 pid = line.left(tab).toLongLong();
        if (tab > 0 && line.mid(tab + 1) == wanted && !except.contains(pid) &&
            !pids.contains(pid)) {
            pids << pid;
        }
    }
    return pids;
}

// A later start that asks the running probe to end.
bool TestUnique::Quit()
{
    QProcess* quit = Start({QStringLiteral("--quit")});
    return quit->waitForFinished(10000) && quit->exitCode() == 255;
}

void TestUnique::messageLayout()
{
    const QStringList args{QStringLiteral("/opt/lumetra/lumetra"), QStringLiteral("-nologin"),
                           QStringLiteral("课程 7")};
    // The library's message must match the hand-built bytes exactly, including the non-ASCII
    // argument and the embedded space.
    QCOMPARE(gui::CreateNotifyMessage(args), HandBuilt("show", args));
}

void TestUnique::parseMessage_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QStringList>("args");

    const QStringList three{QStringLiteral("/bin/lumetra"), QStringLiteral("-a"),
                            QStringLiteral("b c")};
    QTest::newRow("program path only")
        << HandBuilt("show", {"/bin/lumetra"}) << QStringList{"/bin/lumetra"};
    QTest::newRow("with arguments") << HandBuilt("show", three) << three;
    // The marker's content is not checked; any four bytes count as a show request.
    QTest::newRow("any marker is a show request") << HandBuilt("xyzw", three) << three;
    QTest::newRow("marker alone") << QByteArray("show") << QStringList();
    QTest::newRow("shorter than the marker") << QByteArray("sh") << QStringList();
    QTest::newRow("empty list") << HandBuilt("show", {}) << QStringList();
    // Cutting three bytes off leaves the last string's code units incomplete, and the whole parse
    // then gives an empty list rather than a partial one.
    QTest::newRow("cut inside a string") << HandBuilt("show", three).chopped(3) << QStringList();
    QTest::newRow("count far beyond the data")
        << QByteArray("show") + Be32(0x7FFFFFFF) + Be32(2) + QByteArray("\0a", 2) << QStringList();
}

void TestUnique::parseMessage()
{
    QFETCH(QByteArray, message);
    QFETCH(QStringList, args);
    QCOMPARE(gui::ParseNotifyMessage(message), args);
}

void TestUnique::secondStartHandsOver_data()
{
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QString>("received");

    // With no extra arguments, the first process is expected to log no "args:" line at all.
    QTest::newRow("plain second start") << QStringList() << QString();
    QTest::newRow("with two arguments") << QStringList{"-a", "b"} << "args: -a b";
}

void TestUnique::secondStartHandsOver()
{
    QFETCH(QStringList, extra);
    QFETCH(QString, received);

    QProcess* first = Start({});
    const qint64 firstPid = StartedPid(first);
    QTRY_VERIFY_WITH_TIMEOUT(Lines(firstPid).contains("ready"), 10000);
    // The first start does not show the window by itself; only a hand-over does.
    QVERIFY(!Lines(firstPid).contains("window shown"));

    QProcess* second = Start(extra);
    const qint64 secondPid = StartedPid(second);
    QVERIFY(second->waitForFinished(10000));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    // Exit code 255 marks a start that found a live owner and handed over instead of running.
    QCOMPARE(second->exitCode(), 255);
    const QStringList secondLines = Lines(secondPid);
    QVERIFY2(secondLines.contains("lock file: " + LockPath()), qPrintable(secondLines.join('\n')));
    QVERIFY(secondLines.contains("lock result: 1"));
    QVERIFY(secondLines.contains("try to notify main process"));
    QVERIFY(secondLines.contains("Init Aready Runing!"));
    QVERIFY(!secondLines.contains("ready"));

    const QStringList firstLines = Lines(firstPid);
    QVERIFY2(firstLines.contains("read shared memory."), qPrintable(firstLines.join('\n')));
    // Read up to three times; the window comes forward once and stays.
    QCOMPARE(firstLines.count("window shown"), 1);
    const QStringList delivered = firstLines.filter(QRegularExpression("^args: "));
    // An "args:" line appears exactly when extra arguments were passed, and every such line must
    // match.
    QCOMPARE(delivered.isEmpty(), received.isEmpty());
    for (const QString& line : delivered) {
        QCOMPARE(line, received);
    }

    QVERIFY(Quit());
    QVERIFY(first->waitForFinished(10000));
    // The quit request handed over by Quit ends the first probe with exit code 0.
    QCOMPARE(first->exitCode(), 0);
}

void TestUnique::segmentOfSecondStart_data()
{
    QTest::addColumn<bool>("killedHandOver");

    QTest::newRow("nothing left over") << false;
    QTest::newRow("after a hand-over killed half-way") << true;
}

void TestUnique::segmentOfSecondStart()
{
    QFETCH(bool, killedHandOver);

    if (killedHandOver) {
        // With --leave-segment the probe dies mid-hand-over (CrashExit), leaving its "-stale"
        // message in this user's segment.
        QProcess* killed = Start({"--leave-segment", "-stale"});
        QVERIFY(killed->waitForFinished(10000));
        QCOMPARE(killed->exitStatus(), QProcess::CrashExit);
        QSharedMemory left(OwnKey());
        // create failing with AlreadyExists proves the segment outlived the killed probe.
        QVERIFY(!left.create(1));
        QCOMPARE(left.error(), QSharedMemory::AlreadyExists);
    }
    // The test holds the lock, so nobody reads the segment but the test.
    QLockFile lock(LockPath());
    QVERIFY(lock.tryLock(0));

    const QStringList extra{"-fresh", "x y"};
    QProcess* second = Start(extra);
    const qint64 pid = StartedPid(second);
    QTRY_VERIFY_WITH_TIMEOUT(Lines(pid).contains("try to notify main process"), 10000);
    // The message puts the program path first, then the extra arguments.
    const QByteArray expected = HandBuilt("show", QStringList{UNIQUE_PROBE_BIN} + extra);
    // The segment must end up holding the fresh message, not the leftover stale one.
    QTRY_COMPARE_WITH_TIMEOUT(ReadSegment(OwnKey()), expected, 5000);

    QVERIFY(second->waitForFinished(10000));
    QCOMPARE(second->exitCode(), 255);
    QVERIFY(Lines(pid).contains("lock result: 1"));
}

void TestUnique::leftOverMessageIsNotReplayed()
{
    QProcess* killed = Start({"--leave-segment", "-stale"});
    QVERIFY(killed->waitForFinished(10000));
    QCOMPARE(killed->exitStatus(), QProcess::CrashExit);

    QProcess* first = Start({});
    const qint64 firstPid = StartedPid(first);
    QTRY_VERIFY_WITH_TIMEOUT(Lines(firstPid).contains("ready"), 10000);
    // This --quit is delivered only through the hand-over, and it also ends the first probe, which
    // lets the wait below finish.
    QProcess* second = Start({"-fresh", "--quit"});
    QVERIFY(second->waitForFinished(10000));
    QVERIFY(first->waitForFinished(10000));

    const QStringList delivered = Lines(firstPid).filter(QRegularExpression("^args: "));
    QVERIFY(!delivered.isEmpty());
    for (const QString& line : delivered) {
        // The stale "-stale" message left in the segment never reaches the running probe; only the
        // fresh arguments do.
        QCOMPARE(line, QStringLiteral("args: -fresh --quit"));
    }
}

void TestUnique::segmentOfAnotherUserIsNotRead()
{
    // Messages another user of the machine could leave: under that user's key, and under the
    // bare key that once served every user.
    const QByteArray message = gui::CreateNotifyMessage({"lumetra", "--quit", "-planted"});
    // The test creates both segments itself and keeps them in m_planted, so they stay present
    // while the probe polls.
    for (const QString& key : {KeyOf(::getuid() + 1), m_key}) {
        auto memory = std::make_unique<QSharedMemory>(key);
        QVERIFY2(memory->create(message.size()), qPrintable(memory->errorString()));
        std::memcpy(memory->data(), message.constData(), static_cast<size_t>(message.size()));
        m_planted.push_back(std::move(memory));
    }

    QProcess* first = Start({});
    const qint64 pid = StartedPid(first);
    QTRY_VERIFY_WITH_TIMEOUT(Lines(pid).contains("ready"), 10000);
    // Several polls go by without a message.
    QTest::qWait(1600);
    // The probe still running shows that the planted --quit was never acted on.
    QCOMPARE(first->state(), QProcess::Running);
    QVERIFY(!Lines(pid).contains("read shared memory."));
    QVERIFY(Lines(pid).filter(QRegularExpression("^args: ")).isEmpty());

    // This user's own hand-over still arrives.
    QVERIFY(Quit());
    QVERIFY(first->waitForFinished(10000));
    // Exactly one "args:" line arrives, the one from this user's Quit.
    QCOMPARE(Lines(pid).filter(QRegularExpression("^args: ")), QStringList{"args: --quit"});
}

void TestUnique::staleLockIsTakenOver()
{
    QProcess* first = Start({});
    const qint64 firstPid = StartedPid(first);
    QTRY_VERIFY_WITH_TIMEOUT(Lines(firstPid).contains("ready"), 10000);
    first->kill();
    QVERIFY(first->waitForFinished(10000));
    // Killing the probe leaves its lock file behind on disk.
    QVERIFY(QFile::exists(LockPath()));

    QProcess* next = Start({});
    const qint64 nextPid = StartedPid(next);
    QTRY_VERIFY_WITH_TIMEOUT(Lines(nextPid).contains("ready"), 10000);
    // The next probe reaches ready without logging any "lock result:" line, unlike the second
    // start in secondStartHandsOver, which does log one.
    QVERIFY(Lines(nextPid).filter("lock result:").isEmpty());

    QVERIFY(Quit());
    QVERIFY(next->waitForFinished(10000));
    QCOMPARE(next->exitCode(), 0);
}

void TestUnique::restartFindsTheLockFree()
{
    // The old process lingers after its run, as the real one does while it shuts down.
    QProcess* first = Start({"--restart", "--linger"});
    const qint64 firstPid = StartedPid(first);
    // The wait is for the old process's release line carrying 1024.
    QTRY_VERIFY_WITH_TIMEOUT(Lines(firstPid).contains("App release: 1024"), 10000);

    QList<qint64> restarted;
    // The restarted probe is spawned by the first rather than by Start, so it is found by
    // elimination, as the pid that logged ready but is not in m_pids; the assignment inside the
    // condition keeps that list.
    QTRY_VERIFY_WITH_TIMEOUT(!(restarted = PidsWith("ready", m_pids)).isEmpty(), 10000);
    const qint64 restartedPid = restarted.first();
    QVERIFY(Lines(restartedPid).filter("lock result:").isEmpty());

    QVERIFY(Quit());
    // After Quit the restarted probe logs its release with 0, and the lingering first process ends
    // as well.
    QTRY_VERIFY_WITH_TIMEOUT(Lines(restartedPid).contains("App release: 0"), 10000);
    QVERIFY(first->waitForFinished(10000));
}

QTEST_GUILESS_MAIN(TestUnique)
#include "tst_unique.moc"

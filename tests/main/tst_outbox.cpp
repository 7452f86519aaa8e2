// The outbox of reports and screenshots: its retry schedule, its bounds, a file left by a
// killed writer, and delivery to a real local server in order and per user.

#include <csignal>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <sqlite3.h>

#include "api/Api.h"
#include "api/ApiUrl.h"
#include "framework/ConfigFile.h"
#include "main/Outbox.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestApp.h"
#include "tests/common/TestServer.h"

namespace {

const char kReport[] = "/data/tracking/dataTracking/add/pcClient";
const char kImage[] = "/pc/screen/save";
const char kWriterVariable[] = "OUTBOX_TEST_WRITER";

QVariantMap ReportParams(qint64 userId, const QString& ext2)
{
    return {{"loginUserId", QString::number(userId)},
            {"businessType", "SYSTEM"},
            {"operateType", "ERROR_SOFTWARE"},
            {"ext2", ext2}};
}

QVariantMap ImageParams(qint64 userId, int bytes)
{
    return {{"loginUserId", QString::number(userId)},
            {"fileBase64", QString(bytes, QLatin1Char('A'))}};
}

// Adds entries until killed, printing the count of each one stored.
int RunWriter(const QString& path)
{
    Outbox outbox(path);
    for (int n = 1;; ++n) {
        outbox.Add(n % 3 == 0 ? Outbox::Image : Outbox::Report, 5,
                   n % 3 == 0 ? ImageParams(5, 200000) : ReportParams(5, QString::number(n)));
        printf("%d\n", n);
        fflush(stdout);
    }
}

void ExecSql(const QString& path, const QString& sql)
{
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    char* message = nullptr;
    const int result = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &message);
    const QString error = QString::fromUtf8(message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
    QVERIFY2(result == SQLITE_OK, qPrintable(error));
}

QString IntegrityOf(const QString& path)
{
    sqlite3* db = nullptr;
    QString answer = QStringLiteral("cannot open");
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            answer =
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return answer;
}

} // namespace

class TestOutbox : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void retryDelay_data();
    void retryDelay();
    void bounds_data();
    void bounds();
    void fileIsPrivate();
    void earlierVersionFileAgesFromNow();
    void runClockWrittenIntoTheFileIsBounded();
    void killedWriterLeavesAFileThatOpens();
    void unusableFile_data();
    void unusableFile();
    void deliversInOrderPerUser();
    void retriesUntilAccepted_data();
    void retriesUntilAccepted();

private:
    // The "ext2" of each report the server received, in order.
    QStringList Received() const;

    QTemporaryDir m_dir;
    TestServer m_server;
    // How the report endpoint answers the next requests: one entry each, then 200.
    std::mutex m_mutex;
    QStringList m_answers;
    QString m_path;
};

void TestOutbox::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("HOME", QFile::encodeName(m_dir.path()));
    static_cast<gui::Application*>(qApp)->GetGlobalConfig()->SetFileName(
        m_dir.filePath("global.ini"));
    Api::Init();
    const auto answer = [this](const httplib::Request&, httplib::Response& res) {
        QString mode = QStringLiteral("ok");
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_answers.isEmpty()) {
                mode = m_answers.takeFirst();
            }
        }
        if (mode == "503") {
            res.status = 503;
            res.set_content("busy", "text/plain");
        } else if (mode == "503 saying 200") {
            res.status = 503;
            res.set_content(R"({"code":200,"msg":"ok"})", "application/json");
        } else if (mode == "html") {
            res.set_content("<html>maintenance</html>", "text/html");
        } else if (mode == "ok") {
            res.set_content(R"({"code":200,"msg":"ok"})", "application/json");
        } else {
            res.set_content(
                QStringLiteral(R"({"code":%1,"msg":"no","data":null})").arg(mode).toStdString(),
                "application/json");
        }
    };
    m_server.On(kReport, answer);
    m_server.On(kImage, answer);
    QVERIFY(m_server.Start());
    ApiUrl::SetDomainName(QString::fromStdString(m_server.Url("")));
    ApiUrl::SetDebugMode(true);
}

void TestOutbox::init()
{
    static int s_count = 0;
    m_path = m_dir.filePath(QStringLiteral("outbox-%1.db").arg(++s_count));
    m_server.ClearRequests();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers.clear();
}

QStringList TestOutbox::Received() const
{
    QStringList received;
    for (const RecordedRequest& request : m_server.Requests()) {
        const QUrlQuery form(QString::fromStdString(request.body));
        received << (request.path == kImage ? QStringLiteral("image")
                                            : form.queryItemValue("ext2"));
    }
    return received;
}

void TestOutbox::retryDelay_data()
{
    QTest::addColumn<int>("failures");
    QTest::addColumn<double>("jitter");
    QTest::addColumn<qint64>("ms");

    QTest::newRow("first retry: 5 s") << 1 << 0.0 << qint64(5000);
    QTest::newRow("second: doubled") << 2 << 0.0 << qint64(10000);
    QTest::newRow("sixth: 160 s") << 6 << 0.0 << qint64(160000);
    QTest::newRow("seventh: capped at 5 min") << 7 << 0.0 << qint64(300000);
    QTest::newRow("hundredth: still 5 min") << 100 << 0.0 << qint64(300000);
    QTest::newRow("full jitter takes a fifth off") << 1 << 1.0 << qint64(4000);
    QTest::newRow("jitter on the cap stays under it") << 50 << 0.5 << qint64(270000);
    QTest::newRow("nonsense count: the first delay") << 0 << 0.0 << qint64(5000);
    QTest::newRow("jitter out of range is clamped") << 1 << 7.0 << qint64(4000);
}

void TestOutbox::retryDelay()
{
    QFETCH(int, failures);
    QFETCH(double, jitter);
    QFETCH(qint64, ms);
    QCOMPARE(Outbox::RetryDelay(failures, jitter), ms);
}

void TestOutbox::bounds_data()
{
    // Entries as "kind:age in hours of running", oldest first, "!" when the server has had a
    // try; the limit is what they hold minus `overBy` bytes; what is dropped, in order, as the
    // log says it.
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<qint64>("overBy");
    QTest::addColumn<QStringList>("dropped");

    QTest::newRow("within bounds: nothing goes")
        << QStringList{"S:5", "R:4", "S:3"} << qint64(0) << QStringList();
    QTest::newRow("one byte over: the oldest screenshot, not the older report")
        << QStringList{"R:9", "S:5", "R:4", "S:3"} << qint64(1)
        << QStringList{"screenshot 5 h 0 min old, the outbox is full"};
    QTest::newRow("over by more than a screenshot: the two oldest")
        << QStringList{"S:5", "R:4", "S:3", "S:2"} << qint64(60000)
        << QStringList{"screenshot 5 h 0 min old, the outbox is full",
                       "screenshot 3 h 0 min old, the outbox is full"};
    QTest::newRow("reports only: the oldest report")
        << QStringList{"R:9", "R:4"} << qint64(1)
        << QStringList{"report 9 h 0 min old, the outbox is full"};
    QTest::newRow("screenshots first, then reports")
        << QStringList{"R:9", "S:5", "R:4"} << qint64(50100)
        << QStringList{"screenshot 5 h 0 min old, the outbox is full",
                       "report 9 h 0 min old, the outbox is full"};
    QTest::newRow("tried and older than a week: dropped whatever the kind")
        << QStringList{"R:200!", "S:169!", "S:167!", "R:1!"} << qint64(0)
        << QStringList{"report 8 d 8 h old, older than the outbox keeps",
                       "screenshot 7 d 1 h old, older than the outbox keeps"};
    QTest::newRow("never tried: kept however old")
        << QStringList{"R:900", "S:200", "R:169!"} << qint64(0)
        << QStringList{"report 7 d 1 h old, older than the outbox keeps"};
}

void TestOutbox::bounds()
{
    QFETCH(QStringList, entries);
    QFETCH(qint64, overBy);
    QFETCH(QStringList, dropped);

    // Running time, from the file's first opening to now.
    const qint64 end = 1000LL * 3600 * 1000;
    qint64 running = 0;
    qint64 total = 0;
    QStringList tried;
    {
        Outbox outbox(m_path);
        outbox.SetLimits(1LL << 40, 1LL << 50);
        outbox.SetRunningClock([&running] { return running; });
        for (int n = 0; n < entries.size(); ++n) {
            const QString& entry = entries.at(n);
            running = end - entry.section(':', 1).remove('!').toLongLong() * 3600 * 1000;
            // Nobody signed in: nothing is sent.
            QVERIFY(
                outbox.Add(entry.startsWith('S') ? Outbox::Image : Outbox::Report, 1,
                           entry.startsWith('S') ? ImageParams(1, 50000) : ReportParams(1, entry)));
            if (entry.endsWith('!')) {
                tried << QString::number(n + 1);
            }
        }
        total = outbox.Bytes();
        QCOMPARE(outbox.Count(), entries.size());
        running = end;
    }
    ExecSql(
        m_path,
        QStringLiteral("UPDATE entries SET attempts = 1 WHERE id IN (%1)").arg(tried.join(',')));
    // Opened again, as at the next start: the bounds are applied at once. The wall clock a
    // year ahead changes nothing.
    LogCapture log(LogCapture::Quiet);
    Outbox outbox(m_path);
    // Room for the small report below ("{}").
    outbox.SetLimits(total + 2 - overBy, Outbox::kMaxAgeMs);
    outbox.SetClock([] { return QDateTime::currentMSecsSinceEpoch() + 365LL * 24 * 3600 * 1000; });
    // A small report after the limits changed: it stays, and the bounds hold again.
    QVERIFY(outbox.Add(Outbox::Report, 1, {}));
    QCOMPARE(log.After("outbox dropped: "), dropped);
    QCOMPARE(outbox.Count(), entries.size() + 1 - dropped.size());
    QVERIFY(outbox.Bytes() <= total + 2 - overBy);
    QCOMPARE(Received(), QStringList());
}

void TestOutbox::fileIsPrivate()
{
    // Even where new files are for everyone to read.
    const mode_t old = ::umask(0);
    {
        Outbox outbox(m_path);
        QVERIFY(outbox.IsPersistent());
        QVERIFY(outbox.Add(Outbox::Report, 1, ReportParams(1, "x")));
    }
    ::umask(old);
    QCOMPARE(QFileInfo(m_path).permissions(),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
}

void TestOutbox::earlierVersionFileAgesFromNow()
{
    // As an earlier version left it: no run clock; a tried entry stored a month ago.
    const qint64 monthAgo = QDateTime::currentMSecsSinceEpoch() - 30LL * 24 * 3600 * 1000;
    ExecSql(m_path, QStringLiteral("CREATE TABLE entries (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                   "kind INTEGER NOT NULL, user_id INTEGER NOT NULL, created "
                                   "INTEGER NOT NULL, attempts INTEGER NOT NULL DEFAULT 0, "
                                   "next_at INTEGER NOT NULL DEFAULT 0, bytes INTEGER NOT NULL, "
                                   "params BLOB NOT NULL); INSERT INTO entries (kind, user_id, "
                                   "created, attempts, bytes, params) VALUES (0, 1, %1, 3, 2, "
                                   "'{}')")
                        .arg(monthAgo));
    qint64 running = 0;
    {
        Outbox outbox(m_path);
        QVERIFY(outbox.IsPersistent());
        QCOMPARE(outbox.Count(), 1);
        outbox.SetRunningClock([&running] { return running; });
        running = Outbox::kMaxAgeMs - 1;
        QVERIFY(outbox.Add(Outbox::Report, 1, ReportParams(1, "new")));
        QCOMPARE(outbox.Count(), 2);
        running = Outbox::kMaxAgeMs + 1;
    }
    // A week of running later the old entry goes; the new one has not had a try and stays.
    LogCapture log(LogCapture::Quiet);
    Outbox outbox(m_path);
    QCOMPARE(outbox.Count(), 1);
    QCOMPARE(log.After("outbox dropped: "),
             QStringList{"report 7 d 0 h old, older than the outbox keeps"});
}

void TestOutbox::runClockWrittenIntoTheFileIsBounded()
{
    {
        Outbox outbox(m_path);
        QVERIFY(outbox.Add(Outbox::Report, 1, ReportParams(1, "tried")));
        QVERIFY(outbox.Add(Outbox::Report, 1, ReportParams(1, "untried")));
    }
    ExecSql(m_path, "UPDATE entries SET attempts = 1 WHERE id = 1; "
                    "UPDATE run_clock SET ms = 9223372036854775807");
    // The largest clock there is: no overflow, and it still only ages what has had a try.
    LogCapture log(LogCapture::Quiet);
    Outbox outbox(m_path);
    QCOMPARE(outbox.Count(), 1);
    QCOMPARE(log.After("outbox dropped: ").size(), 1);
    QVERIFY(outbox.Add(Outbox::Report, 1, ReportParams(1, "later")));
    QCOMPARE(outbox.Count(), 2);
}

void TestOutbox::killedWriterLeavesAFileThatOpens()
{
    QProcess writer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kWriterVariable, m_path);
    writer.setProcessEnvironment(env);
    writer.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(writer.waitForStarted());
    QByteArray printed;
    while (printed.count('\n') < 40 && writer.waitForReadyRead(10000)) {
        printed += writer.readAllStandardOutput();
    }
    // In the middle of its writing, as a crash or kill -9 would.
    ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
    QVERIFY(writer.waitForFinished());
    printed += writer.readAllStandardOutput();
    const int acknowledged = printed.trimmed().split('\n').last().toInt();
    QVERIFY(acknowledged >= 40);

    QCOMPARE(IntegrityOf(m_path), QStringLiteral("ok"));
    Outbox outbox(m_path);
    QVERIFY(outbox.IsPersistent());
    // Every entry whose writing had returned is there; at most the one under way is not.
    QVERIFY2(outbox.Count() >= acknowledged && outbox.Count() <= acknowledged + 1,
             qPrintable(QStringLiteral("%1 of %2").arg(outbox.Count()).arg(acknowledged)));
    QVERIFY(outbox.Add(Outbox::Report, 5, ReportParams(5, "after")));
}

void TestOutbox::unusableFile_data()
{
    QTest::addColumn<QString>("planted");
    QTest::addColumn<bool>("persistent");
    QTest::addColumn<bool>("movedAside");

    QTest::newRow("empty file: used as it is") << "empty" << true << false;
    QTest::newRow("not a database: moved aside, a new one made") << "garbage" << true << true;
    QTest::newRow("a directory: moved aside") << "directory" << true << true;
    QTest::newRow("a link elsewhere: moved aside, its target untouched") << "link" << true << true;
    QTest::newRow("a link as the journal: moved aside") << "journal link" << true << true;
    QTest::newRow("no folder: kept in memory") << "no folder" << false << false;
}

void TestOutbox::unusableFile()
{
    QFETCH(QString, planted);
    QFETCH(bool, persistent);
    QFETCH(bool, movedAside);

    const QString target = m_dir.filePath("target-of-link");
    QFile::remove(target);
    QVERIFY(QFile(target).open(QIODevice::WriteOnly));
    if (planted == "empty") {
        QVERIFY(QFile(m_path).open(QIODevice::WriteOnly));
    } else if (planted == "garbage") {
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(8192, 'x'));
    } else if (planted == "directory") {
        QVERIFY(QDir().mkpath(m_path));
    } else if (planted == "link") {
        QVERIFY(QFile::link(target, m_path));
    } else if (planted == "journal link") {
        QVERIFY(QFile::link(target, m_path + "-wal"));
    } else {
        m_path = m_dir.filePath("missing/outbox.db");
    }

    Outbox outbox(m_path);
    QCOMPARE(outbox.IsPersistent(), persistent);
    QCOMPARE(!QDir(QFileInfo(m_path).path())
                  .entryList({"*.broken-*"}, QDir::AllEntries | QDir::System)
                  .isEmpty(),
             movedAside);
    QCOMPARE(QFileInfo(target).size(), qint64(0));
    QVERIFY(outbox.Add(Outbox::Report, 3, ReportParams(3, "kept")));
    QCOMPARE(outbox.Count(), 1);
    outbox.SetUser(3);
    QTRY_COMPARE(Received(), QStringList{"kept"});
    QTRY_COMPARE(outbox.Count(), 0);
    QCOMPARE(QFileInfo(target).size(), qint64(0));
}

void TestOutbox::deliversInOrderPerUser()
{
    {
        Outbox earlier(m_path);
        // Kept like any other, for whoever signs in next (a user id edited to 0 included).
        QVERIFY(earlier.Add(Outbox::Report, 0, ReportParams(0, "nobody")));
        QVERIFY(earlier.Add(Outbox::Report, 1, ReportParams(1, "one-a")));
        QVERIFY(earlier.Add(Outbox::Report, 2, ReportParams(2, "two-a")));
        QVERIFY(earlier.Add(Outbox::Image, 1, ImageParams(1, 100)));
        QVERIFY(earlier.Add(Outbox::Report, 1, ReportParams(1, "one-b")));
    }
    Outbox outbox(m_path);
    QCOMPARE(outbox.Count(), 5);
    Api::SetToken(QStringLiteral("token-of-one"));
    outbox.SetUser(1);
    QTRY_COMPARE(outbox.Count(), 1);
    QTest::qWait(200);
    QCOMPARE(Received(), (QStringList{"nobody", "one-a", "image", "one-b"}));
    // The picture carries the token of the sign-in current when it went out.
    for (const RecordedRequest& request : m_server.Requests()) {
        if (request.path == kImage) {
            QCOMPARE(QUrlQuery(QString::fromStdString(request.body)).queryItemValue("token"),
                     QStringLiteral("token-of-one"));
        }
    }

    // The other user's entry waited for that user's sign-in.
    outbox.SetUser(2);
    QTRY_COMPARE(outbox.Count(), 0);
    QCOMPARE(Received().last(), QStringLiteral("two-a"));
}

void TestOutbox::retriesUntilAccepted_data()
{
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QStringList>("firstSends");

    const QStringList held{"first", "first", "first", "second"};
    QTest::newRow("server busy (503): everything waits, order kept")
        << QStringList{"503", "503"} << held;
    QTest::newRow("not JSON: treated as not reached") << QStringList{"html", "html"} << held;
    QTest::newRow("sign-in no longer valid (70002): kept, not dropped")
        << QStringList{"70002", "70003"} << held;
    QTest::newRow("refused (code 500): that entry waits alone")
        << QStringList{"500", "500"} << QStringList{"first", "second"};
    QTest::newRow("code 200 with an error status: not taken")
        << QStringList{"503 saying 200"} << QStringList(held.mid(1));
}

void TestOutbox::retriesUntilAccepted()
{
    QFETCH(QStringList, answers);
    QFETCH(QStringList, firstSends);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers = answers;
    }
    Outbox outbox(m_path);
    outbox.SetRetryDelays(100, 400);
    QSignalSpy delivered(&outbox, &Outbox::Delivered);
    QVERIFY(outbox.Add(Outbox::Report, 9, ReportParams(9, "first")));
    QVERIFY(outbox.Add(Outbox::Report, 9, ReportParams(9, "second")));
    outbox.SetUser(9);
    QTRY_COMPARE_WITH_TIMEOUT(outbox.Count(), 0, 10000);
    QCOMPARE(delivered.size(), 2);
    const QStringList received = Received();
    QCOMPARE(received.mid(0, firstSends.size()), firstSends);
    QCOMPARE(received.size(), answers.size() + 2);
    // Once accepted, never sent again.
    QTest::qWait(600);
    QCOMPARE(Received().size(), received.size());
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet(kWriterVariable)) {
        QCoreApplication app(argc, argv);
        return RunWriter(qEnvironmentVariable(kWriterVariable));
    }
    TestApp app(argc, argv);
    TestOutbox test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_outbox.moc"

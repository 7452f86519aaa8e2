// The software monitor on a fake Mac, with scripted ps and mdls first on PATH and a real
// SQLite privacy database in a temporary home.

#include <memory>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <sqlite3.h>

#include "anti/MacSoftware.h"
#include "anti/SoftwareManager.h"
#include "platform/os/fake/FakeMachine.h"
#include "tests/common/LogCapture.h"

namespace {

// zoom.us and Finder run only as application bundles, found through their display names.
const QByteArray kProcesses = "COMMAND\nlaunchd\nWeChat\n  python3  \nTeamViewer\n";
// Content of the "comm" fixture: the executable paths the fake ps prints. The three paths inside
// ".app" bundles are the ones looked up with mdls, while the ".application" path is not treated as
// a bundle.
const QByteArray kPaths = "/sbin/launchd\n"
                          "/Applications/zoom.us.app/Contents/MacOS/zoom.us\n"
                          "/Applications/Tencent Meeting.app/Contents/MacOS/TencentMeeting\n"
                          "/System/Library/CoreServices/Finder.app/Contents/MacOS/Finder\n"
                          "/usr/local/lib/tool.application/Contents/bin\n";

// One row of the privacy database's access table. A null client is written as SQL NULL, and
// clientType goes into client_type.
struct Row
{
    QString service;
    QVariant client; // null: NULL
    int clientType;
};

// A privacy database with the system's table and these rows.
bool WriteDatabase(const QString& path, const QList<Row>& rows)
{
    // The old file is removed first so each call starts a new database; otherwise CREATE TABLE
    // would fail on the existing table.
    QFile::remove(path);
    sqlite3* db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK) {
        // The handle is closed even when opening fails, as SQLite requires for the handle it hands
        // back.
        sqlite3_close(db);
        return false;
    }
    // Every row gets auth_value 2 through the fixed INSERT statement.
    bool ok = sqlite3_exec(db,
                           "CREATE TABLE access (service TEXT NOT NULL, client TEXT, "
                           "client_type INTEGER NOT NULL, auth_value INTEGER)",
                           nullptr, nullptr, nullptr) == SQLITE_OK;
    for (const Row& row : rows) {
        sqlite3_stmt* statement = nullptr;
        // After the first failure the && skips the later prepare and step calls, and ok stays
        // false.
        ok = ok && sqlite3_prepare_v2(db, "INSERT INTO access VALUES (?, ?, ?, 2)", -1, &statement,
                                      nullptr) == SQLITE_OK;
        // The UTF-8 copies live until the step. SQLITE_TRANSIENT also makes SQLite keep its own
        // copy of the bound text.
        const QByteArray service = row.service.toUtf8();
        const QByteArray client = row.client.toString().toUtf8();
        sqlite3_bind_text(statement, 1, service.constData(), -1, SQLITE_TRANSIENT);
        // A null QVariant client is bound as SQL NULL, unlike an empty string, which binds as
        // empty text.
        if (row.client.isNull()) {
            sqlite3_bind_null(statement, 2);
        } else {
            sqlite3_bind_text(statement, 2, client.constData(), -1, SQLITE_TRANSIENT);
        }
        sqlite3_bind_int(statement, 3, row.clientType);
        ok = ok && sqlite3_step(statement) == SQLITE_DONE;
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return ok;
}

// Sorts a copy, so results can be compared without regard to their order.
QStringList Sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

// Registers the row and info lists for use as QTest data columns.
Q_DECLARE_METATYPE(QList<Row>)
Q_DECLARE_METATYPE(QList<os::ProcessInfo>)
Q_DECLARE_METATYPE(QList<os::WindowInfo>)

class TestSoftware : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void processMatching_data();
    void processMatching();
    void linuxProcessMatching_data();
    void linuxProcessMatching();
    void processListReadAgainEveryFifthCheck();
    void failedPsIsReadAgainAtOnce();
    void screenRecordingClients_data();
    void screenRecordingClients();
    void databaseErrors_data();
    void databaseErrors();
    void noPermissionNoRefresh();
    void withoutCaptureDatabase_data();
    void withoutCaptureDatabase();
    void protect();
    void isPermission_data();
    void isPermission();
    void managerRunsNoJobWithNothingToCheck();
    void managerNotifiesChanges();
    void managerTellsTamperingOncePerKindAndSignIn();

private:
    int PsRuns() const;
    int MdlsRuns() const;
    void SetProcesses(const QByteArray& names);
    // The per-user database: whether it can be read decides full disk access, and its access rows
    // feed the screen-recording checks.
    QString Database() const { return m_home.filePath("Library/Safari/CloudTabs.db"); }
    static anti::SoftwareManager* Manager();
    // Runs the manager's check as its timer would and waits for the job and its result.
    void Check();
    // Checks until the process list has been read again (at most five checks).
    bool CheckUntilReread();

    // m_home becomes HOME. m_bin holds the fake ps and mdls scripts, their fixtures and logs, and
    // goes first on PATH.
    QTemporaryDir m_home;
    QTemporaryDir m_bin;
    os::FakeMachine m_machine;
    std::unique_ptr<LogCapture> m_log;
};

void TestSoftware::initTestCase()
{
    QVERIFY(m_home.isValid() && m_bin.isValid());
    qputenv("HOME", QFile::encodeName(m_home.path()));
    qunsetenv("APP_SANDBOX_CONTAINER_ID");
    const QString fixtures = m_bin.path();
    // Writes an executable shell script that knows the fixture folder as F. It returns false if
    // opening, writing or setting permissions fails.
    const auto script = [&](const QString& name, const QByteArray& body) {
        QFile file(m_bin.filePath(name));
        return file.open(QIODevice::WriteOnly) &&
               file.write("#!/bin/sh\nF='" + QFile::encodeName(fixtures) + "'\n" + body) > 0 &&
               file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    // The fake ps logs its second argument, exits with 1 while a "fail" file exists, and otherwise
    // prints the fixture file named by that argument: "ucomm" for names, "comm" for paths.
    QVERIFY(script("ps", "echo \"$2\" >> \"$F/ps.log\"\n"
                         "[ -e \"$F/fail\" ] && exit 1\n"
                         "cat \"$F/$2\"\n"));
    // The fake mdls logs the bundle path it was given and prints a display name line for it.
    // Unknown paths get "(null)", and Finder's name comes unquoted.
    QVERIFY(script(
        "mdls", "echo \"$3\" >> \"$F/mdls.log\"\n"
                "case \"$3\" in\n"
                "'/Applications/zoom.us.app') echo 'kMDItemDisplayName = \"zoom.us.app\"';;\n"
                "'/Applications/Tencent Meeting.app') echo 'kMDItemDisplayName = \"腾讯会议\"';;\n"
                "'/System/Library/CoreServices/Finder.app') echo 'kMDItemDisplayName = Finder';;\n"
                "*) echo 'kMDItemDisplayName = (null)';;\n"
                "esac\n"));
    SetProcesses(kProcesses);
    QFile comm(m_bin.filePath("comm"));
    QVERIFY(comm.open(QIODevice::WriteOnly) && comm.write(kPaths) > 0);
    comm.close();
    // Putting the folder first on PATH makes these scripts shadow the system's ps and mdls.
    qputenv("PATH", QFile::encodeName(m_bin.path()) + ":" + qgetenv("PATH"));

    // A readable privacy database in the home gives full disk access.
    QVERIFY(QDir().mkpath(m_home.filePath("Library/Safari")));
    // An empty but valid database makes the file readable, which stands for full disk access.
    QVERIFY(WriteDatabase(Database(), {}));
    m_machine.Install();
    m_log = std::make_unique<LogCapture>();
}

void TestSoftware::cleanupTestCase()
{
    m_log.reset();
}

// Counts the ps runs that read process names. Runs for "comm" paths are not counted, and the count
// is zero before any run.
int TestSoftware::PsRuns() const
{
    QFile log(m_bin.filePath("ps.log"));
    return log.open(QIODevice::ReadOnly) ? log.readAll().count("ucomm") : 0;
}

// Counts mdls runs, one logged line per run.
int TestSoftware::MdlsRuns() const
{
    QFile log(m_bin.filePath("mdls.log"));
    return log.open(QIODevice::ReadOnly) ? log.readAll().count('\n') : 0;
}

void TestSoftware::SetProcesses(const QByteArray& names)
{
    QFile file(m_bin.filePath("ucomm"));
    // Truncate drops the old content, so a shorter list leaves no tail of the previous one.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(file.write(names) == names.size());
}

// The rows match names against fake Linux processes: case-insensitive, whole names only, with each
// entry of the list reported at most once and in the list's order.
void TestSoftware::linuxProcessMatching_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("found");

    QTest::newRow("short name, any case") << QStringList{"QuizHelper"} << QStringList{"QuizHelper"};
    // The kernel keeps at most 15 characters of a name. A longer entry matches when its first 15
    // characters equal the kept short name.
    QTest::newRow("a long entry by its first 15 characters")
        << QStringList{"simplescreenrecorder"} << QStringList{"simplescreenrecorder"};
    // The first 15 characters of this entry are not the kept name, so it does not match, although
    // the full name contains it.
    QTest::newRow("15 characters that are not the start of the entry")
        << QStringList{"xsimplescreenrecorder"} << QStringList();
    QTest::newRow("renamed: by its executable") << QStringList{"obs"} << QStringList{"obs"};
    QTest::newRow("by argv[0]'s base name") << QStringList{"notesync"} << QStringList{"notesync"};
    QTest::newRow("an argument is no name") << QStringList{"--record"} << QStringList();
    QTest::newRow("part of a name is no name") << QStringList{"quiz", "helper"} << QStringList();
    QTest::newRow("the list's own entries, once each, in its order")
        << QStringList{"OBS", "quizhelper", "obs", "QUIZHELPER"}
        << QStringList{"OBS", "quizhelper", "obs", "QUIZHELPER"};
    // Process 5 has an empty executable and argv[0], and the empty entry must not match those
    // empty fields.
    QTest::newRow("an empty entry matches nothing, not even a process without a program")
        << QStringList{""} << QStringList();
}

void TestSoftware::linuxProcessMatching()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, found);

    QList<os::ProcessInfo> processes;
    // Each process gives a pid, a short name, an executable, its arguments and argv[0]. The rows
    // below match by the short name, the executable or argv[0]'s base name.
    processes.append({1, "quizhelper", "quizhelper", {}, "/home/ann/quizhelper"});
    processes.append({2, "simplescreenrec", "simplescreenrecorder", {}, "simplescreenrecorder"});
    // A recorder that renamed itself with prctl.
    processes.append({3, "innocent", "obs", {"--record"}, "obs"});
    // Started through a link under another name, then renamed: argv[0] still tells.
    processes.append({4, "sleep", "sleep", {"60"}, "/home/ann/bin/notesync"});
    processes.append({5, "kworker/0:1", "", {}, ""});
    QCOMPARE(anti::MacSoftware::MatchProcesses(processes, names), found);
}

// On the Mac, names come from the trimmed ps name list and from bundle display names with ".app"
// removed. The results are spelled as in the search list.
void TestSoftware::processMatching_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("found");

    QTest::newRow("short name in another case") << QStringList{"wechat"} << QStringList{"wechat"};
    QTest::newRow("spelled as in the list")
        << QStringList{"WECHAT", "Launchd"} << QStringList{"Launchd", "WECHAT"};
    QTest::newRow("padding around a name") << QStringList{"Python3"} << QStringList{"Python3"};
    QTest::newRow("bundle display name") << QStringList{"腾讯会议"} << QStringList{"腾讯会议"};
    QTest::newRow("display name in another case") << QStringList{"finder"} << QStringList{"finder"};
    QTest::newRow("\".app\" taken out of the display name")
        << QStringList{"ZOOM.US"} << QStringList{"ZOOM.US"};
    // Substrings never match, and the ".application" path is not looked up as a bundle, so "tool"
    // is not found either.
    QTest::newRow("part of a name does not match")
        << QStringList{"chat", "python", "team", "zoom", "tencent", "tool"} << QStringList{};
    QTest::newRow("longer than the process does not match")
        << QStringList{"wechat2"} << QStringList{};
    // Two entries differing only in case yield only the first of them.
    QTest::newRow("one entry matches once")
        << QStringList{"WeChat", "wechat"} << QStringList{"WeChat"};
    QTest::newRow("empty name never runs") << QStringList{""} << QStringList{};
    QTest::newRow("nothing to look for") << QStringList{} << QStringList{};
}

void TestSoftware::processMatching()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, found);
    anti::MacSoftware software;
    // The list starts with "stale" to show that CheckProcessExit replaces the result and does not
    // append to it.
    QStringList result{"stale"};
    software.CheckProcessExit(names, result);
    QCOMPARE(Sorted(result), Sorted(found));
}

// The process list is cached and read again every fifth check. The check counter is not reset per
// object, so the test first fills the cache and then looks for exactly two rereads five checks
// apart.
void TestSoftware::processListReadAgainEveryFifthCheck()
{
    anti::MacSoftware software;
    QStringList found;
    software.CheckProcessExit({"x"}, found); // whatever the counter, the cache is full now
    SetProcesses(QByteArray(kProcesses) + "newcomer\n");

    QList<int> rereads;
    bool seen = false;
    for (int check = 1; check <= 10; ++check) {
        const int psBefore = PsRuns();
        const int mdlsBefore = MdlsRuns();
        software.CheckProcessExit({"NewComer"}, found);
        if (PsRuns() != psBefore) {
            // A reread runs ps once for names and mdls once for each of the three bundle paths.
            QCOMPARE(PsRuns() - psBefore, 1);
            QCOMPARE(MdlsRuns() - mdlsBefore, 3); // one per application bundle
            rereads << check;
            seen = true;
        } else {
            // A check served from the cache runs mdls not at all.
            QCOMPARE(MdlsRuns(), mdlsBefore);
        }
        // Until the list is read again, the cached one answers.
        QCOMPARE(found, seen ? QStringList{"NewComer"} : QStringList{});
    }
    // Ten checks hold exactly two rereads, and 1006 shows they are five checks apart.
    QCOMPARE(rereads.size(), 2);
    QCOMPARE(rereads.at(1) - rereads.at(0), 5);
    SetProcesses(kProcesses);
}

void TestSoftware::failedPsIsReadAgainAtOnce()
{
    anti::MacSoftware software;
    // While this file exists, the fake ps exits with 1, so reading the list fails.
    QFile fail(m_bin.filePath("fail"));
    QVERIFY(fail.open(QIODevice::WriteOnly));
    fail.close();

    // Seven checks include a reread within the first five; from then on the cache stays
    // empty and every check tries again. An empty name must not "run" meanwhile.
    QList<bool> tried;
    QStringList found;
    for (int check = 0; check < 7; ++check) {
        const int before = PsRuns();
        software.CheckProcessExit({"", "wechat"}, found);
        tried << (PsRuns() != before);
        QVERIFY(!found.contains(""));
        // A result may be non-empty only while the list from before any failed read still answers.
        // Once ps has been tried and failed, it must be empty.
        QVERIFY(found.isEmpty() || !tried.contains(true));
    }
    QVERIFY(fail.remove());
    // The last two checks both ran ps, which shows that after a failure every check tries again.
    QVERIFY(tried.at(5) && tried.at(6));

    const int before = PsRuns();
    software.CheckProcessExit({"wechat"}, found);
    // With the failure gone, the very next check reads the list and finds WeChat.
    QCOMPARE(PsRuns(), before + 1);
    QCOMPARE(found, QStringList{"wechat"});
}

// Screen-recording clients are rows with the screen capture service and client_type 0, naming
// bundle identifiers. A window counts when its pid has that bundle identifier, and the reported
// name is the window's owner name.
void TestSoftware::screenRecordingClients_data()
{
    QTest::addColumn<QList<Row>>("rows");
    QTest::addColumn<QList<os::WindowInfo>>("windows");
    QTest::addColumn<QStringList>("names");

    const QString capture = "kTCCServiceScreenCapture";
    const os::WindowInfo zoom{"zoom.us", 101};
    const os::WindowInfo obs{"OBS", 102};
    QTest::newRow("client with a window") << QList<Row>{{capture, "us.zoom.xos", 0}}
                                          << QList<os::WindowInfo>{zoom} << QStringList{"zoom.us"};
    QTest::newRow("client without a window") << QList<Row>{{capture, "com.obsproject.obs", 0}}
                                             << QList<os::WindowInfo>{zoom} << QStringList{};
    // Pids 101 and 103 share one bundle identifier. The client is reported once, under the owner
    // name of the last matching window.
    QTest::newRow("several windows, reported once, last name")
        << QList<Row>{{capture, "us.zoom.xos", 0}}
        << QList<os::WindowInfo>{zoom, {"zoom.us", 103}, {"Zoom Meeting", 101}}
        << QStringList{"Zoom Meeting"};
    // A row for another service, or with client_type 1, is ignored.
    QTest::newRow("other services and client types ignored")
        << QList<Row>{{"kTCCServiceMicrophone", "us.zoom.xos", 0}, {capture, "us.zoom.xos", 1}}
        << QList<os::WindowInfo>{zoom} << QStringList{};
    // The NULL client is skipped and the row after it still matches.
    QTest::newRow("NULL client skipped")
        << QList<Row>{{capture, QVariant(), 0}, {capture, "com.obsproject.obs", 0}}
        << QList<os::WindowInfo>{zoom, obs} << QStringList{"OBS"};
    QTest::newRow("in bundle identifier order")
        << QList<Row>{{capture, "us.zoom.xos", 0}, {capture, "com.obsproject.obs", 0}}
        << QList<os::WindowInfo>{zoom, obs} << QStringList{"OBS", "zoom.us"};
    // A window with an empty owner name is still reported, as an empty string.
    QTest::newRow("window without owner name")
        << QList<Row>{{capture, "us.zoom.xos", 0}} << QList<os::WindowInfo>{{"", 101}}
        << QStringList{""};
    // An empty client does not match a pid that has no bundle identifier.
    QTest::newRow("process without bundle")
        << QList<Row>{{capture, "", 0}} << QList<os::WindowInfo>{{"helper", 999}} << QStringList{};
}

void TestSoftware::screenRecordingClients()
{
    QFETCH(QList<Row>, rows);
    QFETCH(QList<os::WindowInfo>, windows);
    QFETCH(QStringList, names);

    QVERIFY(WriteDatabase(Database(), rows));
    m_machine.SetWindows(windows);
    // Pid 101 is the zoom window in every row; 103 only appears in the several-windows row.
    m_machine.SetBundleIdentifier(101, "us.zoom.xos");
    m_machine.SetBundleIdentifier(103, "us.zoom.xos");
    m_machine.SetBundleIdentifier(102, "com.obsproject.obs");
    anti::MacSoftware software;
    QSignalSpy running(&software, &anti::Software::SigRunning);
    // The system database does not exist here.
    QTest::ignoreMessage(QtWarningMsg, "failed to open the db, last error: 14");
    software.Refresh();
    // Refresh emits SigRunning synchronously and exactly once, even when the list is empty.
    QCOMPARE(running.count(), 1);
    QCOMPARE(running.first().first().toStringList(), names);
}

void TestSoftware::databaseErrors_data()
{
    // A null array stands for a real SQLite database holding another table instead of the access
    // table.
    QTest::addColumn<QByteArray>("content"); // null: no file
    QTest::addColumn<QStringList>("warnings");
    // Each row expects the query on the home database to fail first, then the opening of the
    // system database.
    QTest::newRow("not a database fails at prepare")
        << QByteArray("this is a plain text file, not a database\n")
        << QStringList{"failed to query sql, last error: 26",
                       "failed to open the db, last error: 14"};
    // QByteArray() is null, unlike QByteArray(""), which is how databaseErrors tells this row from
    // a file with content.
    QTest::newRow("database without the table")
        << QByteArray()
        << QStringList{"failed to query sql, last error: 1",
                       "failed to open the db, last error: 14"};
}

void TestSoftware::databaseErrors()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, warnings);

    QFile::remove(Database());
    if (content.isNull()) {
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(Database().toUtf8().constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, "CREATE TABLE other (x)", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    } else {
        QFile file(Database());
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
    }
    m_machine.SetWindows({{"zoom.us", 101}});
    anti::MacSoftware software;
    QSignalSpy running(&software, &anti::Software::SigRunning);
    for (const QString& warning : warnings) {
        QTest::ignoreMessage(QtWarningMsg, warning.toUtf8().constData());
    }
    software.Refresh();
    QCOMPARE(running.count(), 1); // an empty list is emitted too
    QCOMPARE(running.first().first().toStringList(), QStringList{});
    // Puts back the empty, valid database that later tests expect.
    QVERIFY(WriteDatabase(Database(), {}));
}

// Without a capture database, recorders are found three ways. Windows of catalogued programs give
// the catalogue or short name, processes whose arguments show recording give the process name, and
// PipeWire links from a screen video source to a process's video input give the catalogue name.
void TestSoftware::withoutCaptureDatabase_data()
{
    QTest::addColumn<QList<os::WindowInfo>>("windows");
    QTest::addColumn<QList<os::ProcessInfo>>("processes");
    QTest::addColumn<QByteArray>("mediaGraph");
    QTest::addColumn<QStringList>("names");

    using Windows = QList<os::WindowInfo>;
    using Processes = QList<os::ProcessInfo>;
    const os::ProcessInfo obs{201, "obs", "obs", {}, "obs"};
    const os::ProcessInfo grabber{202, "ffmpeg", "ffmpeg", {"-f", "x11grab", "-i", ":0", "a.mkv"},
                                  "ffmpeg"};
    // Node 40 is the portal's screen video source and node 50 a video input stream owned by pid
    // 201. Link 60 feeds 40 into 50, so obs reads the screen cast.
    const QByteArray cast = R"([
        {"id":40,"type":"PipeWire:Interface:Node",
         "info":{"props":{"media.class":"Video/Source","node.name":"xdg-desktop-portal-kde"}}},
        {"id":50,"type":"PipeWire:Interface:Node",
         "info":{"props":{"media.class":"Stream/Input/Video","application.process.id":201}}},
        {"id":60,"type":"PipeWire:Interface:Link","info":{"output-node-id":40,"input-node-id":50}}
    ])";
    QTest::newRow("a catalogued recorder with a window: its catalogue name")
        << Windows{{"obs", 201}} << Processes{obs} << QByteArray() << QStringList{"OBS Studio"};
    QTest::newRow("the same without a window: nothing")
        << Windows{} << Processes{obs} << QByteArray() << QStringList{};
    // The window's pid has an interpreter's bundle identifier, and the recorder is recognised by
    // the window's short owner name.
    QTest::newRow("a catalogued script's window: by its short name")
        << Windows{{"kazam", 204}} << Processes{} << QByteArray() << QStringList{"Kazam"};
    QTest::newRow("a window of a program not catalogued: nothing")
        << Windows{{"gedit", 203}} << Processes{} << QByteArray() << QStringList{};
    QTest::newRow("recording by its arguments, no window: its process name")
        << Windows{} << Processes{grabber} << QByteArray() << QStringList{"ffmpeg"};
    QTest::newRow("reading a screen cast, no window")
        << Windows{} << Processes{obs} << cast << QStringList{"OBS Studio"};
    // Two windows and the screen cast for obs yield one "OBS Studio"; ffmpeg is added through its
    // arguments.
    QTest::newRow("window and screen cast: once")
        << Windows{{"obs", 201}, {"obs", 201}} << Processes{obs, grabber} << cast
        << QStringList{"OBS Studio", "ffmpeg"};
}

void TestSoftware::withoutCaptureDatabase()
{
    QFETCH(QList<os::WindowInfo>, windows);
    QFETCH(QList<os::ProcessInfo>, processes);
    QFETCH(QByteArray, mediaGraph);
    QFETCH(QStringList, names);

    m_machine.SetCaptureDatabase(false);
    m_machine.SetWindows(windows);
    m_machine.SetBundleIdentifier(201, "obs");
    m_machine.SetBundleIdentifier(203, "gedit");
    m_machine.SetBundleIdentifier(204, "python3.11");
    m_machine.SetProcesses(processes);
    m_machine.SetMediaGraph(mediaGraph);
    m_log->Clear();
    anti::MacSoftware software;
    QSignalSpy running(&software, &anti::Software::SigRunning);
    software.Refresh();
    // The fake is put back right after Refresh, since the signal was emitted synchronously.
    m_machine.SetCaptureDatabase(true);
    m_machine.SetProcesses({});
    m_machine.SetMediaGraph(QByteArray());
    QCOMPARE(running.count(), 1);
    QCOMPARE(running.first().first().toStringList(), names);
    // No privacy database is looked for.
    QVERIFY(m_log->Lines().filter("failed to").isEmpty());
}

void TestSoftware::noPermissionNoRefresh()
{
    QVERIFY(WriteDatabase(Database(), {{"kTCCServiceScreenCapture", "us.zoom.xos", 0}}));
    m_machine.SetWindows({{"zoom.us", 101}});
    // EPERM on the database means no full disk access. Refresh then emits nothing, and the warning
    // logged is the one about accessibility.
    m_machine.SetFileResult(Database().toUtf8(), EPERM);
    QTest::ignoreMessage(QtWarningMsg, "[macOS] Permission for accessibility denied.");
    anti::MacSoftware software;
    QSignalSpy running(&software, &anti::Software::SigRunning);
    software.Refresh();
    QCOMPARE(running.count(), 0);

    // Granted at a later Start: the refresh works (and its timer runs).
    m_machine.ClearFileResults();
    // Start checks the permissions again, and after that Refresh works and emits.
    software.Start();
    QTest::ignoreMessage(QtWarningMsg, "failed to open the db, last error: 14");
    software.Refresh();
    QCOMPARE(running.count(), 1);
}

// The fake records one sharing type per window handle: None when protected and ReadWrite when not.
// A handle never set reads as unprotected.
void TestSoftware::protect()
{
    anti::MacSoftware software;
    int window = 0;
    bool isProtected = true;
    QVERIFY(software.CheckProtect(&window, isProtected));
    QVERIFY(!isProtected); // the system's default lets others capture
    QVERIFY(software.SetProtect(&window, true));
    QCOMPARE(m_machine.SharingTypes().value(&window), os::SharingType::None);
    QVERIFY(software.CheckProtect(&window, isProtected));
    QVERIFY(isProtected);
    QVERIFY(software.SetProtect(&window, false));
    QCOMPARE(m_machine.SharingTypes().value(&window), os::SharingType::ReadWrite);
    QVERIFY(software.CheckProtect(&window, isProtected));
    QVERIFY(!isProtected);

    const int known = m_machine.SharingTypes().size();
    // A null handle is refused without recording any sharing type.
    QVERIFY(!software.SetProtect(nullptr, true));
    QCOMPARE(m_machine.SharingTypes().size(), known);
    QTest::ignoreMessage(QtInfoMsg, "mac prevent record the handle is null, or param is null");
    QVERIFY(!software.CheckProtect(nullptr, isProtected));
}

// Each row denies at most one of the three permissions.
void TestSoftware::isPermission_data()
{
    QTest::addColumn<bool>("allFiles");
    QTest::addColumn<bool>("accessibility");
    QTest::addColumn<bool>("screenCapture");
    QTest::newRow("all three") << true << true << true;
    QTest::newRow("no full disk access") << false << true << true;
    QTest::newRow("no accessibility") << true << false << true;
    QTest::newRow("no screen recording") << true << true << false;
}

void TestSoftware::isPermission()
{
    QFETCH(bool, allFiles);
    QFETCH(bool, accessibility);
    QFETCH(bool, screenCapture);
    anti::MacSoftware software;
    if (!allFiles) {
        // EACCES when reading the database denies full disk access.
        m_machine.SetFileResult(Database().toUtf8(), EACCES);
    }
    m_machine.SetTrusted(accessibility, accessibility);
    m_machine.SetScreenCapture(screenCapture ? os::FakeCapture::Granted : os::FakeCapture::Denied,
                               true);
    m_log->Clear();
    QCOMPARE(software.IsPermission(), allFiles && accessibility && screenCapture);
    // Each permission is asked, whatever the one before answered.
    QCOMPARE(m_log->Lines().filter("[macOS] Permission for accessibility:").size(), 1);
    QCOMPARE(m_log->Lines().filter("[macOS] Permission for screen capture :").size(), 1);
    // All three permissions are granted again for the following rows and tests.
    m_machine.ClearFileResults();
    m_machine.SetTrusted(true, true);
    m_machine.SetScreenCapture(os::FakeCapture::Granted, true);
}

// OnCheck is invoked by name, as the timer would. The thread pool is waited on for the job, and
// posted calls are then delivered so the job's queued result reaches the manager.
void TestSoftware::Check()
{
    QMetaObject::invokeMethod(anti::SoftwareManager::Instance(), "OnCheck");
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

// Five checks span one reread interval, so a reread must happen within them.
bool TestSoftware::CheckUntilReread()
{
    const int before = PsRuns();
    for (int i = 0; i < 5; ++i) {
        Check();
        if (PsRuns() != before) {
            return true;
        }
    }
    return false;
}

// Init and Release run only once per run: the ignored messages are set only when they will surely
// be logged, because QTest fails on an expected message that never comes. Release stops the
// 10-second timer, so tests drive the checks.
anti::SoftwareManager* TestSoftware::Manager()
{
    anti::SoftwareManager* manager = anti::SoftwareManager::Instance();
    static bool s_initialised = false;
    if (!s_initialised) {
        s_initialised = true;
        QTest::ignoreMessage(QtInfoMsg, "SoftwareManager Init");
        manager->Init();
        // Checks are driven by the test, not by the 10-second timer.
        QTest::ignoreMessage(QtInfoMsg, "SoftwareManager Release");
        QTest::ignoreMessage(QtInfoMsg, "SoftwareManager Release end");
        manager->Release();
    }
    return manager;
}

void TestSoftware::managerRunsNoJobWithNothingToCheck()
{
    anti::SoftwareManager* manager = Manager();

    // Each check job logs this line once, so the count tells how many jobs ran.
    const auto jobs = [this] { return m_log->Lines().count("begin check process exist"); };
    m_log->Clear();
    Check();
    QCOMPARE(jobs(), 0);
    manager->SetProtect(nullptr, true); // refused: nothing to protect, still nothing to do
    Check();
    QCOMPARE(jobs(), 0);

    int window = 0;
    // A protected window alone is enough for a check job to run.
    manager->SetProtect(&window, true);
    Check();
    QCOMPARE(jobs(), 1); // a protected window alone keeps the check running
    manager->SetProtect(&window, false);
    Check();
    QCOMPARE(jobs(), 1);
    manager->SetProtect(&window, true);
    // RemoveProtect stops the check for this window but leaves its sharing type None. The job
    // count stays 1 at the next check.
    manager->RemoveProtect(&window);
    QCOMPARE(m_machine.SharingTypes().value(&window), os::SharingType::None);
    Check();
    QCOMPARE(jobs(), 1);
}

void TestSoftware::managerNotifiesChanges()
{
    anti::SoftwareManager* manager = Manager();
    QSignalSpy run(manager, &anti::SoftwareManager::SigSoftwareRun);

    // A screen-recording client shows a window, then closes it: a change to none is told.
    QVERIFY(WriteDatabase(Database(), {{"kTCCServiceScreenCapture", "us.zoom.xos", 0}}));
    m_machine.SetBundleIdentifier(101, "us.zoom.xos");
    m_machine.SetWindows({{"zoom.us", 101}, {"zoom.us", 101}});
    // A 20 ms interval lets QTRY see timer-driven refreshes; it is set back to 30000 once the
    // refresh is meant to stop.
    anti::MacSoftware::SetRefreshInterval(20);
    manager->Start();
    QTRY_COMPARE(run.count(), 1);
    // The two zoom windows with one pid are reported once.
    QCOMPARE(run.at(0).first().toStringList(), QStringList{"zoom.us"});
    m_machine.SetWindows({});
    // Closing the window is told as a change to an empty list.
    QTRY_COMPARE(run.count(), 2);
    QCOMPARE(run.at(1).first().toStringList(), QStringList{});

    // Without full disk access the refresh stops; the process checks go on.
    m_machine.SetFileResult(Database().toUtf8(), EPERM);
    QTest::ignoreMessage(QtWarningMsg, "[macOS] Permission for accessibility denied.");
    // Start finds full disk access missing, so the refresh stops while the process checks go on.
    manager->Start();
    QCOMPARE(manager->IsPermission(), false);
    anti::MacSoftware::SetRefreshInterval(30000);

    manager->SetCheckNames({"WeChat", "QQ"});
    QVERIFY(CheckUntilReread());
    // The third signal, after the two from the refresh, carries the union of the running names.
    QCOMPARE(run.count(), 3);
    QCOMPARE(run.at(2).first().toStringList(), QStringList{"WeChat"});
    Check(); // the same union again: told once
    QCOMPARE(run.count(), 3);

    // WeChat quits, QQ starts: the new result replaces the old.
    SetProcesses("COMMAND\nlaunchd\nqq\n");
    QVERIFY(CheckUntilReread());
    QCOMPARE(run.count(), 4);
    // QQ replaces WeChat in a single signal.
    QCOMPARE(run.at(3).first().toStringList(), QStringList{"QQ"});

    // Nothing forbidden runs any more: the old result stays, nothing is told.
    SetProcesses("COMMAND\nlaunchd\n");
    QVERIFY(CheckUntilReread());
    Check();
    // An empty process result neither replaces the stored one nor emits.
    QCOMPARE(run.count(), 4);

    SetProcesses(kProcesses);
    m_machine.ClearFileResults();
    // Clears the names so later manager tests check nothing.
    manager->SetCheckNames({});
}

// Each kind of tampering (preload, debugger, launch settings) is logged once when first seen. It
// is told at once only after a sign-in; kinds seen before one are told at the next ResetInjection.
// Each sign-in tells every kind seen so far once more.
void TestSoftware::managerTellsTamperingOncePerKindAndSignIn()
{
    anti::SoftwareManager* manager = Manager();
    QSignalSpy told(manager, &anti::SoftwareManager::SigSoftwareInjection);
    const auto look = [manager] {
        QMetaObject::invokeMethod(manager, "CheckInjection");
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    };
    const auto seen = [this] { return m_log->Lines(QtWarningMsg).filter("tampering seen:"); };
    m_log->Clear();

    // The test program itself, as the kernel shows it: nothing.
    look();
    QCOMPARE(seen(), QStringList());

    // Seen before anyone signed in: logged, told at the sign-in.
    os::OwnProcessInfo own;
    // LD_PRELOAD in the start environment, together with the mapped library, is seen as preload
    // tampering.
    own.startEnvironment = QStringList{"HOME=/home/ann", "LD_PRELOAD=/home/ann/hook.so"};
    own.mappedCode = QStringList{"/home/ann/hook.so"};
    m_machine.SetOwnProcess(own);
    look();
    QCOMPARE(seen(), QStringList{"tampering seen: preload - LD_PRELOAD=/home/ann/hook.so"});
    QCOMPARE(told.count(), 0);
    manager->ResetInjection();
    // ResetInjection, the sign-in, tells the kind seen before it.
    QCOMPARE(told.count(), 1);

    // The same again: neither told nor logged again.
    look();
    look();
    QCOMPARE(told.count(), 1);
    // Repeated sightings add no warning, so only the first log line exists.
    QCOMPARE(seen().size(), 1);

    // A new kind: told once.
    own.tracerPid = 321;
    m_machine.SetOwnProcess(own);
    look();
    // A kind first seen after the sign-in is told at once.
    QCOMPARE(told.count(), 2);
    QCOMPARE(seen().last(), QString("tampering seen: debugger - traced by process 321"));

    // The next sign-in hears of each kind once more, even when it is no longer there.
    m_machine.SetOwnProcess({});
    look();
    manager->ResetInjection();
    // Both kinds are told again at this sign-in, although neither is seen any more: 2 + 2 = 4.
    QCOMPARE(told.count(), 4);
    manager->SetRefusedLaunch({"QTWEBENGINE_REMOTE_DEBUGGING"});
    look();
    look();
    // A launch setting refused in this run is a third kind, told once over two looks.
    QCOMPARE(told.count(), 5);
    QCOMPARE(seen().last(),
             QString("tampering seen: launch settings - QTWEBENGINE_REMOTE_DEBUGGING"));
    manager->SetRefusedLaunch({});
}

QTEST_GUILESS_MAIN(TestSoftware)

#include "tst_software.moc"

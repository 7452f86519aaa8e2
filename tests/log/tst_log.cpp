/*
 * Tests each entry's path through the process-wide slog library: its header, text, threshold,
 * outputs, replaceable handler, repetition filter and concurrent writers. initTestCase must run
 * before anything else touches the library, because it is the only point where the untouched
 * defaults can be seen. Qt calls init before every test function and data row and cleanup after
 * it, so each test starts from resetLog's settings with a fresh temporary folder. A test then sets
 * level, mode, format and hook, opens test.log through openLog and logs. It compares the file's
 * lines, the captured standard output and the records kept by recordHook or recordHandler.
 */
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdarg>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <pthread.h>

#include "log/log.h"
#include "tests/log/logtest.h"

// What happens to one entry: header, text, threshold, outputs, handler, repetition filter and
// concurrent writers. File naming, rotation and pruning are in tst_logfiles.

namespace {

// Equals 7, the format initTestCase finds untouched and resetLog restores; the header rows use it
// for the "default format" case.
constexpr int kDefaultFormat = SLOG_FORMAT_TIME | SLOG_FORMAT_LEVEL | SLOG_FORMAT_TID;

// Packs its variadic arguments into a va_list so that slog_msg_default_format, which takes one,
// can be called directly. defaultFormatBypassesHandler shows this writes through the default
// writer even while a handler is installed.
void logDefault(int level, const char* name, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    slog_msg_default_format(level, name, format, args);
    va_end(args);
}

// One record per handler call. The handler rows show that slog and slog_with_name pass a va_list
// (hasArgs true), while slog_msg and slog_msg_with_name pass none and hand over finished text as
// the format.
struct HandlerCall
{
    int level;
    QByteArray name; // null when the entry had no name
    QByteArray format;
    // Whether the handler got a non-null va_list.
    bool hasArgs;
    QByteArray text;
};

// With a va_list, formats a copy of it, so the caller's list is not consumed; e.g. "%d%%" with 50
// gives "50%". Without one, the format is the text, so "%d%%" stays "%d%%".
void recordHandler(int level, const char* name, const char* format, va_list args, void* param)
{
    QByteArray text(format);
    if (args) {
        va_list copy;
        va_copy(copy, args);
        text = QString::vasprintf(format, copy).toUtf8();
        va_end(copy);
    }
    // A null name becomes a null QByteArray, so handlerReceivesEntries can tell "no name" apart
    // from an empty one.
    static_cast<QList<HandlerCall>*>(param)->append(
        {level, name ? QByteArray(name) : QByteArray(), QByteArray(format), args != nullptr, text});
}

// A hook that, while the library lock is held, lets another thread log at level 0 and waits
// for it: if level 0 took the lock, that thread would block until the hook gives up.
struct LockProbe
{
    // Started on the first hook call; levelZeroTakesNoLock joins it.
    std::thread other;
    // Set by the other thread after its four entries; atomic because the hook polls it from
    // another thread.
    std::atomic<bool> done{false};
    // Whether done was seen before the five-second deadline ran out.
    bool finishedWhileHeld = false;
    // levelZeroTakesNoLock expects exactly 1. The other thread's level-1 entries fall under a
    // threshold of 0, which drops them, so they should never reach the hook.
    int hookCalls = 0;
};

void probeHook(int, const char*, void* param)
{
    auto* probe = static_cast<LockProbe*>(param);
    // Only the first call starts a thread, so a later call cannot spawn a second one or overwrite
    // the running std::thread.
    if (++probe->hookCalls > 1) {
        return;
    }
    probe->other = std::thread([probe] {
        slog(SLOG_FATAL, "%s", "formatted");
        slog_with_name(SLOG_FATAL, "fn", "%s", "formatted");
        slog_msg(SLOG_FATAL, "text");
        slog_msg_with_name(SLOG_FATAL, "fn", "text");
        probe->done = true;
    });
    // Polls for at most five seconds. If the other thread blocks on the lock, done stays false and
    // the hook returns, which frees the lock so that thread can finish and the join cannot hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!probe->done && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    probe->finishedWhileHeld = probe->done;
}

// Head plus count filler bytes; e.g. repeated("a", '\x01', 765) is 766 bytes whose byte sum
// exceeds that of "a" by 765.
QByteArray repeated(const QByteArray& head, char filler, int count)
{
    return head + QByteArray(count, filler);
}

} // namespace

class TestLog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void limitMemory_data();
    void limitMemory();
    void limitFileCount_data();
    void limitFileCount();
    void releaseKeepsSettings();

    void header_data();
    void header();
    void lineSplitting_data();
    void lineSplitting();
    void longMessages_data();
    void longMessages();

    void threshold_data();
    void threshold();
    void levelZeroTakesNoLock();
    void modeBits_data();
    void modeBits();

    void handlerReceivesEntries_data();
    void handlerReceivesEntries();
    void nullHandlerRestoresDefault();
    void defaultFormatBypassesHandler();

    void repeats_data();
    void repeats();
    void sameTextFromTwoFormatsIsNoRepeat();

    void concurrentEntriesStayWhole();

private:
    // The file name is joined to the prefix, so with prefix "app" the file becomes app_test.log,
    // as releaseKeepsSettings checks. Every caller wraps this in QVERIFY, because a failed init
    // leaves nothing to read.
    bool openLog() { return slog_init(m_dir->path().toUtf8().constData(), "test.log"); }
    QString logPath() const { return m_dir->filePath("test.log"); }

    // Created in init and destroyed in cleanup, only after resetLog has closed the log file inside
    // it.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Captured once in initTestCase, before any test installs a handler, so that release and a
    // null handler can be checked to restore it.
    slog_handler_t m_defaultHandler = nullptr;
};

// 300 is the info level (see the threshold rows), 11 is file and standard output plus bit 8 (see
// modeBits), and 7 is kDefaultFormat.
void TestLog::initTestCase()
{
    // Nothing has touched the library yet, so this is the only place its defaults show.
    QCOMPARE(slog_get_level(), 300);
    QCOMPARE(slog_get_mode(), 11);
    QCOMPARE(slog_get_format(), 7);
    QCOMPARE(slog_get_limit_memory(), -1);
    QCOMPARE(slog_get_limit_file_count(), -1);
    QCOMPARE(QByteArray(slog_get_prefix()), QByteArray());
    QCOMPARE(QByteArray(slog_get_path()), QByteArray());
    QCOMPARE(QByteArray(slog_get_file()), QByteArray());
    // Preset to a non-null value, so the null comparison proves slog_get_handler actually wrote
    // the parameter.
    void* param = &param;
    slog_get_handler(&m_defaultHandler, &param);
    QVERIFY(m_defaultHandler != nullptr);
    QCOMPARE(param, nullptr);
    // Preset to a non-null hook for the same reason: a null result shows the getter overwrote it.
    slog_hook_t hook = recordHook;
    slog_get_hook(&hook, &param);
    QVERIFY(hook == nullptr);

    // Pins "%X" to hours, minutes and seconds whatever the environment's locale.
    std::setlocale(LC_TIME, "C");
}

void TestLog::init()
{
    // Resets first, so whatever the previous test or row left open is released before the new
    // folder exists.
    resetLog();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestLog::cleanup()
{
    // Resets before removing the folder, so the log file is closed while its directory still
    // exists.
    resetLog();
    m_dir.reset();
}

// Any value below 2097152 (2 MiB) other than -1 is raised to 2 MiB; e.g. 1000, 0 and -2 are all
// stored as 2097152. -1 is kept to mean no limit.
void TestLog::limitMemory_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("stored");
    QTest::newRow("small value raised to 2 MiB") << 1000 << 2097152;
    QTest::newRow("just below 2 MiB raised") << 2097151 << 2097152;
    QTest::newRow("zero raised") << 0 << 2097152;
    QTest::newRow("negative other than -1 raised") << -2 << 2097152;
    QTest::newRow("2 MiB kept") << 2097152 << 2097152;
    QTest::newRow("10 MiB kept") << 10485760 << 10485760;
    QTest::newRow("-1 means no limit") << -1 << -1;
}

void TestLog::limitMemory()
{
    QFETCH(int, value);
    QFETCH(int, stored);
    slog_set_limit_memory(value);
    QCOMPARE(slog_get_limit_memory(), stored);
}

// Counts below 2 all collapse to -1, no limit; 2 and above are stored as given.
void TestLog::limitFileCount_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("stored");
    QTest::newRow("1 means no limit") << 1 << -1;
    QTest::newRow("0 means no limit") << 0 << -1;
    QTest::newRow("negative means no limit") << -5 << -1;
    QTest::newRow("2 kept") << 2 << 2;
    QTest::newRow("30 kept") << 30 << 30;
}

void TestLog::limitFileCount()
{
    QFETCH(int, value);
    QFETCH(int, stored);
    slog_set_limit_file_count(value);
    QCOMPARE(slog_get_limit_file_count(), stored);
}

// Release clears the path, file and handler but keeps level, mode, format, limits, prefix and
// hook.
void TestLog::releaseKeepsSettings()
{
    QList<HookCall> hookCalls;
    QList<HandlerCall> handlerCalls;
    slog_set_level(SLOG_DEBUG);
    slog_set_mode(SLOG_MODE_FILE | SLOG_MODE_HOOK);
    slog_set_format(SLOG_FORMAT_NAME);
    slog_set_limit_memory(4194304);
    slog_set_limit_file_count(5);
    slog_set_prefix("app");
    slog_set_hook(recordHook, &hookCalls);
    QVERIFY(openLog());
    // Installed after openLog, so the check after release shows the handler reverts rather than
    // surviving.
    slog_set_handler(recordHandler, &handlerCalls);
    QCOMPARE(QByteArray(slog_get_path()), m_dir->path().toUtf8());
    QCOMPARE(QByteArray(slog_get_file()), m_dir->filePath("app_test.log").toUtf8());

    slog_release();

    QCOMPARE(QByteArray(slog_get_path()), QByteArray());
    QCOMPARE(QByteArray(slog_get_file()), QByteArray());
    slog_handler_t handler = nullptr;
    void* handlerParam = &handler;
    slog_get_handler(&handler, &handlerParam);
    QVERIFY(handler == m_defaultHandler);
    QCOMPARE(handlerParam, nullptr);
    QCOMPARE(slog_get_level(), int(SLOG_DEBUG));
    QCOMPARE(slog_get_mode(), SLOG_MODE_FILE | SLOG_MODE_HOOK);
    QCOMPARE(slog_get_format(), int(SLOG_FORMAT_NAME));
    QCOMPARE(slog_get_limit_memory(), 4194304);
    QCOMPARE(slog_get_limit_file_count(), 5);
    QCOMPARE(QByteArray(slog_get_prefix()), QByteArray("app"));
    slog_hook_t hook = nullptr;
    void* hookParam = nullptr;
    slog_get_hook(&hook, &hookParam);
    QVERIFY(hook == &recordHook);
    QCOMPARE(hookParam, static_cast<void*>(&hookCalls));

    // Without a file the entry still reaches the hook, through the default handler again.
    slog(SLOG_DEBUG, "after %s", "release");
    // An empty handlerCalls shows the handler is back to the default; the hook bit of the mode
    // still delivers the text with no file open.
    QVERIFY(handlerCalls.isEmpty());
    QCOMPARE(hookCalls.size(), 1);
    QCOMPARE(hookCalls[0].text, QByteArray("after release"));
}

// Format bits as the rows show: 1 time, 2 level tag, 4 thread id, 8 name. " : " appears only when
// some header field was printed.
void TestLog::header_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("level");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("pattern"); // <tid> stands for this thread's "TID=%p" text

    // HH:MM:SS followed by milliseconds; "%X" yields this form because initTestCase sets LC_TIME
    // to "C".
    const QString time = R"(\d\d:\d\d:\d\d\.\d{3})";
    QTest::newRow("format 0 has no separator") << 0 << 300 << QByteArray("fn") << "^message$";
    QTest::newRow("time with milliseconds")
        << 1 << 300 << QByteArray() << "^" + time + " : message$";
    QTest::newRow("level tag") << 2 << 300 << QByteArray() << R"(^\[info\] : message$)";
    QTest::newRow("thread id") << 4 << 300 << QByteArray() << "^<tid> : message$";
    QTest::newRow("name") << 8 << 300 << QByteArray("fn") << "^fn : message$";
    QTest::newRow("name bit without a name") << 8 << 300 << QByteArray() << "^message$";
    QTest::newRow("name without its bit")
        << 2 << 300 << QByteArray("fn") << R"(^\[info\] : message$)";
    QTest::newRow("default format") << kDefaultFormat << 300 << QByteArray("fn")
                                    << "^" + time + R"( \[info\] <tid> : message$)";
    QTest::newRow("every field") << 15 << 300 << QByteArray("fn")
                                 << "^" + time + R"( \[info\] <tid> fn : message$)";
    // Too long for the header's fixed buffer.
    QTest::newRow("long name") << 8 << 300 << QByteArray(300, 'n') << "^n{300} : message$";
    QTest::newRow("fatal") << 2 << 1 << QByteArray() << R"(^\[fatal\] : message$)";
    QTest::newRow("error") << 2 << 100 << QByteArray() << R"(^\[error\] : message$)";
    QTest::newRow("warn") << 2 << 200 << QByteArray() << R"(^\[warn\] : message$)";
    QTest::newRow("debug") << 2 << 400 << QByteArray() << R"(^\[debug\] : message$)";
    // 250 is none of the named levels, so the tag falls back to "unknown".
    QTest::newRow("unknown level") << 2 << 250 << QByteArray() << R"(^\[unknown\] : message$)";
}

void TestLog::header()
{
    QFETCH(int, format);
    QFETCH(int, level);
    QFETCH(QByteArray, name);
    QFETCH(QString, pattern);
    // A debug threshold lets the 400 row pass, so every level's tag can be checked.
    slog_set_level(SLOG_DEBUG);
    slog_set_format(format);
    slog_set_mode(SLOG_MODE_FILE);
    QVERIFY(openLog());

    // A null name is passed as nullptr, which differs from an empty string; the "name bit without
    // a name" row relies on this.
    slog_msg_with_name(level, name.isNull() ? nullptr : name.constData(), "message");

    // Read while the file is still open: every line must already be flushed.
    const QList<QByteArray> lines = readLines(logPath());
    QCOMPARE(lines.size(), 1);
    // Built the same way the pattern expects, "TID=%p" of pthread_self, and escaped so it matches
    // literally.
    const QString tid = QString::asprintf("TID=%p", reinterpret_cast<void*>(pthread_self()));
    pattern.replace("<tid>", QRegularExpression::escape(tid));
    const QString line = QString::fromUtf8(lines[0]);
    QVERIFY2(QRegularExpression(pattern).match(line).hasMatch(), qPrintable(line));
}

// The file splits on LF, drops only one CR directly before an LF, and a final LF adds no empty
// line; an empty message writes no line.
void TestLog::lineSplitting_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::newRow("CR LF and final LF") << QByteArray("a\r\nb\n") << QList<QByteArray>{"a", "b"};
    QTest::newRow("no newline") << QByteArray("a") << QList<QByteArray>{"a"};
    QTest::newRow("last piece without LF") << QByteArray("a\nb") << QList<QByteArray>{"a", "b"};
    QTest::newRow("empty line kept") << QByteArray("a\n\nb") << QList<QByteArray>{"a", "", "b"};
    QTest::newRow("only a newline") << QByteArray("\n") << QList<QByteArray>{""};
    QTest::newRow("empty message") << QByteArray("") << QList<QByteArray>{};
    QTest::newRow("lone CR kept") << QByteArray("a\rb") << QList<QByteArray>{"a\rb"};
    QTest::newRow("only the CR before LF dropped")
        << QByteArray("a\r\r\n") << QList<QByteArray>{"a\r"};
}

void TestLog::lineSplitting()
{
    QFETCH(QByteArray, message);
    QFETCH(QList<QByteArray>, lines);
    slog_set_format(SLOG_FORMAT_LEVEL);
    // Both outputs at once, to contrast the file's per-line headers with standard output's single
    // one.
    slog_set_mode(SLOG_MODE_FILE | SLOG_MODE_STDOUT);
    QVERIFY(openLog());

    StdoutCapture capture;
    slog_msg(SLOG_INFO, message.constData());
    // Stopped before any QCOMPARE, so failure messages are not swallowed by the capture.
    const QByteArray out = capture.Stop();

    QList<QByteArray> expected;
    for (const QByteArray& line : lines) {
        expected << "[info] : " + line;
    }
    QCOMPARE(readLines(logPath()), expected);
    // Standard output gets the message whole, one header only.
    QCOMPARE(out, "[info] : " + message + "\n");
}

// Lengths around 4096 bytes, each taken once through formatting and once as finished text, since
// the two paths may size their buffers differently.
void TestLog::longMessages_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("formatted");
    for (int length : {4094, 4095, 4096, 10000}) {
        QTest::addRow("formatted %d", length) << length << true;
        QTest::addRow("finished text %d", length) << length << false;
    }
}

void TestLog::longMessages()
{
    QFETCH(int, length);
    QFETCH(bool, formatted);
    QList<HookCall> hookCalls;
    slog_set_format(0);
    slog_set_mode(SLOG_MODE_FILE | SLOG_MODE_HOOK);
    slog_set_hook(recordHook, &hookCalls);
    QVERIFY(openLog());
    // The text cycles a to z, so a dropped or repeated chunk changes the content, not just the
    // length.
    QByteArray text(length, 'x');
    for (int i = 0; i < length; ++i) {
        text[i] = char('a' + i % 26);
    }

    if (formatted) {
        slog(SLOG_INFO, "%s", text.constData());
    } else {
        slog_msg(SLOG_INFO, text.constData());
    }

    QCOMPARE(readLines(logPath()), QList<QByteArray>{text});
    QCOMPARE(hookCalls.size(), 1);
    QCOMPARE(hookCalls[0].text, text);
}

// An entry is written when its level does not exceed the threshold; a threshold of 0 drops even
// fatal (1).
void TestLog::threshold_data()
{
    QTest::addColumn<int>("threshold");
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("written");
    QTest::newRow("info at the default threshold") << 300 << 300 << true;
    QTest::newRow("fatal at the default threshold") << 300 << 1 << true;
    QTest::newRow("debug above the default threshold") << 300 << 400 << false;
    QTest::newRow("debug at the debug threshold") << 400 << 400 << true;
    QTest::newRow("warn above the error threshold") << 100 << 200 << false;
    QTest::newRow("off: fatal dropped") << 0 << 1 << false;
    QTest::newRow("off: error dropped") << 0 << 100 << false;
}

void TestLog::threshold()
{
    QFETCH(int, threshold);
    QFETCH(int, level);
    QFETCH(bool, written);
    QList<HookCall> hookCalls;
    slog_set_format(0);
    slog_set_mode(SLOG_MODE_FILE | SLOG_MODE_STDOUT | SLOG_MODE_HOOK);
    slog_set_hook(recordHook, &hookCalls);
    QVERIFY(openLog());
    slog_set_level(threshold);

    StdoutCapture capture;
    // All four entry points, so each one applies the threshold.
    slog(level, "entry %d", 1);
    slog_with_name(level, "fn", "entry %d", 2);
    slog_msg(level, "entry 3");
    slog_msg_with_name(level, "fn", "entry 4");
    const QByteArray out = capture.Stop();

    const QList<QByteArray> expected =
        written ? QList<QByteArray>{"entry 1", "entry 2", "entry 3", "entry 4"}
                : QList<QByteArray>{};
    QCOMPARE(readLines(logPath()), expected);
    QCOMPARE(splitLines(out), expected);
    // The hook obeys the threshold too: four calls when written, none otherwise.
    QCOMPARE(hookCalls.size(), expected.size());
}

void TestLog::levelZeroTakesNoLock()
{
    LockProbe probe;
    slog_set_mode(SLOG_MODE_HOOK);
    slog_set_hook(probeHook, &probe);
    // Threshold 0: only a level-0 entry passes; the other thread's level-1 entries are dropped.
    slog_set_level(0);

    // An entry of level 0 passes a threshold of 0, so the hook runs with the lock held.
    logDefault(0, nullptr, "%s", "holding the lock");
    // joinable is false if the hook never ran and no thread was started, so join is skipped.
    if (probe.other.joinable()) {
        probe.other.join();
    }

    QCOMPARE(probe.hookCalls, 1);
    QVERIFY(probe.finishedWhileHeld);
}

// Bit 1 writes the file, 2 standard output, 4 the hook; bit 8 alone reaches no output.
void TestLog::modeBits_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("toFile");
    QTest::addColumn<bool>("toStdout");
    QTest::addColumn<bool>("toHook");
    QTest::newRow("file") << 1 << true << false << false;
    QTest::newRow("standard output") << 2 << false << true << false;
    QTest::newRow("hook") << 4 << false << false << true;
    QTest::newRow("bit 8 alone does nothing") << 8 << false << false << false;
    QTest::newRow("default 11") << 11 << true << true << false;
    QTest::newRow("all three") << 7 << true << true << true;
}

void TestLog::modeBits()
{
    QFETCH(int, mode);
    QFETCH(bool, toFile);
    QFETCH(bool, toStdout);
    QFETCH(bool, toHook);
    QList<HookCall> hookCalls;
    slog_set_format(0);
    slog_set_mode(mode);
    slog_set_hook(recordHook, &hookCalls);
    QVERIFY(openLog());

    StdoutCapture capture;
    slog(SLOG_WARN, "entry %d", 1);
    const QByteArray out = capture.Stop();

    QCOMPARE(readLines(logPath()).size(), toFile ? 1 : 0);
    QCOMPARE(out, toStdout ? QByteArray("entry 1\n") : QByteArray());
    QCOMPARE(hookCalls.size(), toHook ? 1 : 0);
    if (toHook) {
        QCOMPARE(hookCalls[0].level, int(SLOG_WARN));
        QCOMPARE(hookCalls[0].text, QByteArray("entry 1"));
    }
}

// entryPoint picks the function in the switch below (0 slog_msg, 1 slog_msg_with_name, 2 slog, 3
// slog_with_name).
void TestLog::handlerReceivesEntries_data()
{
    QTest::addColumn<int>("entryPoint");
    QTest::addColumn<int>("level");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<bool>("hasArgs");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("slog_msg: text not interpreted")
        << 0 << 200 << QByteArray() << QByteArray("50% done") << false << QByteArray("50% done");
    QTest::newRow("slog_msg_with_name")
        << 1 << 100 << QByteArray("fn") << QByteArray("%d%%") << false << QByteArray("%d%%");
    QTest::newRow("slog") << 2 << 300 << QByteArray() << QByteArray("%d%%") << true
                          << QByteArray("50%");
    // Below the threshold too: filtering is the default handler's business.
    QTest::newRow("slog_with_name above the threshold")
        << 3 << 400 << QByteArray("fn") << QByteArray("%s!") << true << QByteArray("hi!");
}

void TestLog::handlerReceivesEntries()
{
    QFETCH(int, entryPoint);
    QFETCH(int, level);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, format);
    QFETCH(bool, hasArgs);
    QFETCH(QByteArray, text);
    QList<HandlerCall> calls;
    slog_set_mode(SLOG_MODE_FILE | SLOG_MODE_STDOUT);
    QVERIFY(openLog());
    slog_set_handler(recordHandler, &calls);
    slog_handler_t handler = nullptr;
    void* param = nullptr;
    slog_get_handler(&handler, &param);
    QVERIFY(handler == &recordHandler);
    QCOMPARE(param, static_cast<void*>(&calls));

    StdoutCapture capture;
    switch (entryPoint) {
    case 0:
        slog_msg(level, "50% done");
        break;
    case 1:
        slog_msg_with_name(level, "fn", "%d%%");
        break;
    case 2:
        slog(level, "%d%%", 50);
        break;
    default:
        slog_with_name(level, "fn", "%s!", "hi");
        break;
    }
    const QByteArray out = capture.Stop();

    // Exactly one call, even for the 400 row above the info threshold.
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls[0].level, level);
    QCOMPARE(calls[0].name.isNull(), name.isNull());
    QCOMPARE(calls[0].name, name);
    QCOMPARE(calls[0].format, format);
    QCOMPARE(calls[0].hasArgs, hasArgs);
    QCOMPARE(calls[0].text, text);
    // The handler replaces the default writer.
    QCOMPARE(out, QByteArray());
    QVERIFY(readLines(logPath()).isEmpty());
}

void TestLog::nullHandlerRestoresDefault()
{
    QList<HandlerCall> calls;
    slog_set_format(0);
    slog_set_mode(SLOG_MODE_FILE);
    QVERIFY(openLog());
    slog_set_handler(recordHandler, &calls);
    // A null handler restores the default whatever parameter comes with it.
    slog_set_handler(nullptr, &calls);
    slog_handler_t handler = nullptr;
    // A null parameter pointer is accepted when only the handler is wanted.
    slog_get_handler(&handler, nullptr);
    QVERIFY(handler == m_defaultHandler);

    slog_msg(SLOG_INFO, "written");

    QVERIFY(calls.isEmpty());
    QCOMPARE(readLines(logPath()), QList<QByteArray>{"written"});
}

void TestLog::defaultFormatBypassesHandler()
{
    QList<HandlerCall> calls;
    slog_set_format(SLOG_FORMAT_LEVEL | SLOG_FORMAT_NAME);
    slog_set_mode(SLOG_MODE_FILE);
    QVERIFY(openLog());
    slog_set_handler(recordHandler, &calls);

    logDefault(SLOG_WARN, "fn", "x=%d", 5);
    // Dropped by the info threshold: the direct path still filters, so only the warn entry shows.
    logDefault(SLOG_DEBUG, "fn", "dropped %d", 6);

    QVERIFY(calls.isEmpty());
    QCOMPARE(readLines(logPath()), QList<QByteArray>{"[warn] fn : x=5"});
}

// Consecutive matching entries from one call site are written up to 31 lines per run; the rest
// become one summary. E.g. 40 identical gives 31 lines plus "repeated for 9 more", and 32 gives 31
// plus 1.
void TestLog::repeats_data()
{
    QTest::addColumn<QList<QByteArray>>("messages"); // all logged from one call site
    QTest::addColumn<QList<QByteArray>>("written");  // what the file shows of them
    QTest::addColumn<int>("summarised");             // 0 when no summary line is expected
    // Logged as ready text from one reused buffer, as messages routed from Qt come.
    QTest::addColumn<bool>("verbatim");

    // A list of count copies of message.
    auto times = [](int count, const QByteArray& message) {
        return QList<QByteArray>(QVector<QByteArray>(count, message).toList());
    };
    QTest::newRow("40 identical") << times(40, "same") << times(31, "same") << 9 << false;
    QTest::newRow("31 identical: no summary")
        << times(31, "same") << times(31, "same") << 0 << false;
    QTest::newRow("32 identical") << times(32, "same") << times(31, "same") << 1 << false;

    QList<QByteArray> counter;
    for (int i = 1; i <= 40; ++i) {
        counter << "value " + QByteArray::number(i);
    }
    // These texts differ, yet they fold like identical ones: their byte sums stay within the
    // tolerance described below.
    QTest::newRow("counter in the arguments") << counter << counter.mid(0, 31) << 9 << false;

    // The sums are compared with the entry that began the run: 765 apart starts a new run,
    // 764 apart is a repeat, and bytes above 0x7f count as negative.
    const QByteArray far = repeated("a", '\x01', 765);
    // far's sum is 765 from "a", so the first far starts a new run and all 31 copies are written,
    // with no summary.
    QTest::newRow("sum 765 apart starts a new run")
        << QList<QByteArray>{"a"} + times(31, far) << QList<QByteArray>{"a"} + times(31, far) << 0
        << false;
    const QByteArray near = repeated("a", '\x01', 764);
    // near is within the tolerance, so "a" begins the run, 30 near fill it to 31 lines, and the
    // last one is summarised.
    QTest::newRow("sum 764 apart is a repeat")
        << QList<QByteArray>{"a"} + times(31, near) << QList<QByteArray>{"a"} + times(30, near) << 1
        << false;
    // Each '\xff' counts as -1, so the sum is 764 below "a" and still within the tolerance.
    const QByteArray negative = repeated("a", '\xff', 764);
    QTest::newRow("bytes above 0x7f count negative")
        << QList<QByteArray>{"a"} + times(31, negative)
        << QList<QByteArray>{"a"} + times(30, negative) << 1 << false;

    QTest::newRow("ready text: distinct texts in one buffer are no repeat")
        << counter << counter << 0 << true;
    QTest::newRow("ready text: identical texts fold")
        << times(40, "same") << times(31, "same") << 9 << true;
}

void TestLog::repeats()
{
    QFETCH(QList<QByteArray>, messages);
    QFETCH(QList<QByteArray>, written);
    QFETCH(int, summarised);
    QFETCH(bool, verbatim);
    QList<HookCall> hookCalls;
    slog_set_format(SLOG_FORMAT_LEVEL);
    slog_set_mode(SLOG_MODE_FILE | SLOG_MODE_STDOUT | SLOG_MODE_HOOK);
    slog_set_hook(recordHook, &hookCalls);
    QVERIFY(openLog());

    StdoutCapture capture;
    // One reused buffer: every verbatim entry arrives through the same pointer, so only its
    // contents can set distinct texts apart.
    char buffer[4096];
    for (const QByteArray& message : messages) {
        if (verbatim) {
            qstrncpy(buffer, message.constData(), sizeof(buffer));
            slog_msg(SLOG_INFO, buffer);
        } else {
            slog(SLOG_INFO, "%s", message.constData());
        }
    }
    // The warn entry ends any run; a pending summary is written first, with this entry's header.
    slog(SLOG_WARN, "end");
    const QByteArray out = capture.Stop();

    QList<QByteArray> expected;
    for (const QByteArray& message : written) {
        expected << "[info] : " + message;
    }
    // The summary carries the header of the entry that ended the run.
    if (summarised > 0) {
        expected << "[warn] : Last log entry repeated for " + QByteArray::number(summarised) +
                        " more lines";
    }
    expected << "[warn] : end";
    QCOMPARE(readLines(logPath()), expected);

    // Standard output and the hook see every entry.
    const QList<QByteArray> outLines = splitLines(out);
    QCOMPARE(outLines.size(), messages.size() + 1);
    QCOMPARE(outLines.last(), QByteArray("[warn] : end"));
    QCOMPARE(hookCalls.size(), messages.size() + 1);
    for (int i = 0; i < messages.size(); ++i) {
        QCOMPARE(hookCalls[i].text, messages[i]);
    }
}

// The same final text through two alternating format strings is never folded: all 40 lines are
// written.
void TestLog::sameTextFromTwoFormatsIsNoRepeat()
{
    slog_set_format(0);
    slog_set_mode(SLOG_MODE_FILE);
    QVERIFY(openLog());

    for (int i = 0; i < 20; ++i) {
        slog(SLOG_INFO, "%s", "same");
        slog(SLOG_INFO, "%s%s", "sa", "me");
    }

    const QList<QByteArray> lines = readLines(logPath());
    QCOMPARE(lines.size(), 40);
    QCOMPARE(lines.count("same"), 40);
}

void TestLog::concurrentEntriesStayWhole()
{
    // 4 threads × 500 entries; each line must arrive whole, exactly once, carrying its thread's
    // own id.
    constexpr int kThreads = 4;
    constexpr int kEntries = 500;
    slog_set_mode(SLOG_MODE_FILE);
    QVERIFY(openLog());

    // Every entry comes from one call site; the padding makes consecutive entries of a thread
    // differ by far more than the repeat tolerance, so the filter folds nothing.
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kEntries; ++i) {
                // 0 to 70 tildes, cycling every 8 entries, so neighbouring entries' sums differ
                // widely.
                const QByteArray padding(i % 8 * 10, '~');
                slog(SLOG_INFO, "thread %d entry %03d %s", t, i, padding.constData());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Released before reading, so every line is flushed and the file closed.
    slog_release();

    const QRegularExpression pattern(
        R"(^\d\d:\d\d:\d\d\.\d{3} \[info\] (TID=0x[0-9a-f]+) : thread (\d) entry (\d{3}) (~*)$)");
    const QList<QByteArray> lines = readLines(logPath());
    QCOMPARE(lines.size(), kThreads * kEntries);
    std::map<int, QString> tidOfThread;
    std::set<std::pair<int, int>> seen;
    for (const QByteArray& line : lines) {
        const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(line));
        QVERIFY2(match.hasMatch(), line.constData());
        const int thread = match.captured(2).toInt();
        const int entry = match.captured(3).toInt();
        // A padding length that matches the entry number shows the line was not cut or mixed with
        // another.
        QCOMPARE(match.capturedLength(4), entry % 8 * 10);
        QVERIFY2(seen.insert({thread, entry}).second, line.constData());
        // emplace keeps the first id seen for a thread, so the comparison asserts that every later
        // line of that thread carries the same id.
        const auto known = tidOfThread.emplace(thread, match.captured(1));
        QCOMPARE(known.first->second, match.captured(1));
    }
    std::set<QString> tids;
    for (const auto& entry : tidOfThread) {
        tids.insert(entry.second);
    }
    // Four distinct ids: no two threads shared one.
    QCOMPARE(int(tids.size()), kThreads);
}

QTEST_GUILESS_MAIN(TestLog)
#include "tst_log.moc"

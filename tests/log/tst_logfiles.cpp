/*
 * Exercises the slog file output against a fresh temporary folder for each case. Each case sets
 * its options through the slog_set_* calls, then calls slog_init with a folder under m_dir, writes
 * entries with slog or slog_msg, and reads back slog_get_path and slog_get_file. Results are
 * judged on disk: numbered builds the expected names, touch plants files or blockers, and
 * filesUnder lists what exists afterwards. resetLog runs in both init and cleanup, around every
 * case.
 */
#include <memory>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include "log/log.h"
#include "tests/log/logtest.h"

// The log files themselves: naming, rotation, pruning and what happens when no file can be
// opened.

namespace {

// Text of the error entry the tests expect when a log file cannot be opened; it follows a "[error]
// : " header on stdout and stands bare in the hook.
constexpr char kOpenFailed[] = "failed to open log file";

// Builds stem plus a two-digit, zero-padded number for each i from from to to inclusive:
// numbered("app_", 0, 2) gives app_00.log, app_01.log and app_02.log, and from greater than to
// gives an empty list.
QStringList numbered(const QString& stem, int from, int to)
{
    QStringList names;
    for (int i = from; i <= to; ++i) {
        names << QString("%1%2.log").arg(stem).arg(i, 2, 10, QChar('0'));
    }
    return names;
}

bool touch(const QString& path)
{
    // Parent folders are made first so nested names such as zz/app_00.log can be planted; only the
    // open's result is returned.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // Opening write-only creates an empty file, or truncates one already there; the file closes
    // when it goes out of scope.
    return file.open(QIODevice::WriteOnly);
}

// Every file under dir, as paths relative to it.
QSet<QString> filesUnder(const QString& dir)
{
    QSet<QString> files;
    // Hidden files are included and subfolders are walked, so a stray file anywhere under dir
    // shows up in the comparison; empty folders do not appear.
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // Relative paths match the form of the rows in pruning_data, so the sets compare directly.
        files.insert(QDir(dir).relativeFilePath(it.next()));
    }
    return files;
}

} // namespace

class TestLogFiles : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void initNames_data();
    void initNames();
    void nullPathMeansCurrentDir();
    void sameSecondGetsNumberedName();

    void rotation_data();
    void rotation();
    void pruning_data();
    void pruning();

    void openFailures_data();
    void openFailures();
    void rotationFailureFallsBackToStdout();

private:
    // Recreated in init for every case; resetting it in cleanup removes the folder and every log
    // file the case made.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestLogFiles::init()
{
    resetLog();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestLogFiles::cleanup()
{
    resetLog();
    m_dir.reset();
}

void TestLogFiles::initNames_data()
{
    QTest::addColumn<QByteArray>("prefix");
    QTest::addColumn<QByteArray>("filename"); // null: a date-time name
    QTest::addColumn<QString>("subdir");
    QTest::addColumn<QString>("pattern");
    // A four-digit year, then two-digit date and time fields joined by dashes and one space, with
    // the dot of .log escaped.
    const QString datetime = R"(\d{4}-\d\d-\d\d \d\d-\d\d-\d\d\.log)";
    QTest::newRow("date-time name") << QByteArray() << QByteArray() << "logs"
                                    << "^" + datetime + "$";
    QTest::newRow("prefix before the date-time name") << QByteArray("app") << QByteArray() << "logs"
                                                      << "^app_" + datetime + "$";
    QTest::newRow("given name") << QByteArray() << QByteArray("x.log") << "logs"
                                << R"(^x\.log$)";
    QTest::newRow("prefix before the given name")
        << QByteArray("app") << QByteArray("x.log") << "logs"
        << R"(^app_x\.log$)";
    // a/b/c does not exist under the temporary folder, so slog_init is expected to make all three
    // levels.
    QTest::newRow("missing parents created") << QByteArray() << QByteArray("x.log") << "a/b/c"
                                             << R"(^x\.log$)";
}

void TestLogFiles::initNames()
{
    QFETCH(QByteArray, prefix);
    QFETCH(QByteArray, filename);
    QFETCH(QString, subdir);
    QFETCH(QString, pattern);
    slog_set_prefix(prefix.constData());
    slog_set_mode(SLOG_MODE_FILE);
    // Kept as UTF-8 in dir so its buffer outlives slog_init and can be compared with slog_get_path
    // byte for byte.
    const QByteArray dir = m_dir->filePath(subdir).toUtf8();

    // A null QByteArray, not an empty one, stands for no given name and selects the date-time
    // name.
    QVERIFY(slog_init(dir.constData(), filename.isNull() ? nullptr : filename.constData()));
    slog(SLOG_INFO, "entry");

    QCOMPARE(QByteArray(slog_get_path()), dir);
    const QFileInfo file(QString::fromUtf8(slog_get_file()));
    QCOMPARE(file.path().toUtf8(), dir);
    QVERIFY2(QRegularExpression(pattern).match(file.fileName()).hasMatch(),
             qPrintable(file.fileName()));
    QCOMPARE(readLines(file.filePath()).size(), 1);
}

void TestLogFiles::nullPathMeansCurrentDir()
{
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->path()));
    // The path and file are read and the current folder restored before any QVERIFY, because a
    // failing check returns at once and would leave the process inside the temporary folder.
    const bool opened = slog_init(nullptr, "x.log");
    const QByteArray path = slog_get_path();
    const QByteArray file = slog_get_file();
    slog_release();
    QDir::setCurrent(previous);

    QVERIFY(opened);
    // A null path is expected to be reported as ".", with the file name joined to it by a slash.
    QCOMPARE(path, QByteArray("."));
    QCOMPARE(file, QByteArray("./x.log"));
    QVERIFY(QFile::exists(m_dir->filePath("x.log")));
}

void TestLogFiles::sameSecondGetsNumberedName()
{
    slog_set_prefix("app");
    // Format 0 writes no header, so each file's only line is exactly "file i".
    slog_set_format(0);
    slog_set_mode(SLOG_MODE_FILE);
    const QByteArray dir = m_dir->path().toUtf8();
    QStringList names;
    // Three date-time names that fall into one second; retried if a second boundary split them.
    for (int attempt = 0; attempt < 5; ++attempt) {
        names.clear();
        for (int i = 0; i < 3; ++i) {
            QVERIFY(slog_init(dir.constData(), nullptr));
            slog(SLOG_INFO, "file %d", i);
            names << QString::fromUtf8(slog_get_file());
        }
        slog_release();
        QString stem = names[0];
        stem.chop(4); // ".log"
        if (names[1].startsWith(stem) && names[2].startsWith(stem)) {
            break;
        }
        // Files of a split attempt are removed so the retry starts from an empty folder and its
        // numbering begins again at the plain name.
        for (const QString& name : names) {
            QFile::remove(name);
        }
    }
    QString stem = names[0];
    stem.chop(4);
    // If all five attempts were split across seconds, these comparisons fail.
    QCOMPARE(names[1], stem + "(2).log");
    QCOMPARE(names[2], stem + "(3).log");
    // Each init wrote a file of its own; none truncated an earlier one.
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(readLines(names[i]), QList<QByteArray>{"file " + QByteArray::number(i)});
    }
}

void TestLogFiles::rotation_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("twoLines");
    // Without a header, 2048 entries of 1024 bytes make exactly 2097152, which is not over the
    // limit, so the 2049th still goes into the first file and the 2050th opens the next.
    QTest::addColumn<int>("entriesInFirst");
    // Entries of 1024 bytes; the limit of 2097152 is checked before each entry, so the first
    // file takes entries until its count exceeds the limit, one entry over. Newlines are not
    // counted; a header ("[info] : ", 9 bytes) is counted once per entry.
    QTest::newRow("no header") << 0 << false << 2049;
    // With the 9-byte header each entry counts 1033: 2030 entries make 2096990, not over, the
    // 2031st brings 2098023, over, so the 2032nd rotates.
    QTest::newRow("header counted") << int(SLOG_FORMAT_LEVEL) << false << 2031;
    QTest::newRow("header counted once for two lines") << int(SLOG_FORMAT_LEVEL) << true << 2031;
}

void TestLogFiles::rotation()
{
    QFETCH(int, format);
    QFETCH(bool, twoLines);
    QFETCH(int, entriesInFirst);
    slog_set_format(format);
    slog_set_mode(SLOG_MODE_FILE);
    slog_set_limit_memory(2097152);
    QVERIFY(slog_init(m_dir->path().toUtf8().constData(), "test.log"));
    const QString first = m_dir->filePath("test.log");
    QCOMPARE(QString::fromUtf8(slog_get_file()), first);

    // Alternating fillers keep the sums far apart, so no entry counts as a repeat.
    QByteArray entries[2] = {QByteArray(1024, 'a'), QByteArray(1024, 'b')};
    // A newline at index 511 splits each entry into lines of 511 and 512 bytes.
    if (twoLines) {
        entries[0][511] = '\n';
        entries[1][511] = '\n';
    }
    for (int i = 0; i < entriesInFirst; ++i) {
        slog(SLOG_INFO, "%s", entries[i % 2].constData());
    }
    // After entriesInFirst entries the file must be unchanged; the single extra entry below is the
    // first expected in the next file.
    QCOMPARE(QString::fromUtf8(slog_get_file()), first);
    slog(SLOG_INFO, "%s", entries[entriesInFirst % 2].constData());
    const QString second = QString::fromUtf8(slog_get_file());
    slog_release();

    const int linesPerEntry = twoLines ? 2 : 1;
    // The rotated-to file gets the same (2) numbering as a name clash within one second.
    QCOMPARE(second, m_dir->filePath("test(2).log"));
    QCOMPARE(readLines(first).size(), entriesInFirst * linesPerEntry);
    QCOMPARE(readLines(second).size(), linesPerEntry);
    // What the students did is in there: their own to read, the rotated file too.
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    for (const QString& file : {first, second}) {
        // Masking with every group and other bit and expecting nothing left lets any owner bits
        // pass.
        QCOMPARE(QFile::permissions(file) & others, QFile::Permissions());
    }
}

void TestLogFiles::pruning_data()
{
    QTest::addColumn<QByteArray>("prefix");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QStringList>("existing");
    // In the first row 30 planted files plus the new app_z.log make 31, one over 30, and
    // app_00.log sorts lowest.
    QTest::addColumn<QStringList>("deleted");
    // The new file is the prefix + "_z.log" (or "z.log"), counted with the others.

    QTest::newRow("31 files, limit 30: the first by name goes")
        << QByteArray("app") << 30 << numbered("app_", 0, 29) << QStringList{"app_00.log"};
    // Five planted plus the new file make six against a limit of 3, so the three lowest names go.
    QTest::newRow("several beyond the limit")
        << QByteArray("app") << 3 << numbered("app_", 0, 4)
        << QStringList{"app_00.log", "app_01.log", "app_02.log"};
    // 29 planted plus the new file make exactly 30, which is not over the limit.
    QTest::newRow("at the limit nothing goes")
        << QByteArray("app") << 30 << numbered("app_", 0, 28) << QStringList{};
    // zz/app_00.log is ranked as app_00.log, so it goes first although its path would sort after
    // the top-level files.
    QTest::newRow("subdirectories searched, sorted by base name not path")
        << QByteArray("app") << 30 << QStringList{"zz/app_00.log"} + numbered("app_", 1, 29)
        << QStringList{"zz/app_00.log"};
    // By whole file name "app_00(2).log" would come first, as "(" sorts before ".".
    QTest::newRow("shorter base name first")
        << QByteArray("app") << 30
        << QStringList{"app_00(2).log", "app_00.log"} + numbered("app_", 1, 28)
        << QStringList{"app_00.log"};
    QTest::newRow("extension compared without case")
        << QByteArray("app") << 30 << QStringList{"app_00.LOG"} + numbered("app_", 1, 29)
        << QStringList{"app_00.LOG"};
    // None of the five extra files has both the app_ prefix and a .log ending, so only app_01 to
    // app_30 and the new file count: 31, and app_01.log is lowest.
    QTest::newRow("other prefixes and extensions stay")
        << QByteArray("app") << 30
        << QStringList{"aaa_00.log", "ap.log", "app_00.txt", "app_00.log.bak", "x/aaa.log"} +
               numbered("app_", 1, 30)
        << QStringList{"app_01.log"};
    // A limit of 1 is expected to disable pruning rather than keep one file.
    QTest::newRow("limit 1 means no pruning")
        << QByteArray("app") << 1 << numbered("app_", 0, 4) << QStringList{};
    // Without a prefix nothing is deleted, even though five files plus z.log exceed a limit of 2.
    QTest::newRow("no prefix, no pruning")
        << QByteArray() << 2 << numbered("app_", 0, 4) << QStringList{};
}

void TestLogFiles::pruning()
{
    QFETCH(QByteArray, prefix);
    QFETCH(int, limit);
    QFETCH(QStringList, existing);
    QFETCH(QStringList, deleted);
    const QString dir = m_dir->filePath("logs");
    for (const QString& name : existing) {
        QVERIFY(touch(dir + "/" + name));
    }
    slog_set_prefix(prefix.constData());
    slog_set_limit_file_count(limit);

    // z.log makes the new file's name sort after every planted app_ file in these rows, so it is
    // never the one pruned.
    QVERIFY(slog_init(dir.toUtf8().constData(), "z.log"));
    slog_release();

    QSet<QString> expected = QSet<QString>(existing.begin(), existing.end());
    expected.insert(prefix.isEmpty() ? "z.log" : prefix + "_z.log");
    for (const QString& name : deleted) {
        expected.remove(name);
    }
    QCOMPARE(filesUnder(dir), expected);
}

void TestLogFiles::openFailures_data()
{
    QTest::addColumn<QString>("subdir");
    QTest::addColumn<QByteArray>("filename");
    QTest::addColumn<bool>("reported");
    // A directory that cannot be made fails before any file is tried; only a failed open is
    // reported.
    QTest::newRow("directory below a regular file")
        << "blocker/logs" << QByteArray("x.log") << false;
    QTest::newRow("file in a missing directory") << "logs" << QByteArray("missing/x.log") << true;
}

void TestLogFiles::openFailures()
{
    QFETCH(QString, subdir);
    QFETCH(QByteArray, filename);
    QFETCH(bool, reported);
    // A regular file named blocker makes blocker/logs impossible to create in the first row; in
    // the second it is just an extra file.
    QVERIFY(touch(m_dir->filePath("blocker")));
    QList<HookCall> hookCalls;
    slog_set_format(SLOG_FORMAT_LEVEL);
    // Stdout and the hook stay on so the report and the next entry can be seen although no file
    // opens.
    slog_set_mode(SLOG_MODE_FILE | SLOG_MODE_STDOUT | SLOG_MODE_HOOK);
    slog_set_hook(recordHook, &hookCalls);

    StdoutCapture capture;
    const bool opened =
        slog_init(m_dir->filePath(subdir).toUtf8().constData(), filename.constData());
    const QByteArray file = slog_get_file();
    slog(SLOG_INFO, "still %s", "logging");
    const QByteArray out = capture.Stop();

    QVERIFY(!opened);
    // No file name is expected after a failed init.
    QCOMPARE(file, QByteArray());
    QList<QByteArray> expectedOut{"[info] : still logging"};
    QList<QByteArray> expectedHook{"still logging"};
    if (reported) {
        expectedOut.prepend(QByteArray("[error] : ") + kOpenFailed);
        expectedHook.prepend(kOpenFailed);
    }
    QCOMPARE(splitLines(out), expectedOut);
    QList<QByteArray> hookTexts;
    for (const HookCall& call : hookCalls) {
        hookTexts << call.text;
    }
    QCOMPARE(hookTexts, expectedHook);
    if (reported) {
        QCOMPARE(hookCalls[0].level, int(SLOG_ERROR));
    }
    // Only blocker may remain as a file; an empty logs folder would not show here.
    QCOMPARE(filesUnder(m_dir->path()), QSet<QString>{"blocker"});
}

void TestLogFiles::rotationFailureFallsBackToStdout()
{
    QList<HookCall> hookCalls;
    slog_set_format(SLOG_FORMAT_LEVEL);
    slog_set_mode(SLOG_MODE_FILE | SLOG_MODE_HOOK);
    slog_set_hook(recordHook, &hookCalls);
    slog_set_limit_memory(2097152);
    const QString dir = m_dir->filePath("logs");
    QVERIFY(slog_init(dir.toUtf8().constData(), "test.log"));
    // A single entry one byte over the limit puts the file over it at once, so the very next entry
    // must rotate.
    const QByteArray big(2097152 + 1, 'a');
    slog_msg(SLOG_INFO, big.constData());
    // The next file would go where a regular file now stands.
    QVERIFY(QDir(dir).removeRecursively());
    QVERIFY(touch(dir));
    // Drops what the hook got from the big entry so only the rotation and later entries are
    // compared.
    hookCalls.clear();

    // Stdout is added only now, so the capture sees the new entries alone.
    slog_set_mode(SLOG_MODE_FILE | SLOG_MODE_STDOUT | SLOG_MODE_HOOK);
    StdoutCapture capture;
    slog(SLOG_INFO, "%s %d", "formatted", 1);
    slog(SLOG_INFO, "%s %d", "formatted", 2);
    const QByteArray out = capture.Stop();

    QCOMPARE(QByteArray(slog_get_file()), QByteArray());
    // The report is written while the entry that triggered it is half done; that entry's own
    // text must survive it.
    QCOMPARE(splitLines(out),
             (QList<QByteArray>{"[info] : formatted 1", QByteArray("[error] : ") + kOpenFailed,
                                "[info] : formatted 2"}));
    QList<QByteArray> hookTexts;
    for (const HookCall& call : hookCalls) {
        hookTexts << call.text;
    }
    // The hook order differs from stdout: the report reaches the hook before formatted 1, while
    // stdout shows formatted 1 first.
    QCOMPARE(hookTexts, (QList<QByteArray>{kOpenFailed, "formatted 1", "formatted 2"}));
}

QTEST_GUILESS_MAIN(TestLogFiles)
#include "tst_logfiles.moc"

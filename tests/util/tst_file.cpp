#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "util/file.h"
#include "util/string.h"

namespace {

std::string S(const QString& text)
{
    return text.toStdString();
}

std::vector<std::string> ToVector(const QStringList& list)
{
    std::vector<std::string> result;
    for (const QString& item : list) {
        result.push_back(S(item));
    }
    return result;
}

QStringList ToList(const std::vector<std::string>& items)
{
    QStringList result;
    for (const std::string& item : items) {
        result << QString::fromStdString(item);
    }
    return result;
}

void WriteFile(const QString& path, const QByteArray& content = QByteArray())
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(content), content.size());
}

} // namespace

class TestFile : public QObject
{
    Q_OBJECT

private slots:
    void pathParts_data();
    void pathParts();
    void generatePath();
    void nextName_data();
    void nextName();
    void nextNameOfBareName();
    void datetimeFilename_data();
    void datetimeFilename();
    void fileList_data();
    void fileList();
    void fileListOfMissingDirectory();
    void dirEmpty();
    void mkDirs_data();
    void mkDirs();
    void existAndRemove();
    void fileSize_data();
    void fileSize();
    void diskFreeSpace();
    void openStream();
    void absolutePath_data();
    void absolutePath();
    void executablePath();
    void platformPaths();

    void caseConversion_data();
    void caseConversion();
    void trim_data();
    void trim();
    void replace_data();
    void replace();
    void split_data();
    void split();
    void format();
};

void TestFile::pathParts_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("filePath");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("baseName");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("rootPath");

    // clang-format off
    QTest::newRow("double extension")
        << "x/y/c.tar.gz" << "x/y" << "c.tar.gz" << "c.tar" << ".gz" << "x";
    QTest::newRow("dot only in the directory") << "a.b/c" << "a.b" << "c" << "c" << "" << "a.b";
    QTest::newRow("backslashes") << "x\\y\\c.txt" << "x\\y" << "c.txt" << "c" << ".txt" << "x";
    QTest::newRow("backslash path, dot only in the directory")
        << "a.b\\c" << "a.b" << "c" << "c" << "" << "a.b";
    QTest::newRow("slash wins over a later backslash")
        << "a\\b/c.d" << "a\\b" << "c.d" << "c" << ".d" << "a\\b";
    QTest::newRow("no separator")
        << "name.ext" << "name.ext" << "name.ext" << "name" << ".ext" << "name.ext";
    QTest::newRow("absolute") << "/var/log/x.log" << "/var/log" << "x.log" << "x" << ".log" << "";
    QTest::newRow("trailing slash") << "dir/" << "dir" << "" << "" << "" << "dir";
    QTest::newRow("hidden file") << "d/.profile" << "d" << ".profile" << "" << ".profile" << "d";
    QTest::newRow("empty") << "" << "" << "" << "" << "" << "";
    // clang-format on
}

void TestFile::pathParts()
{
    QFETCH(QString, path);
    const std::string p = S(path);

    QTEST(QString::fromStdString(file::GetFilePath(p)), "filePath");
    QTEST(QString::fromStdString(file::GetFileName(p)), "fileName");
    QTEST(QString::fromStdString(file::GetBaseName(p)), "baseName");
    QTEST(QString::fromStdString(file::GetExtension(p)), "extension");
    QTEST(QString::fromStdString(file::GetRootPath(p)), "rootPath");
}

void TestFile::generatePath()
{
    QCOMPARE(file::GeneratePath("logs", "a.log"), std::string("logs/a.log"));
    QCOMPARE(file::GeneratePath("", "a.log"), std::string("/a.log"));
}

void TestFile::nextName_data()
{
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    // clang-format off
    QTest::newRow("free name is kept") << QStringList() << "a.log" << "a.log";
    QTest::newRow("taken: counting starts at 2") << QStringList{"a.log"} << "a.log" << "a(2).log";
    QTest::newRow("(2) taken as well")
        << QStringList{"a.log", "a(2).log"} << "a.log" << "a(3).log";
    QTest::newRow("first gap is used")
        << QStringList{"a.log", "a(3).log"} << "a.log" << "a(2).log";
    QTest::newRow("no extension") << QStringList{"README"} << "README" << "README(2)";
    QTest::newRow("only the last dot is the extension")
        << QStringList{"a.b.log"} << "a.b.log" << "a.b(2).log";
    QTest::newRow("a directory counts as taken") << QStringList{"sub/"} << "sub" << "sub(2)";
    // clang-format on
}

void TestFile::nextName()
{
    QFETCH(QStringList, existing);
    QFETCH(QString, name);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const QString& entry : existing) {
        if (entry.endsWith('/')) {
            QVERIFY(QDir(dir.path()).mkdir(entry.chopped(1)));
        } else {
            WriteFile(dir.filePath(entry));
        }
    }

    QCOMPARE(QString::fromStdString(file::GetNextName(S(dir.filePath(name)))),
             dir.filePath(expected));
}

void TestFile::nextNameOfBareName()
{
    // Without a directory part the candidate must stay a bare name, not "a.log/a(2).log".
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    WriteFile("a.log");
    const std::string next = file::GetNextName("a.log");
    QVERIFY(QDir::setCurrent(previous));

    QCOMPARE(next, std::string("a(2).log"));
}

void TestFile::datetimeFilename_data()
{
    QTest::addColumn<QByteArray>("ext");
    QTest::addColumn<bool>("underscore");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("dateFormat");

    QTest::newRow("space") << QByteArray("log") << false
                           << R"(^\d{4}-\d{2}-\d{2} \d{2}-\d{2}-\d{2}\.log$)"
                           << "yyyy-MM-dd HH-mm-ss";
    QTest::newRow("underscore") << QByteArray("dmp") << true
                                << R"(^\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}\.dmp$)"
                                << "yyyy-MM-dd_HH-mm-ss";
}

void TestFile::datetimeFilename()
{
    QFETCH(QByteArray, ext);
    QFETCH(bool, underscore);
    QFETCH(QString, pattern);
    QFETCH(QString, dateFormat);

    const QDateTime before = QDateTime::currentDateTime();
    const QString name =
        QString::fromStdString(file::GenerateDatetimeFilename(ext.constData(), underscore));
    const QDateTime after = QDateTime::currentDateTime();

    QVERIFY2(QRegularExpression(pattern).match(name).hasMatch(), qPrintable(name));
    // Local time of now, to the second.
    const QDateTime stamp = QDateTime::fromString(name.section('.', 0, 0), dateFormat);
    QVERIFY2(stamp.isValid(), qPrintable(name));
    QVERIFY(stamp >= before.addMSecs(-before.time().msec()));
    QVERIFY(stamp <= after);
}

void TestFile::fileList_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("exts");
    QTest::addColumn<bool>("recursive");
    QTest::addColumn<QStringList>("expected");

    const QStringList dirs{"empty", "sub", "sub/deeper"};
    const QStringList files{"B.TXT", "a.txt", "c.log", "noext", "sub/d.Txt", "sub/deeper/e.log"};

    QTest::newRow("all: files and directories")
        << "all" << QStringList() << true << QStringList(dirs + files);
    QTest::newRow("dir: directories only") << "dir" << QStringList() << true << dirs;
    QTest::newRow("file: files at every depth") << "file" << QStringList() << true << files;
    QTest::newRow("type in capitals") << "FILE" << QStringList() << true << files;
    QTest::newRow("lower-case extension matches any case")
        << "file" << QStringList{".txt"} << true << QStringList{"B.TXT", "a.txt", "sub/d.Txt"};
    QTest::newRow("capital extension matches lower case")
        << "file" << QStringList{".LOG"} << true << QStringList{"c.log", "sub/deeper/e.log"};
    QTest::newRow("several extensions")
        << "file" << QStringList{".log", ".txt"} << true
        << QStringList{"B.TXT", "a.txt", "c.log", "sub/d.Txt", "sub/deeper/e.log"};
    QTest::newRow("not recursive still descends")
        << "file" << QStringList{".log"} << false << QStringList{"c.log", "sub/deeper/e.log"};
    QTest::newRow("all with extensions keeps every directory")
        << "all" << QStringList{".log"} << true
        << QStringList(dirs + QStringList{"c.log", "sub/deeper/e.log"});
    QTest::newRow("unknown type lists nothing")
        << "files" << QStringList() << true << QStringList();
}

void TestFile::fileList()
{
    QFETCH(QString, type);
    QFETCH(QStringList, exts);
    QFETCH(bool, recursive);
    QFETCH(QStringList, expected);

    // Symbolic links are part of the tree and must never show up or be followed.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QDir root(dir.path());
    QVERIFY(root.mkpath("sub/deeper"));
    QVERIFY(root.mkdir("empty"));
    for (const char* name : {"a.txt", "B.TXT", "c.log", "noext", "sub/d.Txt", "sub/deeper/e.log"}) {
        WriteFile(root.filePath(name));
    }
    QVERIFY(QFile::link(root.filePath("a.txt"), root.filePath("link.txt")));
    QVERIFY(QFile::link(root.path(), root.filePath("sub/loop")));

    const std::vector<std::string> found =
        file::GetFileList(S(root.path()), ToVector(exts), S(type), recursive);

    QStringList relative;
    for (const QString& path : ToList(found)) {
        QVERIFY2(path.startsWith(root.path() + '/'), qPrintable(path));
        relative << path.mid(root.path().size() + 1);
    }
    relative.sort();
    expected.sort();
    QCOMPARE(relative, expected);
}

void TestFile::fileListOfMissingDirectory()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(file::GetFileList(S(dir.filePath("missing")), {}, "all", true).empty());
}

void TestFile::dirEmpty()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir("only-a-directory"));

    QVERIFY(file::IsDirEmpty(S(dir.filePath("only-a-directory"))));
    QVERIFY(!file::IsDirEmpty(S(dir.path())));
    WriteFile(dir.filePath("only-a-directory/f"));
    QVERIFY(!file::IsDirEmpty(S(dir.filePath("only-a-directory"))));
}

void TestFile::mkDirs_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("mustExist");

    QTest::newRow("nested, all missing") << "a/b/c" << true << "a/b/c";
    QTest::newRow("trailing slash") << "a/b/" << true << "a/b";
    QTest::newRow("doubled slash") << "a//b" << true << "a/b";
    QTest::newRow("already there") << "existing" << true << "existing";
    QTest::newRow("under a regular file") << "file/sub" << false << "";
    QTest::newRow("empty path") << "" << true << "";
}

void TestFile::mkDirs()
{
    QFETCH(QString, path);
    QFETCH(bool, ok);
    QFETCH(QString, mustExist);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir("existing"));
    WriteFile(dir.filePath("file"));

    QCOMPARE(file::MkDirs(path.isEmpty() ? std::string() : S(dir.filePath(path))), ok);
    if (!mustExist.isEmpty()) {
        QVERIFY(QFileInfo(dir.filePath(mustExist)).isDir());
    }
    if (!ok) {
        QVERIFY(!QFileInfo::exists(dir.filePath(path)));
    }
}

void TestFile::existAndRemove()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string sub = S(dir.filePath("sub"));
    const std::string plain = S(dir.filePath("sub/plain"));
    QVERIFY(QDir(dir.path()).mkdir("sub"));
    WriteFile(dir.filePath("sub/plain"));

    QVERIFY(file::IsFileExist(plain));
    QVERIFY(file::IsFileExist(sub));
    QVERIFY(!file::IsFileExist(sub + "/missing"));
    QVERIFY(file::IsDirExist(sub));
    QVERIFY(file::IsDirExist(sub + "/"));
    QVERIFY(!file::IsDirExist(plain));
    QVERIFY(!file::IsDirExist(sub + "/missing"));

    QVERIFY(!file::RmDir(sub)); // not empty
    QVERIFY(!file::RmFile(sub + "/missing"));
    QVERIFY(file::RmFile(plain));
    QVERIFY(!file::IsFileExist(plain));
    QVERIFY(file::RmDir(sub));
    QVERIFY(!file::IsDirExist(sub));
}

void TestFile::fileSize_data()
{
    QTest::addColumn<int>("size");

    QTest::newRow("empty") << 0;
    QTest::newRow("small") << 5;
    QTest::newRow("beyond 16 bits") << 70000;
}

void TestFile::fileSize()
{
    QFETCH(int, size);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    WriteFile(dir.filePath("f"), QByteArray(size, 'x'));

    QCOMPARE(file::GetFileSize(S(dir.filePath("f"))), uint64_t(size));
    QCOMPARE(file::GetFileSize(S(dir.filePath("missing"))), uint64_t(0));
}

void TestFile::diskFreeSpace()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(file::GetDiskFreeSpace(S(dir.path())) > 0);
    QCOMPARE(file::GetDiskFreeSpace(S(dir.filePath("missing"))), uint64_t(0));
}

void TestFile::openStream()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string path = S(dir.filePath("stream"));

    FILE* out = file::Open(path, "w");
    QVERIFY(out);
    std::fputs("first", out);
    std::fclose(out);
    FILE* append = file::Open(path, "ab+");
    QVERIFY(append);
    std::fputs("+more", append);
    std::fclose(append);

    QFile written(dir.filePath("stream"));
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), QByteArray("first+more"));
    QVERIFY(!file::Open(S(dir.filePath("missing/stream")), "r"));
}

void TestFile::absolutePath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("relative");
    QTest::addColumn<QString>("absolute");

    const QString cwd = QDir::currentPath();
    QTest::newRow("relative") << "rel/x" << true << cwd + "/rel/x";
    QTest::newRow("absolute") << "/abs/x" << false << "/abs/x";
    QTest::newRow("empty") << "" << true << "";
}

void TestFile::absolutePath()
{
    QFETCH(QString, path);

    QTEST(file::IsRelative(S(path)), "relative");
    QTEST(QString::fromStdString(file::GetAbsolutePath(S(path))), "absolute");
}

void TestFile::executablePath()
{
    QCOMPARE(QString::fromStdString(file::GetAbsFile()), QCoreApplication::applicationFilePath());
    QCOMPARE(QString::fromStdString(file::GetAbsFilePath()),
             QCoreApplication::applicationDirPath());
}

void TestFile::platformPaths()
{
    QCOMPARE(file::GetTempDir(), std::string("/tmp/"));
    const QString data = QString::fromStdString(file::GetAppDataPath("lumetra"));
    QVERIFY2(data.endsWith("/Library/Application Support/lumetra"), qPrintable(data));
    QVERIFY2(data.startsWith('/'), qPrintable(data));
}

void TestFile::caseConversion_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("lower");
    QTest::addColumn<QByteArray>("upper");

    QTest::newRow("mixed ASCII") << QByteArray("MiXeD .TxT 12") << QByteArray("mixed .txt 12")
                                 << QByteArray("MIXED .TXT 12");
    QTest::newRow("UTF-8 bytes untouched")
        << QByteArray("\xc3\x84x") << QByteArray("\xc3\x84x") << QByteArray("\xc3\x84X");
    QTest::newRow("empty") << QByteArray() << QByteArray() << QByteArray();
}

void TestFile::caseConversion()
{
    QFETCH(QByteArray, text);

    QTEST(QByteArray::fromStdString(string::ToLower(text.toStdString())), "lower");
    QTEST(QByteArray::fromStdString(string::ToUpper(text.toStdString())), "upper");
}

void TestFile::trim_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("both");
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");

    // clang-format off
    QTest::newRow("both ends") << " \t a b \r\n" << "a b" << "a b \r\n" << " \t a b";
    QTest::newRow("nothing to trim") << "a b" << "a b" << "a b" << "a b";
    QTest::newRow("only white space") << " \t\n" << "" << "" << "";
    QTest::newRow("empty") << "" << "" << "" << "";
    // clang-format on
}

void TestFile::trim()
{
    QFETCH(QString, text);
    const std::string t = S(text);

    QTEST(QString::fromStdString(string::Trim(t)), "both");
    QTEST(QString::fromStdString(string::LTrim(t)), "left");
    QTEST(QString::fromStdString(string::RTrim(t)), "right");
}

void TestFile::replace_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("expected");

    // clang-format off
    QTest::newRow("every occurrence") << "a-b-c" << "-" << "+" << "a+b+c";
    QTest::newRow("longer pattern") << "x::y::" << "::" << "." << "x.y.";
    QTest::newRow("replacement contains the pattern") << "aa" << "a" << "aa" << "aaaa";
    QTest::newRow("delete") << "a b c" << " " << "" << "abc";
    QTest::newRow("not found") << "abc" << "x" << "y" << "abc";
    QTest::newRow("empty pattern changes nothing") << "abc" << "" << "y" << "abc";
    // clang-format on
}

void TestFile::replace()
{
    QFETCH(QString, text);
    QFETCH(QString, from);
    QFETCH(QString, to);

    QTEST(QString::fromStdString(string::Replace(S(text), S(from), S(to))), "expected");
}

void TestFile::split_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QStringList>("expected");

    // clang-format off
    QTest::newRow("plain") << "a,b,c" << "," << QStringList{"a", "b", "c"};
    QTest::newRow("empty fields kept") << ",a,,b," << "," << QStringList{"", "a", "", "b", ""};
    QTest::newRow("no separator in text") << "abc" << "," << QStringList{"abc"};
    QTest::newRow("empty text") << "" << "," << QStringList();
    QTest::newRow("string separator") << "a::b:c" << "::" << QStringList{"a", "b:c"};
    QTest::newRow("empty string separator") << "a,b" << "" << QStringList{"a,b"};
    // clang-format on
}

void TestFile::split()
{
    QFETCH(QString, text);
    QFETCH(QString, separator);
    QFETCH(QStringList, expected);

    QCOMPARE(ToList(string::Split(S(text), S(separator))), expected);
    if (separator.size() == 1) {
        QCOMPARE(ToList(string::Split(S(text), separator.at(0).toLatin1())), expected);
    }
}

void TestFile::format()
{
    QCOMPARE(string::Format("%s=%d (%.1f)", "rate", 30, 2.5), std::string("rate=30 (2.5)"));
    QCOMPARE(string::Format("%s", ""), std::string());
    // Longer output is cut to the buffer, never overrun.
    const std::string longText(5000, 'x');
    QCOMPARE(string::Format("%s", longText.c_str()), std::string(4095, 'x'));
}

QTEST_GUILESS_MAIN(TestFile)
#include "tst_file.moc"

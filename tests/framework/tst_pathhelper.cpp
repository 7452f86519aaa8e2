/*
 * Checks how PathHelper and FileHelper build paths, with Qt's data location redirected into a
 * temporary folder for each test. init sets XDG_DATA_HOME to a new temporary directory before
 * every test, and cleanup clears our name and Qt's application and organisation names and then
 * deletes that directory, so each test starts with blank names and an empty data folder. The
 * data-driven tests set the three names in different combinations and compare the resulting path
 * as text. appPath builds its own application object in an inner scope and then checks that the
 * same answers come back once that object is gone.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include "framework/FileHelper.h"

// Runs without an application object on purpose: start-up asks for these paths before
// one exists, and only then can Qt's application name be empty.
class TestPathHelper : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void appName();
    void appDataPath_data();
    void appDataPath();
    void generateFile();
    void generatePath();
    void resourcesBeside_data();
    void resourcesBeside();
    void appPath();
    void tempPath();
    void createNewName_data();
    void createNewName();
    void dataFolderIsPrivate();
    void safeFileName_data();
    void safeFileName();

private:
    // Points Qt's data location at a fresh directory so no test touches the real one.
    QTemporaryDir* m_data = nullptr;
};

void TestPathHelper::init()
{
    m_data = new QTemporaryDir;
    QVERIFY(m_data->isValid());
    // QStandardPaths reads XDG_DATA_HOME on Unix, so every data location below resolves inside the
    // temporary folder.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_data->path()));
}

void TestPathHelper::cleanup()
{
    // All three names are reset because they are process-wide, and a name left from one test would
    // change the paths expected in the next.
    gui::PathHelper::SetAppName(QString());
    QCoreApplication::setApplicationName(QString());
    QCoreApplication::setOrganizationName(QString());
    delete m_data;
    m_data = nullptr;
}

void TestPathHelper::appName()
{
    QCoreApplication::setApplicationName("qtname");
    QCOMPARE(gui::PathHelper::GetAppName(), QString("qtname"));
    gui::PathHelper::SetAppName("lumetra");
    QCOMPARE(gui::PathHelper::GetAppName(), QString("lumetra"));
    // The static is read directly to show that SetAppName stores its value there and that this
    // value takes precedence over Qt's name.
    QCOMPARE(gui::s_appName, QString("lumetra"));
}

void TestPathHelper::appDataPath_data()
{
    QTest::addColumn<QString>("ourName");
    QTest::addColumn<QString>("qtName");
    QTest::addColumn<QString>("organisation");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("created");

    // clang-format off
    QTest::newRow("no name of ours: Qt's location as is")
        << "" << "tool" << "" << "tool" << false;
    QTest::newRow("before the Qt application: name appended")
        << "lumetra" << "" << "" << "lumetra" << true;
    QTest::newRow("before the Qt application, with organisation")
        << "lumetra" << "" << "Acme" << "Acme/lumetra" << true;
    QTest::newRow("Qt name differs in case: ours beside it")
        << "lumetra" << "Lumetra" << "" << "lumetra" << true;
    QTest::newRow("Qt name differs, with organisation")
        << "lumetra" << "other" << "Acme" << "Acme/lumetra" << true;
    QTest::newRow("location ends with our name: unchanged")
        << "lumetra" << "lumetra" << "" << "lumetra" << false;
    // The "ends with" check compares plain text, so "mylumetra" counts as ending with our name and
    // is kept, with no folder created.
    QTest::newRow("ends with is a plain text test")
        << "lumetra" << "mylumetra" << "Acme" << "Acme/mylumetra" << false;
    // clang-format on
}

void TestPathHelper::appDataPath()
{
    QFETCH(QString, ourName);
    QFETCH(QString, qtName);
    QFETCH(QString, organisation);
    QFETCH(QString, expected);
    QFETCH(bool, created);

    gui::PathHelper::SetAppName(ourName);
    QCoreApplication::setApplicationName(qtName);
    QCoreApplication::setOrganizationName(organisation);

    const QString path = gui::PathHelper::GetAppDataPath();
    // With XDG_DATA_HOME pointed at m_data, Qt's own location is tmp/organisation/application, so
    // expected is written relative to that folder.
    QCOMPARE(path, m_data->filePath(expected));
    // The folder exists only in rows where our name was appended or replaced Qt's.
    QCOMPARE(QFileInfo(path).isDir(), created);
}

void TestPathHelper::generateFile()
{
    gui::PathHelper::SetAppName("lumetra");
    const QString data = m_data->filePath("lumetra");

    QCOMPARE(gui::PathHelper::GenerateFile("global.ini"), data + "/global.ini");
    // An empty base counts the same as no base. GenerateFile only builds the path and creates
    // neither the file nor its folder.
    QCOMPARE(gui::PathHelper::GenerateFile("global.ini", QString()), data + "/global.ini");
    QVERIFY(!QFileInfo::exists(data + "/global.ini"));

    const QString elsewhere = m_data->filePath("elsewhere");
    QCOMPARE(gui::PathHelper::GenerateFile("x.jpg", elsewhere), elsewhere + "/x.jpg");
    QVERIFY(!QFileInfo::exists(elsewhere));
}

void TestPathHelper::generatePath()
{
    gui::PathHelper::SetAppName("lumetra");

    // Unlike GenerateFile, GeneratePath creates the folder, including nested levels such as
    // avatar/42 under a given base.
    const QString crashes = gui::PathHelper::GeneratePath("crashes");
    QCOMPARE(crashes, m_data->filePath("lumetra/crashes"));
    QVERIFY(QFileInfo(crashes).isDir());

    const QString nested = gui::PathHelper::GeneratePath("avatar/42", m_data->filePath("other"));
    QCOMPARE(nested, m_data->filePath("other/avatar/42"));
    QVERIFY(QFileInfo(nested).isDir());
}

void TestPathHelper::resourcesBeside_data()
{
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QString>("found");

    // Expected results keep the "bin/.." form, so the returned path is not canonicalised and the
    // comparison is purely textual.
    QTest::newRow("a build tree: Resources beside bin")
        << QStringList{"bin", "Resources"} << "/bin/../Resources";
    QTest::newRow("installed under a prefix: share/lumetra")
        << QStringList{"bin", "share/lumetra"} << "/bin/../share/lumetra";
    // A plain file named Resources is passed over, and the search moves on to share/<name>.
    QTest::newRow("a file named Resources is no folder")
        << QStringList{"bin", "share/lumetra", "Resources=file"} << "/bin/../share/lumetra";
}

void TestPathHelper::resourcesBeside()
{
    QFETCH(QStringList, folders);
    QFETCH(QString, found);

    QTemporaryDir root;
    for (const QString& folder : folders) {
        if (folder.endsWith("=file")) {
            // Entries ending in "=file" are created as empty files named by the text before '='.
            // All other entries are created as folders.
            QFile file(root.filePath(folder.section('=', 0, 0)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else {
            QVERIFY(QDir().mkpath(root.filePath(folder)));
        }
    }
    QCOMPARE(gui::PathHelper::ResourcesBeside(root.filePath("bin")), root.path() + found);
}

void TestPathHelper::appPath()
{
    QString expected;
    {
        // argc is a named variable because QCoreApplication keeps a reference to it, so it has to
        // outlive the application object. argv ends with nullptr.
        int argc = 1;
        char arg0[] = "tst_pathhelper";
        char* argv[] = {arg0, nullptr};
        QCoreApplication app(argc, argv);
        // expected is taken while the application object exists, so the later checks compare
        // against Qt's own answer.
        expected = QCoreApplication::applicationDirPath() + "/../Resources";
        QCOMPARE(gui::PathHelper::GetAppPath(), expected);
    }
    // Without the application object the executable's own link gives the same place.
    QVERIFY(!QCoreApplication::instance());
    QCOMPARE(gui::PathHelper::GetAppPath(), expected);
    QCOMPARE(gui::PathHelper::GetResourcesPath(), expected);
    QCOMPARE(gui::FileHelper::GetCacertFilePath(), expected + "/cacert.pem");
}

void TestPathHelper::tempPath()
{
    // TMPDIR is saved and restored before the comparison, because a failing QCOMPARE returns at
    // once and would otherwise leave the variable changed for later tests.
    const bool wasSet = qEnvironmentVariableIsSet("TMPDIR");
    const QByteArray previous = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(m_data->path()));
    const QString temp = gui::PathHelper::GetTempPath();
    if (wasSet) {
        qputenv("TMPDIR", previous);
    } else {
        qunsetenv("TMPDIR");
    }

    QCOMPARE(temp, m_data->path());
}

void TestPathHelper::createNewName_data()
{
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    // clang-format off
    QTest::newRow("counting starts at 1") << QStringList{"a.txt"} << "a.txt" << "a(1).txt";
    // Counting goes up until a free name is found: with a.txt and a(1).txt present, the result is
    // a(2).txt.
    QTest::newRow("(1) taken as well")
        << QStringList{"a.txt", "a(1).txt"} << "a.txt" << "a(2).txt";
    QTest::newRow("no suffix") << QStringList{"README"} << "README" << "README(1)";
    // The counter goes before the last dot only, so a.tar.gz gives a.tar(1).gz.
    QTest::newRow("suffix after the last dot")
        << QStringList{"a.tar.gz"} << "a.tar.gz" << "a.tar(1).gz";
    // clang-format on
}

void TestPathHelper::createNewName()
{
    QFETCH(QStringList, existing);
    QFETCH(QString, name);
    QFETCH(QString, expected);

    QDir dir(m_data->path());
    for (const QString& entry : existing) {
        QFile file(dir.filePath(entry));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    // A relative path must still give an absolute full path.
    const QString previous = QDir::currentPath();
    // The working directory is changed so that the relative name resolves inside the test folder.
    // It is restored before any QCOMPARE, so a failure cannot leave it changed.
    QVERIFY(QDir::setCurrent(dir.path()));
    QString fullPath;
    const QString result = gui::PathHelper::CreateNewName(name, fullPath);
    QVERIFY(QDir::setCurrent(previous));

    QCOMPARE(result, expected);
    QCOMPARE(fullPath, dir.absoluteFilePath(expected));
    // CreateNewName only chooses the name and fills fullPath. It does not create the file.
    QVERIFY(!QFileInfo::exists(fullPath));
}

void TestPathHelper::dataFolderIsPrivate()
{
    // Left open to others by an earlier version: closed at the first use.
    const QString folder = m_data->filePath("lumetra");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                              QFile::ReadGroup | QFile::ExeGroup |
                                              QFile::ReadOther | QFile::ExeOther));
    gui::PathHelper::SetAppName("lumetra");
    QCOMPARE(gui::PathHelper::GetAppDataPath(), folder);
    // The ...User bits describe the current user and mirror the owner bits here, so they are
    // masked out; what is left must be exactly owner read, write and execute, with no group or
    // other bits.
    QCOMPARE(QFile::permissions(folder) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TestPathHelper::safeFileName_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("name");

    // Rules shown by the rows: the name is the last path segment without the query,
    // percent-encoded slashes still split segments, and names made only of dots, or empty, fall
    // back to the given default.
    QTest::newRow("plain name") << "https://cdn.example/pkg/lumetra-1.0.3.pkg"
                                << "lumetra-1.0.3.pkg";
    QTest::newRow("query is not part of it") << "https://cdn.example/a?b=c/../../x.pkg"
                                             << "a";
    QTest::newRow("climbing out") << "https://cdn.example/files/../x"
                                  << "x";
    QTest::newRow("encoded dots") << "https://cdn.example/%2e%2e"
                                  << "lumetra-update";
    QTest::newRow("encoded slash") << "https://cdn.example/a%2F..%2F..%2Fbashrc"
                                   << "bashrc";
    // A name that starts with a dot gets the fallback put in front of it, so the result is never a
    // hidden file or a bare extension.
    QTest::newRow("hidden file") << "https://cdn.example/.bashrc"
                                 << "lumetra-update.bashrc";
    QTest::newRow("only an extension") << "https://cdn.example/.pkg"
                                       << "lumetra-update.pkg";
    QTest::newRow("folder address") << "https://cdn.example/files/"
                                    << "lumetra-update";
    // Spaces, non-ASCII letters and shell characters are dropped rather than replaced, and a
    // decoded %20 is dropped in the same way.
    QTest::newRow("spaces and other letters dropped") << "https://cdn.example/安装 包 v2.pkg"
                                                      << "v2.pkg";
    QTest::newRow("shell characters dropped") << "https://cdn.example/$(rm%20-rf).pkg"
                                              << "rm-rf.pkg";
    // Long names are cut separately in each part: the 300-character stem becomes 80 characters and
    // the 40-character suffix becomes 16.
    QTest::newRow("very long name")
        << "https://cdn.example/" + QString(300, 'a') + "." + QString(40, 'b')
        << QString(80, 'a') + "." + QString(16, 'b');
}

void TestPathHelper::safeFileName()
{
    QFETCH(QString, url);
    QFETCH(QString, name);

    // The second argument is the fallback name used whenever nothing usable is left from the URL.
    QCOMPARE(gui::PathHelper::SafeFileName(QUrl(url), "lumetra-update"), name);
}

// No application object is created, so Qt's application name stays empty unless a test sets it;
// appPath creates and destroys its own.
QTEST_APPLESS_MAIN(TestPathHelper)
#include "tst_pathhelper.moc"

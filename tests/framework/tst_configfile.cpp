/*
 * Exercises gui::ConfigFile, a settings store over an INI file with a defaults layer kept in
 * memory and an optional system file. Each test gets an empty temporary folder from init, and
 * WriteIni fills its global.ini before a ConfigFile is built on that path. Get is shown to return
 * the file's value, else the registered default, else an invalid QVariant; an explicit fallback
 * replaces the defaults layer. Set writes to disk at once, so another object on the same path sees
 * the value, while SetDefault and RemoveDefault change only their own object's memory. Rows that
 * need a system file run only as root.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

#include "framework/ConfigFile.h"
#include "tests/common/LogCapture.h"

namespace {

// Returns an empty array when the file cannot be opened, so the contains checks on a missing file
// find nothing.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestConfigFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void fileName();
    void layers_data();
    void layers();
    void setIsSeenAtOnce();
    void storedForm_data();
    void storedForm();
    void conversions_data();
    void conversions();
    void remove();
    void clear();
    void defaults();
    void removeDefault_data();
    void removeDefault();
    void systemLayer_data();
    void systemLayer();

private:
    void WriteIni(const QByteArray& text);

    // Created in init and deleted in cleanup, which also removes the folder, so every test
    // function and row starts with no global.ini.
    QTemporaryDir* m_dir = nullptr;
    QString m_path;
};

void TestConfigFile::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath("global.ini");
}

void TestConfigFile::cleanup()
{
    delete m_dir;
    m_dir = nullptr;
}

void TestConfigFile::WriteIni(const QByteArray& text)
{
    // The file is closed when `file` goes out of scope, before the caller builds a ConfigFile on
    // it.
    QFile file(m_path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(text), text.size());
}

void TestConfigFile::fileName()
{
    // A default-constructed object has an empty file name until SetFileName is called.
    gui::ConfigFile unnamed;
    QCOMPARE(unnamed.GetFileName(), QString());
    unnamed.SetFileName(m_path);
    QCOMPARE(unnamed.GetFileName(), m_path);
    QCOMPARE(gui::ConfigFile(m_path).GetFileName(), m_path);
    // Construction reads and writes nothing.
    QVERIFY(!QFileInfo::exists(m_path));
}

void TestConfigFile::layers_data()
{
    QTest::addColumn<QByteArray>("ini");      // null: no file at all
    QTest::addColumn<QVariant>("registered"); // invalid: no default registered
    QTest::addColumn<bool>("inFile");
    QTest::addColumn<QVariant>("expected");        // Get(group, key)
    QTest::addColumn<QVariant>("expectedWithDef"); // Get(group, key, 99)

    const QByteArray withRate("[App]\nVideoRate=24\n");
    const QByteArray otherKey("[App]\nDpiScale=1.5\n");

    // Rows cover every layer combination. A file value of 24 beats a default of 30 and the
    // fallback 99. With no file value, Get gives the default, and Get with 99 gives 99. A key in
    // another group does not count.
    QTest::newRow("missing file, default registered")
        << QByteArray() << QVariant(30) << false << QVariant(30) << QVariant(99);
    QTest::newRow("missing file, no default")
        << QByteArray() << QVariant() << false << QVariant() << QVariant(99);
    QTest::newRow("file lacks the key: default")
        << otherKey << QVariant(30) << false << QVariant(30) << QVariant(99);
    QTest::newRow("file value wins over default")
        << withRate << QVariant(30) << true << QVariant("24") << QVariant("24");
    QTest::newRow("file value without default")
        << withRate << QVariant() << true << QVariant("24") << QVariant("24");
    QTest::newRow("same key in another group does not count")
        << QByteArray("[Debug]\nVideoRate=24\n") << QVariant() << false << QVariant()
        << QVariant(99);
}

void TestConfigFile::layers()
{
    QFETCH(QByteArray, ini);
    QFETCH(QVariant, registered);
    QFETCH(QVariant, expected);
    QFETCH(QVariant, expectedWithDef);

    if (!ini.isNull()) {
        WriteIni(ini);
    }
    gui::ConfigFile config(m_path);
    if (registered.isValid()) {
        config.SetDefault("App", "VideoRate", registered);
    }

    // IsExist looks only at the file. The first row has a default but no file, and still expects
    // false.
    QTEST(config.IsExist("App", "VideoRate"), "inFile");
    const QVariant value = config.Get("App", "VideoRate");
    QCOMPARE(value.isValid(), expected.isValid());
    // Compared as text because file values come back as strings ("24") while defaults keep their
    // own type.
    QCOMPARE(value.toString(), expected.toString());
    // The explicit fallback replaces the defaults layer, it does not stack on it.
    QCOMPARE(config.Get("App", "VideoRate", 99).toString(), expectedWithDef.toString());
    // Neither reading nor registering a default writes the file.
    QCOMPARE(QFileInfo::exists(m_path), !ini.isNull());
}

void TestConfigFile::setIsSeenAtOnce()
{
    // Two objects on one path. The reader has no reload step, yet it sees each value the writer
    // sets.
    gui::ConfigFile writer(m_path);
    gui::ConfigFile reader(m_path);
    reader.SetDefault("App", "VideoRate", 30);

    writer.Set("App", "VideoRate", 25);
    QVERIFY(QFileInfo::exists(m_path));
    QCOMPARE(reader.Get("App", "VideoRate").toInt(), 25);

    writer.Set("App", "VideoRate", 15);
    QCOMPARE(reader.Get("App", "VideoRate").toInt(), 15);
    QVERIFY(reader.IsExist("App", "VideoRate"));
    // The reader's defaults stay in memory.
    QVERIFY(!ReadAll(m_path).contains("30"));
}

void TestConfigFile::storedForm_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("line");

    // Booleans are stored as true or false. Text is stored as its raw UTF-8 bytes, not escaped.
    QTest::newRow("bool true") << QVariant(true) << QByteArray("Key=true");
    QTest::newRow("bool false") << QVariant(false) << QByteArray("Key=false");
    QTest::newRow("int") << QVariant(30) << QByteArray("Key=30");
    QTest::newRow("text") << QVariant("1.5") << QByteArray("Key=1.5");
    QTest::newRow("UTF-8 text") << QVariant(QString::fromUtf8("Zoë 日本"))
                                << QByteArray("Key=Zo\xc3\xab \xe6\x97\xa5\xe6\x9c\xac");
}

void TestConfigFile::storedForm()
{
    QFETCH(QVariant, value);
    QFETCH(QByteArray, line);

    gui::ConfigFile config(m_path);
    config.Set("Group", "Key", value);

    const QByteArray text = ReadAll(m_path);
    // Set on a missing file creates it with the group header as its first line.
    QVERIFY2(text.startsWith("[Group]\n"), text.constData());
    // The newline on each side makes the match cover a whole line.
    QVERIFY2(text.contains("\n" + line + "\n"), text.constData());
    // A new object on the same file reads back the same text.
    QCOMPARE(gui::ConfigFile(m_path).Get("Group", "Key").toString(), value.toString());
}

void TestConfigFile::conversions_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<int>("asInt");
    QTest::addColumn<bool>("asBool");
    QTest::addColumn<QString>("asString");

    // toInt gives 0 for any non-number. toBool is false only for empty, "0" or "false" in any
    // letter case, so "abc" and "true" are true.
    QTest::newRow("number") << QByteArray("24") << 24 << true << "24";
    QTest::newRow("non-numeric rate") << QByteArray("abc") << 0 << true << "abc";
    QTest::newRow("False") << QByteArray("False") << 0 << false << "False";
    QTest::newRow("FALSE") << QByteArray("FALSE") << 0 << false << "FALSE";
    QTest::newRow("zero") << QByteArray("0") << 0 << false << "0";
    QTest::newRow("empty") << QByteArray("") << 0 << false << "";
    QTest::newRow("true") << QByteArray("true") << 0 << true << "true";
    QTest::newRow("hand-written UTF-8")
        << QByteArray("Zo\xc3\xab") << 0 << true << QString::fromUtf8("Zoë");
}

void TestConfigFile::conversions()
{
    QFETCH(QByteArray, raw);

    WriteIni("[App]\nValue=" + raw + "\n");
    const QVariant value = gui::ConfigFile(m_path).Get("App", "Value");

    // Even an empty value is valid, because the key exists in the file.
    QVERIFY(value.isValid());
    QTEST(value.toInt(), "asInt");
    QTEST(value.toBool(), "asBool");
    QTEST(value.toString(), "asString");
}

void TestConfigFile::remove()
{
    WriteIni("[App]\nDpiScale=1.5\nVideoRate=20\n[Debug]\nLog=true\nHttpLog=true\n");
    gui::ConfigFile config(m_path);
    config.SetDefault("App", "VideoRate", 30);

    // Removing deletes only the file's key, so Get falls back to the default of 30.
    config.Remove("App", "VideoRate");
    QVERIFY(!config.IsExist("App", "VideoRate"));
    QVERIFY(config.IsExist("App", "DpiScale"));
    // The file's value is gone, the default is not.
    QCOMPARE(config.Get("App", "VideoRate").toInt(), 30);

    // Removing with only a group name deletes every key in it and its header from the file, and
    // leaves other groups alone.
    config.Remove("Debug");
    QVERIFY(!config.IsExist("Debug", "Log"));
    QVERIFY(!config.IsExist("Debug", "HttpLog"));
    QVERIFY(config.IsExist("App", "DpiScale"));
    QVERIFY(!ReadAll(m_path).contains("Debug"));
}

void TestConfigFile::clear()
{
    WriteIni("[App]\nDpiScale=1.5\n[Debug]\nLog=true\n");
    gui::ConfigFile config(m_path);
    config.SetDefault("App", "VideoRate", 30);

    // Clear empties both the file and the defaults layer. A second object reading the file shows
    // the values are gone from disk.
    config.Clear();

    QVERIFY(!config.IsExist("App", "DpiScale"));
    QVERIFY(!config.IsExist("Debug", "Log"));
    QVERIFY(!config.IsExistDefault("App", "VideoRate"));
    QVERIFY(!config.Get("App", "VideoRate").isValid());
    QVERIFY(!gui::ConfigFile(m_path).IsExist("App", "DpiScale"));
}

void TestConfigFile::defaults()
{
    gui::ConfigFile config(m_path);
    QVERIFY(!config.IsExistDefault("App", "VideoRate"));
    QVERIFY(!config.GetDefault("App", "VideoRate").isValid());

    config.SetDefault("App", "VideoRate", 30);
    // A second SetDefault replaces the first value.
    config.SetDefault("App", "VideoRate", 25);
    QVERIFY(config.IsExistDefault("App", "VideoRate"));
    QCOMPARE(config.GetDefault("App", "VideoRate").toInt(), 25);
    // Keys are case-sensitive.
    QVERIFY(!config.IsExistDefault("App", "videorate"));

    // Each object has its own layer.
    QVERIFY(!gui::ConfigFile(m_path).IsExistDefault("App", "VideoRate"));
    // Registering defaults never creates the file.
    QVERIFY(!QFileInfo::exists(m_path));
}

void TestConfigFile::removeDefault_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("key"); // null: remove by group
    QTest::addColumn<QStringList>("remaining");

    // clang-format off
    const QStringList all{"Ap/Z", "App/HardwareAcceleration", "App/VideoRate", "AppX/Y",
                          "Apps/X", "Debug/Log", "app/lower"};

    // Removing by group is a plain string prefix test. "App" also removes AppX/Y and Apps/X, but
    // keeps Ap/Z, which is shorter, and app/lower, which differs in case.
    QTest::newRow("group is a plain prefix")
        << "App" << QString() << QStringList{"Ap/Z", "Debug/Log", "app/lower"};
    QTest::newRow("prefix test is case-sensitive")
        << "app" << QString()
        << QStringList{"Ap/Z", "App/HardwareAcceleration", "App/VideoRate", "AppX/Y", "Apps/X",
                       "Debug/Log"};
    QTest::newRow("unknown group") << "Test" << QString() << all;
    // Removing one key leaves every other default, including other keys in the same group.
    QTest::newRow("one key")
        << "App" << "VideoRate"
        << QStringList{"Ap/Z", "App/HardwareAcceleration", "AppX/Y", "Apps/X", "Debug/Log",
                       "app/lower"};
    QTest::newRow("unknown key") << "Debug" << "Other" << all;
    // clang-format on
}

void TestConfigFile::removeDefault()
{
    QFETCH(QString, group);
    QFETCH(QString, key);
    QFETCH(QStringList, remaining);

    const QStringList registered{"App/HardwareAcceleration",
                                 "App/VideoRate",
                                 "Apps/X",
                                 "AppX/Y",
                                 "Ap/Z",
                                 "app/lower",
                                 "Debug/Log"};
    gui::ConfigFile config(m_path);
    for (const QString& combined : registered) {
        // "App/VideoRate" splits into group "App" and key "VideoRate".
        config.SetDefault(combined.section('/', 0, 0), combined.section('/', 1), 1);
    }

    if (key.isNull()) {
        config.RemoveDefault(group);
    } else {
        config.RemoveDefault(group, key);
    }

    QStringList left;
    for (const QString& combined : registered) {
        if (config.IsExistDefault(combined.section('/', 0, 0), combined.section('/', 1))) {
            left << combined;
        }
    }
    // Sorted, so the result does not depend on the order the defaults were registered.
    left.sort();
    QCOMPARE(left, remaining);
}

void TestConfigFile::systemLayer_data()
{
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QString>("system"); // how the system file is kept
    QTest::addColumn<bool>("userMayOverride");
    QTest::addColumn<QString>("domain"); // [Debug] Domain as read; empty: none
    QTest::addColumn<QStringList>("warnings");

    const QByteArray student = "[Debug]\nDomain=http://127.0.0.1:9\nLog=true\n";
    const QByteArray preferences = "[Debug]\nLog=true\n";
    const QString school = "https://school.example";
    // The protected key found in the user's file is ignored, with a warning. The warnings are
    // compared by prefix.
    const QString ignored = "ignored in the user's settings: Debug/Domain";
    // Unless userMayOverride is set, a protected key comes only from the system file. That file is
    // rejected, with a warning, when others or a group may write it or its folder, when root does
    // not own it, or when it is reached by a link into such a folder.
    QTest::newRow("the school's file wins over the student's")
        << student << "root's" << false << school << QStringList{ignored};
    QTest::newRow("no system file: the student's value is still ignored")
        << student << "missing" << false << QString() << QStringList{ignored};
    QTest::newRow("a system file others may write is ignored")
        << student << "writable by others" << false << QString()
        << QStringList{"system settings ignored, writable by others:", ignored};
    QTest::newRow("a system file in a folder others may write is ignored")
        << preferences << "in a folder others may write" << false << QString()
        << QStringList{"system settings ignored, writable by others:"};
    QTest::newRow("a system file of another owner is ignored")
        << preferences << "a user's" << false << QString()
        << QStringList{"system settings ignored, not root's:"};
    QTest::newRow("preferences alone warn of nothing")
        << preferences << "root's" << false << school << QStringList();
    QTest::newRow("a link of root's into a folder others may write is ignored")
        << preferences << "linked into a folder others may write" << false << QString()
        << QStringList{"system settings ignored, writable by others:"};
    // With userMayOverride, the user's file is read first and the system file only fills what it
    // lacks.
    QTest::newRow("development: the user's file comes first")
        << student << "root's" << true << "http://127.0.0.1:9" << QStringList();
    QTest::newRow("development: the system file below it")
        << preferences << "root's" << true << school << QStringList();
    QTest::newRow("development: the user's file alone") << student << "missing" << true
                                                         << "http://127.0.0.1:9" << QStringList();
}

void TestConfigFile::systemLayer()
{
    QFETCH(QByteArray, user);
    QFETCH(QString, system);
    QFETCH(bool, userMayOverride);
    QFETCH(QString, domain);
    QFETCH(QStringList, warnings);
    // Only root can make a file owned by root. Rows with no system file run for any user.
    if (::geteuid() != 0 && system != "missing") {
        QSKIP("a file only root can change needs root to make it");
    }

    WriteIni(user);
    const QString folder = m_dir->filePath("etc");
    QVERIFY(QDir().mkpath(folder));
    // The folder starts with no write permission for group or others, so only the rows that loosen
    // it are rejected.
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                              QFile::ReadOther | QFile::ExeOther));
    const QString systemFile = folder + "/global.ini";
    if (system != "missing") {
        QFile file(systemFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Debug]\nDomain=https://school.example\n");
        file.close();
        // Owner may read and write, others only read.
        QVERIFY(QFile::setPermissions(systemFile, QFile::ReadOwner | QFile::WriteOwner |
                                                      QFile::ReadOther));
    }
    if (system == "writable by others") {
        QVERIFY(QFile::setPermissions(systemFile, QFile::ReadOwner | QFile::WriteOwner |
                                                      QFile::ReadOther | QFile::WriteOther));
    } else if (system == "in a folder others may write") {
        // Lets the folder's group write into it.
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner |
                                                  QFile::ExeOwner | QFile::WriteGroup |
                                                  QFile::ReadGroup | QFile::ExeGroup));
    } else if (system == "a user's") {
        // Hands the file to another owner, so it is no longer root's.
        QCOMPARE(::chown(QFile::encodeName(systemFile).constData(), 65534, 65534), 0);
    } else if (system == "linked into a folder others may write") {
        const QString open = m_dir->filePath("open");
        QVERIFY(QDir().mkpath(open));
        QVERIFY(QFile::setPermissions(open, QFile::ReadOwner | QFile::WriteOwner |
                                                QFile::ExeOwner | QFile::ReadOther |
                                                QFile::WriteOther | QFile::ExeOther));
        // Moves the real file into a folder anyone may write and leaves a link at the old path.
        QVERIFY(QFile::rename(systemFile, open + "/global.ini"));
        QVERIFY(QFile::link(open + "/global.ini", systemFile));
    }

    gui::ConfigFile config(m_path);
    // Started after the ConfigFile exists, so the warnings compared below come from SetSystemLayer
    // and the reads after it.
    const LogCapture log(LogCapture::Quiet);
    // Debug/Domain and Debug/WebUrl are the keys the system layer protects.
    config.SetSystemLayer(systemFile, {"Debug/Domain", "Debug/WebUrl"}, userMayOverride);

    QCOMPARE(config.Get("Debug", "Domain").toString(), domain);
    // "none" comes back when no layer provides a domain.
    QCOMPARE(config.Get("Debug", "Domain", "none").toString(), domain.isEmpty() ? "none" : domain);
    QCOMPARE(config.IsExist("Debug", "Domain"), !domain.isEmpty());
    // A system file name is kept only when that file was accepted, which happens only for the
    // root-owned case.
    QCOMPARE(config.GetSystemFileName().isEmpty(),
             system != "root's");
    // The user's own preferences stay theirs.
    QCOMPARE(config.Get("Debug", "Log").toBool(), true);
    const QStringList logged = log.Lines(QtWarningMsg);
    // The number of warnings must match exactly. Each one is then checked by its prefix, in order.
    QCOMPARE(logged.size(), warnings.size());
    for (int i = 0; i < warnings.size(); ++i) {
        QVERIFY2(logged.at(i).startsWith(warnings.at(i)), qPrintable(logged.at(i)));
    }
}

QTEST_GUILESS_MAIN(TestConfigFile)
#include "tst_configfile.moc"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include "framework/ConfigFile.h"

namespace {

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

private:
    void WriteIni(const QByteArray& text);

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
    QFile file(m_path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(text), text.size());
}

void TestConfigFile::fileName()
{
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

    QTEST(config.IsExist("App", "VideoRate"), "inFile");
    const QVariant value = config.Get("App", "VideoRate");
    QCOMPARE(value.isValid(), expected.isValid());
    QCOMPARE(value.toString(), expected.toString());
    // The explicit fallback replaces the defaults layer, it does not stack on it.
    QCOMPARE(config.Get("App", "VideoRate", 99).toString(), expectedWithDef.toString());
    // Neither reading nor registering a default writes the file.
    QCOMPARE(QFileInfo::exists(m_path), !ini.isNull());
}

void TestConfigFile::setIsSeenAtOnce()
{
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
    QVERIFY2(text.startsWith("[Group]\n"), text.constData());
    QVERIFY2(text.contains("\n" + line + "\n"), text.constData());
    QCOMPARE(gui::ConfigFile(m_path).Get("Group", "Key").toString(), value.toString());
}

void TestConfigFile::conversions_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<int>("asInt");
    QTest::addColumn<bool>("asBool");
    QTest::addColumn<QString>("asString");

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

    config.Remove("App", "VideoRate");
    QVERIFY(!config.IsExist("App", "VideoRate"));
    QVERIFY(config.IsExist("App", "DpiScale"));
    // The file's value is gone, the default is not.
    QCOMPARE(config.Get("App", "VideoRate").toInt(), 30);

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
    config.SetDefault("App", "VideoRate", 25);
    QVERIFY(config.IsExistDefault("App", "VideoRate"));
    QCOMPARE(config.GetDefault("App", "VideoRate").toInt(), 25);
    QVERIFY(!config.IsExistDefault("App", "videorate"));

    // Each object has its own layer.
    QVERIFY(!gui::ConfigFile(m_path).IsExistDefault("App", "VideoRate"));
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

    QTest::newRow("group is a plain prefix")
        << "App" << QString() << QStringList{"Ap/Z", "Debug/Log", "app/lower"};
    QTest::newRow("prefix test is case-sensitive")
        << "app" << QString()
        << QStringList{"Ap/Z", "App/HardwareAcceleration", "App/VideoRate", "AppX/Y", "Apps/X",
                       "Debug/Log"};
    QTest::newRow("unknown group") << "Test" << QString() << all;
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
    left.sort();
    QCOMPARE(left, remaining);
}

QTEST_GUILESS_MAIN(TestConfigFile)
#include "tst_configfile.moc"

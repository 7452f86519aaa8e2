// Launch at login through the XDG autostart folder: only an entry that starts this very
// program counts, other entries are left alone, and the entry written is read back by the
// same rules from any location.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "framework/Config.h"

namespace {

// Run as a copy elsewhere: switches launch at login on and reports through the exit code.
int AutostartProbe()
{
    // Returns 2 if the copy already counts as started at login before it writes anything, 1 if
    // switching it on did not take, and 0 on success.
    if (gui::Config::IsAutoStart()) {
        return 2;
    }
    gui::Config::SetAutoStart(true);
    return gui::Config::IsAutoStart() ? 0 : 1;
}

// As the first argument, this makes main run AutostartProbe instead of the tests.
const char kProbeArg[] = "--autostart-probe";

bool CopyExecutable(const QString& to)
{
    // Stops at the first failure. It creates the parent folder, copies the running test program,
    // and adds the owner's execute bit.
    return QDir().mkpath(QFileInfo(to).path()) &&
           QFile::copy(QCoreApplication::applicationFilePath(), to) &&
           QFile::setPermissions(to, QFile::permissions(to) | QFile::ExeOwner);
}

} // namespace

class TestConfig : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void onAndOff();
    void existingEntry_data();
    void existingEntry();
    void listCannotBeOpened();
    void entryFromOddLocation_data();
    void entryFromOddLocation();

private:
    // Built from m_config, which init exports as XDG_CONFIG_HOME.
    QString AutostartDir() const { return m_config + QStringLiteral("/autostart"); }
    QStringList Entries() const
    {
        // Only regular files ending in ".desktop" count as entries.
        return QDir(AutostartDir()).entryList({QStringLiteral("*.desktop")}, QDir::Files);
    }

    QTemporaryDir m_dir;
    // A fresh configuration folder for each test function and data row.
    QString m_config;
    // The canonical path of this test program.
    QString m_self;
};

void TestConfig::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Canonical, so links are resolved and the Exec line compared in onAndOff matches byte for
    // byte.
    m_self = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    // So that an entry may name the program without a folder.
    qputenv("PATH", QFileInfo(m_self).path().toLocal8Bit() + ':' + qgetenv("PATH"));
}

void TestConfig::init()
{
    // Static, so every test function and data row gets its own folder and entries left by an
    // earlier one are not seen.
    static int run = 0;
    m_config = m_dir.filePath(QStringLiteral("config%1").arg(++run));
    qputenv("XDG_CONFIG_HOME", m_config.toLocal8Bit());
}

void TestConfig::onAndOff()
{
    QVERIFY(!gui::Config::IsAutoStart());

    gui::Config::SetAutoStart(true);
    QVERIFY(gui::Config::IsAutoStart());
    QCOMPARE(Entries().size(), 1);
    QFile entry(AutostartDir() + QLatin1Char('/') + Entries().first());
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QByteArray content = entry.readAll();
    QVERIFY(content.startsWith("[Desktop Entry]\n"));
    QVERIFY(content.contains("\nType=Application\n"));
    // The entry must name this program by its full path, in double quotes.
    QVERIFY2(content.contains("\nExec=\"" + m_self.toUtf8() + "\"\n"), content.constData());

    // Asked again while on: no second entry.
    gui::Config::SetAutoStart(true);
    QCOMPARE(Entries().size(), 1);

    gui::Config::SetAutoStart(false);
    QVERIFY(!gui::Config::IsAutoStart());
    QVERIFY(Entries().isEmpty());
    // Turning it off again must not fail or create anything.
    gui::Config::SetAutoStart(false);
    QVERIFY(!gui::Config::IsAutoStart());
}

void TestConfig::existingEntry_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<bool>("ours");

    // The placeholders become this program, a copy of it, or a link to it. Only entries that start
    // this program count. A hidden entry, a path that does not exist, a relative path or another
    // program never counts.
    QTest::newRow("another copy of the program") << "Exec=%OTHER%" << false;
    QTest::newRow("this program") << "Exec=%SELF%" << true;
    QTest::newRow("this program quoted, with arguments") << "Exec=\"%SELF%\" -m %u" << true;
    QTest::newRow("a link to it in a folder with spaces") << "Exec=\"%LINK%\"" << true;
    // Counts only because initTestCase put this program's folder first on PATH.
    QTest::newRow("its bare name, found on PATH") << "Exec=tst_config" << true;
    QTest::newRow("marked hidden, as good as deleted") << "Exec=%SELF%\nHidden=true" << false;
    QTest::newRow("a program that does not exist") << "Exec=%SELF%-gone" << false;
    QTest::newRow("a relative path") << "Exec=bin/tst_config" << false;
    QTest::newRow("another program on PATH") << "Exec=sh -c true" << false;
}

void TestConfig::existingEntry()
{
    QFETCH(QString, content);
    QFETCH(bool, ours);

    const QString other = m_dir.filePath(QStringLiteral("other/tst_config"));
    // The copy and the link are made on the first row and reused by the later ones.
    QVERIFY(QFileInfo::exists(other) || CopyExecutable(other));
    const QString link = m_dir.filePath(QStringLiteral("with space/lumetra link"));
    QVERIFY(QFileInfo::exists(link) ||
            (QDir().mkpath(QFileInfo(link).path()) && QFile::link(m_self, link)));
    content.replace(QLatin1String("%SELF%"), m_self)
        .replace(QLatin1String("%OTHER%"), other)
        .replace(QLatin1String("%LINK%"), link);

    // Under the name our own entry would take, which must not be overwritten.
    QVERIFY(QDir().mkpath(AutostartDir()));
    const QString fixture = AutostartDir() + QStringLiteral("/tst_config.desktop");
    QFile file(fixture);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The fixture is a minimal desktop entry with the row's Exec line and any extra lines it
    // brings.
    file.write("[Desktop Entry]\nType=Application\nName=fixture\n" + content.toUtf8() + "\n");
    file.close();

    QCOMPARE(gui::Config::IsAutoStart(), ours);

    gui::Config::SetAutoStart(true);
    QVERIFY(gui::Config::IsAutoStart());
    // When the fixture is ours it serves as the entry. Otherwise a second entry is added under
    // another name, so the fixture stays untouched.
    QCOMPARE(Entries().size(), ours ? 1 : 2);

    gui::Config::SetAutoStart(false);
    QVERIFY(!gui::Config::IsAutoStart());
    // Turning it off deletes the fixture only when it counted as ours.
    QCOMPARE(QFile::exists(fixture), !ours);
    QCOMPARE(Entries().size(), ours ? 0 : 1);
}

void TestConfig::listCannotBeOpened()
{
    // The configuration folder is a file, so no autostart folder can exist below it.
    QFile blocker(m_config);
    // Creating a file at the configuration path means no autostart folder can be made below it.
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    QVERIFY(!gui::Config::IsAutoStart());
    gui::Config::SetAutoStart(true);
    QVERIFY(!gui::Config::IsAutoStart());
    // SetAutoStart(true) must fail without replacing the blocking file.
    QVERIFY(QFileInfo(m_config).isFile());
}

void TestConfig::entryFromOddLocation_data()
{
    QTest::addColumn<QString>("folder");

    // Folder names with spaces, quotes and characters special to the shell or to Exec. The entry
    // written by the copy must still be read back as the copy's.
    QTest::newRow("spaces") << "My Programs/lumetra 2";
    QTest::newRow("quotes, dollar, backtick, backslash and percent")
        << "odd \"q\" $HOME `x` \\ 100%";
}

void TestConfig::entryFromOddLocation()
{
    QFETCH(QString, folder);

    const QString copy = m_dir.filePath(folder + QStringLiteral("/tst_config"));
    QVERIFY(CopyExecutable(copy));
    QProcess probe;
    // The child inherits this process's environment, so it writes into the same XDG_CONFIG_HOME.
    probe.start(copy, {QString::fromLatin1(kProbeArg)});
    QVERIFY(probe.waitForFinished(30000));
    QCOMPARE(probe.exitCode(), 0);

    // The copy's entry is not this program's.
    QCOMPARE(Entries().size(), 1);
    QVERIFY(!gui::Config::IsAutoStart());
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Handled before QTest runs, so the probe copy does only its one job and exits with its code.
    if (argc > 1 && qstrcmp(argv[1], kProbeArg) == 0) {
        return AutostartProbe();
    }
    TestConfig test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_config.moc"

// App/DpiScale as the start-up applies it: the environment Qt starts with, and the scale
// the toolkit then reads. Each case runs in a fresh process, as the scale must be set before
// Qt starts.

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Starts a separate probe program with the configured scale as its only argument, then reads
// key=value lines from its output. These lines report the environment Qt started with, whether the
// scale is fixed, the scale the screen reports, and the plugin search paths. The parent first
// removes both Qt scale variables, so every value reported comes from the probe's own start-up.
class TestDpiScale : public QObject
{
    Q_OBJECT

private slots:
    void startsWithConfiguredScale_data();
    void startsWithConfiguredScale();
    void pluginsNeverFromTheStartFolder();
};

void TestDpiScale::startsWithConfiguredScale_data()
{
    QTest::addColumn<QString>("scale");
    QTest::addColumn<QString>("scaleFactor");
    QTest::addColumn<QString>("screenFactors");
    QTest::addColumn<bool>("fixed");

    // Any non-empty scale, even an unusable one as the abc row shows, gets these four screen
    // factors; an empty scale sets neither variable.
    const QString four = QStringLiteral("1.00001;1.00001;1.00001;1.00001");
    QTest::newRow("1.5 is a fixed scale") << "1.5"
                                          << "1.5" << four << true;
    // A non-numeric scale is still written to QT_SCALE_FACTOR, but the probe reports it as not
    // fixed, so the screen value falls back to the device ratio.
    QTest::newRow("abc is written but not in force") << "abc"
                                                     << "abc" << four << false;
    QTest::newRow("empty follows the screens") << ""
                                               << ""
                                               << "" << false;
}

void TestDpiScale::startsWithConfiguredScale()
{
    QFETCH(QString, scale);
    QFETCH(QString, scaleFactor);
    QFETCH(QString, screenFactors);
    QFETCH(bool, fixed);

    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The caller's shell may already set these variables; without them gone, a value could seem
    // set by the probe when it was only inherited.
    env.remove(QStringLiteral("QT_SCALE_FACTOR"));
    env.remove(QStringLiteral("QT_SCREEN_SCALE_FACTORS"));
    probe.setProcessEnvironment(env);
    // DPI_PROBE_BIN is a string macro holding the probe's path, so the probe must be built along
    // with this test.
    probe.start(QStringLiteral(DPI_PROBE_BIN), {scale});
    QVERIFY(probe.waitForFinished(30000));
    QCOMPARE(probe.exitCode(), 0);

    QMap<QString, QString> values;
    const QStringList lines = QString::fromUtf8(probe.readAllStandardOutput()).split('\n');
    for (const QString& line : lines) {
        const int eq = line.indexOf('=');
        // eq > 0 skips blank lines and lines that start with '='; only the first '=' splits, so a
        // value may itself contain '='.
        if (eq > 0) {
            values.insert(line.left(eq), line.mid(eq + 1));
        }
    }
    QCOMPARE(values.value("QT_SCALE_FACTOR"), scaleFactor);
    QCOMPARE(values.value("QT_SCREEN_SCALE_FACTORS"), screenFactors);
    QCOMPARE(values.value("fixed"), fixed ? "1" : "0");
    // A fixed scale wins over whatever the screen reports; otherwise the screen's own ratio.
    QCOMPARE(values.value("screen"), fixed ? scale : values.value("ratio"));
    // Every row expects 0 here: the probe sees no screens of different scale.
    QCOMPARE(values.value("different"), QStringLiteral("0"));
}

void TestDpiScale::pluginsNeverFromTheStartFolder()
{
    QTemporaryDir startedIn;
    QVERIFY(startedIn.isValid());
    QProcess probe;
    // An empty temporary folder as the working directory means a plugin path taken from where the
    // program started would show up as exactly that folder.
    probe.setWorkingDirectory(startedIn.path());
    probe.start(QStringLiteral(DPI_PROBE_BIN), {QString()});
    QVERIFY(probe.waitForFinished(30000));
    QCOMPARE(probe.exitCode(), 0);
    QStringList paths;
    for (const QString& line : QString::fromUtf8(probe.readAllStandardOutput()).split('\n')) {
        if (line.startsWith("libraryPaths=")) {
            // The last libraryPaths line wins; its paths are separated by ';'.
            paths = line.mid(int(qstrlen("libraryPaths="))).split(';');
        }
    }
    // Both sides use canonical paths, so a temporary folder reached through a symbolic link still
    // compares equal.
    QVERIFY(!paths.contains(QDir(startedIn.path()).canonicalPath()));
    // The probe's own folder must be searched; on failure the message lists every path found.
    QVERIFY2(paths.contains(QFileInfo(QStringLiteral(DPI_PROBE_BIN)).canonicalPath()),
             qPrintable(paths.join(' ')));
}

QTEST_GUILESS_MAIN(TestDpiScale)
#include "tst_dpiscale.moc"

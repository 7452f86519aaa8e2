// Screenshots of every screen go into the user's own folder of the temporary location.

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include "framework/WidgetHelper.h"

class TestCaptureScreen : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void folder_data();
    void folder();

private:
    QString Folder() const
    {
        return m_tmp->filePath(QStringLiteral("lumetra-%1").arg(::getuid()));
    }

    std::unique_ptr<QTemporaryDir> m_tmp;
};

void TestCaptureScreen::init()
{
    // Each case gets a fresh temporary location beside, not inside, the previous one.
    static const QString s_base = QDir::tempPath();
    m_tmp = std::make_unique<QTemporaryDir>(s_base + QStringLiteral("/tst_capturescreen-XXXXXX"));
    QVERIFY(m_tmp->isValid());
    qputenv("TMPDIR", QFile::encodeName(m_tmp->path()));
}

void TestCaptureScreen::folder_data()
{
    QTest::addColumn<QString>("before"); // "none", "open" (mode 0755) or "link"
    QTest::addColumn<bool>("written");

    QTest::newRow("made private when missing") << "none" << true;
    QTest::newRow("an open folder of ours is closed first") << "open" << true;
    QTest::newRow("a planted link is not followed") << "link" << false;
}

void TestCaptureScreen::folder()
{
    QFETCH(QString, before);
    QFETCH(bool, written);

    const QString elsewhere = m_tmp->filePath("elsewhere");
    QVERIFY(QDir().mkpath(elsewhere));
    if (before == "open") {
        QVERIFY(QDir().mkpath(Folder()));
        QVERIFY(::chmod(QFile::encodeName(Folder()).constData(), 0755) == 0);
    } else if (before == "link") {
        QVERIFY(QFile::link(elsewhere, Folder()));
    }

    const QStringList files = gui::WidgetHelper::CaptureScreen();
    if (!written) {
        QVERIFY(files.isEmpty());
        QCOMPARE(QDir(elsewhere).entryList(QDir::Files), QStringList());
        return;
    }
    const QList<QScreen*> screens = QGuiApplication::screens();
    QCOMPARE(files.size(), screens.size());
    for (int i = 0; i < files.size(); ++i) {
        QCOMPARE(files.at(i), Folder() + QStringLiteral("/temp_screen_%1.jpg").arg(i + 1));
        const QImage picture(files.at(i), "JPG");
        QCOMPARE(picture.size(), screens.at(i)->size());
    }
    struct stat info = {};
    QVERIFY(::lstat(QFile::encodeName(Folder()).constData(), &info) == 0);
    QCOMPARE(info.st_mode & 0777, 0700u);
}

QTEST_MAIN(TestCaptureScreen)
#include "tst_capturescreen.moc"

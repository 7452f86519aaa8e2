// Screenshots of every screen are taken in memory: no folder of the temporary location is
// made or used, whoever owns what is there.

#include <memory>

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
    void pictures_data();
    void pictures();

private:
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

void TestCaptureScreen::pictures_data()
{
    // What another user left in the temporary location under the name an earlier version
    // used: "none", a folder of theirs ("foreign"), a link elsewhere ("link").
    QTest::addColumn<QString>("planted");

    QTest::newRow("nothing there") << "none";
    QTest::newRow("another user's folder under the old name") << "foreign";
    QTest::newRow("a link under the old name") << "link";
}

void TestCaptureScreen::pictures()
{
    QFETCH(QString, planted);

    const QString old = m_tmp->filePath(QStringLiteral("lumetra-%1").arg(::getuid()));
    if (planted == "foreign") {
        QVERIFY(QDir().mkpath(old));
        // Nobody's, as another account would leave it.
        QVERIFY(::chown(QFile::encodeName(old).constData(), 65534, 65534) == 0);
    } else if (planted == "link") {
        QVERIFY(QDir().mkpath(m_tmp->filePath("elsewhere")));
        QVERIFY(QFile::link(m_tmp->filePath("elsewhere"), old));
    }
    const QStringList before = QDir(m_tmp->path()).entryList(QDir::AllEntries | QDir::System |
                                                                 QDir::NoDotAndDotDot);

    const QList<QByteArray> pictures =
        gui::WidgetHelper::EncodeScreens(gui::WidgetHelper::GrabScreens());

    const QList<QScreen*> screens = QGuiApplication::screens();
    QCOMPARE(pictures.size(), screens.size());
    for (int i = 0; i < pictures.size(); ++i) {
        const QImage picture = QImage::fromData(pictures.at(i), "JPG");
        QCOMPARE(picture.size(), screens.at(i)->size());
    }
    // Nothing written, nothing touched.
    QCOMPARE(QDir(m_tmp->path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
             before);
    if (planted != "none") {
        QCOMPARE(QDir(old).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }
}

QTEST_MAIN(TestCaptureScreen)
#include "tst_capturescreen.moc"

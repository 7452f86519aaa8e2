// A real display change for the display and cast monitors, on the real Linux backend: an
// X server with the dummy video driver, a second output switched on and off with xrandr,
// its monitor named through an EDID that holds a cast keyword.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "XOutput.h"
#include "anti/HdmiManager.h"
#include "anti/MacDeviceNotify.h"
#include "anti/MonitorDevice.h"
#include "tests/common/LogCapture.h"
#include "tests/common/XorgDummy.h"

namespace {

XorgDummy s_server;
// 128 bytes: header, maker "LMT", and a monitor-name descriptor with `name`.
QByteArray Edid(const QByteArray& name)
{
    QByteArray edid(128, '\0');
    const char header[] = {0,          char(0xff), char(0xff), char(0xff),
                           char(0xff), char(0xff), char(0xff), 0};
    edid.replace(0, 8, QByteArray(header, 8));
    const int maker = (('L' - '@') << 10) | (('M' - '@') << 5) | ('T' - '@');
    edid[8] = char(maker >> 8);
    edid[9] = char(maker & 0xff);
    edid[10] = 0x34;
    edid[11] = 0x12;
    edid[16] = 1;
    edid[17] = 30;
    edid[18] = 1;
    edid[19] = 3;
    edid[20] = char(0x80);
    QByteArray descriptor(18, '\0');
    descriptor[3] = char(0xfc);
    QByteArray text = name.left(12) + '\n';
    text = text.leftJustified(13, ' ');
    descriptor.replace(5, 13, text);
    edid.replace(72, 18, descriptor);
    int sum = 0;
    for (int i = 0; i < 127; ++i) {
        sum += quint8(edid.at(i));
    }
    edid[127] = char((256 - sum % 256) % 256);
    return edid;
}

} // namespace

class TestDisplayChange : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void secondOutputOnAndOff();

private:
    QTemporaryDir m_home;
};

void TestDisplayChange::initTestCase()
{
    if (s_server.Display().isEmpty()) {
        QSKIP(qPrintable(s_server.SkipReason()));
    }
    QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
    // Full disk access on Linux: one probe file readable in the home.
    QVERIFY(m_home.isValid());
    qputenv("HOME", QFile::encodeName(m_home.path()));
    QVERIFY(QDir().mkpath(m_home.filePath("Library/Safari")));
    QFile probe(m_home.filePath("Library/Safari/Bookmarks.plist"));
    QVERIFY(probe.open(QIODevice::WriteOnly));
}

void TestDisplayChange::secondOutputOnAndOff()
{
    LogCapture log;
    QCOMPARE(QGuiApplication::screens().size(), 1);
    QSignalSpy published(anti::HdmiManager::Instance(), &anti::HdmiManager::SigChanged);
    // The notifier starts display tracking (permissions granted); this test switches
    // publishing on, which the client leaves off.
    anti::MacDeviceNotify notify;
    QCOMPARE(notify.GetCastDevice(), QStringList{});
    anti::MonitorDevice::SetNotify(true);
    QCOMPARE(published.count(), 1);
    const QStringList first = published.at(0).first().toStringList();
    QCOMPARE(first.size(), 1);
    QCOMPARE(notify.GetHDMIDevice(), first);

    const QByteArray edid = Edid("AirPlay TV");
    QVERIFY(SetOutputEdid(qPrintable(s_server.Display()), "DUMMY1",
                          reinterpret_cast<const unsigned char*>(edid.constData()), edid.size()));
    QVERIFY(s_server.AddOutput("DUMMY1", "DUMMY0"));

    QTRY_COMPARE(QGuiApplication::screens().size(), 2);
    QTRY_COMPARE(notify.GetHDMIDevice().size(), 2);
    QCOMPARE(notify.GetHDMIDevice().first(), first.first());
    QVERIFY(log.Lines().contains("Display reconfigure transaction completed"));
    QVERIFY(log.Lines().contains("Received screen parameter change notification"));
    // Qt builds the model text from the EDID's monitor name (with more after it).
    const QString model = QGuiApplication::screens().at(1)->model();
    QVERIFY2(model.startsWith("AirPlay TV"), qPrintable(model));
    QCOMPARE(notify.GetCastDevice(), QStringList{model.toLower()});

    QVERIFY(s_server.Xrandr({"--output", "DUMMY1", "--off"}));
    QTRY_COMPARE(notify.GetHDMIDevice(), first);
    QCOMPARE(QGuiApplication::screens().size(), 1);
    QCOMPARE(notify.GetCastDevice(), QStringList{});
    anti::MonitorDevice::SetNotify(false);
}

int main(int argc, char** argv)
{
    // The application must connect to our server, so the server comes first.
    QTemporaryDir folder;
    qunsetenv("LUMETRA_MACHINE_FILE");
    if (folder.isValid()) {
        s_server.Start(folder.path());
    }
    s_server.PointQtHere();
    int status = 0;
    {
        QApplication app(argc, argv);
        TestDisplayChange test;
        status = QTest::qExec(&test, argc, argv);
    }
    s_server.Stop();
    return status;
}

#include "tst_displaychange.moc"

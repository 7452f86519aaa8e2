// The login code widget and the code picture, decoded back by a real reader.

#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "api/QRCode.h"

// Tests gui::QRCode in two ways. The picture from the static Render is saved as a PNG and read
// back by the external zbarimg reader. The widget is driven directly with a one-second validity
// period, so its timeouts fire inside the tests' waits.
class TestQRCode : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pictureDecodesToText_data();
    void pictureDecodesToText();
    void codeExpiresOnce();
    void loadStopsTheValidityPeriod();
    void reloadOnlySignals();
    void resultChoosesThePage_data();
    void resultChoosesThePage();

private:
    // Saves the image as code.png in the temporary folder, overwriting it on each call, and
    // returns what zbarimg prints with --raw, trimmed of the trailing newline; a failed save
    // returns a marker that matches none of the test texts, so the comparison fails.
    QString Decode(const QImage& image);
    QString Current(const gui::QRCode& widget) const
    {
        // Object name of the page the stacked widget shows, compared with qrcodePage, loadingPage
        // or errorPage.
        return widget.findChild<QStackedWidget*>("stackedWidget")->currentWidget()->objectName();
    }
    bool Visible(const gui::QRCode& widget, const char* page) const
    {
        // isVisibleTo is measured against the widget itself, so the answer follows the page's own
        // visibility and not the state of the top-level window.
        return widget.findChild<QWidget*>(page)->isVisibleTo(&widget);
    }

    QTemporaryDir m_dir;
};

void TestQRCode::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Fails the whole case instead of skipping it, since every decoding check depends on the
    // reader being on the PATH.
    if (QStandardPaths::findExecutable("zbarimg").isEmpty()) {
        QFAIL("zbarimg (Debian's zbar-tools) is needed to read the codes back");
    }
}

QString TestQRCode::Decode(const QImage& image)
{
    const QString path = m_dir.filePath("code.png");
    if (!image.save(path)) {
        return QStringLiteral("<not saved>");
    }
    QProcess reader;
    reader.start("zbarimg", {"--raw", "-q", path});
    reader.waitForFinished(10000);
    return QString::fromUtf8(reader.readAllStandardOutput()).trimmed();
}

void TestQRCode::pictureDecodesToText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("side");

    // 14 bytes fit version 2 at level H: 25 modules, scale 160 / 29 = 5.
    QTest::newRow("25 modules scale by 5") << "https://a.b/q1" << 145;
    // No side is given here because the longer text needs a larger version; only the square shape,
    // the 160 limit and the read-back are checked.
    QTest::newRow("scan address with a token")
        << "http://127.0.0.1:8750/scan?code=3f2a9c1e-77d0-4c1b-9a55-0e6f4d2b8c10" << -1;
    // Non-ASCII text checks that the bytes survive as UTF-8 through the picture and the reader's
    // output, decoded with fromUtf8.
    QTest::newRow("UTF-8 text") << "登录码 lumetra 7" << -1;
}

void TestQRCode::pictureDecodesToText()
{
    QFETCH(QString, text);
    QFETCH(int, side);

    // For the first row 29 modules across at 5 pixels each give 29 * 5 = 145, which is below the
    // 160 that a 180-pixel request must not exceed.
    const QImage image = gui::QRCode::Render(text, 180);
    QVERIFY(!image.isNull());
    QCOMPARE(image.width(), image.height());
    // Only the first row fixes an exact side.
    if (side > 0) {
        QCOMPARE(image.width(), side);
    }
    QVERIFY(image.width() <= 160);
    // The corners are the light border.
    QCOMPARE(image.pixelColor(0, 0), QColor(Qt::white));
    QCOMPARE(Decode(image), text);
    // As shown: stretched to the 160 x 160 of a 180-pixel widget.
    QCOMPARE(Decode(image.scaled(160, 160, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)),
             text);
}

void TestQRCode::codeExpiresOnce()
{
    gui::QRCode widget;
    widget.show();
    // The spy is attached before SetQRCode, so a timeout started by showing the code is caught.
    widget.SetTimeout(1);
    QSignalSpy expired(&widget, &gui::QRCode::SigTimeout);
    widget.SetQRCode(gui::QRCode::Render("x", 180), QSize(160, 160));
    QCOMPARE(Current(widget), QStringLiteral("qrcodePage"));
    QVERIFY(!widget.findChild<QLabel*>("qrcode")->pixmap(Qt::ReturnByValue).isNull());

    // SigTimeout must come within three seconds and switch to errorPage; after another 1.5 seconds
    // the count is still 1, so the period does not repeat.
    QVERIFY(expired.wait(3000));
    QCOMPARE(Current(widget), QStringLiteral("errorPage"));
    QVERIFY(Visible(widget, "errorPage"));
    QTest::qWait(1500);
    QCOMPARE(expired.count(), 1);
}

void TestQRCode::loadStopsTheValidityPeriod()
{
    gui::QRCode widget;
    widget.show();
    widget.SetTimeout(1);
    QSignalSpy expired(&widget, &gui::QRCode::SigTimeout);
    widget.SetQRCode(gui::QRCode::Render("x", 180), QSize(160, 160));
    // Calling OnLoad right after a code is shown moves to loadingPage and must cancel the pending
    // one-second period, so no SigTimeout arrives within 1.5 seconds.
    widget.OnLoad();
    QCOMPARE(Current(widget), QStringLiteral("loadingPage"));
    QVERIFY(!Visible(widget, "errorPage"));
    QTest::qWait(1500);
    QCOMPARE(expired.count(), 0);
}

void TestQRCode::reloadOnlySignals()
{
    gui::QRCode widget;
    widget.show();
    // OnResult(false) puts the widget on errorPage before the reload button is clicked.
    widget.OnResult(false);
    widget.SetErrorTips("二维码已失效");
    QSignalSpy reload(&widget, &gui::QRCode::SigReload);
    // The click only emits SigReload; the page and the tips stay as they were, and starting a new
    // request is left to the listener.
    QTest::mouseClick(widget.findChild<QPushButton*>("reload"), Qt::LeftButton);
    QCOMPARE(reload.count(), 1);
    QCOMPARE(Current(widget), QStringLiteral("errorPage"));
    QCOMPARE(widget.findChild<QLabel*>("tips")->text(), QStringLiteral("二维码已失效"));
}

void TestQRCode::resultChoosesThePage_data()
{
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("page");

    QTest::newRow("code fetched") << true << "qrcodePage";
    QTest::newRow("request failed") << false << "errorPage";
}

void TestQRCode::resultChoosesThePage()
{
    QFETCH(bool, result);
    QFETCH(QString, page);

    gui::QRCode widget;
    widget.show();
    widget.SetTimeout(1);
    QSignalSpy expired(&widget, &gui::QRCode::SigTimeout);
    // OnLoad followed by OnResult mimics a request starting and finishing.
    widget.OnLoad();
    widget.OnResult(result);
    QCOMPARE(Current(widget), page);
    QCOMPARE(Visible(widget, "errorPage"), !result);
    QVERIFY(!Visible(widget, "loadingPage"));
    // Only a shown code runs the validity period.
    QCOMPARE(expired.wait(1600), result);
}

QTEST_MAIN(TestQRCode)

#include "tst_qrcode.moc"

// The update check and its dialog against a scripted server: what each answer leads to,
// the download with its progress and failures, the question when closing during a
// download, the finish page of a later dialog, and installing.

#include <functional>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include <QCryptographicHash>

#include "api/Api.h"
#include "api/ApiUrl.h"
#include "app/UpdateDialog.h"
#include "dialogs/MsgBoxDialog.h"
#include "framework/ConfigFile.h"
#include "tests/common/TestApp.h"
#include "tests/common/TestServer.h"
#include "tests/common/WhenModal.h"

namespace {

// Drives UpdateDialog against a scripted TestServer that plays both the version endpoint and the
// package files, with the desktop opener replaced by a script so that installing can be observed.
// Each test sets the version answer with SetAnswer. It then either acts on the modal dialog that
// UpdateDialog::Check shows, through WhenModal callbacks, or first calls Offered to record a
// put-off offer, so that an UpdateDialog built directly starts with it. Widgets are found by
// object name, so renaming them in the dialog's form breaks these tests. init clears the download
// folder, the opener's record, the Test config group and the request log before every test.
const char kUpdateLog[] = "1. 登录更快\n2. 修复已知问题";

// Builds a version answer offering 1.0.3. The log is written with an escaped \\n so that the JSON
// decodes to the same two lines as kUpdateLog. The sha256 field is left out entirely when it is
// empty, which is the packageIsChecked row without a checksum. The url is pasted in as it stands,
// so it must hold no quote.
std::string Offer(bool force, const std::string& url, const std::string& sha256 = "")
{
    return std::string(R"({"code":200,"msg":"ok","data":{"update":true,"forceUpdate":)") +
           (force ? "true" : "false") + R"(,"versionNum":"1.0.3","updateLog":")" +
           "1. 登录更快\\n2. 修复已知问题" + R"(","url":")" + url + "\"" +
           (sha256.empty() ? "" : R"(,"sha256":")" + sha256 + "\"") + "}}";
}

// The answer init installs before every test, so any check a test does not script finds no offer.
const char kNoUpdate[] = R"({"code":200,"msg":"ok","data":{"update":false,"forceUpdate":false,)"
                         R"("versionNum":"1.0.2","updateLog":"","url":""}})";

// Returns null when no descendant has that name, and every helper below dereferences the result
// directly.
template <typename T> T* Child(QWidget* widget, const char* name)
{
    return widget->findChild<T*>(QString::fromLatin1(name));
}

// The object name of the visible page (newVersionPage, downloadPage, errorPage or finishPage) is
// how these tests tell the dialog's state.
QString Page(QWidget* dialog)
{
    return Child<QStackedWidget>(dialog, "stackedWidget")->currentWidget()->objectName();
}

QString Progress(QWidget* dialog)
{
    return Child<QLabel>(dialog, "progress")->text();
}

int ProgressValue(QWidget* dialog)
{
    return Child<QProgressBar>(dialog, "progressBar")->value();
}

// A dynamic property on mainWidget: the tests expect "version" on the new-version page and an
// empty string once the dialog has moved on to downloading or finishing.
QString PanelStyle(QWidget* dialog)
{
    return Child<QWidget>(dialog, "mainWidget")->property("style").toString();
}

// Resolves under HOME, which main points at a temporary folder before the application is built.
QString Downloads()
{
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

} // namespace

// Each private slot is one Qt Test case, and each _data slot supplies the rows for its partner.
// init and cleanup run around every row.
class TestUpdateDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void check_data();
    void check();
    void waitEndsWithoutAnswer();

    void download_data();
    void download();
    void redownloadAfterError();
    void packageIsChecked_data();
    void packageIsChecked();
    void progress_data();
    void progress();
    void finishPageOutlivesDialogAndInstalls();
    void closeDuringDownload();
    void downloadEndingWhileAsked();
    void devServer_data();
    void devServer();

private:
    // A check that offers the package at `path` and is put off, so the next dialog has it.
    void Offered(const std::string& url, const std::string& sha256 = "");
    // Replaces the handler for the version endpoint. The latest call wins, so a test can swap
    // answers between two checks.
    void SetAnswer(int status, const std::string& body)
    {
        m_server.On("/pc/version/getVersion", TestServer::Reply(status, body, "application/json"));
    }
    // Counts the recorded requests whose path starts with /files/, meaning package fetches. rfind
    // with start 0 works as a prefix test.
    int DownloadRequests() const
    {
        int count = 0;
        for (const RecordedRequest& request : m_server.Requests()) {
            count += request.path.rfind("/files/", 0) == 0;
        }
        return count;
    }
    // The application's global config, which initTestCase points at a file inside m_dir.
    gui::ConfigFile* Config() const
    {
        return static_cast<gui::Application*>(qApp)->GetGlobalConfig();
    }

    // Holds the config file, the fake opener and the dev server's data for the whole run.
    QTemporaryDir m_dir;
    TestServer m_server;
    // The file the fake xdg-open writes its arguments to. Its content is the proof that installing
    // opened the package.
    QString m_opened;
};

void TestUpdateDialog::initTestCase()
{
    QVERIFY(m_dir.isValid());
    Q_INIT_RESOURCE(resources);
    // Done before any test touches the config, so every setting goes to the temporary file.
    Config()->SetFileName(m_dir.filePath(QStringLiteral("global.ini")));

    // The desktop's opener, replaced by one that writes down what it was given.
    m_opened = m_dir.filePath(QStringLiteral("opened.txt"));
    const QString bin = m_dir.filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(bin));
    QFile opener(bin + QStringLiteral("/xdg-open"));
    QVERIFY(opener.open(QIODevice::WriteOnly));
    // The script prints each argument on its own line and overwrites the record each time. For one
    // argument the record is that path plus a newline, which is what
    // finishPageOutlivesDialogAndInstalls compares.
    opener.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + m_opened.toUtf8() + "\"\n");
    opener.close();
    QVERIFY(opener.setPermissions(opener.permissions() | QFile::ExeOwner));
    // Prepended so that this xdg-open is found before the system's own.
    qputenv("PATH", bin.toLocal8Bit() + ':' + qgetenv("PATH"));

    // Patterned bytes let tests compare content exactly. packageIsChecked recomputes the same
    // Pattern(0, 300000) to get its checksum.
    const std::string package = TestServer::Pattern(0, 300000);
    m_server.On("/files/pkg/lumetra-1.0.3.pkg", TestServer::Ranged(package));
    m_server.On("/files/other/override-name.bin",
                TestServer::Ranged(TestServer::Pattern(7, 120000)));
    // Serves the "connection dropped" row, which must end on the error page with no file left
    // behind.
    m_server.On("/files/drop/lumetra-1.0.3.pkg", TestServer::DropMidBody(300000, 100000));
    // Sent chunked with no length, so the dialog cannot work out a percentage. The download test
    // expects the label to stay at 0% and the bar never to change.
    m_server.On("/files/chunked/unknown-size.pkg",
                [](const httplib::Request&, httplib::Response& response) {
                    response.set_chunked_content_provider(
                        "application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
                            // With 50000-byte writes the provider runs at offsets 0, 50000, 100000
                            // and 150000, then finishes at 200000. This gives exactly bytes(0,
                            // 200000) in download_data.
                            if (offset >= 200000) {
                                sink.done();
                                return true;
                            }
                            const std::string data = TestServer::Pattern(offset, 50000);
                            return sink.write(data.data(), data.size());
                        });
                });
    // Long enough to be closed while it runs.
    m_server.On("/files/slow/lumetra-1.0.3.pkg", m_server.Stream(8 << 20, 8 << 10, 20));
    // About four seconds.
    m_server.On("/files/medium/lumetra-1.0.3.pkg", m_server.Stream(800000, 20000, 100));
    // Must run before any Url call, since every address below is built from the running server.
    QVERIFY(m_server.Start());

    Api::Init();
    // Version checks go to the test server. devServer points this elsewhere for one test and
    // restores it afterwards.
    ApiUrl::SetDomainName(QString::fromStdString(m_server.Url("")));
    // Packages come over plain http from the test server.
    ApiUrl::SetDebugMode(true);
}

void TestUpdateDialog::init()
{
    // Reset for every test because one packageIsChecked row turns debug mode off.
    ApiUrl::SetDebugMode(true);
    QDir downloads(Downloads());
    for (const QString& name : downloads.entryList(QDir::Files)) {
        // A leftover package would change the saved name (the "(1)" suffix) and the starting page
        // of the next dialog, so a failed removal fails the test.
        QVERIFY(downloads.remove(name));
    }
    QFile::remove(m_opened);
    // Drops a DownloadUrl override, so that it cannot reach the next row.
    Config()->Remove(QStringLiteral("Test"));
    m_server.ClearRequests();
    SetAnswer(200, kNoUpdate);
}

void TestUpdateDialog::cleanup()
{
    DropModalPolls();
}

void TestUpdateDialog::cleanupTestCase()
{
    Api::Release();
}

void TestUpdateDialog::Offered(const std::string& url, const std::string& sha256)
{
    SetAnswer(200, Offer(false, url, sha256));
    // The callback acts once Check has shown its dialog, so it is registered before Check is
    // called. Clicking cancel is the put-off choice.
    WhenModal<UpdateDialog>(
        [](UpdateDialog* dialog) { Child<QPushButton>(dialog, "cancel")->click(); });
    QCOMPARE(UpdateDialog::Check(), int(UpdateDialog::NewVersion));
}

void TestUpdateDialog::check_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("canPutOff");

    // Port 1 is never contacted: these rows look only at the offer, not at downloading.
    const QByteArray offer = QByteArray::fromStdString(Offer(false, "http://127.0.0.1:1/a.pkg"));
    const QByteArray forced = QByteArray::fromStdString(Offer(true, "http://127.0.0.1:1/a.pkg"));
    // Results are raw numbers. 0 comes with no dialog at all, a put-off or closed optional offer
    // gives 1, and the failing answers give 2.
    QTest::newRow("no update") << 200 << QByteArray(kNoUpdate) << 0 << QString() << false;
    // Missing or empty data counts as no update, not as a failed check.
    QTest::newRow("empty data") << 200 << QByteArray(R"({"code":200,"msg":"ok","data":{}})") << 0
                                << QString() << false;
    QTest::newRow("no data") << 200 << QByteArray(R"({"code":200,"msg":"ok"})") << 0 << QString()
                             << false;
    QTest::newRow("optional update put off") << 200 << offer << 1 << "later" << true;
    QTest::newRow("optional update closed") << 200 << offer << 1 << "close" << true;
    // Closing a forced offer gives 3. finishPageOutlivesDialogAndInstalls expects the same value,
    // as ForceUpdate, after installing.
    QTest::newRow("forced update closed") << 200 << forced << 3 << "close" << false;
    // A well-formed reply whose own code is not 200 fails the check just as an HTTP 503 or a body
    // that is not JSON does.
    QTest::newRow("answer code other than 200")
        << 200 << QByteArray(R"({"code":500,"msg":"busy"})") << 2 << QString() << false;
    QTest::newRow("answer not JSON")
        << 200 << QByteArray("<html>busy</html>") << 2 << QString() << false;
    QTest::newRow("server error") << 503 << QByteArray("Service Unavailable") << 2 << QString()
                                  << false;
}

void TestUpdateDialog::check()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, result);
    QFETCH(QString, action);
    QFETCH(bool, canPutOff);

    SetAnswer(status, body.toStdString());
    bool shown = false;
    QString title, content, page, style;
    bool cancelVisible = false;
    QSize size;
    // The values are copied out inside the callback because the dialog exists only while Check
    // runs.
    WhenModal<UpdateDialog>([&](UpdateDialog* dialog) {
        shown = true;
        title = Child<QWidget>(dialog, "newVersionPage")->findChild<QLabel*>("title")->text();
        content = Child<QTextBrowser>(dialog, "content")->toPlainText();
        page = Page(dialog);
        style = PanelStyle(dialog);
        cancelVisible = Child<QPushButton>(dialog, "cancel")->isVisible();
        size = dialog->size();
        // "later" clicks cancel, the put-off button. "close" shuts the window the way its title
        // bar would.
        if (action == QLatin1String("later")) {
            Child<QPushButton>(dialog, "cancel")->click();
        } else {
            dialog->close();
        }
    });
    QCOMPARE(UpdateDialog::Check(), result);

    // An empty action marks the rows where no dialog may appear at all.
    QCOMPARE(shown, !action.isEmpty());
    if (!shown) {
        return;
    }
    QCOMPARE(title, QStringLiteral("发现新版本v1.0.3"));
    QCOMPARE(content, QString::fromUtf8(kUpdateLog));
    QCOMPARE(page, QStringLiteral("newVersionPage"));
    QCOMPARE(style, QStringLiteral("version"));
    QCOMPARE(cancelVisible, canPutOff);
    QCOMPARE(size, QSize(682, 452));
}

void TestUpdateDialog::waitEndsWithoutAnswer()
{
    // Starts from a remembered offer. The check must still fail, and show nothing, when its own
    // answer does not arrive in time.
    Offered("http://127.0.0.1:1/a.pkg");

    // The answer would offer the update again, but comes after the check has stopped waiting.
    m_server.On("/pc/version/getVersion",
                m_server.Delayed(3000, TestServer::Reply(200, Offer(false, "http://x/a.pkg"),
                                                         "application/json")));
    // 300 ms against a 3000 ms delay. It is restored to 30000 right after the check so that later
    // tests wait as usual.
    UpdateDialog::SetCheckWaitMs(300);
    bool shown = false;
    WhenModal<UpdateDialog>([&shown](UpdateDialog* dialog) {
        shown = true;
        dialog->close();
    });
    const int result = UpdateDialog::Check();
    UpdateDialog::SetCheckWaitMs(30000);

    QCOMPARE(result, int(UpdateDialog::CheckFailed));
    QVERIFY(!shown);
}

void TestUpdateDialog::download_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("override");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("sizeKnown");

    const auto bytes = [](size_t offset, size_t size) {
        return QByteArray::fromStdString(TestServer::Pattern(offset, size));
    };
    QTest::newRow("package") << "/files/pkg/lumetra-1.0.3.pkg" << QString() << "finishPage"
                             << "lumetra-1.0.3.pkg" << bytes(0, 300000) << true;
    // With Test/DownloadUrl set, the package is fetched from that address and saved under that
    // address's file name, not the offered one.
    QTest::newRow("address from Test/DownloadUrl")
        << "/files/pkg/lumetra-1.0.3.pkg"
        << "/files/other/override-name.bin"
        << "finishPage"
        << "override-name.bin" << bytes(7, 120000) << true;
    QTest::newRow("size unknown until the end")
        << "/files/chunked/unknown-size.pkg" << QString() << "finishPage"
        << "unknown-size.pkg" << bytes(0, 200000) << false;
    QTest::newRow("connection dropped") << "/files/drop/lumetra-1.0.3.pkg" << QString()
                                        << "errorPage" << QString() << QByteArray() << true;
    QTest::newRow("package missing") << "/files/none/lumetra-1.0.3.pkg" << QString() << "errorPage"
                                     << QString() << QByteArray() << true;
    // Not a URL. The url helper passes it through unchanged, and the test checks that no /files/
    // request is made.
    QTest::newRow("address without a slash")
        << "lumetra.pkg" << QString() << "errorPage" << QString() << QByteArray() << true;
}

void TestUpdateDialog::download()
{
    QFETCH(QString, path);
    QFETCH(QString, override);
    QFETCH(QString, page);
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(bool, sizeKnown);

    // Parts containing a slash become test-server URLs. Anything else is used as it stands.
    const auto url = [this](const QString& part) {
        return part.contains('/') ? QString::fromStdString(m_server.Url(part.toStdString())) : part;
    };
    Offered(url(path).toStdString());
    if (!override.isEmpty()) {
        Config()->Set(QStringLiteral("Test"), QStringLiteral("DownloadUrl"), url(override));
    }

    UpdateDialog dialog;
    dialog.show();
    QList<int> values;
    // Records every progress value, so the test can check that they never fall and that the last
    // one is 100.
    connect(Child<QProgressBar>(&dialog, "progressBar"), &QProgressBar::valueChanged, this,
            [&values](int value) { values << value; });
    Child<QPushButton>(&dialog, "download")->click();
    // QTRY polls the event loop, which lets the download advance while the test waits up to 20 s.
    QTRY_COMPARE_WITH_TIMEOUT(Page(&dialog), page, 20000);
    // The "version" style is gone once the dialog has left the new-version page.
    QCOMPARE(PanelStyle(&dialog), QString());

    const QStringList files = QDir(Downloads()).entryList(QDir::Files);
    if (file.isEmpty()) {
        // Nothing half-written is left behind.
        QVERIFY2(files.isEmpty(), qPrintable(files.join(' ')));
        // Only the address without a slash is sure never to reach the server. The dropped and
        // missing rows do send requests.
        if (!path.contains('/')) {
            QCOMPARE(DownloadRequests(), 0);
        }
        return;
    }
    QCOMPARE(files, QStringList{file});
    QFile package(Downloads() + '/' + file);
    QVERIFY(package.open(QIODevice::ReadOnly));
    QVERIFY(package.readAll() == content);

    if (sizeKnown) {
        QCOMPARE(Progress(&dialog), QStringLiteral("100%"));
        QVERIFY(!values.isEmpty());
        QCOMPARE(values.last(), 100);
        // Checks that values never decrease, so a reset to 0 in the middle of a download fails
        // here.
        for (int i = 1; i < values.size(); ++i) {
            QVERIFY(values.at(i - 1) <= values.at(i));
        }
    } else {
        // With the size unknown, the label stays at its starting 0% and the bar sends no changes.
        QCOMPARE(Progress(&dialog), QStringLiteral("0%"));
        QVERIFY(values.isEmpty());
    }
}

void TestUpdateDialog::redownloadAfterError()
{
    const std::string path = "/files/flaky/lumetra-1.0.3.pkg";
    // Drops after 50000 bytes. It has its own path so that the handler can be swapped for a
    // complete one afterwards.
    m_server.On(path, TestServer::DropMidBody(300000, 50000));
    Offered(m_server.Url(path));

    UpdateDialog dialog;
    dialog.show();
    Child<QPushButton>(&dialog, "download")->click();
    QTRY_COMPARE_WITH_TIMEOUT(Page(&dialog), QStringLiteral("errorPage"), 20000);
    QCOMPARE(Child<QLabel>(&dialog, "label_11")->text(), QStringLiteral("下载失败"));
    QCOMPARE(Child<QLabel>(&dialog, "label_4")->text(),
             QStringLiteral("网络异常，请检查网络连接情况"));
    // The partial package from the failed attempt has been removed.
    QVERIFY(QDir(Downloads()).entryList(QDir::Files).isEmpty());

    m_server.On(path, TestServer::Ranged(TestServer::Pattern(0, 300000)));
    Child<QPushButton>(&dialog, "redownload")->click();
    // Redownload switches to the download page at once, before any data arrives.
    QCOMPARE(Page(&dialog), QStringLiteral("downloadPage"));
    QTRY_COMPARE_WITH_TIMEOUT(Page(&dialog), QStringLiteral("finishPage"), 20000);
    QCOMPARE(QFileInfo(Downloads() + "/lumetra-1.0.3.pkg").size(), qint64(300000));
    QCOMPARE(Progress(&dialog), QStringLiteral("100%"));
}

void TestUpdateDialog::packageIsChecked_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("debugMode");
    QTest::addColumn<QString>("sha256");      // "right": the package's own
    QTest::addColumn<QByteArray>("existing"); // a file of the user's named like the package
    QTest::addColumn<QString>("page");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("reason");

    const QString package = "/files/pkg/lumetra-1.0.3.pkg";
    const QString network = "网络异常，请检查网络连接情况";
    QTest::newRow("right checksum") << package << true << "right" << QByteArray() << "finishPage"
                                    << QStringList{"lumetra-1.0.3.pkg"} << QString();
    // 64 hex digits, the length of a SHA-256 digest, but not the package's digest.
    QTest::newRow("wrong checksum") << package << true << QString(64, 'a') << QByteArray()
                                    << "errorPage" << QStringList() << "安装包校验失败";
    QTest::newRow("no checksum sent")
        << package << true << QString() << QByteArray() << "finishPage"
        << QStringList{"lumetra-1.0.3.pkg"} << QString();
    // The saved name comes from the path alone, and the query string has no part in it.
    QTest::newRow("the query is not the name")
        << package + "?f=../../../.bashrc" << true << "right" << QByteArray() << "finishPage"
        << QStringList{"lumetra-1.0.3.pkg"} << QString();
    // The user's file is not overwritten, and the download is saved as "lumetra-1.0.3(1).pkg".
    // QDir sorts by name by default, and '(' sorts before '.', so the "(1)" file is listed first.
    QTest::newRow("a file of the user's keeps its name and content")
        << package << true << "right" << QByteArray("mine") << "finishPage"
        << QStringList{"lumetra-1.0.3(1).pkg", "lumetra-1.0.3.pkg"} << QString();
    // With debug mode off, a plain http address is refused before any request is made. The dialog
    // shows this as the network error.
    QTest::newRow("plain http outside debug mode")
        << package << false << "right" << QByteArray() << "errorPage" << QStringList() << network;
}

void TestUpdateDialog::packageIsChecked()
{
    QFETCH(QString, path);
    QFETCH(bool, debugMode);
    QFETCH(QString, sha256);
    QFETCH(QByteArray, existing);
    QFETCH(QString, page);
    QFETCH(QStringList, files);
    QFETCH(QString, reason);

    const QByteArray body = QByteArray::fromStdString(TestServer::Pattern(0, 300000));
    // "right" is replaced by the real digest, in the lowercase hex that toHex produces.
    if (sha256 == QLatin1String("right")) {
        sha256 = QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex();
    }
    if (!existing.isNull()) {
        QFile mine(Downloads() + "/lumetra-1.0.3.pkg");
        QVERIFY(mine.open(QIODevice::WriteOnly));
        mine.write(existing);
    }
    Offered(m_server.Url(path.toStdString()), sha256.toStdString());
    // Changed only after Offered, so the check itself runs in debug mode and only the download
    // sees this row's setting.
    ApiUrl::SetDebugMode(debugMode);

    UpdateDialog dialog;
    dialog.show();
    Child<QPushButton>(&dialog, "download")->click();
    QTRY_COMPARE_WITH_TIMEOUT(Page(&dialog), page, 20000);
    QCOMPARE(QDir(Downloads()).entryList(QDir::Files), files);
    if (!reason.isEmpty()) {
        QCOMPARE(Child<QLabel>(&dialog, "label_4")->text(), reason);
    }
    if (!debugMode) {
        QCOMPARE(DownloadRequests(), 0);
    }
    if (!existing.isNull()) {
        QFile mine(Downloads() + "/lumetra-1.0.3.pkg");
        QVERIFY(mine.open(QIODevice::ReadOnly));
        QCOMPARE(mine.readAll(), existing);
        QFile fetched(Downloads() + "/lumetra-1.0.3(1).pkg");
        QVERIFY(fetched.open(QIODevice::ReadOnly));
        QVERIFY(fetched.readAll() == body);
    }
}

void TestUpdateDialog::progress_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("shown");

    QTest::newRow("negative") << -7 << "0%";
    QTest::newRow("zero") << 0 << "0%";
    QTest::newRow("part") << 57 << "57%";
    QTest::newRow("all") << 100 << "100%";
}

void TestUpdateDialog::progress()
{
    QFETCH(int, value);
    QFETCH(QString, shown);

    UpdateDialog dialog;
    // A first value of 33 ensures the label is really replaced, not just left at its starting
    // text.
    QVERIFY(QMetaObject::invokeMethod(&dialog, "OnProgress", Q_ARG(int, 33)));
    QVERIFY(QMetaObject::invokeMethod(&dialog, "OnProgress", Q_ARG(int, value)));
    QCOMPARE(Progress(&dialog), shown);
    // The bar follows the label's number. For example, -7 shows "0%" and sets the bar to 0.
    QCOMPARE(ProgressValue(&dialog), shown.chopped(1).toInt());
}

void TestUpdateDialog::finishPageOutlivesDialogAndInstalls()
{
    Offered(m_server.Url("/files/pkg/lumetra-1.0.3.pkg"));
    const QString package = Downloads() + "/lumetra-1.0.3.pkg";
    {
        UpdateDialog dialog;
        dialog.show();
        Child<QPushButton>(&dialog, "download")->click();
        QTRY_COMPARE_WITH_TIMEOUT(Page(&dialog), QStringLiteral("finishPage"), 20000);
    }

    // A later check offers the same version: its dialog starts where the last one ended,
    // and installing opens the package and counts as an update under way.
    SetAnswer(200, Offer(false, m_server.Url("/files/pkg/lumetra-1.0.3.pkg")));
    QString page, style;
    WhenModal<UpdateDialog>([&](UpdateDialog* dialog) {
        page = Page(dialog);
        style = PanelStyle(dialog);
        Child<QPushButton>(dialog, "install")->click();
    });
    // Clicking install inside the modal callback ends Check with ForceUpdate.
    QCOMPARE(UpdateDialog::Check(), int(UpdateDialog::ForceUpdate));
    QCOMPARE(page, QStringLiteral("finishPage"));
    QCOMPARE(style, QString());
    // The opener runs as a separate process, so its record is polled for.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(m_opened).size() > 0, 10000);
    QFile opened(m_opened);
    QVERIFY(opened.open(QIODevice::ReadOnly));
    // Exactly one argument: the full path of the package.
    QCOMPARE(QString::fromUtf8(opened.readAll()), package + '\n');

    // Without the package the offer starts over.
    QVERIFY(QFile::remove(package));
    // Never shown: the starting page is chosen when the dialog is built.
    UpdateDialog again;
    QCOMPARE(Page(&again), QStringLiteral("newVersionPage"));
}

void TestUpdateDialog::closeDuringDownload()
{
    Offered(m_server.Url("/files/slow/lumetra-1.0.3.pkg"));
    UpdateDialog dialog;
    dialog.show();
    Child<QPushButton>(&dialog, "download")->click();
    // Waits for real progress so that each close attempt lands in the middle of the download.
    QTRY_VERIFY_WITH_TIMEOUT(ProgressValue(&dialog) > 0, 20000);

    // Answered no, by closing and by Escape alike: the download goes on.
    for (const bool escape : {false, true}) {
        QString question;
        WhenModal<MsgBoxDialog>([&question](MsgBoxDialog* box) {
            question = Child<QLabel>(box, "content")->text();
            // Cancel answers no to the question.
            Child<QPushButton>(box, "Cancel")->click();
        });
        if (escape) {
            QTest::keyClick(&dialog, Qt::Key_Escape);
        } else {
            // close returns false when the question turns the close down.
            QVERIFY(!dialog.close());
        }
        QCOMPARE(question, QStringLiteral("正在下载安装包，请确定是否要退出？"));
        QVERIFY(dialog.isVisible());
        QCOMPARE(Page(&dialog), QStringLiteral("downloadPage"));
        const int before = ProgressValue(&dialog);
        // Progress must keep rising after each refusal, which shows the download was not stopped.
        QTRY_VERIFY_WITH_TIMEOUT(ProgressValue(&dialog) > before, 20000);
    }

    // Ok answers yes. The dialog then closes rejected and the partial package is deleted.
    WhenModal<MsgBoxDialog>([](MsgBoxDialog* box) { Child<QPushButton>(box, "Ok")->click(); });
    QVERIFY(dialog.close());
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!QFile::exists(Downloads() + "/lumetra-1.0.3.pkg"));
}

void TestUpdateDialog::downloadEndingWhileAsked()
{
    Offered(m_server.Url("/files/medium/lumetra-1.0.3.pkg"));
    UpdateDialog dialog;
    dialog.show();
    Child<QPushButton>(&dialog, "download")->click();
    QTRY_VERIFY_WITH_TIMEOUT(ProgressValue(&dialog) > 0, 20000);

    // Answered only once the download has ended under the question.
    bool asked = false;
    // The second argument is a condition the watcher waits for before it answers. This keeps the
    // box up until the page has reached finishPage.
    WhenModal<MsgBoxDialog>(
        [&asked](MsgBoxDialog* box) {
            asked = true;
            Child<QPushButton>(box, "Ok")->click();
        },
        [&dialog] { return Page(&dialog) == QLatin1String("finishPage"); });
    QVERIFY(dialog.close());
    QVERIFY(asked);
    // The complete 800000-byte package remains even though yes was answered.
    QCOMPARE(QFileInfo(Downloads() + "/lumetra-1.0.3.pkg").size(), qint64(800000));
}

void TestUpdateDialog::devServer_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("result");

    QTest::newRow("no update") << "none" << 0;
    QTest::newRow("optional, downloaded and installed") << "optional" << 3;
    QTest::newRow("forced, window closed") << "forced" << 3;
}

void TestUpdateDialog::devServer()
{
    QFETCH(QString, mode);
    QFETCH(int, result);

    const qint64 size = 300000;
    QProcess server;
    server.setProcessChannelMode(QProcess::MergedChannels);
    // Port 0 lets the dev server choose its own port. Its first output line carries the address.
    server.start(QStringLiteral(DEVSERVER_BIN),
                 {"--port", "0", "--update-mode", mode, "--package-size", QString::number(size),
                  "--data-dir", m_dir.filePath(QStringLiteral("devserver"))});
    QVERIFY(server.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(server.canReadLine(), 10000);
    const QString first = QString::fromUtf8(server.readLine()).trimmed();
    const QString base = first.mid(first.indexOf(QStringLiteral("http://")));
    QVERIFY2(base.startsWith(QStringLiteral("http://127.0.0.1:")), qPrintable(first));
    ApiUrl::SetDomainName(base);

    bool canPutOff = true;
    WhenModal<UpdateDialog>([&](UpdateDialog* dialog) {
        canPutOff = Child<QPushButton>(dialog, "cancel")->isVisible();
        if (mode == QLatin1String("forced")) {
            dialog->close();
            return;
        }
        Child<QPushButton>(dialog, "download")->click();
        // Registered from inside the first callback. It waits until the same dialog shows
        // finishPage and then clicks install.
        WhenModal<UpdateDialog>(
            [](UpdateDialog* same) { Child<QPushButton>(same, "install")->click(); },
            [dialog] { return Page(dialog) == QLatin1String("finishPage"); });
    });
    const int checked = UpdateDialog::Check();
    // Restored before any comparison, so a failing QCOMPARE cannot leave later tests pointed at
    // the killed server.
    ApiUrl::SetDomainName(QString::fromStdString(m_server.Url("")));
    server.kill();
    server.waitForFinished();

    QCOMPARE(checked, result);
    QCOMPARE(canPutOff, mode != QLatin1String("forced"));
    if (mode == QLatin1String("optional")) {
        const QString package = Downloads() + QStringLiteral("/lumetra-1.0.3.pkg");
        // The downloaded package is exactly the size the dev server was told to serve.
        QCOMPARE(QFileInfo(package).size(), size);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(m_opened).size() > 0, 10000);
    }
}

int main(int argc, char** argv)
{
    // The download folder is $HOME/Downloads; keep it out of the real home.
    QTemporaryDir home;
    // Set before TestApp is built, so that QStandardPaths and the config folder both resolve
    // inside the temporary home.
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
    TestApp app(argc, argv);
    TestUpdateDialog test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_updatedialog.moc"

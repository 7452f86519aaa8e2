// The main window's reports and name-list requests against a real local server, on a fake
// machine that is no virtual machine.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include "anti/SoftwareManager.h"
#include "api/Api.h"
#include "api/ApiUrl.h"
#include "dialogs/NotifyDialog.h"
#include "framework/FileHelper.h"
#include "main/MainWindow.h"
#include "platform/os/fake/FakeMachine.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestApp.h"
#include "tests/common/TestServer.h"
#include "tests/main/BrowserForTests.h"

namespace {

const char kList[] = "/pc/software/check/list";
const char kReport[] = "/data/tracking/dataTracking/add/pcClient";
const char kImage[] = "/pc/screen/save";
const char kAvatar[] = "/avatar/42.png";

} // namespace

class TestReportRequests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void nameListOneRequestInFlight();
    void signInAsksForTheListBeforeThePicture();
    void nameListRule_data();
    void nameListRule();
    void softwareReport_data();
    void softwareReport();
    void virtualMachine_data();
    void virtualMachine();
    void failedCaptureIsTriedAgain_data();
    void failedCaptureIsTriedAgain();
    void failedSignInPictureKeepsItsType();
    void machineReportFollowsThePictures();
    void picturesStillEncodingAreKeptWhenTheWindowGoes_data();
    void picturesStillEncodingAreKeptWhenTheWindowGoes();

private:
    // The form fields of the requests sent to `path`, in order.
    QList<QUrlQuery> Forms(const std::string& path) const;
    // Name-list answers the window has taken in, counted from its log line.
    int ListAnswers() const { return m_log->After("check list data:").size(); }

    QTemporaryDir m_dir;
    QCefConfig m_config;
    os::FakeMachine m_machine;
    TestServer m_server;
    std::atomic<bool> m_release{true};
    std::mutex m_listMutex;
    std::string m_listAnswer = R"({"code":200,"msg":"ok","data":["a","b","a"]})";
    MainWindow* m_window = nullptr;
    std::unique_ptr<LogCapture> m_log;
};

void TestReportRequests::initTestCase()
{
    QVERIFY(m_dir.isValid());
    StartMainWindowForTests(&m_config, m_dir.path());
    // No screen-recording permission: the sign-in screenshot stays out of these tests.
    m_machine.SetScreenCapture(os::FakeCapture::Denied, false);
    m_machine.Install();
    Api::Init();
    m_log = std::make_unique<LogCapture>();

    m_server.On(kList, [this](const httplib::Request&, httplib::Response& res) {
        // Held until the test lets it go, so that the request stays in flight.
        for (int i = 0; i < 200 && !m_release; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::lock_guard<std::mutex> lock(m_listMutex);
        res.set_content(m_listAnswer, "application/json");
    });
    for (const char* path : {kReport, kImage}) {
        m_server.On(path, [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"code":200,"msg":"ok"})", "application/json");
        });
    }
    QVERIFY(m_server.Start());
    ApiUrl::SetDomainName(QString::fromStdString(m_server.Url("")));
    ApiUrl::SetDebugMode(true);
    ApiUrl::SetWebUrl("about:blank");
}

void TestReportRequests::cleanupTestCase()
{
    m_log.reset();
}

void TestReportRequests::init()
{
    m_release = true;
    m_server.ClearRequests();
    // What an earlier window left unsent would arrive in this test's requests.
    for (const QString& name : QDir(gui::PathHelper::GetAppDataPath()).entryList({"outbox.db*"})) {
        QFile::remove(gui::PathHelper::GetAppDataPath() + '/' + name);
    }
    m_window = new MainWindow();
    m_log->Clear();
    m_window->SetUserInfo({{"token", "t"}, {"userId", 42}, {"nickName", "n"}});
    // The sign-in asks for the list once.
    QTRY_COMPARE(Forms(kList).size(), 1);
    m_server.ClearRequests();
}

void TestReportRequests::cleanup()
{
    m_release = true;
    delete m_window;
    m_window = nullptr;
}

QList<QUrlQuery> TestReportRequests::Forms(const std::string& path) const
{
    QList<QUrlQuery> forms;
    for (const RecordedRequest& request : m_server.Requests()) {
        if (request.path == path) {
            forms.append(QUrlQuery(QString::fromStdString(request.body)));
        }
    }
    return forms;
}

void TestReportRequests::nameListOneRequestInFlight()
{
    // Let the sign-in request finish first.
    QTest::qWait(200);
    m_server.ClearRequests();
    m_release = false;
    m_window->RequestNameList();
    QTRY_COMPARE(Forms(kList).size(), 1);
    // Two more ticks while the answer is held back.
    m_window->RequestNameList();
    m_window->RequestNameList();
    m_release = true;
    QTest::qWait(500);
    QCOMPARE(Forms(kList).size(), 1);
    QCOMPARE(Forms(kList).first().queryItemValue("loginUserId"), QString("42"));

    // Once the answer is in, the next tick asks again.
    m_window->RequestNameList();
    QTRY_COMPARE(Forms(kList).size(), 2);
}

void TestReportRequests::signInAsksForTheListBeforeThePicture()
{
    // Signed in again, now with a picture to fetch: the list goes first on the one worker.
    QTRY_COMPARE(ListAnswers(), 1);
    m_server.ClearRequests();
    m_window->SetUserInfo({{"token", "t"},
                           {"userId", 42},
                           {"nickName", "n"},
                           {"headPic", QString::fromStdString(m_server.Url(kAvatar))}});
    QTRY_COMPARE(m_server.RequestCount(), 2);
    const std::vector<RecordedRequest> requests = m_server.Requests();
    QCOMPARE(requests.at(0).path, std::string(kList));
    QCOMPARE(requests.at(1).path, std::string(kAvatar));
}

void TestReportRequests::nameListRule_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("names");

    const QStringList kept{"kept"};
    QTest::newRow("200 with a list: replaced, repeats removed")
        << R"({"code":200,"msg":"ok","data":["x","y","x"]})" << QStringList{"x", "y"};
    QTest::newRow("200 with an empty list: cleared")
        << R"({"code":200,"msg":"ok","data":[]})" << QStringList();
    QTest::newRow("200 without data: kept") << R"({"code":200,"msg":"ok"})" << kept;
    QTest::newRow("200 with data null: kept") << R"({"code":200,"msg":"ok","data":null})" << kept;
    QTest::newRow("200 with data not a list: kept")
        << R"({"code":200,"msg":"ok","data":"x"})" << kept;
    QTest::newRow("error code with data null: kept")
        << R"({"code":500,"msg":"busy","data":null})" << kept;
    QTest::newRow("error code with a list: kept")
        << R"({"code":40001,"msg":"bad","data":["x"]})" << kept;
    QTest::newRow("not JSON: kept") << "<html>busy</html>" << kept;
}

void TestReportRequests::nameListRule()
{
    QFETCH(QString, answer);
    QFETCH(QStringList, names);

    // Nothing of the sign-in's request may land after the list is set below.
    QTRY_COMPARE(ListAnswers(), 1);
    {
        std::lock_guard<std::mutex> lock(m_listMutex);
        m_listAnswer = answer.toStdString();
    }
    auto* software = anti::SoftwareManager::Instance();
    software->SetCheckNames({"kept"});
    m_window->RequestNameList();
    QTRY_COMPARE(ListAnswers(), 2);
    QCOMPARE(Forms(kList).size(), 1);
    QCOMPARE(software->GetCheckNames(), names);
    std::lock_guard<std::mutex> lock(m_listMutex);
    m_listAnswer = R"({"code":200,"msg":"ok","data":["a","b","a"]})";
}

void TestReportRequests::softwareReport_data()
{
    QTest::addColumn<bool>("injection");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("ext2");

    QTest::newRow("two programs joined") << false << QStringList{"a", "b"} << "a,b";
    QTest::newRow("none left: reported empty") << false << QStringList() << "";
    QTest::newRow("injection reads system") << true << QStringList() << "system";
}

void TestReportRequests::softwareReport()
{
    QFETCH(bool, injection);
    QFETCH(QStringList, names);
    QFETCH(QString, ext2);

    if (injection) {
        emit anti::SoftwareManager::Instance()->SigSoftwareInjection();
    } else {
        emit anti::SoftwareManager::Instance()->SigSoftwareRun(names);
    }
    QTRY_COMPARE(Forms(kReport).size(), 1);
    const QUrlQuery form = Forms(kReport).first();
    QVERIFY(form.hasQueryItem("ext2"));
    QCOMPARE(form.queryItemValue("ext2", QUrl::FullyDecoded), ext2);
    QCOMPARE(form.queryItemValue("loginUserId"), QString("42"));
    QCOMPARE(form.queryItemValue("businessType"), QString("SYSTEM"));
    QCOMPARE(form.queryItemValue("operateType"), QString("ERROR_SOFTWARE"));
    for (const char* other : {"ext1", "ext3", "ext4"}) {
        QVERIFY(!form.hasQueryItem(other));
    }
}

void TestReportRequests::virtualMachine_data()
{
    QTest::addColumn<bool>("inVirtualMachine");
    QTest::addColumn<int>("findings"); // the first, then the others while its notice is open

    QTest::newRow("no virtual machine: nothing happens") << false << 1;
    QTest::newRow("virtual machine: report, one notice, the window closes") << true << 1;
    // The half-hourly check finds it again while nobody closes the notice.
    QTest::newRow("found again while the notice is open: each reported, still one notice")
        << true << 3;
}

void TestReportRequests::virtualMachine()
{
    QFETCH(bool, inVirtualMachine);
    QFETCH(int, findings);
    // An earlier row's window ended the application as it closed, and then every modal
    // notice returns at once: a run of the main loop of its own clears that.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();

    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    // Once the first notice shows, makes the other findings; 300 ms later (when more notices
    // would be showing) closes each notice as it appears, counting them and keeping their
    // texts. Runs inside the notices' own event loops.
    QStringList notices;
    QPointer<QWidget> last;
    int most = 0;
    QElapsedTimer sinceFindings;
    QTimer closer;
    connect(&closer, &QTimer::timeout, [&] {
        most = std::max(most, m_window->findChildren<NotifyDialog*>().size());
        auto* notice = qobject_cast<NotifyDialog*>(QApplication::activeModalWidget());
        if (!notice || notice == last) {
            return;
        }
        if (!sinceFindings.isValid()) {
            for (int finding = 1; finding < findings; ++finding) {
                m_window->RequestReportVM(true);
            }
            sinceFindings.start();
        }
        if (sinceFindings.elapsed() < 300) {
            return;
        }
        last = notice;
        QStringList texts;
        for (const QLabel* label : notice->findChildren<QLabel*>()) {
            texts << label->text();
        }
        notices << texts.join('|');
        notice->findChild<QPushButton*>("ok")->click();
    });
    closer.start(20);

    m_window->RequestReportVM(inVirtualMachine);
    if (!inVirtualMachine) {
        QTest::qWait(500);
        QVERIFY(notices.isEmpty());
        QVERIFY(m_window->isVisible());
        QVERIFY(Forms(kReport).isEmpty());
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isVisible(), 10000);
    QTest::qWait(300); // a second notice would be showing by now
    QCOMPARE(most, 1);
    QCOMPARE(notices.size(), 1);
    QVERIFY(notices.first().contains("检测到虚拟机运行，请关闭虚拟机后重新打开。"));
    QVERIFY(!m_window->isVisible());
    QTRY_COMPARE(Forms(kReport).size(), findings);
    for (const QUrlQuery& form : Forms(kReport)) {
        QCOMPARE(form.queryItemValue("ext1"), QString("true"));
    }
}

void TestReportRequests::failedCaptureIsTriedAgain_data()
{
    // Each capture as the helper gives it: a picture per screen, empty where one failed.
    QTest::addColumn<QList<QByteArrayList>>("captures");
    QTest::addColumn<QByteArrayList>("uploaded");
    QTest::addColumn<int>("retries");

    QTest::newRow("captured: no second capture")
        << QList<QByteArrayList>{{"one", "two"}} << QByteArrayList{"one", "two"} << 0;
    QTest::newRow("no screen: captured again")
        << QList<QByteArrayList>{{}, {"one"}} << QByteArrayList{"one"} << 1;
    QTest::newRow("one of two failed: what came goes out, then both again")
        << QList<QByteArrayList>{{"one", ""}, {"one", "two"}} << QByteArrayList{"one", "one", "two"}
        << 1;
    QTest::newRow("failed twice, then captured")
        << QList<QByteArrayList>{{""}, {""}, {"one"}} << QByteArrayList{"one"} << 2;
}

void TestReportRequests::failedCaptureIsTriedAgain()
{
    QFETCH(QList<QByteArrayList>, captures);
    QFETCH(QByteArrayList, uploaded);
    QFETCH(int, retries);

    int taken = 0;
    m_window->SetScreenCapture(
        [&] {
            const int n = taken++;
            return n < captures.size() ? captures.at(n) : QByteArrayList{"late"};
        },
        100);
    m_machine.SetScreenCapture(os::FakeCapture::Granted, true);
    const auto granted =
        qScopeGuard([this] { m_machine.SetScreenCapture(os::FakeCapture::Denied, false); });
    m_window->OnReportScreen(QStringLiteral("登录"));
    QTRY_COMPARE(Forms(kImage).size(), uploaded.size());
    // Time for a capture that should not come.
    QTest::qWait(300);
    QCOMPARE(taken, captures.size());
    QByteArrayList pictures;
    for (const QUrlQuery& form : Forms(kImage)) {
        QCOMPARE(form.queryItemValue("fileType", QUrl::FullyDecoded), QString("登录"));
        pictures << QByteArray::fromBase64(
            form.queryItemValue("fileBase64", QUrl::FullyDecoded).toLatin1());
    }
    QCOMPARE(pictures, uploaded);
    QCOMPARE(m_log->Lines(QtWarningMsg).filter("screen report incomplete").size(), retries);
}

void TestReportRequests::failedSignInPictureKeepsItsType()
{
    // The sign-in's capture fails, then the half-hourly one before the retry: the retry is
    // still the sign-in's picture.
    int taken = 0;
    m_window->SetScreenCapture(
        [&taken] { return ++taken <= 2 ? QByteArrayList{""} : QByteArrayList{"one"}; }, 100);
    m_machine.SetScreenCapture(os::FakeCapture::Granted, true);
    const auto granted =
        qScopeGuard([this] { m_machine.SetScreenCapture(os::FakeCapture::Denied, false); });
    m_window->OnReportScreen(QStringLiteral("登录"));
    m_window->OnReportScreen(QString());
    QTRY_COMPARE(Forms(kImage).size(), 1);
    QCOMPARE(Forms(kImage).first().queryItemValue("fileType", QUrl::FullyDecoded), QString("登录"));
}

void TestReportRequests::machineReportFollowsThePictures()
{
    // The half-hourly report on a virtual machine, with the real screens: the pictures are
    // encoded off the UI thread and still enter the outbox (which sends oldest first) before
    // the machine's report.
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    QTimer closer; // the notice that follows the report
    connect(&closer, &QTimer::timeout, [] {
        if (auto* notice = qobject_cast<NotifyDialog*>(QApplication::activeModalWidget())) {
            notice->findChild<QPushButton*>("ok")->click();
        }
    });
    closer.start(20);
    m_machine.SetScreenCapture(os::FakeCapture::Granted, true);
    m_machine.SetCpuTexts("KVMKVMKVM", QByteArray());
    const auto restore = qScopeGuard([this] {
        m_machine.SetScreenCapture(os::FakeCapture::Denied, false);
        m_machine.ClearCpuid();
    });
    m_window->ReportScreenAndMachine();
    QTRY_VERIFY_WITH_TIMEOUT(m_log->CountContaining("outbox stored: report") > 0, 10000);

    QStringList stored;
    for (const QString& entry : m_log->After("outbox stored:")) {
        stored << entry.trimmed().section(QLatin1Char(' '), 0, 0);
    }
    // Every picture before the report (the sign-in's own picture may come too, 3 s in).
    QCOMPARE(stored.last(), QString("report"));
    QCOMPARE(stored.count("report"), 1);
    QVERIFY2(stored.count("screenshot") >= QGuiApplication::screens().size(),
             qPrintable(stored.join(' ')));
}

void TestReportRequests::picturesStillEncodingAreKeptWhenTheWindowGoes_data()
{
    QTest::addColumn<bool>("closed");

    QTest::newRow("closed for good (a logout, the end of the program)") << true;
    QTest::newRow("deleted") << false;
}

void TestReportRequests::picturesStillEncodingAreKeptWhenTheWindowGoes()
{
    // Right after a capture: the pictures the encoder is still making go into the outbox
    // before the window is gone.
    QFETCH(bool, closed);
    m_machine.SetScreenCapture(os::FakeCapture::Granted, true);
    const auto denied =
        qScopeGuard([this] { m_machine.SetScreenCapture(os::FakeCapture::Denied, false); });
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    m_window->OnReportScreen(QStringLiteral("登录"));
    // No event is handled in between: the pictures must be in before the window is gone.
    if (closed) {
        m_window->Exit(0, false, true);
    } else {
        delete m_window;
        m_window = nullptr;
    }
    const int stored = m_log->CountContaining("outbox stored: screenshot");
    if (closed) {
        TestApp::AllowEventLoopsAgain();
    }
    QCOMPARE(stored, QGuiApplication::screens().size());
}

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    TestApp app(argc, argv);
    TestReportRequests test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_reportrequests.moc"

// Reporting after sign-in: the real program against the devserver, on a machine described by
// a machine file and shown on a display of its own with two screens.

#include <csignal>
#include <functional>

#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include "tests/common/JsonLines.h"
#include "tests/e2e/XWindows.h"

namespace {

// A machine that is no virtual machine, with every permission granted unless a test says:
// full disk access shows as a readable protected file in the home.
QJsonObject PlainMachine(const QString& home)
{
    return {{"cpu", QJsonObject{{"hypervisor", ""}, {"brand", "Test CPU @ 3.00GHz"}}},
            {"privacy",
             QJsonObject{{"files", QJsonObject{{home + "/Library/Safari/CloudTabs.db", "ok"}}}}}};
}

QJsonObject UsbDevice(int vendor, int product, const QString& serial)
{
    return {
        {"properties",
         QJsonObject{{"idVendor", vendor}, {"idProduct", product}, {"USB Serial Number", serial}}}};
}

// The processes running `program` with `variable` in their environment, with their
// arguments (argv[1] on). Processes that have ended but are not yet reaped are left out.
QMap<qint64, QStringList> ProcessesOf(const QString& program, const QByteArray& variable)
{
    QMap<qint64, QStringList> found;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid || QFileInfo("/proc/" + entry + "/exe").symLinkTarget() != program) {
            continue;
        }
        QFile environ("/proc/" + entry + "/environ");
        QFile cmdline("/proc/" + entry + "/cmdline");
        if (!environ.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly)
            || !environ.readAll().split('\0').contains(variable)) {
            continue;
        }
        QStringList arguments;
        for (const QByteArray& part : cmdline.readAll().split('\0')) {
            arguments << QString::fromLocal8Bit(part);
        }
        arguments.removeLast(); // after the last terminator
        found.insert(pid, arguments.mid(1));
    }
    return found;
}

bool IsRunning(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2, 1) != "Z";
}

} // namespace

class TestReporting : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void signInReportsProgramsAndScreens();
    void virtualMachineIsReportedAndEnds();
    void noScreenRecordingNoScreenshot();
    void castDisplayAtSignInIsReported();
    void devicesReachThePageAndLogoutRestarts();
    void exitDuringDownloadRestartsPromptly_data();
    void exitDuringDownloadRestartsPromptly();
    void pageOfAnotherOrigin_data();
    void pageOfAnotherOrigin();
    void outboxHoldsWhileServerRefuses();
    void pendingReportsSurviveKill_data();
    void pendingReportsSurviveKill();
    void virtualMachineReportWhileServerDown();
    void tamperingIsReported_data();
    void tamperingIsReported();
    void faultRunLosesNothing();

private:
    // Starts the devserver (with `serverArguments` added) and the program; returns false when
    // either did not come up.
    bool Start(const QJsonObject& machine, const QStringList& names,
               const QStringList& serverArguments = {});
    // Starts the program again against the running devserver, with the same data.
    bool StartClient();
    // Ends the program at once, as a crash or kill -9 would.
    void Kill();
    // Starts Xvfb with `screens` ("-screen" arguments); the display's name, empty on failure.
    static QString StartDisplay(QProcess& display, const QStringList& screens);
    // Runs xdotool on the wide display; its output, trimmed.
    QString XDo(const QStringList& arguments) const;
    // A visible window of `pid` other than those in `except`, waited for up to 10 s.
    QString VisibleWindowOf(qint64 pid, const QStringList& except = {}) const;
    // Clicks at x, y inside `window`, after moving there, as a hand would.
    void ClickIn(const QString& window, int x, int y) const;
    bool WriteMachine(const QJsonObject& machine);
    // Starts a devserver with its data in `dataDir`; its base address, empty on failure.
    QString StartDevserver(QProcess& server, const QString& dataDir, const QStringList& arguments);
    // Has the sample page served by `base` (the first devserver's when empty) send `message`
    // to the client, as the dashboard does.
    bool SendFromPage(const QJsonObject& message, const QString& base = QString());
    // Posts a form to a dashboard address of the devserver at `base` (the first one's when
    // empty); true when it answered code 200.
    bool PostDashboard(const QString& path, const QByteArray& form,
                       const QString& base = QString());
    // Sets how the devserver treats reports and screenshots: "none", "503", "drop", "delay".
    bool SetReportFault(const QString& mode);
    // The values of `key` in the reports the devserver stored, in order; with no key, every
    // report's ext field as "key=value".
    QStringList Stored(const QString& key) const;
    // The same of the page's "report" messages so far.
    QStringList ReportedToPage(const QString& key) const;
    // Waits until `done` holds for the reports so far, or 60 s have passed.
    bool WaitForReports(const std::function<bool(const QList<QJsonObject>&)>& done);
    // Closes the program's windows until it ends; its exit code, -1000 when it did not end.
    int Stop();
    QList<QJsonObject> Reports(const QString& endpoint) const;
    // The program's output so far, after reading what it has written since.
    const QByteArray& Output();
    // A program on the forbidden list under `name`, started (an ordinary binary renamed).
    bool StartForbidden(QProcess& process, const QString& name);
    // What the sample page of the devserver with data in `dataDir` received, of that event.
    QList<QJsonObject> PageMessages(const QString& event, const QString& dataDir = "server") const;
    // Where an earlier version kept its screenshots.
    QString ScreenFolder() const
    {
        return m_dir.filePath("tmp/lumetra-%1").arg(static_cast<qulonglong>(::getuid()));
    }

    QProcess m_display;
    QString m_displayName;
    // One screen that fits the whole main window, for tests that click in it.
    QProcess m_wideDisplay;
    QString m_wideDisplayName;
    QString m_forbidden;
    QProcess m_forbiddenRun;
    QTemporaryDir m_dir;
    QProcess m_server;
    QString m_base;
    // Added to the program's global.ini by Start.
    QByteArray m_extraConfig;
    // Added to the program's environment and command line by StartClient; `m_launcher` starts
    // it when not empty (a program that runs the client in its own process).
    QProcessEnvironment m_extraEnvironment;
    QStringList m_extraArguments;
    QStringList m_launcher;
    QProcess m_app;
    QByteArray m_output;
    qint64 m_restarted = 0; // the process a logout started, ended by cleanup()
};

void TestReporting::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // A display of our own with two screens side by side, whatever the caller runs under.
    m_displayName =
        StartDisplay(m_display, {"-screen", "0", "800x600x24", "-screen", "1", "640x480x24"});
    QVERIFY2(!m_displayName.isEmpty(), "Xvfb is needed");
    qputenv("DISPLAY", m_displayName.toLatin1());
    m_wideDisplayName = StartDisplay(m_wideDisplay, {"-screen", "0", "1600x1000x24"});
    QVERIFY(!m_wideDisplayName.isEmpty());

    // A forbidden program: an ordinary binary under a name the list will hold.
    m_forbidden = m_dir.filePath("quizhelper");
    QVERIFY(QFile::copy("/bin/sleep", m_forbidden));
    QVERIFY(QFile::setPermissions(m_forbidden, QFile::ReadOwner | QFile::ExeOwner));
    m_forbiddenRun.start(m_forbidden, {"600"});
    QVERIFY(m_forbiddenRun.waitForStarted(10000));
}

void TestReporting::cleanupTestCase()
{
    m_forbiddenRun.kill();
    m_forbiddenRun.waitForFinished();
    for (QProcess* display : {&m_display, &m_wideDisplay}) {
        display->terminate();
        display->waitForFinished(10000);
    }
}

QString TestReporting::StartDisplay(QProcess& display, const QStringList& screens)
{
    // -noreset: a program restarting must find the display when its old process has gone.
    display.start("Xvfb", QStringList{"-displayfd", "1", "-nolisten", "tcp", "-noreset"} + screens);
    if (!display.waitForStarted(10000)) {
        return QString();
    }
    QByteArray number;
    while (!number.contains('\n') && display.waitForReadyRead(10000)) {
        number += display.readAllStandardOutput();
    }
    return number.trimmed().isEmpty() ? QString() : ":" + QString::fromLatin1(number.trimmed());
}

QString TestReporting::XDo(const QStringList& arguments) const
{
    QProcess xdotool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", m_wideDisplayName);
    xdotool.setProcessEnvironment(env);
    xdotool.start("xdotool", arguments);
    xdotool.waitForFinished(20000);
    return QString::fromUtf8(xdotool.readAllStandardOutput()).trimmed();
}

QString TestReporting::VisibleWindowOf(qint64 pid, const QStringList& except) const
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000) {
        const QStringList windows =
            XDo({"search", "--onlyvisible", "--pid", QString::number(pid)}).split('\n');
        for (const QString& window : windows) {
            if (!window.isEmpty() && !except.contains(window)) {
                return window;
            }
        }
        QTest::qWait(200);
    }
    return QString();
}

void TestReporting::ClickIn(const QString& window, int x, int y) const
{
    QMap<QString, int> geometry;
    for (const QString& line : XDo({"getwindowgeometry", "--shell", window}).split('\n')) {
        geometry.insert(line.section('=', 0, 0), line.section('=', 1).toInt());
    }
    const QString atX = QString::number(geometry.value("X") + x);
    XDo({"mousemove", atX, QString::number(geometry.value("Y") + y - 4), "sleep", "0.3",
         "mousemove", atX, QString::number(geometry.value("Y") + y), "sleep", "0.3", "click", "1"});
}

void TestReporting::init()
{
    for (const char* sub : {"data", "server", "tmp", "config", "cache", "runtime"}) {
        QDir(m_dir.filePath(sub)).removeRecursively();
        QVERIFY(QDir().mkpath(m_dir.filePath(sub)));
    }
    QFile::setPermissions(m_dir.filePath("runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_output.clear();
}

void TestReporting::cleanup()
{
    if (m_restarted > 0) {
        ::kill(static_cast<pid_t>(m_restarted), SIGKILL);
        m_restarted = 0;
    }
    if (m_app.state() != QProcess::NotRunning) {
        m_app.kill();
        m_app.waitForFinished();
    }
    m_server.terminate();
    m_server.waitForFinished(10000);
    m_extraConfig.clear();
    m_extraEnvironment.clear();
    m_extraArguments.clear();
    m_launcher.clear();
    if (QTest::currentTestFailed()) {
        qWarning().noquote() << QString::fromUtf8(m_output).right(6000);
    }
}

bool TestReporting::Start(const QJsonObject& machine, const QStringList& names,
                          const QStringList& serverArguments)
{
    QFile namesFile(m_dir.filePath("names.txt"));
    if (!namesFile.open(QIODevice::WriteOnly)) {
        return false;
    }
    namesFile.write(names.join('\n').toUtf8());
    namesFile.close();
    if (!WriteMachine(machine)) {
        return false;
    }

    const QString base = StartDevserver(
        m_server, m_dir.filePath("server"),
        QStringList{"--auto-confirm", "1", "--names", namesFile.fileName()} + serverArguments);
    if (base.isEmpty()) {
        return false;
    }
    m_base = base;
    QDir().mkpath(m_dir.filePath("data/lumetra"));
    QFile ini(m_dir.filePath("data/lumetra/global.ini"));
    if (!ini.open(QIODevice::WriteOnly)) {
        return false;
    }
    ini.write(QStringLiteral("[Debug]\nDomain=%1\nWebUrl=%1/client/release/index.html\n"
                             "DebugMode=true\n")
                  .arg(base)
                  .toUtf8() +
              m_extraConfig);
    ini.close();
    return StartClient();
}

bool TestReporting::StartClient()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", m_dir.path());
    env.insert("XDG_DATA_HOME", m_dir.filePath("data"));
    env.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
    env.insert("XDG_CACHE_HOME", m_dir.filePath("cache"));
    env.insert("XDG_RUNTIME_DIR", m_dir.filePath("runtime"));
    env.insert("TMPDIR", m_dir.filePath("tmp"));
    env.insert("DISPLAY", m_displayName);
    env.insert("LUMETRA_MACHINE_FILE", m_dir.filePath("machine.json"));
    env.insert(m_extraEnvironment);
    m_app.setProcessEnvironment(env);
    m_app.setProcessChannelMode(QProcess::MergedChannels);
    if (m_launcher.isEmpty()) {
        m_app.start(QStringLiteral(LUMETRA_BIN), m_extraArguments);
    } else {
        m_app.start(m_launcher.first(), m_launcher.mid(1) + QStringList{QStringLiteral(LUMETRA_BIN)} +
                                            m_extraArguments);
    }
    return m_app.waitForStarted(10000);
}

bool TestReporting::WriteMachine(const QJsonObject& machine)
{
    QFile machineFile(m_dir.filePath("machine.json"));
    return machineFile.open(QIODevice::WriteOnly) &&
           machineFile.write(QJsonDocument(machine).toJson()) > 0;
}

QString TestReporting::StartDevserver(QProcess& server, const QString& dataDir,
                                      const QStringList& arguments)
{
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(QStringLiteral(LUMETRA_DEVSERVER_BIN),
                 QStringList{"--port", "0", "--data-dir", dataDir} + arguments);
    if (!server.waitForStarted(10000)) {
        return QString();
    }
    QByteArray banner;
    const QRegularExpression listening(R"(listening on (http://127\.0\.0\.1:\d+))");
    QRegularExpressionMatch match;
    while (!(match = listening.match(QString::fromUtf8(banner))).hasMatch() &&
           server.waitForReadyRead(10000)) {
        banner += server.readAll();
    }
    return match.hasMatch() ? match.captured(1) : QString();
}

void TestReporting::Kill()
{
    ::kill(static_cast<pid_t>(m_app.processId()), SIGKILL);
    m_app.waitForFinished(10000);
    m_output += m_app.readAll();
}

bool TestReporting::SendFromPage(const QJsonObject& message, const QString& base)
{
    return PostDashboard(
        "/dashboard/page-command",
        "message=" + QUrl::toPercentEncoding(QJsonDocument(message).toJson(QJsonDocument::Compact)),
        base);
}

bool TestReporting::SetReportFault(const QString& mode)
{
    return PostDashboard("/dashboard/report-fault", "mode=" + mode.toLatin1());
}

namespace {

// The ext values of `key`, or every ext field as "key=value" when `key` is empty.
void AddExtValues(const QJsonObject& fields, const QString& key, QStringList* values)
{
    for (const char* ext : {"ext1", "ext2", "ext3", "ext4"}) {
        if (!fields.contains(ext) || (!key.isEmpty() && key != ext)) {
            continue;
        }
        const QString value = fields.value(ext).toString();
        *values << (key.isEmpty() ? QString::fromLatin1(ext) + '=' + value : value);
    }
}

} // namespace

QStringList TestReporting::Stored(const QString& key) const
{
    QStringList values;
    for (const QJsonObject& report : Reports("/data/tracking/dataTracking/add/pcClient")) {
        AddExtValues(report.value("fields").toObject(), key, &values);
    }
    return values;
}

QStringList TestReporting::ReportedToPage(const QString& key) const
{
    QStringList values;
    for (const QJsonObject& message : PageMessages("report")) {
        AddExtValues(message.value("data").toObject(), key, &values);
    }
    return values;
}

bool TestReporting::PostDashboard(const QString& path, const QByteArray& form, const QString& base)
{
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl((base.isEmpty() ? m_base : base) + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    QNetworkReply* reply = network.post(request, form);
    if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000)) {
        return false;
    }
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    delete reply;
    return answer.value("code").toInt() == 200;
}

bool TestReporting::WaitForReports(const std::function<bool(const QList<QJsonObject>&)>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 60000) {
        m_app.waitForReadyRead(200);
        m_output += m_app.readAll();
        if (done(JsonLines(m_dir.filePath("server/reports.jsonl")))) {
            return true;
        }
    }
    return false;
}

int TestReporting::Stop()
{
    QElapsedTimer timer;
    timer.start();
    while (m_app.state() == QProcess::Running && timer.elapsed() < 30000) {
        CloseWindowsOf(m_app.processId());
        m_app.waitForFinished(300);
        m_output += m_app.readAll();
    }
    if (m_app.state() != QProcess::NotRunning) {
        return -1000;
    }
    m_output += m_app.readAll();
    return m_app.exitCode();
}

QList<QJsonObject> TestReporting::Reports(const QString& endpoint) const
{
    QList<QJsonObject> found;
    for (const QJsonObject& line : JsonLines(m_dir.filePath("server/reports.jsonl"))) {
        if (line.value("endpoint").toString() == endpoint) {
            found.append(line);
        }
    }
    return found;
}

QList<QJsonObject> TestReporting::PageMessages(const QString& event, const QString& dataDir) const
{
    QList<QJsonObject> found;
    for (const QJsonObject& line : JsonLines(m_dir.filePath(dataDir + "/page.jsonl"))) {
        const QJsonObject message = line.value("message").toObject();
        if (message.value("event").toString() == event) {
            found.append(message);
        }
    }
    return found;
}

void TestReporting::signInReportsProgramsAndScreens()
{
    // Another user took the folder an earlier version kept its pictures in: nothing changes.
    QVERIFY(QDir().mkpath(ScreenFolder()));
    QVERIFY(::chown(QFile::encodeName(ScreenFolder()).constData(), 65534, 65534) == 0);
    QVERIFY(Start(PlainMachine(m_dir.path()), {"quizhelper", "otherapp", "quizhelper"}));
    const auto ready = [](const QList<QJsonObject>& lines) {
        int images = 0;
        bool program = false;
        for (const QJsonObject& line : lines) {
            images += line.contains("imageName") ? 1 : 0;
            program = program || line.value("fields").toObject().contains("ext2");
        }
        return images >= 2 && program;
    };
    const bool arrived = WaitForReports(ready);
    m_server.waitForReadyRead(500);
    const QString serverLog = QString::fromUtf8(m_server.readAll());
    QVERIFY2(arrived, qPrintable(serverLog));

    // The list was asked for with a signature the server accepts.
    QVERIFY2(serverLog.contains("POST /pc/software/check/list -> 200"), qPrintable(serverLog));
    QVERIFY(!serverLog.contains("refused POST /pc/software/check/list"));

    // The running program on the list is reported, to the server and to the page alike.
    const QList<QJsonObject> reports = Reports("/data/tracking/dataTracking/add/pcClient");
    QVERIFY(!reports.isEmpty());
    const QJsonObject fields = reports.first().value("fields").toObject();
    QCOMPARE(fields.value("ext2").toString(), QString("quizhelper"));
    QCOMPARE(fields.value("businessType").toString(), QString("SYSTEM"));
    QCOMPARE(fields.value("operateType").toString(), QString("ERROR_SOFTWARE"));
    QVERIFY(!fields.value("loginUserId").toString().isEmpty());
    for (const char* other : {"ext1", "ext3", "ext4"}) {
        QVERIFY(!fields.contains(other));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!PageMessages("report").isEmpty(), 10000);
    QCOMPARE(PageMessages("report").first().value("data").toObject(),
             QJsonObject({{"ext2", "quizhelper"}}));

    // One screenshot per screen, both of the sign-in, each a picture of its screen.
    const QList<QJsonObject> images = Reports("/pc/screen/save");
    QCOMPARE(images.size(), 2);
    QList<QSize> sizes;
    for (const QJsonObject& image : images) {
        QCOMPARE(image.value("fields").toObject().value("fileType").toString(), QString("登录"));
        const QImage picture(image.value("image").toString());
        QVERIFY(!picture.isNull());
        sizes.append(picture.size());
    }
    QCOMPARE(sizes, (QList<QSize>{QSize(800, 600), QSize(640, 480)}));

    // The pictures went from memory to the outbox: no file of them anywhere in the
    // temporary location.
    QCOMPARE(QDir(ScreenFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList());
    QCOMPARE(QFileInfo(ScreenFolder()).ownerId(), 65534u);
    QCOMPARE(QDir(m_dir.filePath("tmp")).entryList({"temp_screen_*"}, QDir::Files),
             QStringList());

    QCOMPARE(Stop(), 0);
}

void TestReporting::virtualMachineIsReportedAndEnds()
{
    QJsonObject machine = PlainMachine(m_dir.path());
    machine.insert("cpu", QJsonObject{{"hypervisor", "KVMKVMKVM"}, {"brand", ""}});
    QVERIFY(Start(machine, {}));
    QVERIFY(WaitForReports([](const QList<QJsonObject>& lines) {
        for (const QJsonObject& line : lines) {
            if (line.value("fields").toObject().contains("ext1")) {
                return true;
            }
        }
        return false;
    }));
    // Closing the notice closes the window, which ends the program.
    QCOMPARE(Stop(), 0);
    const QList<QJsonObject> reports = Reports("/data/tracking/dataTracking/add/pcClient");
    int vm = 0;
    for (const QJsonObject& report : reports) {
        const QJsonObject fields = report.value("fields").toObject();
        if (fields.contains("ext1")) {
            ++vm;
            QCOMPARE(fields.value("ext1").toString(), QString("true"));
        }
    }
    QCOMPARE(vm, 1);
}

void TestReporting::noScreenRecordingNoScreenshot()
{
    QJsonObject machine = PlainMachine(m_dir.path());
    QJsonObject privacy = machine.value("privacy").toObject();
    privacy.insert("screenCapture", "denied");
    machine.insert("privacy", privacy);
    QVERIFY(Start(machine, {"quizhelper"}));
    // The program report comes after the first check, well after the 3 s screenshot would.
    QVERIFY(WaitForReports([](const QList<QJsonObject>& lines) {
        for (const QJsonObject& line : lines) {
            if (line.value("fields").toObject().contains("ext2")) {
                return true;
            }
        }
        return false;
    }));
    QCOMPARE(Reports("/pc/screen/save").size(), 0);
    QVERIFY(!QFileInfo::exists(ScreenFolder()));
    QCOMPARE(Stop(), 0);
}

void TestReporting::castDisplayAtSignInIsReported()
{
    QJsonObject machine = PlainMachine(m_dir.path());
    machine.insert("displays",
                   QJsonArray{QJsonObject{{"id", 7},
                                          {"name", "AirPlay"},
                                          {"properties",
                                           QJsonObject{{"IODisplayProductName", "AirPlay TV"}}}}});
    QVERIFY(Start(machine, {}));
    QVERIFY(WaitForReports([](const QList<QJsonObject>& lines) {
        for (const QJsonObject& line : lines) {
            if (line.value("fields").toObject().contains("ext4")) {
                return true;
            }
        }
        return false;
    }));
    // The page hears of it too, once it has loaded.
    QTRY_VERIFY_WITH_TIMEOUT(!PageMessages("report").isEmpty(), 20000);
    QCOMPARE(PageMessages("report").first().value("data").toObject(),
             QJsonObject({{"ext4", "airplay tv"}}));
    QCOMPARE(Stop(), 0);
    int casts = 0;
    for (const QJsonObject& report : Reports("/data/tracking/dataTracking/add/pcClient")) {
        const QJsonObject fields = report.value("fields").toObject();
        if (fields.contains("ext4")) {
            ++casts;
            QCOMPARE(fields.value("ext4").toString(), QString("airplay tv"));
        }
    }
    QCOMPARE(casts, 1);
}

void TestReporting::devicesReachThePageAndLogoutRestarts()
{
    QJsonObject machine = PlainMachine(m_dir.path());
    machine.insert("registry",
                   QJsonObject{{"IOUSBDevice", QJsonArray{UsbDevice(1452, 4776, "A1")}}});
    QVERIFY(Start(machine, {}));

    // The page's own request is answered with its context and the device.
    const auto devicesIn = [this](bool reply) {
        QList<QJsonObject> found;
        for (const QJsonObject& message : PageMessages("getUDeviceList")) {
            if (message.value("context").toString().startsWith("page-") == reply) {
                found << message;
            }
        }
        return found;
    };
    QTRY_VERIFY_WITH_TIMEOUT(!devicesIn(true).isEmpty(), 60000);
    const QJsonArray first{QJsonObject{{"pid", "0X12A8"}, {"vid", "0X05AC"}, {"sn", "A1"}}};
    QCOMPARE(devicesIn(true).first().value("data").toObject(), QJsonObject({{"devices", first}}));
    QVERIFY(devicesIn(false).isEmpty());

    // A device plugged in while running reaches the page unasked, under a client number; a
    // cast display connected meanwhile is noticed with it.
    machine.insert("registry",
                   QJsonObject{{"IOUSBDevice", QJsonArray{UsbDevice(1452, 4776, "A1"),
                                                          UsbDevice(2385, 5734, "B2")}}});
    machine.insert("displays",
                   QJsonArray{QJsonObject{
                       {"id", 7},
                       {"name", "AirPlay"},
                       {"properties", QJsonObject{{"IODisplayProductName", "AirPlay TV"}}}}});
    QVERIFY(WriteMachine(machine));
    QTRY_VERIFY_WITH_TIMEOUT(!devicesIn(false).isEmpty(), 20000);
    const QJsonObject update = devicesIn(false).first();
    bool numbered = false;
    QVERIFY(update.value("context").toString().toInt(&numbered) > 0 && numbered);
    const QJsonArray both =
        first + QJsonValue(QJsonObject{{"pid", "0X1666"}, {"vid", "0X0951"}, {"sn", "B2"}});
    QCOMPARE(update.value("data").toObject(), QJsonObject({{"devices", both}}));
    QVERIFY(WaitForReports([](const QList<QJsonObject>& lines) {
        for (const QJsonObject& line : lines) {
            if (line.value("fields").toObject().value("ext4").toString() == "airplay tv") {
                return true;
            }
        }
        return false;
    }));

    // Logging out from the page ends this process and starts the program again with exactly
    // "-nologin", which shows the login dialog despite the stored sign-in.
    // Ours are told apart from any other test's by their machine file.
    const QByteArray ours = "LUMETRA_MACHINE_FILE=" + QFile::encodeName(m_dir.filePath("machine.json"));
    const qint64 firstPid = m_app.processId();
    QVERIFY(SendFromPage({{"event", "logoutApp"}}));
    QVERIFY(m_app.waitForFinished(30000));
    m_output += m_app.readAll();
    QCOMPARE(m_app.exitCode(), 0);
    QVERIFY2(m_output.contains("Program restart:"), m_output.right(3000).constData());
    QMap<qint64, QStringList> restarted;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            restarted = ProcessesOf(LUMETRA_BIN, ours);
            restarted.remove(firstPid);
            return restarted.size() == 1;
        }(),
        10000);
    m_restarted = restarted.firstKey();
    QCOMPARE(restarted.first(), QStringList{"-nologin"});
    QElapsedTimer timer;
    timer.start();
    while (IsRunning(m_restarted) && timer.elapsed() < 30000) {
        CloseWindowsOf(static_cast<long>(m_restarted));
        QTest::qWait(300);
    }
    QVERIFY(!IsRunning(m_restarted));
}

void TestReporting::exitDuringDownloadRestartsPromptly_data()
{
    QTest::addColumn<bool>("logout");
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("logout from the page") << true << QStringList{"-nologin"};
    QTest::newRow("restart after the performance settings") << false << QStringList();
}

void TestReporting::exitDuringDownloadRestartsPromptly()
{
    QFETCH(bool, logout);
    QFETCH(QStringList, arguments);

    // The avatar comes at 50 bytes a second: the download runs for the whole test.
    const QString display = m_displayName;
    m_displayName = m_wideDisplayName;
    const bool started = Start(PlainMachine(m_dir.path()), {}, {"--download-rate", "50"});
    m_displayName = display;
    QVERIFY(started);
    QElapsedTimer waited;
    waited.start();
    while (!(m_output.contains("/avatar/") && m_output.contains("[CefView]:finish load.")) &&
           waited.elapsed() < 60000) {
        m_app.waitForReadyRead(200);
        m_output += m_app.readAll();
    }
    QVERIFY2(m_output.contains("request: http://127.0.0.1"), m_output.right(3000).constData());
    QVERIFY(m_output.contains("/avatar/"));

    const QByteArray ours =
        "LUMETRA_MACHINE_FILE=" + QFile::encodeName(m_dir.filePath("machine.json"));
    const qint64 firstPid = m_app.processId();
    QElapsedTimer timer;
    if (logout) {
        timer.start();
        QVERIFY(SendFromPage({{"event", "logoutApp"}}));
    } else {
        // The title bar's settings menu, its performance settings, a frame rate of 15 and
        // the confirmation, where they are drawn.
        const QString main = VisibleWindowOf(firstPid);
        QVERIFY(!main.isEmpty());
        const int width = XDo({"getwindowgeometry", "--shell", main})
                              .section("WIDTH=", 1)
                              .section('\n', 0, 0)
                              .toInt();
        QVERIFY(width > 0);
        ClickIn(main, width - 36, 25);
        const QString menu = VisibleWindowOf(firstPid, {main});
        QVERIFY(!menu.isEmpty());
        ClickIn(menu, 95, 136);
        const QString settings = VisibleWindowOf(firstPid, {main, menu});
        QVERIFY(!settings.isEmpty());
        ClickIn(settings, 66, 200);
        timer.start();
        ClickIn(settings, 294, 301);
    }

    // The old process ends and the new one runs within 5 s, however far the download is.
    QVERIFY2(m_app.waitForFinished(qMax<qint64>(1, 5000 - timer.elapsed())),
             "the program did not end during the download");
    m_output += m_app.readAll();
    QCOMPARE(m_app.exitCode(), 0);
    QVERIFY2(m_output.contains("TaskManager release thread exit"),
             m_output.right(3000).constData());
    QMap<qint64, QStringList> restarted;
    while (timer.elapsed() < 5000) {
        restarted = ProcessesOf(LUMETRA_BIN, ours);
        restarted.remove(firstPid);
        if (restarted.size() == 1) {
            break;
        }
        QTest::qWait(50);
    }
    QCOMPARE(restarted.size(), 1);
    m_restarted = restarted.firstKey();
    QCOMPARE(restarted.first(), arguments);
    if (!logout) {
        QFile ini(m_dir.filePath("data/lumetra/global.ini"));
        QVERIFY(ini.open(QIODevice::ReadOnly));
        QVERIFY(ini.readAll().contains("VideoRate=15"));
    }
}

void TestReporting::pageOfAnotherOrigin_data()
{
    QTest::addColumn<bool>("listed");

    QTest::newRow("another origin gets nothing") << false;
    QTest::newRow("an origin listed in TrustedOrigins is answered") << true;
}

void TestReporting::pageOfAnotherOrigin()
{
    QFETCH(bool, listed);

    // A second devserver is another origin (another port), with the same sample page: it
    // asks for the user on load, sends what the dashboard queues, and records what it gets.
    QProcess otherServer;
    const QString other = StartDevserver(otherServer, m_dir.filePath("other"), {});
    QVERIFY(!other.isEmpty());
    const auto stopOther = qScopeGuard([&otherServer] {
        otherServer.terminate();
        otherServer.waitForFinished(10000);
    });
    if (listed) {
        m_extraConfig =
            "[Web]\nTrustedOrigins=https://exam.school.example, " + other.toUtf8() + "/\n";
    }
    QJsonObject machine = PlainMachine(m_dir.path());
    machine.insert("registry",
                   QJsonObject{{"IOUSBDevice", QJsonArray{UsbDevice(1452, 4776, "A1")}}});
    QVERIFY(Start(machine, {}));
    QTRY_VERIFY_WITH_TIMEOUT(!PageMessages("getUserInfo").isEmpty(), 60000);

    // A link in the lesson leads to the other origin's page.
    QVERIFY(SendFromPage({{"navigate", other + "/client/release/index.html"}}));
    QByteArray otherLog;
    QTRY_VERIFY_WITH_TIMEOUT((otherLog += otherServer.readAll()).contains("page ready"), 20000);
    if (listed) {
        QTRY_VERIFY_WITH_TIMEOUT(!PageMessages("getUserInfo", "other").isEmpty(), 20000);
        QVERIFY(PageMessages("getUserInfo", "other")
                    .first()
                    .value("data")
                    .toObject()
                    .contains("token"));
        QCOMPARE(Stop(), 0);
        QVERIFY(!m_output.contains("bridge call from an untrusted origin:"));
        return;
    }

    // It asks for the user, then for a logout; meanwhile a device is plugged in.
    QVERIFY(SendFromPage({{"event", "logoutApp"}}, other));
    machine.insert("registry",
                   QJsonObject{{"IOUSBDevice", QJsonArray{UsbDevice(1452, 4776, "A1"),
                                                          UsbDevice(2385, 5734, "B2")}}});
    QVERIFY(WriteMachine(machine));
    QTest::qWait(3000);
    m_output += m_app.readAll();
    QCOMPARE(m_app.state(), QProcess::Running);
    QCOMPARE(m_output.count("bridge call from an untrusted origin: " + other.toUtf8()), 1);
    QVERIFY(JsonLines(m_dir.filePath("other/page.jsonl")).isEmpty());

    // Back on the platform's page, the device change that waited arrives.
    const int before = PageMessages("getUDeviceList").size();
    QVERIFY(SendFromPage({{"navigate", m_base + "/client/release/index.html"}}, other));
    const QJsonArray both{QJsonObject{{"pid", "0X12A8"}, {"vid", "0X05AC"}, {"sn", "A1"}},
                          QJsonObject{{"pid", "0X1666"}, {"vid", "0X0951"}, {"sn", "B2"}}};
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const QJsonObject& message : PageMessages("getUDeviceList").mid(before)) {
                bool numbered = false;
                message.value("context").toString().toInt(&numbered);
                if (numbered && message.value("data").toObject().value("devices") == both) {
                    return true;
                }
            }
            return false;
        }(),
        20000);
    QVERIFY(JsonLines(m_dir.filePath("other/page.jsonl")).isEmpty());
    QCOMPARE(Stop(), 0);
}

const QByteArray& TestReporting::Output()
{
    m_app.waitForReadyRead(100);
    m_output += m_app.readAll();
    return m_output;
}

bool TestReporting::StartForbidden(QProcess& process, const QString& name)
{
    const QString path = m_dir.filePath(name);
    if (!QFileInfo::exists(path) &&
        !(QFile::copy("/bin/sleep", path) &&
          QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner))) {
        return false;
    }
    process.start(path, {"600"});
    return process.waitForStarted(10000);
}

void TestReporting::outboxHoldsWhileServerRefuses()
{
    QJsonObject machine = PlainMachine(m_dir.path());
    QVERIFY(Start(machine, {"quizhelper"}, {"--refuse-reports", "503"}));
    QElapsedTimer refusing;
    refusing.start();
    // Each finding reaches the page at once, whatever the server does.
    QTRY_COMPARE_WITH_TIMEOUT(ReportedToPage(QString()), QStringList{"ext2=quizhelper"}, 30000);
    // A cast display, noticed with the USB device plugged in with it.
    machine.insert("displays",
                   QJsonArray{QJsonObject{
                       {"id", 7},
                       {"name", "AirPlay"},
                       {"properties", QJsonObject{{"IODisplayProductName", "AirPlay TV"}}}}});
    machine.insert("registry",
                   QJsonObject{{"IOUSBDevice", QJsonArray{UsbDevice(1452, 4776, "A1")}}});
    QVERIFY(WriteMachine(machine));
    QTRY_COMPARE_WITH_TIMEOUT(ReportedToPage(QString()).size(), 2, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(Output().count("outbox stored: screenshot"), 2, 20000);
    QVERIFY(Stored(QString()).isEmpty());
    QVERIFY(Reports("/pc/screen/save").isEmpty());

    while (refusing.elapsed() < 20000) {
        QTest::qWait(200);
    }
    QVERIFY(SetReportFault("none"));
    QVERIFY2(WaitForReports([this](const QList<QJsonObject>&) {
                 return Stored(QString()).size() >= 2 && Reports("/pc/screen/save").size() >= 2;
             }),
             Output().right(3000).constData());
    m_server.waitForReadyRead(500);
    QVERIFY(m_server.readAll().contains("turned away for a while"));
    // A repeat would have arrived by now.
    QTest::qWait(2000);
    // Every report, once, in the order the client made them.
    QCOMPARE(Stored(QString()), ReportedToPage(QString()));
    const QList<QJsonObject> images = Reports("/pc/screen/save");
    QCOMPARE(images.size(), 2);
    QList<QSize> sizes;
    for (const QJsonObject& image : images) {
        QCOMPARE(image.value("fields").toObject().value("fileType").toString(), QString("登录"));
        sizes.append(QImage(image.value("image").toString()).size());
    }
    QCOMPARE(sizes, (QList<QSize>{QSize(800, 600), QSize(640, 480)}));
    QCOMPARE(Stop(), 0);
}

void TestReporting::pendingReportsSurviveKill_data()
{
    QTest::addColumn<bool>("clockAhead");
    QTest::addColumn<QStringList>("arrived");

    QTest::newRow("restarted") << false << QStringList{"killtest"};
    // A run in between with the clock eight days ahead, still without the server: nothing
    // is too old for that. It reports the library that sets its clock, after the rest.
    QTest::newRow("a run with the clock a week ahead in between")
        << true << QStringList{"killtest", "system"};
}

void TestReporting::pendingReportsSurviveKill()
{
    QFETCH(bool, clockAhead);
    QFETCH(QStringList, arrived);

    // A forbidden program of this test's own, ended before the restart: the next run has
    // nothing new to report, so whatever arrives was left by the first.
    QProcess program;
    QVERIFY(StartForbidden(program, "killtest"));
    // A sign-in that is still good a week later.
    QVERIFY(Start(PlainMachine(m_dir.path()), {"killtest"},
                  {"--refuse-reports", "503", "--token-ttl", "1209600"}));
    QTRY_COMPARE_WITH_TIMEOUT(ReportedToPage("ext2"), QStringList{"killtest"}, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(Output().contains("outbox stored: report"), 10000);
    Kill();
    program.kill();
    program.waitForFinished();
    QVERIFY(Stored("ext2").isEmpty());

    if (clockAhead) {
        const QString library = QStringLiteral(LUMETRA_FAKETIME_LIB);
        QVERIFY2(QFileInfo::exists(library), "faketime is missing: run scripts/bootstrap.sh");
        m_extraEnvironment.insert("LD_PRELOAD", library);
        m_extraEnvironment.insert("FAKETIME", "+8d");
        const int before = Output().size();
        QVERIFY(StartClient());
        // Signed in with the stored sign-in, its outbox open and an entry tried.
        QTRY_VERIFY_WITH_TIMEOUT(Output().mid(before).contains(" not delivered - next try in"),
                                 60000);
        QTRY_VERIFY_WITH_TIMEOUT(Output().mid(before).contains("outbox stored: report"), 30000);
        Kill();
        m_extraEnvironment.clear();
        QVERIFY2(!Output().contains("outbox dropped:"), Output().right(3000).constData());
        QVERIFY(Stored("ext2").isEmpty());
    }

    QVERIFY(SetReportFault("none"));
    // The sign-in stored by the first run: no login this time.
    QVERIFY(StartClient());
    QVERIFY2(WaitForReports([this, &arrived](const QList<QJsonObject>&) {
                 return Stored("ext2").size() >= arrived.size();
             }),
             Output().right(3000).constData());
    QTest::qWait(2000);
    QCOMPARE(Stored("ext2"), arrived);
    QCOMPARE(Stop(), 0);
}

void TestReporting::virtualMachineReportWhileServerDown()
{
    QJsonObject machine = PlainMachine(m_dir.path());
    machine.insert("cpu", QJsonObject{{"hypervisor", "KVMKVMKVM"}, {"brand", ""}});
    QVERIFY(Start(machine, {}, {"--refuse-reports", "drop"}));
    QTRY_VERIFY_WITH_TIMEOUT(Output().contains("outbox stored: report"), 30000);
    // The notice is dismissed and the program ends before the server takes anything.
    QCOMPARE(Stop(), 0);
    QVERIFY(Stored("ext1").isEmpty());

    QVERIFY(SetReportFault("none"));
    QVERIFY(WriteMachine(PlainMachine(m_dir.path())));
    QVERIFY(StartClient());
    QVERIFY2(
        WaitForReports([this](const QList<QJsonObject>&) { return !Stored("ext1").isEmpty(); }),
        Output().right(3000).constData());
    QTest::qWait(1000);
    QCOMPARE(Stored("ext1"), QStringList{"true"});
    QCOMPARE(Stop(), 0);
}

void TestReporting::tamperingIsReported_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("reports");
    QTest::addColumn<QStringList>("seen"); // the start of each "tampering seen:" line

    QTest::newRow("the machine plays three kinds: each told once")
        << "machine" << 3
        << QStringList{"preload - LD_AUDIT=/home/ann/audit.so", "debugger - traced by process 4242",
                       "foreign code - /home/ann/x.so"};
    QTest::newRow("a library the student preloads") << "preload" << 1
                                                    << QStringList{"preload - LD_PRELOAD="};
    QTest::newRow("a preloaded library that hides its variable")
        << "hidden preload" << 1 << QStringList{"foreign code - "};
    QTest::newRow("a debugger attached while signed in")
        << "tracer" << 1 << QStringList{"debugger - traced by process "};
    QTest::newRow("the engine's debugging variable at the start")
        << "debugging variable" << 1
        << QStringList{"launch settings - QTWEBENGINE_REMOTE_DEBUGGING"};
    QTest::newRow("a debugging switch on the command line")
        << "debugging switch" << 1
        << QStringList{"launch settings - --remote-debugging-port=19334"};
    QTest::newRow("a user namespace of the student's")
        << "user namespace" << 1 << QStringList{"user namespace - uid map: 0 0 1"};
}

void TestReporting::tamperingIsReported()
{
    QFETCH(QString, how);
    QFETCH(int, reports);
    QFETCH(QStringList, seen);

    QJsonObject machine = PlainMachine(m_dir.path());
    if (how == "machine") {
        machine.insert("ownProcess",
                       QJsonObject{{"environment", QJsonArray{"LD_AUDIT=/home/ann/audit.so"}},
                                   {"tracerPid", 4242},
                                   {"mapped", QJsonArray{"/home/ann/x.so"}}});
    } else if (how.endsWith("preload")) {
        // Where a student can put a library: their own temporary folder.
        const QString library = m_dir.filePath("tmp/libhook.so");
        QVERIFY(QFile::copy(QStringLiteral(LUMETRA_TEST_HOOK), library));
        m_extraEnvironment.insert("LD_PRELOAD", library);
        if (how == "hidden preload") {
            m_extraEnvironment.insert("HOOK_HIDE", "1");
            seen = QStringList{"foreign code - " + library};
        }
    } else if (how == "debugging variable") {
        m_extraEnvironment.insert("QTWEBENGINE_REMOTE_DEBUGGING", "19333");
    } else if (how == "debugging switch") {
        m_extraArguments << "--remote-debugging-port=19334";
    } else if (how == "user namespace") {
        // unshare runs the client in its own process, inside the new namespace.
        m_launcher = QStringList{"unshare", "--user", "--map-root-user"};
    }
    QVERIFY(Start(machine, {}));
    const auto told = [this] { return Stored("ext2").count("system"); };

    QProcess tracer;
    if (how == "tracer") {
        // Signed in first: the sign-in's screenshots arrived.
        QTRY_VERIFY_WITH_TIMEOUT(!Reports("/pc/screen/save").isEmpty(), 30000);
        QCOMPARE(told(), 0);
        tracer.setProcessChannelMode(QProcess::MergedChannels);
        tracer.start(QStringLiteral(LUMETRA_TEST_TRACER),
                     {QString::number(m_app.processId())});
        QVERIFY(tracer.waitForReadyRead(10000));
        QCOMPARE(tracer.readAll().trimmed(), QByteArray("attached"));
        seen = QStringList{seen.first() + QString::number(tracer.processId())};
    }
    QVERIFY2(WaitForReports([&](const QList<QJsonObject>&) { return told() >= reports; }),
             Output().right(3000).constData());
    if (how == "machine") {
        // A check later: nothing told twice.
        QTest::qWait(12000);
    }
    QTest::qWait(1000);
    m_output += m_app.readAll();
    QCOMPARE(told(), reports);
    QStringList lines;
    for (const QString& line : QString::fromUtf8(Output()).split('\n')) {
        if (line.contains("tampering seen: ")) {
            lines << line.section("tampering seen: ", 1);
        }
    }
    QCOMPARE(lines.size(), seen.size());
    for (const QString& start : seen) {
        QVERIFY2(!lines.filter(QRegularExpression("^" + QRegularExpression::escape(start))).isEmpty(),
                 qPrintable(lines.join('\n')));
    }
    QCOMPARE(Stop(), 0);
    if (tracer.state() != QProcess::NotRunning) {
        tracer.kill();
        tracer.waitForFinished();
    }
}

void TestReporting::faultRunLosesNothing()
{
    // Each step connects a cast display of another name (noticed with a USB device plugged
    // in or out): one report each, told apart by the name.
    int usb = 0;
    const auto castMachine = [this, &usb](int n) {
        QJsonObject machine = PlainMachine(m_dir.path());
        if (n > 0) {
            machine.insert(
                "displays",
                QJsonArray{QJsonObject{
                    {"id", 100 + n},
                    {"name", "AirPlay"},
                    {"properties",
                     QJsonObject{{"IODisplayProductName", QStringLiteral("AirPlay %1").arg(n)}}}}});
        }
        usb = usb == 1 ? 2 : 1;
        QJsonArray devices{UsbDevice(1452, 4776, "A1")};
        if (usb == 2) {
            devices.append(UsbDevice(2385, 5734, "B2"));
        }
        machine.insert("registry", QJsonObject{{"IOUSBDevice", devices}});
        return machine;
    };
    QVERIFY(Start(castMachine(0), {}, {"--fault-delay", "7"}));
    const auto screenshotsMade = [this] { return Output().count("outbox stored: screenshot"); };
    // Each run's sign-in screenshots are in its outbox before anything else happens.
    QTRY_COMPARE_WITH_TIMEOUT(screenshotsMade(), 2, 30000);
    // Turned away, cut off, answered too late for the client (which then sends again) and
    // accepted, in turns, each for a few seconds; the client is killed and started again
    // twice on the way.
    const QStringList faults{"503", "none", "drop", "delay", "none", "503"};
    QStringList made;
    QElapsedTimer pace;
    pace.start();
    for (int n = 1; n <= 12; ++n) {
        if (n % 2 == 1) {
            QVERIFY(SetReportFault(faults.at((n / 2) % faults.size())));
        }
        QVERIFY(WriteMachine(castMachine(n)));
        made << QStringLiteral("airplay %1").arg(n);
        QTRY_VERIFY2_WITH_TIMEOUT(ReportedToPage("ext4").contains(made.last()),
                                  qPrintable(ReportedToPage(QString()).join(" | ") + "\n" +
                                             QString::fromUtf8(Output().right(4000))),
                                  30000);
        while (pace.elapsed() < 2500) {
            QTest::qWait(100);
        }
        pace.restart();
        if (n == 4 || n == 8) {
            // No cast display at the next start, which would report it again at sign-in.
            const int emptied = ReportedToPage("ext4").count(QString());
            QVERIFY(WriteMachine(castMachine(0)));
            QTRY_COMPARE_WITH_TIMEOUT(ReportedToPage("ext4").count(QString()), emptied + 1, 30000);
            const int screenshots = screenshotsMade();
            Kill();
            QVERIFY(StartClient());
            QTRY_COMPARE_WITH_TIMEOUT(screenshotsMade(), screenshots + 2, 30000);
        }
    }
    QVERIFY(SetReportFault("none"));
    const auto missing = [&] {
        QStringList left = made;
        for (const QString& value : Stored("ext4")) {
            left.removeAll(value);
        }
        return left;
    };
    QElapsedTimer drain;
    drain.start();
    while ((!missing().isEmpty() || Reports("/pc/screen/save").size() < screenshotsMade()) &&
           drain.elapsed() < 180000) {
        QTest::qWait(500);
    }
    QTest::qWait(2000);

    QStringList received = Stored("ext4");
    received.removeAll(QString());
    const int duplicateReports =
        received.size() - QSet<QString>(received.begin(), received.end()).size();
    const int images = Reports("/pc/screen/save").size();
    const int lost = missing().size() + qMax(0, screenshotsMade() - images);
    const int duplicates = duplicateReports + qMax(0, images - screenshotsMade());
    qInfo().noquote() << QStringLiteral("reports lost: %1 of %2, duplicates: %3")
                             .arg(lost)
                             .arg(made.size() + screenshotsMade())
                             .arg(duplicates);
    QVERIFY2(missing().isEmpty(), qPrintable(missing().join(", ")));
    QCOMPARE(lost, 0);
    QCOMPARE(Stop(), 0);
}

QTEST_GUILESS_MAIN(TestReporting)
#include "tst_reporting.moc"

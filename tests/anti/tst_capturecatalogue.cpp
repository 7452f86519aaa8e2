// The screen-capture catalogue: what a catalogue file may hold, which processes count as
// capturing by their arguments, and which media-server clients read a screen cast.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include "anti/CaptureCatalogue.h"

// Tests the screen-capture catalogue on its own, feeding it hand-built process lists, listening
// sockets, X extension names and JSON media graphs instead of live system state. initTestCase
// loads the built-in catalogue once into a member that most table-driven tests query. hostileFiles
// builds a fresh catalogue per row so that what a bad file adds can be measured against a clean
// built-in baseline. Small helpers build process records and media-server node and link objects,
// serialised to compact JSON, so each row spells out only the fields it is about. These metatype
// declarations let process and socket lists serve as QTest data columns.
Q_DECLARE_METATYPE(QList<os::ProcessInfo>)
Q_DECLARE_METATYPE(QList<os::ListeningSocket>)

namespace {

// The short name doubles as the executable when none is given, and is repeated as the record's
// last field. So Process(14, "obs") has executable "obs", while Process(31, "vncsrv", {},
// "x0vncserver") keeps the short name but carries the catalogued executable, which is how rows
// test lookup by executable.
os::ProcessInfo Process(qint64 pid, const QString& name, const QStringList& arguments = {},
                        const QString& executable = QString())
{
    return {pid, name, executable.isEmpty() ? name : executable, arguments, name};
}

// props is copied so media.class can be added without touching the caller's object; inserted last,
// it overrides any media.class already in props.
QJsonObject Node(int id, const QString& mediaClass, const QJsonObject& props)
{
    QJsonObject all = props;
    all.insert("media.class", mediaClass);
    return {{"id", id}, {"type", "PipeWire:Interface:Node"}, {"info", QJsonObject{{"props", all}}}};
}

// Unlike a node, a link keeps its endpoints directly in info rather than under props: an edge from
// the output node to the input node.
QJsonObject Link(int id, int from, int to)
{
    return {{"id", id},
            {"type", "PipeWire:Interface:Link"},
            {"info", QJsonObject{{"output-node-id", from}, {"input-node-id", to}}}};
}

} // namespace

class TestCaptureCatalogue : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void builtInCatalogueReads();
    void hostileFiles_data();
    void hostileFiles();
    void capturingNow_data();
    void capturingNow();
    void screenCastConsumers_data();
    void screenCastConsumers();
    void remoteDesktops_data();
    void remoteDesktops();
    void servedDisplay();

private:
    // Returns an empty string if the file cannot be opened or is only partly written, and the
    // file's full path otherwise.
    QString Write(const QString& name, const QByteArray& content);

    QTemporaryDir m_dir;
    // The built-in catalogue, loaded once in initTestCase and shared by every test except
    // hostileFiles.
    anti::CaptureCatalogue m_catalogue;
};

void TestCaptureCatalogue::initTestCase()
{
    Q_INIT_RESOURCE(resources);
    QVERIFY(m_dir.isValid());
    QVERIFY(m_catalogue.Load(anti::CaptureCatalogue::kBuiltIn));
}

QString TestCaptureCatalogue::Write(const QString& name, const QByteArray& content)
{
    QFile file(m_dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        return QString();
    }
    return file.fileName();
}

void TestCaptureCatalogue::builtInCatalogueReads()
{
    // The programs a student would try first are all there, under their own names.
    const QList<QPair<QString, QString>> expected{
        {"obs", "OBS Studio"},
        {"simplescreenrecorder", "SimpleScreenRecorder"},
        {"kazam", "Kazam"},
        {"vokoscreenNG", "vokoscreenNG"},
        {"peek", "Peek"},
        {"recordmydesktop", "recordMyDesktop"},
        {"kooha", "Kooha"},
        {"gpu-screen-recorder", "GPU Screen Recorder"},
        {"wf-recorder", "wf-recorder"},
        {"x11vnc", "x11vnc"},
        {"x0vncserver", "x0vncserver"},
        {"krfb", "Krfb"},
        {"teamviewer", "TeamViewer"},
        {"anydesk", "AnyDesk"},
        {"rustdesk", "RustDesk"},
        {"Xvnc", "TigerVNC"},
        {"Xtigervnc", "TigerVNC"},
        {"xrdp", "xrdp"},
        {"wayvnc", "wayvnc"},
        {"gnome-remote-desktop-daemon", "GNOME Remote Desktop"},
        {"barriers", "Barrier"},
        {"input-leap", "Input Leap"},
        {"synergys", "Synergy"}};
    // Each pair is checked as written and upper-cased, so lookup must ignore case: "OBS" still
    // yields "OBS Studio".
    for (const auto& [executable, name] : expected) {
        QCOMPARE(m_catalogue.DisplayName(executable), name);
        QCOMPARE(m_catalogue.DisplayName(executable.toUpper()), name);
    }
    QCOMPARE(m_catalogue.DisplayName("bash"), QString());
    // A script's executable is its interpreter: its short name tells it, as the kernel cuts it.
    QCOMPARE(m_catalogue.DisplayName("python3.11", "kazam"), QString("Kazam"));
    // "simplescreenrec" is exactly 15 characters, the kernel's cut of "simplescreenrecorder", so
    // it matches as a prefix.
    QCOMPARE(m_catalogue.DisplayName("python3.11", "simplescreenrec"),
             QString("SimpleScreenRecorder"));
    // "simplescreen" is only 12 characters, shorter than any kernel cut, so it is no truncated
    // name and matches nothing.
    QCOMPARE(m_catalogue.DisplayName("python3.11", "simplescreen"), QString());
    // The built-in catalogue must hold at least one capture-argument rule, not only program names.
    QVERIFY(m_catalogue.RuleCount() > 0);
}

void TestCaptureCatalogue::hostileFiles_data()
{
    QTest::addColumn<QByteArray>("content"); // null: no file at all
    QTest::addColumn<bool>("read");
    QTest::addColumn<int>("programs"); // added to those of the built-in catalogue
    QTest::addColumn<int>("rules");
    QTest::addColumn<QString>("warning");

    // A null QByteArray, unlike an empty one, tells hostileFiles to point at a path that was never
    // written.
    QTest::newRow("missing file") << QByteArray() << false << 0 << 0 << "not read";
    QTest::newRow("not JSON") << QByteArray("obs=OBS") << false << 0 << 0 << "no JSON object";
    QTest::newRow("an array, not an object")
        << QByteArray(R"([{"executable":"x","name":"y"}])") << false << 0 << 0 << "no JSON object";
    // Two MiB of spaces: rejected for its size before any parsing.
    QTest::newRow("too large") << QByteArray(2 * 1024 * 1024, ' ') << false << 0 << 0
                               << "too large";
    // Of five program entries only rec1 is whole (empty executable, a path, a missing name and a
    // bare number are dropped). Of six argument rules only the grabber one survives. The
    // screenCastSources string is one more bad entry, so 4 + 5 + 1 gives the ten skipped, while
    // the file still counts as read.
    QTest::newRow("wrong shapes skipped, good ones kept")
        << QByteArray(R"({"programs":[{"executable":"rec1","name":"Rec One"},
                                      {"executable":"","name":"no executable"},
                                      {"executable":"../../bin/sh","name":"a path"},
                                      {"executable":"rec2"},
                                      7],
                         "captureArguments":[{"programs":["grabber"],"words":["-screen"]},
                                             {"programs":[],"words":["x"]},
                                             {"programs":["p"],"words":[1]},
                                             {"programs":["*"]},
                                             {"programs":["p"],"after":3,"words":["x"]},
                                             {"words":["y"]}],
                         "screenCastSources":"screen"})")
        << true << 1 << 1 << "skipped 10 entries";
}

void TestCaptureCatalogue::hostileFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, read);
    QFETCH(int, programs);
    QFETCH(int, rules);
    QFETCH(QString, warning);

    // Named after the row's data tag, so every row writes a file of its own in the shared
    // temporary directory.
    const QString path = content.isNull()
                             ? m_dir.filePath("absent.json")
                             : Write(QTest::currentDataTag() + QString(".json"), content);
    anti::CaptureCatalogue catalogue;
    // A fresh catalogue per row: the baseline counts must not include what earlier rows loaded.
    QVERIFY(catalogue.Load(anti::CaptureCatalogue::kBuiltIn));
    const int builtInPrograms = catalogue.ProgramCount();
    const int builtInRules = catalogue.RuleCount();
    // The expected warning must be emitted, or QTest fails the row; matching it also keeps it out
    // of the output.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    QCOMPARE(catalogue.Load(path), read);
    // A file that fails to load adds nothing, so the counts stay at the built-in baseline.
    QCOMPARE(catalogue.ProgramCount(), builtInPrograms + programs);
    QCOMPARE(catalogue.RuleCount(), builtInRules + rules);
}

void TestCaptureCatalogue::capturingNow_data()
{
    QTest::addColumn<QList<os::ProcessInfo>>("processes");
    QTest::addColumn<QStringList>("names");

    using List = QList<os::ProcessInfo>;
    // Rows differ in how the capture word appears. "-f x11grab" as separate arguments counts, but
    // the same word inside a file name does not, nor in another program's arguments such as
    // grep's.
    QTest::newRow("ffmpeg grabbing the X display")
        << List{Process(10, "ffmpeg", {"-f", "x11grab", "-i", ":0", "out.mkv"})}
        << QStringList{"ffmpeg"};
    QTest::newRow("ffmpeg grabbing the console framebuffer through KMS")
        << List{Process(10, "ffmpeg", {"-device", "/dev/dri/card0", "-f", "kmsgrab", "-i", "-"})}
        << QStringList{"ffmpeg"};
    QTest::newRow("ffmpeg converting a file: nothing")
        << List{Process(10, "ffmpeg", {"-i", "lesson.mp4", "lesson.webm"})} << QStringList();
    QTest::newRow("a file named like the grabber: nothing")
        << List{Process(10, "ffmpeg", {"-i", "x11grab.mp4"})} << QStringList();
    QTest::newRow("a GStreamer pipeline in one argument")
        << List{Process(11, "gst-launch-1.0", {"ximagesrc use-damage=0 ! videoconvert ! fakesink"})}
        << QStringList{"gst-launch-1.0"};
    QTest::newRow("another program with the grabber's word: nothing")
        << List{Process(12, "grep", {"x11grab", "notes.txt"})} << QStringList();
    QTest::newRow("a file name with spaces holding the word: nothing")
        << List{Process(12, "ffmpeg", {"-i", "my x11grab notes.mp4", "out.webm"})} << QStringList();
    // The arguments alone convict it; with no catalogue entry, it is reported under its own short
    // name.
    QTest::newRow("a renamed copy of the recorder: still caught, by its name")
        << List{Process(16, "enc", {"-f", "x11grab", "-i", ":0", "a.mkv"})} << QStringList{"enc"};
    // Unlike the grep row below, the arguments include the pipeline's "!" separator next to the
    // element name.
    QTest::newRow("a renamed pipeline tool")
        << List{Process(17, "pipe", {"ximagesrc", "!", "fakesink"})} << QStringList{"pipe"};
    QTest::newRow("searching for an element's name is no pipeline: nothing")
        << List{Process(18, "grep", {"ximagesrc", "notes.txt"})} << QStringList();
    QTest::newRow("VLC reading the screen as a second input")
        << List{Process(19, "vlc", {"--input-slave=screen://", "talk.mp4"})} << QStringList{"vlc"};
    // "gpu-screen-reco" is the 15-character kernel cut of "gpu-screen-recorder". With no
    // executable path, the short name alone finds the catalogue entry.
    QTest::newRow("short name cut by the kernel, executable unreadable")
        << List{os::ProcessInfo{24, "gpu-screen-reco", QString(), {}, QString()}}
        << QStringList{"GPU Screen Recorder"};
    QTest::newRow("a recorder that always captures, named from the catalogue")
        << List{Process(13, "gpu-screen-reco", {"-w", "screen"}, "gpu-screen-recorder")}
        << QStringList{"GPU Screen Recorder"};
    // A catalogued name without capture arguments is not reported here; window visibility decides
    // it elsewhere.
    QTest::newRow("a catalogued program without capture arguments: left to the window scan")
        << List{Process(14, "obs")} << QStringList();
    QTest::newRow("executable unreadable: judged by its name")
        << List{os::ProcessInfo{15, "x11vnc", QString(), {"-display", ":0"}, QString()}}
        << QStringList{"x11vnc"};
}

void TestCaptureCatalogue::capturingNow()
{
    QFETCH(QList<os::ProcessInfo>, processes);
    QFETCH(QStringList, names);
    // The empty byte array stands for no media graph, so only processes are judged.
    QCOMPARE(m_catalogue.CapturingNow(processes, QByteArray()).values(), names);
}

void TestCaptureCatalogue::remoteDesktops_data()
{
    QTest::addColumn<QList<os::ProcessInfo>>("processes");
    QTest::addColumn<QList<os::ListeningSocket>>("sockets");
    QTest::addColumn<QStringList>("names");

    using List = QList<os::ProcessInfo>;
    using Sockets = QList<os::ListeningSocket>;
    // The rows bound the ports: 5901, 5905, 5999 and 3389 count; 5899, 6000, 3390 and 8080 do not.
    QTest::newRow("a renamed VNC server listening: by its process name")
        << List{Process(30, "innocent")} << Sockets{{5901, 30}} << QStringList{"innocent"};
    QTest::newRow("a catalogued one: by its catalogue name")
        << List{Process(31, "vncsrv", {}, "x0vncserver")} << Sockets{{5999, 31}}
        << QStringList{"x0vncserver"};
    QTest::newRow("remote desktop protocol's port")
        << List{Process(32, "svc")} << Sockets{{3389, 32}} << QStringList{"svc"};
    QTest::newRow("other ports, also just outside the range: nothing")
        << List{Process(33, "web")} << Sockets{{8080, 33}, {5899, 33}, {6000, 33}, {3390, 33}}
        << QStringList();
    // Owner pid 0, with no process to name it, is reported by port number instead.
    QTest::newRow("a listener of another user's: by its port")
        << List{} << Sockets{{5905, 0}} << QStringList{"remote desktop on port 5905"};
    // Pid 99 is not in the process list, so this listener is dropped rather than reported by port.
    QTest::newRow("a listener that has gone: nothing")
        << List{Process(34, "web")} << Sockets{{5902, 99}} << QStringList();
    // Listed in the catalogue as servers, these are reported with no socket at all.
    QTest::newRow("remote desktop and shared-input servers whenever they run")
        << List{Process(35, "Xtigervnc"), Process(36, "barriers"), Process(37, "wayvnc")}
        << Sockets{} << QStringList{"TigerVNC", "Barrier", "wayvnc"};
    // The desktop starts it for every session, sharing or not: only a listener counts.
    QTest::newRow("GNOME's remote desktop service, not sharing: nothing")
        << List{Process(38, "gnome-remote-de", {}, "gnome-remote-desktop-daemon")} << Sockets{}
        << QStringList();
    QTest::newRow("GNOME's remote desktop service sharing the screen")
        << List{Process(38, "gnome-remote-de", {}, "gnome-remote-desktop-daemon")}
        << Sockets{{3389, 38}} << QStringList{"GNOME Remote Desktop"};
}

void TestCaptureCatalogue::remoteDesktops()
{
    QFETCH(QList<os::ProcessInfo>, processes);
    QFETCH(QList<os::ListeningSocket>, sockets);
    QFETCH(QStringList, names);
    // The same call as capturingNow, with listening sockets as the third argument.
    QCOMPARE(m_catalogue.CapturingNow(processes, QByteArray(), sockets).values(), names);
}

void TestCaptureCatalogue::servedDisplay()
{
    // Any display whose extensions include VNC-EXTENSION is reported as served; the position among
    // the other names plays no part.
    QCOMPARE(m_catalogue.ServedDisplay({"BIG-REQUESTS", "VNC-EXTENSION", "RANDR"}),
             QString("VNC server"));
    QCOMPARE(m_catalogue.ServedDisplay({"BIG-REQUESTS", "RANDR"}), QString());
    // An empty extension list yields an empty name, not a finding.
    QCOMPARE(m_catalogue.ServedDisplay({}), QString());
}

void TestCaptureCatalogue::screenCastConsumers_data()
{
    QTest::addColumn<QByteArray>("graph");
    QTest::addColumn<QList<qint64>>("pids");
    QTest::addColumn<QStringList>("names"); // with obs as 4242 and cheese as 4343 running

    // Both sources share media.class Video/Source; only node.name tells the desktop portal's
    // screen cast from the USB camera.
    const QJsonObject portal =
        Node(40, "Video/Source", {{"node.name", "xdg-desktop-portal-gnome"}});
    const QJsonObject camera = Node(41, "Video/Source", {{"node.name", "v4l2_input.usb-cam"}});
    const QJsonObject reader =
        Node(50, "Stream/Input/Video", {{"application.process.id", 4242}, {"node.name", "obs"}});
    const QJsonObject other =
        Node(51, "Stream/Input/Video", {{"application.process.id", 4343}, {"node.name", "cheese"}});
    // A reader that names an innocent process; the server saw its connection's real pid.
    const QJsonObject client{
        {"id", 30},
        {"type", "PipeWire:Interface:Client"},
        {"info", QJsonObject{{"props", QJsonObject{{"pipewire.sec.pid", 4242}}}}}};
    // Claims cheese's pid, but its client.id leads to client 30, whose server-recorded pid is
    // 4242, obs.
    const QJsonObject liar =
        Node(52, "Stream/Input/Video", {{"application.process.id", 4343}, {"client.id", 30}});
    // Carries neither a pid nor a client id, so its consumer pid is 0.
    const QJsonObject nameless = Node(53, "Stream/Input/Video", {{"node.name", "reader"}});
    const auto dump = [](const QJsonArray& objects) {
        return QJsonDocument(objects).toJson(QJsonDocument::Compact);
    };
    // Only the portal-to-obs link reads the screen; the camera-to-cheese link is ignored, leaving
    // just 4242.
    QTest::newRow("a client reading the screen cast")
        << dump({portal, camera, reader, other, Link(60, 40, 50), Link(61, 41, 51)})
        << QList<qint64>{4242} << QStringList{"OBS Studio"};
    QTest::newRow("the server's pid, not the client's word")
        << dump({portal, client, liar, Link(60, 40, 52)}) << QList<qint64>{4242}
        << QStringList{"OBS Studio"};
    QTest::newRow("a reader nobody can name: reported all the same")
        << dump({portal, nameless, Link(60, 40, 53)}) << QList<qint64>{0}
        << QStringList{"screen-cast reader"};
    QTest::newRow("a camera reader only: nothing")
        << dump({camera, other, Link(61, 41, 51)}) << QList<qint64>() << QStringList();
    // Both nodes exist but nothing links them, so nothing is reading the cast.
    QTest::newRow("a screen cast nobody reads: nothing")
        << dump({portal, reader}) << QList<qint64>() << QStringList();
    // The link's input node 99 is absent, so it gives no consumer instead of failing.
    QTest::newRow("a link to a node that is not there: nothing")
        << dump({portal, Link(60, 40, 99)}) << QList<qint64>() << QStringList();
    // The shapes desktops give their casts: GNOME's compositor and KDE's as an output stream
    // of their own, the wlroots portal as a video source.
    const QJsonObject gnome =
        Node(42, "Stream/Output/Video",
             {{"node.name", "gnome-shell"}, {"media.name", "meta-screen-cast-src"}});
    const QJsonObject kde = Node(43, "Stream/Output/Video",
                                 {{"node.name", "kwin_wayland"}, {"media.name", "screencast"}});
    // The wlroots portal's cast comes as a Video/Source, told apart by its node.name.
    const QJsonObject wlroots = Node(44, "Video/Source", {{"node.name", "xdpw_stream"}});
    // Another program's video going out (a video call's preview): no cast.
    const QJsonObject call = Node(45, "Stream/Output/Video", {{"node.name", "firefox"}});
    QTest::newRow("GNOME's cast") << dump({gnome, reader, Link(60, 42, 50)}) << QList<qint64>{4242}
                                  << QStringList{"OBS Studio"};
    QTest::newRow("KDE's cast") << dump({kde, reader, Link(60, 43, 50)}) << QList<qint64>{4242}
                                << QStringList{"OBS Studio"};
    QTest::newRow("the wlroots portal's cast") << dump({wlroots, reader, Link(60, 44, 50)})
                                               << QList<qint64>{4242} << QStringList{"OBS Studio"};
    QTest::newRow("another program's outgoing video: nothing")
        << dump({call, other, Link(61, 45, 51)}) << QList<qint64>() << QStringList();
    // An empty graph, as when no media server answered, yields no consumers.
    QTest::newRow("no media server") << QByteArray() << QList<qint64>() << QStringList();
    QTest::newRow("not JSON") << QByteArray("{\"truncated") << QList<qint64>() << QStringList();
    // Ids as strings, info as a number and missing fields must be skipped without crashing and
    // without findings.
    QTest::newRow("wrong types everywhere")
        << QByteArray(R"([1,"x",{"type":"PipeWire:Interface:Node","id":"40","info":7},
                         {"type":"PipeWire:Interface:Link","info":{"output-node-id":"40"}}])")
        << QList<qint64>() << QStringList();
}

void TestCaptureCatalogue::screenCastConsumers()
{
    QFETCH(QByteArray, graph);
    QFETCH(QList<qint64>, pids);
    QFETCH(QStringList, names);
    // Sorted first, so the comparison does not depend on the order in which the result hands back
    // its values.
    QList<qint64> found = m_catalogue.ScreenCastConsumers(graph).values();
    std::sort(found.begin(), found.end());
    QCOMPARE(found, pids);
    // The same graph with obs and cheese running: pid 4242 becomes obs's catalogue name, and a
    // pid-0 reader is named "screen-cast reader".
    QCOMPARE(
        m_catalogue.CapturingNow({Process(4242, "obs"), Process(4343, "cheese")}, graph).values(),
        names);
}

// Runs without a GUI application: nothing here needs a display.
QTEST_GUILESS_MAIN(TestCaptureCatalogue)
#include "tst_capturecatalogue.moc"

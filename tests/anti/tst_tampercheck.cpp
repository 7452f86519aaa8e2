// The rules that tell tampering from the facts of the client's own process.

#include <QTest>

#include "anti/TamperCheck.h"

// Drives anti::TamperCheck::Check through a table of process snapshots and pins down the findings
// it must return. Each row starts from one clean baseline and adds one kind of change, so any
// finding can only come from what the row adds. Each row gives the snapshot, the launch settings
// already refused, and the kinds and details expected in order. check() flattens the returned
// findings into two lists and compares them whole, so an extra, missing or reordered finding fails
// the row. The metatype declaration lets the snapshot type be used as a test column and read back
// through QFETCH.
Q_DECLARE_METATYPE(os::OwnProcessInfo)

namespace {

// The second folder contains "..". The clean process maps a helper library from the sibling lib
// folder, and the clean row expects nothing, so this entry must match that folder once the ".." is
// resolved.
const QStringList kProgramFolders{"/opt/lumetra/bin", "/opt/lumetra/bin/../lib"};

// A clean process: the system's libraries and the program's own.
os::OwnProcessInfo Clean()
{
    os::OwnProcessInfo own;
    own.startEnvironment = QStringList{"HOME=/home/ann", "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
    // The libssl entry ends in " (deleted)" and one library sits under /usr/local/lib, yet the
    // clean row expects nothing. So neither that suffix nor that folder makes code foreign by
    // itself.
    own.mappedCode = QStringList{
        "/opt/lumetra/bin/lumetra",        "/usr/lib/x86_64-linux-gnu/libQt5Core.so.5.15.8",
        "/lib/x86_64-linux-gnu/libc.so.6", "/usr/lib/x86_64-linux-gnu/libssl.so.3 (deleted)",
        "/usr/local/lib/libextra.so",      "/opt/lumetra/lib/libhelper.so"};
    return own;
}

} // namespace

class TestTamperCheck : public QObject
{
    Q_OBJECT

private slots:
    void check_data();
    void check();
};

void TestTamperCheck::check_data()
{
    QTest::addColumn<os::OwnProcessInfo>("process");
    QTest::addColumn<QStringList>("refused");
    QTest::addColumn<QStringList>("kinds");
    QTest::addColumn<QStringList>("details");

    // This row expects no findings at all, and every other row relies on that.
    QTest::newRow("clean: nothing") << Clean() << QStringList() << QStringList() << QStringList();

    os::OwnProcessInfo own = Clean();
    // The same path is both forced by LD_PRELOAD and mapped. The row expects a single preload
    // finding, so code named in the preload variable is not reported again as foreign.
    own.startEnvironment << "LD_PRELOAD=/home/ann/hook.so";
    own.mappedCode << "/home/ann/hook.so";
    QTest::newRow("preloaded library: one finding, not also foreign code")
        << own << QStringList() << QStringList{"preload"}
        << QStringList{"LD_PRELOAD=/home/ann/hook.so"};

    // A second library whose name is only a part of the forced one's is foreign code.
    own.mappedCode << "/home/ann/ook.so";
    QTest::newRow("preloaded library beside a foreign one with a name inside its name")
        << own << QStringList() << QStringList{"preload", "foreign code"}
        << QStringList{"LD_PRELOAD=/home/ann/hook.so", "/home/ann/ook.so"};

    own = Clean();
    // Both variables come out as one preload finding whose detail joins them with ", " in the
    // order they appear in the environment.
    own.startEnvironment << "LD_AUDIT=libaudit.so"
                         << "LD_LIBRARY_PATH=/tmp/libs";
    QTest::newRow("audit library and library path")
        << own << QStringList() << QStringList{"preload"}
        << QStringList{"LD_AUDIT=libaudit.so, LD_LIBRARY_PATH=/tmp/libs"};

    own = Clean();
    // Values that are empty or only a blank raise nothing, and names must match whole: a prefix
    // before LD_ or extra letters after the name do not count.
    own.startEnvironment << "LD_PRELOAD="
                         << "LD_LIBRARY_PATH= "
                         << "MY_LD_PRELOAD=/x.so"
                         << "LD_PRELOADX=/x.so";
    QTest::newRow("empty values and look-alike names: nothing")
        << own << QStringList() << QStringList() << QStringList();

    own = Clean();
    // The system preload file's entries form one preload finding: the file's path, a colon, then
    // the entries joined by single spaces.
    own.preloadList = QStringList{"/usr/lib/libsnoop.so", "/etc/evil.so"};
    QTest::newRow("the system's preload file")
        << own << QStringList() << QStringList{"preload"}
        << QStringList{"/etc/ld.so.preload: /usr/lib/libsnoop.so /etc/evil.so"};

    own = Clean();
    // A non-zero tracer id gives a debugger finding that names that process, here 4242.
    own.tracerPid = 4242;
    QTest::newRow("a tracer attached")
        << own << QStringList() << QStringList{"debugger"} << QStringList{"traced by process 4242"};

    own = Clean();
    // The memory file is reported even though it carries the same " (deleted)" suffix as the clean
    // libssl entry. The two look-alike paths are reported because a matching text prefix is not
    // enough; the folder must match whole.
    own.mappedCode << "/tmp/x/hook.so"
                   << "/memfd:payload (deleted)"
                   << "/opt/lumetra/binary-elsewhere/lib.so"
                   << "/usr/libfake/x.so";
    QTest::newRow("code from folders the user may write, a memory file, look-alike folders")
        << own << QStringList() << QStringList{"foreign code"}
        << QStringList{"/tmp/x/hook.so, /memfd:payload (deleted), "
                       "/opt/lumetra/binary-elsewhere/lib.so, /usr/libfake/x.so"};

    own = Clean();
    // Ten foreign libraries in mapping order. The detail names the first eight, then counts the
    // rest, 10 − 8 = 2, as "and 2 more".
    for (int i = 0; i < 10; ++i) {
        own.mappedCode << QStringLiteral("/home/ann/%1.so").arg(i);
    }
    QTest::newRow("many foreign libraries: eight named")
        << own << QStringList() << QStringList{"foreign code"}
        << QStringList{"/home/ann/0.so, /home/ann/1.so, /home/ann/2.so, /home/ann/3.so, "
                       "/home/ann/4.so, /home/ann/5.so, /home/ann/6.so, /home/ann/7.so "
                       "and 2 more"};

    own = Clean();
    // Padding between the map's fields collapses to single spaces in the detail. Mapping id 0 onto
    // 1000 for one id is reported.
    own.uidMap = "         0       1000          1";
    QTest::newRow("a user namespace of the student's")
        << own << QStringList() << QStringList{"user namespace"}
        << QStringList{"uid map: 0 1000 1"};
    // The identity map over the whole id range, even with a trailing newline, raises nothing.
    own.uidMap = "         0          0 4294967295\n";
    QTest::newRow("the machine's own user ids: nothing")
        << own << QStringList() << QStringList() << QStringList();

    // The refused list is passed in rather than read from the process. Each entry is reported
    // under launch settings, joined by ", ", and the clean process adds nothing.
    QTest::newRow("refused launch settings")
        << Clean() << QStringList{"QTWEBENGINE_REMOTE_DEBUGGING", "--remote-debugging-port=9"}
        << QStringList{"launch settings"}
        << QStringList{"QTWEBENGINE_REMOTE_DEBUGGING, --remote-debugging-port=9"};

    own = Clean();
    // The preloaded /tmp/a.so is again not counted as foreign, leaving only b.so. The kinds must
    // come out as preload, debugger, foreign code, then launch settings.
    own.startEnvironment << "LD_PRELOAD=/tmp/a.so";
    own.tracerPid = 7;
    own.mappedCode << "/tmp/a.so"
                   << "/tmp/b.so";
    QTest::newRow("every kind at once, in a fixed order")
        << own << QStringList{"-platform"}
        << QStringList{"preload", "debugger", "foreign code", "launch settings"}
        << QStringList{"LD_PRELOAD=/tmp/a.so", "traced by process 7", "/tmp/b.so", "-platform"};
}

void TestTamperCheck::check()
{
    QFETCH(os::OwnProcessInfo, process);
    QFETCH(QStringList, refused);
    QFETCH(QStringList, kinds);
    QFETCH(QStringList, details);

    // Kinds and details are gathered in the order Check returns them, so the comparisons check
    // both count and order.
    QStringList foundKinds;
    QStringList foundDetails;
    for (const anti::TamperCheck::Finding& finding :
         anti::TamperCheck::Check(process, refused, kProgramFolders)) {
        foundKinds << finding.kind;
        foundDetails << finding.detail;
    }
    QCOMPARE(foundKinds, kinds);
    QCOMPARE(foundDetails, details);
}

// No application object is created; Check needs none.
QTEST_APPLESS_MAIN(TestTamperCheck)
#include "tst_tampercheck.moc"

#include "tests/common/XorgDummy.h"

#include <csignal>
#include <cstdio>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char kXorgConf[] = R"(Section "Device"
    Identifier "dummy"
    Driver "dummy"
    VideoRam 64000
EndSection
Section "Monitor"
    Identifier "monitor"
    HorizSync 5.0-1000.0
    VertRefresh 5.0-200.0
EndSection
Section "Screen"
    Identifier "screen"
    Device "dummy"
    Monitor "monitor"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
        Virtual 3072 1024
        Modes "1024x768"
    EndSubSection
EndSection
)";

} // namespace

bool XorgDummy::Start(const QString& folder)
{
    const QString xorg = QFileInfo::exists("/usr/lib/xorg/Xorg") ? "/usr/lib/xorg/Xorg" : "Xorg";
    if (!QFileInfo::exists("/usr/lib/xorg/modules/drivers/dummy_drv.so")) {
        m_skipReason = "the dummy video driver (xserver-xorg-video-dummy) is not installed";
        return false;
    }
    QFile conf(folder + "/xorg.conf");
    if (!conf.open(QIODevice::WriteOnly) || conf.write(kXorgConf) < 0) {
        m_skipReason = "cannot write the server configuration";
        return false;
    }
    conf.close();
    int number = 70;
    while (QFileInfo::exists(QString("/tmp/.X11-unix/X%1").arg(number)) ||
           QFileInfo::exists(QString("/tmp/.X%1-lock").arg(number))) {
        ++number;
    }
    m_display = QString(":%1").arg(number);
    const QByteArray program = QFile::encodeName(xorg);
    const QList<QByteArray> arguments{program,
                                      m_display.toLocal8Bit(),
                                      "-noreset",
                                      "-nolisten",
                                      "tcp",
                                      "-config",
                                      QFile::encodeName(conf.fileName()),
                                      "-logfile",
                                      QFile::encodeName(folder + "/xorg.log")};
    const QByteArray errors = QFile::encodeName(folder + "/xorg.err");
    // A child of ours that the kernel ends with us: a test that crashes or is killed by its
    // time limit leaves no server behind. No event loop exists yet to look after a QProcess.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int out = ::open("/dev/null", O_WRONLY);
        const int err = ::open(errors.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0) {
            ::dup2(out, STDOUT_FILENO);
        }
        if (err >= 0) {
            ::dup2(err, STDERR_FILENO);
        }
        QVector<char*> argv;
        for (const QByteArray& argument : arguments) {
            argv << const_cast<char*>(argument.constData());
        }
        argv << nullptr;
        ::execv(program.constData(), argv.data());
        ::_exit(127);
    }
    if (pid < 0) {
        m_skipReason = "Xorg cannot be started";
        m_display.clear();
        return false;
    }
    m_pid = pid;
    const QString lock = QString("/tmp/.X%1-lock").arg(number);
    for (int i = 0; i < 100 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i) {
        // Another test's server may have taken the same number meanwhile: ours holds the lock.
        QFile lockFile(lock);
        if (lockFile.open(QIODevice::ReadOnly) &&
            lockFile.readAll().trimmed().toLongLong() == pid && Xrandr({"--query"})) {
            return true;
        }
        QThread::msleep(100);
    }
    m_skipReason = "Xorg with the dummy driver did not start (see its log)";
    Stop();
    return false;
}

void XorgDummy::Stop()
{
    if (m_pid == 0) {
        return;
    }
    ::kill(pid_t(m_pid), SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (::waitpid(pid_t(m_pid), nullptr, WNOHANG) != 0) {
            m_pid = 0;
            m_display.clear();
            return;
        }
        QThread::msleep(100);
    }
    ::kill(pid_t(m_pid), SIGKILL);
    ::waitpid(pid_t(m_pid), nullptr, 0);
    m_pid = 0;
    m_display.clear();
}

void XorgDummy::PointQtHere() const
{
    if (m_display.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return;
    }
    qputenv("DISPLAY", m_display.toUtf8());
    qputenv("QT_QPA_PLATFORM", "xcb");
}

bool XorgDummy::Xrandr(const QStringList& arguments) const
{
    QProcess xrandr;
    xrandr.start("xrandr", QStringList{"-display", m_display} + arguments);
    return xrandr.waitForFinished(10000) && xrandr.exitStatus() == QProcess::NormalExit &&
           xrandr.exitCode() == 0;
}

bool XorgDummy::AddOutput(const QString& output, const QString& rightOf) const
{
    // The dummy driver reports the output connected only when probed again.
    return Xrandr({"--addmode", output, "1024x768"}) &&
           Xrandr({"--output", output, "--mode", "1024x768", "--right-of", rightOf}) &&
           Xrandr({"--query"});
}

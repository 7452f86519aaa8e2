#include "tests/common/XorgDummy.h"

#include <csignal>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <signal.h>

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
    // Detached: no event loop exists yet to look after a child.
    QProcess server;
    server.setProgram(xorg);
    server.setArguments({m_display, "-noreset", "-nolisten", "tcp", "-config", conf.fileName(),
                         "-logfile", folder + "/xorg.log"});
    server.setStandardOutputFile(QProcess::nullDevice());
    server.setStandardErrorFile(folder + "/xorg.err");
    if (!server.startDetached(&m_pid)) {
        m_skipReason = "Xorg cannot be started";
        m_display.clear();
        m_pid = 0;
        return false;
    }
    for (int i = 0; i < 100 && ::kill(pid_t(m_pid), 0) == 0; ++i) {
        if (Xrandr({"--query"})) {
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
    for (int i = 0; i < 50 && ::kill(pid_t(m_pid), 0) == 0; ++i) {
        QThread::msleep(100);
    }
    ::kill(pid_t(m_pid), SIGKILL);
    m_pid = 0;
    m_display.clear();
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

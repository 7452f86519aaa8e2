// Stands in for the program in the single-instance tests: a real application object run
// with the guard on, whose first window stays hidden until a later start brings it forward.
// Every log line is appended, after the process id and a tab, to UNIQUE_PROBE_LOG; the
// shared-memory key comes from UNIQUE_PROBE_KEY. The arguments received from a later start
// are logged as "args: ..."; "--quit" among them ends the program. "--restart" restarts it
// with "--restarted" as soon as its event loop runs, and "--linger" keeps the process alive
// for a while after its run, as the real program's shutdown does. "--leave-segment" only
// writes a hand-over message for its arguments and dies by SIGKILL, like a second start
// killed half-way.

#include <csignal>
#include <cstring>
#include <memory>

#include <QEvent>
#include <QFile>
#include <QSharedMemory>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QtDebug>

#include "framework/FileHelper.h"
#include "framework/Unique.h"
#include "tests/common/TestApp.h"

namespace {

QString s_logFile;

void Log(QtMsgType, const QMessageLogContext&, const QString& text)
{
    QFile file(s_logFile);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        file.write(
            QStringLiteral("%1\t%2\n").arg(QCoreApplication::applicationPid()).arg(text).toUtf8());
    }
}

class ShowLogger final : public QObject
{
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            qInfo("window shown");
        }
        return QObject::eventFilter(watched, event);
    }
};

class ProbeApp final : public TestApp
{
public:
    using TestApp::TestApp;

    bool CreateMainWindow(const WindowCallback& callback) override
    {
        m_window = std::make_unique<QWidget>();
        m_window->installEventFilter(&m_logger);
        if (callback) {
            callback(m_window.get());
        }
        qInfo("ready");
        return true;
    }

private:
    ShowLogger m_logger;
    std::unique_ptr<QWidget> m_window;
};

int LeaveSegment(const QString& key, const QStringList& args)
{
    gui::Unique::SetSharedMemoryName(key, {});
    QSharedMemory memory(gui::Unique::SegmentKey());
    const QByteArray message = gui::CreateNotifyMessage(args);
    if (!memory.create(message.size())) {
        return 2;
    }
    std::memcpy(memory.data(), message.constData(), static_cast<size_t>(message.size()));
    std::raise(SIGKILL);
    return 3;
}

} // namespace

int main(int argc, char** argv)
{
    s_logFile = qEnvironmentVariable("UNIQUE_PROBE_LOG");
    const QString key = qEnvironmentVariable("UNIQUE_PROBE_KEY");
    if (argc > 1 && std::strcmp(argv[1], "--leave-segment") == 0) {
        QStringList args{QString::fromLocal8Bit(argv[0])};
        for (int i = 2; i < argc; ++i) {
            args << QString::fromLocal8Bit(argv[i]);
        }
        return LeaveSegment(key, args);
    }

    qInstallMessageHandler(Log);
    gui::PathHelper::SetAppName(QStringLiteral("lumetra"));
    ProbeApp app(argc, argv);
    app.InitSharedMemoryName(key, [&app](const QStringList& args) {
        qInfo().noquote() << "args:" << args.mid(1).join(QLatin1Char(' '));
        if (args.contains(QStringLiteral("--quit"))) {
            app.Exit(0, {});
        }
    });
    if (app.arguments().contains(QStringLiteral("--restart"))) {
        QTimer::singleShot(0, &app, [&app] { app.Restart({QStringLiteral("--restarted")}); });
    }
    const int code = app.Run(argc, argv, true);
    if (app.arguments().contains(QStringLiteral("--linger"))) {
        QThread::sleep(3);
    }
    return code;
}

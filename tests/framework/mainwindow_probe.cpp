// Stands in for the program in the main-window exit tests: builds a main window, runs one
// scenario and reports what happened. The process exit code is the code the window ended the
// application with, or 200 when the scenario left the application running.

#include <cstdio>

#include <QTimer>

#include "framework/MainWindow.h"
#include "tests/common/TestApp.h"

namespace {

constexpr int kStillRunning = 200;

class ProbeWindow final : public gui::MainWindow
{
public:
    bool allowExit = true;

    void Release() override { std::printf("released\n"); }
    bool CheckExit() override
    {
        std::printf("checked\n");
        return allowExit;
    }
};

} // namespace

int main(int argc, char** argv)
{
    TestApp app(argc, argv);
    const QStringList args = app.arguments();
    const QString scenario = args.value(1);
    const bool tray = args.contains(QStringLiteral("tray"));

    ProbeWindow window;
    window.allowExit = !args.contains(QStringLiteral("refuse"));
    window.Init(400, 300, false, true, tray);

    QTimer::singleShot(0, &app, [&] {
        if (scenario == QLatin1String("close")) {
            window.close();
        } else if (scenario == QLatin1String("exit")) {
            window.Exit(7, false, false, {QStringLiteral("-nologin")});
        } else if (scenario == QLatin1String("force")) {
            window.Exit(9, false, true, {QStringLiteral("-nologin")});
        }
        // Runs only when the scenario did not end the event loop.
        QTimer::singleShot(0, &app, [&] {
            std::printf("visible=%d\n", window.isVisible() ? 1 : 0);
            app.exit(kStillRunning);
        });
    });
    const int code = app.exec();
    std::printf("args=%s\n", qPrintable(gui::s_restartArguments.join(QLatin1Char(' '))));
    return code;
}

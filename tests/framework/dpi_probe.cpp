// Stands in for the program in the DPI test: applies the configured scale as the start-up
// does, prints the environment and plugin folders Qt will start with, then starts Qt and
// prints what the toolkit reads from the screens.

#include <cstdio>

#include <QApplication>
#include <QScreen>

#include "framework/ApplicationHelper.h"
#include "framework/DpiHelper.h"

int main(int argc, char** argv)
{
    gui::ApplicationHelper::InitQtDpi(argc > 1 ? QString::fromUtf8(argv[1]) : QString());
    std::printf("QT_SCALE_FACTOR=%s\n", qgetenv("QT_SCALE_FACTOR").constData());
    std::printf("QT_SCREEN_SCALE_FACTORS=%s\n", qgetenv("QT_SCREEN_SCALE_FACTORS").constData());
    std::printf("fixed=%d\n", gui::s_useAppWindowScale ? 1 : 0);
    std::printf("libraryPaths=%s\n", qPrintable(QCoreApplication::libraryPaths().join(';')));

    QApplication app(argc, argv);
    const double dpi = gui::ApplicationHelper::GetScreenDpi(QGuiApplication::primaryScreen());
    std::printf("screen=%g\n", dpi);
    std::printf("ratio=%g\n", QGuiApplication::primaryScreen()->devicePixelRatio());
    std::printf("different=%d\n", gui::DpiHelper().IsDpiDifferent() ? 1 : 0);
    return 0;
}

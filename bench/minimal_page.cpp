// The peer of bench_startup: the least a Qt WebEngine program does to show a page. One
// window of the client's size with one web view, nothing else.

#include <QApplication>
#include <QUrl>
#include <QWebEngineView>

#include "framework/LagProbe.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        return 2;
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // Only when a benchmark names the file (LUMETRA_LAG_PROBE).
    gui::LagProbe::StartFromEnvironment(&app);
    QWebEngineView view;
    view.resize(1280, 720);
    view.load(QUrl::fromUserInput(QString::fromLocal8Bit(argv[1])));
    view.show();
    return app.exec();
}

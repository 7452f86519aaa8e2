#include <QtDebug>

#include "app/MyApp.h"
#include "framework/Application.h"

int main(int argc, char** argv)
{
    gui::GlobalApp::Init(QStringLiteral(LUMETRA_APP_NAME), QString(), QString());
    qInfo() << "app version:" << LUMETRA_VERSION;

    MyApp app(argc, argv);
    int code = -1;
    try {
        code = app.Run(argc, argv, true);
    } catch (const char* text) {
        qFatal("%s", text);
    }
    gui::GlobalApp::Release();
    qInfo() << "app release result:" << code;
    return code;
}

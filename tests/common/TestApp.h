#pragma once

#include <QTimer>

#include "framework/Application.h"

// The application object the product's dialogs expect (for the global configuration),
// with every step of the product left out. A probe program that needs a main window
// derives from it and makes one in CreateMainWindow.
class TestApp : public gui::Application
{
public:
    using gui::Application::Application;

    void PreInit() override {}
    bool Init(int, char**) override { return true; }
    void Release() override {}
    bool CreateMainWindow(const WindowCallback&) override { return true; }

    // Restart and Exit ask every event loop to end, and Qt then starts no new one (a modal
    // dialog's) until the application's own loop has run again: this runs it once.
    static void AllowEventLoopsAgain()
    {
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }
};

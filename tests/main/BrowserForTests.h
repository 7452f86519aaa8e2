#pragma once

#include <QCoreApplication>
#include <QFile>
#include <QString>

#include "framework/Application.h"
#include "framework/ConfigFile.h"
#include "platform/browser/QCefConfig.h"
#include "platform/browser/QCefContext.h"

// The browser context the main window's tests run on: without the sandbox (tests run as
// root) and the GPU, its cache in `folder`. `config` must outlive the context.
inline QCefContext* StartBrowserForTests(QCefConfig* config, const QString& folder)
{
    config->setSandboxDisabled(true);
    config->addCommandLineSwitch(QStringLiteral("disable-gpu"));
    config->setCachePath(folder + QStringLiteral("/cache"));
    return new QCefContext(qApp, 0, nullptr, config);
}

// The same for a test of the main window: `folder` is also the user's home and holds the
// global settings file.
inline QCefContext* StartMainWindowForTests(QCefConfig* config, const QString& folder)
{
    qputenv("HOME", QFile::encodeName(folder));
    static_cast<gui::Application*>(qApp)->GetGlobalConfig()->SetFileName(
        folder + QStringLiteral("/global.ini"));
    return StartBrowserForTests(config, folder);
}

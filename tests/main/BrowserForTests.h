#pragma once

#include <QCoreApplication>
#include <QString>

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

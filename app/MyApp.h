#pragma once

#include "framework/Application.h"

class QCefConfig;
class QCefContext;

// The product's application: its resources, the browser engine and the first window.
class MyApp final : public gui::Application
{
    Q_OBJECT

public:
    MyApp(int& argc, char** argv);
    ~MyApp() override;

public slots:
    void PreInit() override;
    bool Init(int argc, char** argv) override;
    void Release() override;
    bool CreateMainWindow(const WindowCallback& callback) override;

private:
    void InitBrowserCache();

    QCefConfig* m_cefConfig = nullptr;
    QCefContext* m_cefContext = nullptr;
};

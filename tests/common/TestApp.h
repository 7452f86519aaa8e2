#pragma once

#include "framework/Application.h"

// The application object the product's dialogs expect (for the global configuration),
// with every step of the product left out.
class TestApp final : public gui::Application
{
public:
    using gui::Application::Application;

    void PreInit() override {}
    bool Init(int, char**) override { return true; }
    void Release() override {}
    bool CreateMainWindow(const WindowCallback&) override { return true; }
};

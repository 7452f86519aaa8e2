#pragma once

#include <memory>

#include "framework/BaseDialog.h"

namespace Ui {
class SettingDialog;
}

// Performance settings: the browser's GPU acceleration and the web view's frame rate. Both
// apply from the next start; accepting the dialog means "changed, restart".
class SettingDialog final : public gui::BaseDialog
{
    Q_OBJECT

public:
    explicit SettingDialog(QWidget* parent = nullptr);
    ~SettingDialog() override;

private slots:
    // Stores both values; accepts when either differs from what was stored, else rejects.
    void OnOk();

private:
    std::unique_ptr<Ui::SettingDialog> m_ui;
};

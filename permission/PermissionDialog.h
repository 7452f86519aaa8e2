#pragma once

#include <memory>

#include "dialogs/BaseDialog.h"
#include "permission/MacPermission.h"

class QPushButton;

namespace Ui {
class PermissionWidget;
}

// Lists the three privacy permissions with their state and a way to grant each one.
class PermissionDialog final : public BaseDialog
{
    Q_OBJECT

public:
    PermissionDialog(QWidget* parent, MacPermissionStatus allFiles,
                     MacPermissionStatus accessibility, MacPermissionStatus screenCapture);
    ~PermissionDialog() override;

    // Shows the state on the button; a refusal also makes the system forget it.
    void SetStatus(QPushButton* button, MacPermissionStatus status, const QString& name);

public slots:
    void OnAllFilePermission();
    void OnAccessibilityPermission();
    void OnScreenCapturePermission();
    void OnClose();

private:
    std::unique_ptr<Ui::PermissionWidget> m_ui;
};

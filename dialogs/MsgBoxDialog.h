#pragma once

#include <functional>

#include <QString>

#include "dialogs/BaseDialog.h"

class QLabel;
class QPushButton;
class QTimer;

// A modal question with OK and Cancel, optionally answering itself after a countdown.
class MsgBoxDialog final : public BaseDialog
{
    Q_OBJECT

public:
    // The parts handed to a caller's customising function.
    enum Control
    {
        ControlOk = 0,
        ControlCancel = 1,
        ControlContent = 2,
        ControlDialog = 3,
    };
    using Customise = std::function<void(MsgBoxDialog::Control, QWidget*)>;

    // Empty texts give "确定" and "取消". With `seconds` the content counts down and then
    // the default button (set by `customise`) is clicked; without one the box stays open.
    MsgBoxDialog(QWidget* parent, const QString& content, const QString& okText = QString(),
                 const QString& cancelText = QString(), const Customise& customise = Customise(),
                 unsigned int seconds = 0);

    // Runs the box modally; true when it was accepted.
    static bool MsgBox(QWidget* parent, const QString& content, const QString& okText = QString(),
                       const QString& cancelText = QString(),
                       const Customise& customise = Customise(), unsigned int seconds = 0,
                       bool staysOnTop = false);
    // OK is the default button.
    static bool ConfirmOK(QWidget* parent, const QString& content,
                          const QString& okText = QString(), const QString& cancelText = QString(),
                          const Customise& customise = Customise(), bool staysOnTop = false);
    // Cancel is the default button.
    static bool ConfirmCancel(QWidget* parent, const QString& content,
                              const QString& okText = QString(),
                              const QString& cancelText = QString(),
                              const Customise& customise = Customise());
    // Only OK, the default button.
    static bool ConfirmNotice(QWidget* parent, const QString& content,
                              const QString& okText = QString(),
                              const Customise& customise = Customise());

private slots:
    void OnCountdown();

private:
    void ShowRemaining(unsigned int seconds);

    QString m_content;
    QLabel* m_label = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_default = nullptr;
    QTimer* m_timer = nullptr;
};

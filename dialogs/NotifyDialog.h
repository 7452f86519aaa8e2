#pragma once

#include "framework/BaseDialog.h"

class QLabel;
class QPushButton;

// A modal notice: title, text and one button.
class NotifyDialog final : public gui::BaseDialog
{
    Q_OBJECT

public:
    explicit NotifyDialog(QWidget* parent = nullptr);

    // An empty title keeps "温馨提示".
    void Show(const QString& content, const QString& title = QString());

private:
    QLabel* m_title = nullptr;
    QLabel* m_content = nullptr;
    QPushButton* m_ok = nullptr;
};

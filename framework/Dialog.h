#pragma once

#include <memory>

#include "framework/BaseDialog.h"

namespace gui {

class TitleBar;

// A dialog with a rounded main panel holding the title bar and a content area.
class Dialog : public BaseDialog
{
    Q_OBJECT

public:
    explicit Dialog(bool frameless = true, int shadow = 0, QWidget* parent = nullptr,
                    bool mask = false);
    ~Dialog() override;

    TitleBar* GetTitleBar() const;
    QWidget* GetMainWidget() const;
    // Shows the title label too.
    void SetTitle(const QString& title);
    // Fills the content area (stretch 1).
    void SetContentWidget(QWidget* widget);

private:
    struct Form;
    std::unique_ptr<Form> m_form;
};

} // namespace gui

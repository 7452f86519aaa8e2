/*
 * Fits out the shared dialog frame: a 44-pixel title bar showing the logo, 20-pixel minimise and
 * close buttons 24 pixels apart, and both buttons given the "title" style property.
 */
#include "dialogs/BaseDialog.h"

#include <QHBoxLayout>
#include <QPushButton>

#include "framework/TitleBar.h"
#include "framework/WidgetHelper.h"

BaseDialog::BaseDialog(bool frameless, int shadow, QWidget* parent)
    : gui::Dialog(frameless, shadow, parent, false)
{
    gui::TitleBar* bar = GetTitleBar();
    bar->setFixedHeight(44);
    bar->SetButtonSize(QSize(20, 20));
    bar->GetRightLayout()->setSpacing(24);
    bar->SetLogoable(true, QStringLiteral(":/Pavlune/icons/title/logo.png"), QSize(70, 16));
    bar->Init(this, gui::TitleBar::Minimize | gui::TitleBar::Close, true);
    for (gui::TitleBar::BtnType type : {gui::TitleBar::Minimize, gui::TitleBar::Close}) {
        gui::WidgetHelper::UpdateWidgetStyle(bar->GetButton(type), "style",
                                             QStringLiteral("title"));
    }
}

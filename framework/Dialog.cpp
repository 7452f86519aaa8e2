/*
 * Builds the standard dialog on top of BaseDialog. A rounded main panel fills the window and
 * stacks a fixed-height title bar over a content area, and Form owns the pointers to these pieces.
 * Since the dialog owns every widget Setup creates, Form holds plain pointers and frees nothing.
 */
#include "framework/Dialog.h"

#include <QVBoxLayout>

#include "framework/TitleBar.h"
#include "framework/WidgetHelper.h"

namespace gui {

// Pointers to the parts built by Setup. Each is valid only after Setup has run in the constructor.
struct Dialog::Form
{
    QWidget* mainWidget = nullptr;
    TitleBar* titleBar = nullptr;
    QWidget* widget = nullptr;
    QVBoxLayout* contentLayout = nullptr;

    void Setup(QDialog* dialog)
    {
        // The outer layout has no margins, so the main panel covers the whole dialog.
        auto* root = new QVBoxLayout(dialog);
        root->setObjectName(QStringLiteral("verticalLayout_2"));
        root->setSpacing(0);
        root->setContentsMargins(0, 0, 0, 0);

        mainWidget = new QWidget(dialog);
        mainWidget->setObjectName(QStringLiteral("mainWidget"));
        root->addWidget(mainWidget);

        auto* panel = new QVBoxLayout(mainWidget);
        panel->setObjectName(QStringLiteral("verticalLayout"));
        panel->setSpacing(0);
        // A 1-pixel inset keeps the title bar and content inside the panel's border.
        panel->setContentsMargins(1, 1, 1, 1);

        titleBar = new TitleBar(mainWidget);
        titleBar->setObjectName(QStringLiteral("titleBar"));
        // Minimum and maximum are both 44, so the title bar never stretches, and AlignTop keeps it
        // at the top of the panel.
        titleBar->setMinimumSize(0, 44);
        titleBar->setMaximumSize(QWIDGETSIZE_MAX, 44);
        panel->addWidget(titleBar, 0, Qt::AlignTop);

        widget = new QWidget(mainWidget);
        widget->setObjectName(QStringLiteral("widget"));
        // Expanding, so the content area, not the title bar, takes any extra height.
        widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        panel->addWidget(widget);

        contentLayout = new QVBoxLayout(widget);
        contentLayout->setObjectName(QStringLiteral("contentLayout"));
        contentLayout->setSpacing(0);
        contentLayout->setContentsMargins(0, 0, 0, 0);

        // The title shows in TitleBar through SetTitle, so the window title stays empty.
        dialog->setWindowTitle(QString());
    }
};

Dialog::Dialog(bool frameless, int shadow, QWidget* parent, bool mask)
    : BaseDialog(frameless, shadow, parent, mask), m_form(std::make_unique<Form>())
{
    m_form->Setup(this);
    // The theme squares the panel's top corners under the platform's title bar.
    WidgetHelper::UpdateWidgetStyle(m_form->mainWidget, "style", QStringLiteral("mac"));
}

Dialog::~Dialog() = default;

TitleBar* Dialog::GetTitleBar() const
{
    return m_form->titleBar;
}

QWidget* Dialog::GetMainWidget() const
{
    return m_form->mainWidget;
}

void Dialog::SetTitle(const QString& title)
{
    // SetTitleable(true) is called after the text is set, so the label appears already filled.
    m_form->titleBar->SetTitle(title);
    m_form->titleBar->SetTitleable(true);
}

void Dialog::SetContentWidget(QWidget* widget)
{
    // Each call adds below the last, and stretch 1 gives the added widget the spare height.
    m_form->contentLayout->addWidget(widget, 1);
}

} // namespace gui

/*
 * Builds a fixed notice: a transparent dialog holding a white, rounded panel with a centred title,
 * wrapped content and one button that closes it. The widgets are created once in the constructor.
 * Show only swaps the texts and runs the dialog modally, blocking until it is closed.
 */
#include "dialogs/NotifyDialog.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "framework/WidgetHelper.h"

NotifyDialog::NotifyDialog(QWidget* parent) : gui::BaseDialog(true, 0, parent)
{
    setObjectName(QStringLiteral("NotifyDialog"));
    // The dialog itself is transparent, so only mainWidget's rounded corners show.
    setStyleSheet(QStringLiteral("NotifyDialog{\n    border:none;\n    background: transparent;\n}"
                                 "\nNotifyDialog QWidget#mainWidget{\n    border-radius: 10px;\n"
                                 "    background: #ffffff;\n}"));
    auto* root = gui::LayoutHelper::CreateV(this, 0, QMargins());
    auto* mainWidget = new QWidget(this);
    mainWidget->setObjectName(QStringLiteral("mainWidget"));
    root->addWidget(mainWidget);

    auto* layout = gui::LayoutHelper::CreateV(mainWidget, 0, QMargins(24, 24, 24, 24));
    layout->setObjectName(QStringLiteral("verticalLayout_2"));
    // Passed through translate, so an installed translation can replace the default title.
    m_title = new QLabel(QCoreApplication::translate("NotifyDialog", "温馨提示"), mainWidget);
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setStyleSheet(
        QStringLiteral("QLabel{font-size: 16px; font-weight: 600; color: #333333;}"));
    m_title->setAlignment(Qt::AlignCenter);

    m_content = new QLabel(mainWidget);
    m_content->setObjectName(QStringLiteral("content"));
    m_content->setStyleSheet(QStringLiteral(
        "QLabel{font-size: 14px; font-weight: 400; color: #666666; line-height: 22px;}"));
    m_content->setAlignment(Qt::AlignCenter);
    m_content->setWordWrap(true);

    m_ok = new QPushButton(QCoreApplication::translate("NotifyDialog", "我知道了"), mainWidget);
    m_ok->setObjectName(QStringLiteral("ok"));
    m_ok->setFixedSize(156, 36);
    m_ok->setProperty("style", QStringLiteral("bigBlue"));

    layout->addWidget(m_title, 0, Qt::AlignHCenter);
    // Stretch factor 1 gives the content all spare height between the title and the button.
    layout->addWidget(m_content, 1);
    layout->addWidget(m_ok, 0, Qt::AlignHCenter);

    resize(286, 176);
    // Show ignores exec's result, so closing is all the button needs to do.
    connect(m_ok, &QPushButton::clicked, this, &QWidget::close);
}

void NotifyDialog::Show(const QString& content, const QString& title)
{
    m_content->setText(content);
    // An empty title keeps whatever title was set last, which is the default only until a call
    // passes one.
    if (!title.isEmpty()) {
        m_title->setText(title);
    }
    exec();
}

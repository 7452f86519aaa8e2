/*
 * Builds a modal message box with a wrapped label and OK and Cancel buttons. A caller's Customise
 * function then adjusts each part, and the static wrappers run the box with exec() and report
 * whether it was accepted. WithDefault wraps that function so one button is made the default
 * before the caller's own step runs. With a countdown, the label's "time" property holds the
 * seconds left. Each one-second tick lowers it, and the last one clicks the button remembered in
 * m_default.
 */
#include "dialogs/MsgBoxDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "framework/TitleBar.h"
#include "framework/WidgetHelper.h"

namespace {

// Name of the label property that stores the seconds still left.
constexpr char kTime[] = "time";

// The wrappers' customising step: `emphasised` becomes the default button, `other` not.
MsgBoxDialog::Customise WithDefault(MsgBoxDialog::Control emphasised, bool hideOther,
                                    const MsgBoxDialog::Customise& customise)
{
    // Captures by value, because the closure is called later from inside the constructor.
    return [emphasised, hideOther, customise](MsgBoxDialog::Control control, QWidget* widget) {
        if (control == MsgBoxDialog::ControlOk || control == MsgBoxDialog::ControlCancel) {
            // The constructor hands QPushButtons for these two controls only.
            auto* button = static_cast<QPushButton*>(widget);
            if (control == emphasised) {
                button->setDefault(true);
                button->setFocus();
                button->setProperty("style", QStringLiteral("default"));
            } else {
                button->setDefault(false);
                if (hideOther) {
                    // Only ConfirmNotice hides the other button, which leaves OK alone.
                    button->hide();
                }
            }
        }
        // The caller's function runs last, so it can still override the default chosen above.
        if (customise) {
            customise(control, widget);
        }
    };
}

} // namespace

MsgBoxDialog::MsgBoxDialog(QWidget* parent, const QString& content, const QString& okText,
                           const QString& cancelText, const Customise& customise,
                           unsigned int seconds)
    : BaseDialog(true, 0, parent), m_content(content)
{
    setObjectName(QStringLiteral("MsgBox"));
    gui::TitleBar* bar = GetTitleBar();
    bar->SetTitleable(false);
    bar->SetLogoable(true, QStringLiteral(":/Pavlune/icons/msgbox/logo.png"), QSize(70, 16));
    bar->Init(this, gui::TitleBar::Close, true);
    resize(362, 186);
    setMinimumSize(362, 186);
    SetStyleSheet(QStringLiteral(":/Pavlune/theme/MsgBoxDialog.qss"));

    auto* widget = new QWidget(this);
    auto* layout = gui::LayoutHelper::CreateV(widget, 0, QMargins(0, 0, 0, 24));
    auto* textLayout = gui::LayoutHelper::CreateH(nullptr, 0, QMargins(60, 0, 60, 0));
    m_label = new QLabel(widget);
    m_label->setObjectName(QStringLiteral("content"));
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setWordWrap(true);
    textLayout->addWidget(m_label);
    layout->addLayout(textLayout, 1);

    auto* buttonLayout = gui::LayoutHelper::CreateH(nullptr, 10, QMargins());
    m_cancel = gui::ButtonHelper::CreateButton<QPushButton>(widget, QStringLiteral("Cancel"),
                                                            QStringLiteral("取消"));
    m_ok = gui::ButtonHelper::CreateButton<QPushButton>(widget, QStringLiteral("Ok"),
                                                        QStringLiteral("确定"));
    m_cancel->setFixedSize(156, 36);
    m_ok->setFixedSize(156, 36);
    buttonLayout->addStretch();
    buttonLayout->addWidget(m_cancel);
    buttonLayout->addWidget(m_ok);
    buttonLayout->addStretch();
    layout->addLayout(buttonLayout);
    SetContentWidget(widget);
    // Accepting and rejecting are what MsgBox turns into true and false.
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

    m_label->setText(content);
    m_ok->setText(okText.isEmpty() ? QStringLiteral("确定") : okText);
    m_cancel->setText(cancelText.isEmpty() ? QStringLiteral("取消") : cancelText);
    // Both flags are cleared, so only customise picks a default. With none, m_default stays null
    // and a countdown just stops.
    m_ok->setDefault(false);
    m_cancel->setDefault(false);

    if (customise) {
        customise(ControlOk, m_ok);
        customise(ControlCancel, m_cancel);
        customise(ControlContent, m_label);
        customise(ControlDialog, this);
    }
    gui::WidgetHelper::UpdateWidgetStyle(m_ok);
    gui::WidgetHelper::UpdateWidgetStyle(m_cancel);
    // The base's queued button set-up clears every default flag, so the countdown takes
    // the caller's choice now.
    m_default = m_ok->isDefault() ? m_ok : (m_cancel->isDefault() ? m_cancel : nullptr);

    // Zero seconds means no timer at all, and the box waits for a click.
    if (seconds > 0) {
        ShowRemaining(seconds);
        m_timer = new QTimer(this);
        m_timer->setInterval(1000);
        connect(m_timer, &QTimer::timeout, this, &MsgBoxDialog::OnCountdown);
        m_timer->start();
    }
}

void MsgBoxDialog::ShowRemaining(unsigned int seconds)
{
    m_label->setProperty(kTime, seconds);
    // The suffix is added to m_content rather than to the current text, so suffixes never pile up:
    // "Save?" gives "Save?(3s)".
    m_label->setText(m_content + QStringLiteral("(%1s)").arg(seconds));
}

void MsgBoxDialog::OnCountdown()
{
    const unsigned int left = m_label->property(kTime).toUInt();
    // Trace for 3 seconds: the label shows (3s), one tick gives (2s), the next (1s), and the third
    // finds 1, stops the timer and clicks. That is about 3 seconds in all.
    if (left <= 1) {
        m_timer->stop();
        if (m_default) {
            // Emitting clicked runs the connected accept or reject as if the button had been
            // pressed.
            emit m_default->clicked();
        }
        return;
    }
    ShowRemaining(left - 1);
}

bool MsgBoxDialog::MsgBox(QWidget* parent, const QString& content, const QString& okText,
                          const QString& cancelText, const Customise& customise,
                          unsigned int seconds, bool staysOnTop)
{
    // A stack object, destroyed when exec() returns.
    MsgBoxDialog dialog(parent, content, okText, cancelText, customise, seconds);
    if (staysOnTop) {
        dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
    }
    return dialog.exec() == QDialog::Accepted;
}

bool MsgBoxDialog::ConfirmOK(QWidget* parent, const QString& content, const QString& okText,
                             const QString& cancelText, const Customise& customise, bool staysOnTop)
{
    // A seconds value of 0, so these boxes never count down.
    return MsgBox(parent, content, okText, cancelText, WithDefault(ControlOk, false, customise), 0,
                  staysOnTop);
}

bool MsgBoxDialog::ConfirmCancel(QWidget* parent, const QString& content, const QString& okText,
                                 const QString& cancelText, const Customise& customise)
{
    return MsgBox(parent, content, okText, cancelText,
                  WithDefault(ControlCancel, false, customise));
}

bool MsgBoxDialog::ConfirmNotice(QWidget* parent, const QString& content, const QString& okText,
                                 const Customise& customise)
{
    // Cancel is hidden, so its text is left empty and falls back to the default.
    return MsgBox(parent, content, okText, QString(), WithDefault(ControlOk, true, customise));
}

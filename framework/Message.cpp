/*
 * Builds toast popups that place themselves over a parent window or the primary screen and can
 * fade out. The constructor lays an optional icon and an elided label into a panel 48 pixels high.
 * When the duration is positive, a one-second timer starts an opacity fade, and the fade's end
 * closes the toast, which WA_DeleteOnClose then deletes. Text, size and placement are applied on
 * the next event-loop turn. Show and the typed helpers force pauseOnHover off, while a toast built
 * directly with pauseOnHover on stops its countdown under the mouse.
 */
#include "framework/Message.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>

#include "framework/ElidedLabel.h"
#include "framework/WidgetHelper.h"

namespace gui {

namespace {

// Gives the value of the icon's "style" property; any other type gives an empty string.
QString IconStyle(int type)
{
    switch (type) {
    case Message::TypeInfo:
        return QStringLiteral("info");
    case Message::TypeWarn:
        return QStringLiteral("warn");
    case Message::TypeError:
        return QStringLiteral("error");
    case Message::TypeSuccess:
        return QStringLiteral("success");
    default:
        return QString();
    }
}

// One axis: centred, `margin` from the start edge, `margin` from the end edge, or 0.
int Place(bool centre, bool start, bool end, int areaStart, int areaLength, int length, int margin)
{
    // Centring wins over the start edge, and the start edge wins over the end edge. With areaStart
    // 100, areaLength 800, length 300 and margin 8: centred gives 350, start gives 108 and end
    // gives 592. With no flag the result is absolute 0, not areaStart.
    if (centre) {
        return areaStart + (areaLength - length) / 2;
    }
    if (start) {
        return areaStart + margin;
    }
    if (end) {
        return areaStart + areaLength - margin - length;
    }
    return 0;
}

} // namespace

Message::Message(QWidget* parent, const Info& info) : FloatWidget(parent, true), m_info(info)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(windowFlags() | Qt::Tool | Qt::FramelessWindowHint);
    setFixedHeight(48);

    auto* layout = LayoutHelper::CreateH(this, 0, QMargins(1, 1, 1, 1));
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("messageMainWidget"));
    layout->addWidget(panel);
    auto* panelLayout = LayoutHelper::CreateH(panel, 8, QMargins(20, 14, 20, 14));
    m_icon = new QLabel(panel);
    m_icon->setObjectName(QStringLiteral("messageIcon"));
    m_icon->setFixedSize(20, 20);
    if (m_info.type == TypeNone) {
        m_icon->hide();
    } else {
        WidgetHelper::UpdateWidgetStyle(m_icon, "style", IconStyle(m_info.type));
    }
    m_text = new ElidedLabel(panel);
    m_text->setObjectName(QStringLiteral("messageText"));
    panelLayout->addWidget(m_icon, 0, Qt::AlignLeft | Qt::AlignVCenter);
    panelLayout->addWidget(m_text, 1);

    // A duration of zero or less creates neither timer nor fade; the toast stays until something
    // closes it, and Start and Stop then only reset the opacity.
    if (m_info.duration > 0) {
        m_fade = new QPropertyAnimation(this, "windowOpacity", this);
        m_fade->setStartValue(1.0);
        m_fade->setEndValue(0.0);
        // Seconds to milliseconds: a duration of 3 gives a 3000 ms fade.
        m_fade->setDuration(m_info.duration * 1000);
        connect(m_fade, &QPropertyAnimation::finished, this, &QWidget::close);

        m_timer = new QTimer(this);
        m_timer->setInterval(1000);
        connect(m_timer, &QTimer::timeout, this, [this] {
            // The timer stops itself, so each run of the timer starts the fade once.
            m_timer->stop();
            m_fade->start();
        });
        m_timer->start();
    }

    // Runs after the constructor returns, and therefore after Show's ShowWidget call, so UpdatePos
    // measures the size that adjustSize settled.
    QTimer::singleShot(0, this, [this] {
        m_text->setText(m_info.text);
        adjustSize();
        UpdatePos();
    });
}

Message* Message::Show(QWidget* parent, const Info& info)
{
    // Toasts shown this way never pause; one built directly may.
    Info copy = info;
    // The change is made on a copy, so the caller's Info is left untouched.
    copy.pauseOnHover = false;
    auto* message = new Message(parent, copy);
    message->ShowWidget();
    return message;
}

Message* Message::ShowInfo(QWidget* parent, const QString& text, int duration,
                           Qt::Alignment alignment, int margin)
{
    // Aggregate order of Info: type, text, alignment, pauseOnHover, duration, margin.
    return Show(parent, {TypeInfo, text, alignment, false, duration, margin});
}

Message* Message::ShowWarn(QWidget* parent, const QString& text, int duration,
                           Qt::Alignment alignment, int margin)
{
    return Show(parent, {TypeWarn, text, alignment, false, duration, margin});
}

Message* Message::ShowError(QWidget* parent, const QString& text, int duration,
                            Qt::Alignment alignment, int margin)
{
    return Show(parent, {TypeError, text, alignment, false, duration, margin});
}

Message* Message::ShowSuccess(QWidget* parent, const QString& text, int duration,
                              Qt::Alignment alignment, int margin)
{
    return Show(parent, {TypeSuccess, text, alignment, false, duration, margin});
}

void Message::Start()
{
    if (m_fade) {
        // A running fade is cut off and the opacity restored, so the full one-second wait starts
        // over.
        m_fade->stop();
        setWindowOpacity(1.0);
        m_timer->start();
    }
}

void Message::Stop()
{
    if (m_fade) {
        m_timer->stop();
        m_fade->stop();
    }
    // The opacity is reset even for a toast without a fade.
    setWindowOpacity(1.0);
}

void Message::UpdatePos()
{
    QWidget* parent = parentWidget();
    QRect area;
    if (parent && parent->isVisible()) {
        // Global coordinates: the parent's top-left is mapped to the screen, because the toast is
        // a separate Tool window.
        area = QRect(parent->mapToGlobal(QPoint(0, 0)), parent->size());
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        area = screen->availableGeometry();
    } else {
        // With no visible parent and no screen, the toast keeps its current position.
        return;
    }
    const Qt::Alignment align = m_info.alignment;
    // With AlignTop | AlignHCenter, a margin of 8, a 1000-pixel-wide area at x 200 and a 300-pixel
    // toast, x is 550 and y is area.top() + 8.
    const int x =
        Place(align.testFlag(Qt::AlignHCenter), align.testFlag(Qt::AlignLeft),
              align.testFlag(Qt::AlignRight), area.left(), area.width(), width(), m_info.margin);
    const int y =
        Place(align.testFlag(Qt::AlignVCenter), align.testFlag(Qt::AlignTop),
              align.testFlag(Qt::AlignBottom), area.top(), area.height(), height(), m_info.margin);
    move(x, y);
}

void Message::enterEvent(QEvent* event)
{
    FloatWidget::enterEvent(event);
    if (m_info.pauseOnHover) {
        Stop();
    }
}

void Message::leaveEvent(QEvent* event)
{
    FloatWidget::leaveEvent(event);
    if (m_info.pauseOnHover && m_fade) {
        // Leaving restarts the one-second wait, after which the fade begins again from full
        // opacity.
        m_timer->start();
    }
}

} // namespace gui

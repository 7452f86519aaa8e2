#include "framework/WidgetHelper.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QBoxLayout>
#include <QBuffer>
#include <QComboBox>
#include <QCursor>
#include <QDialog>
#include <QEvent>
#include <QFile>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <QWheelEvent>
#include <QWidget>
#include <QtDebug>
#include <qdrawutil.h>

#include "framework/ShapeMask.h"

namespace gui {

QString s_shadowImage;
int s_shadowBorder = 0;

namespace {

// Type selectors write "::" of a class name as "--".
QString StyleClassName(const QWidget* widget)
{
    return QString::fromLatin1(widget->metaObject()->className())
        .replace(QLatin1String("::"), QLatin1String("--"));
}

} // namespace

// ---- ButtonHelper ----

void ButtonHelper::InitButton(QAbstractButton* button)
{
    if (!button) {
        return;
    }
    if (auto* push = qobject_cast<QPushButton*>(button)) {
        push->setAutoDefault(false);
        push->setDefault(false);
    }
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
}

QPushButton* ButtonHelper::CreatePushButton(QWidget* parent, const QString& name,
                                            const QString& text, const QString& checkedText,
                                            const QSize& size)
{
    QPushButton* button = CreateButton<QPushButton>(parent, name, text, size);
    if (!checkedText.isEmpty()) {
        InitButtonChecked(button, text, checkedText, IsFixedSize(size));
    }
    return button;
}

void ButtonHelper::InitButtonChecked(QPushButton* button, const QString& off, const QString& on,
                                     bool asToolTip)
{
    if (!button) {
        return;
    }
    button->setCheckable(true);
    const auto apply = [button, off, on, asToolTip](bool checked) {
        const QString& text = checked ? on : off;
        if (asToolTip) {
            button->setToolTip(text);
            button->setAccessibleName(text);
        } else {
            button->setText(text);
        }
    };
    apply(button->isChecked());
    QObject::connect(button, &QAbstractButton::toggled, button, apply);
}

// ---- WidgetHelper ----

WidgetHelper::WidgetHelper(QObject* parent) : QObject(parent)
{
}

WidgetHelper::~WidgetHelper()
{
    Detach();
}

void WidgetHelper::Attach(QWidget* widget)
{
    Detach();
    m_widget = widget;
    if (m_widget) {
        m_widget->installEventFilter(this);
    }
}

void WidgetHelper::Detach()
{
    if (m_widget) {
        m_widget->removeEventFilter(this);
        m_widget = nullptr;
    }
}

void WidgetHelper::InitButton(QWidget* widget)
{
    if (!widget) {
        return;
    }
    const QList<QAbstractButton*> buttons = widget->findChildren<QAbstractButton*>();
    for (QAbstractButton* button : buttons) {
        ButtonHelper::InitButton(button);
    }
}

void WidgetHelper::UpdateWidgetStyle(QWidget* widget, const char* name, const QVariant& value)
{
    if (!widget) {
        return;
    }
    widget->setProperty(name, value);
    UpdateWidgetStyle(widget);
}

void WidgetHelper::UpdateWidgetStyle(QWidget* widget)
{
    if (!widget) {
        return;
    }
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

void WidgetHelper::ShowWidget(QWidget* widget, bool delayed)
{
    if (!widget) {
        return;
    }
    if (delayed) {
        QTimer::singleShot(0, widget, [widget] {
            widget->setVisible(true);
            widget->activateWindow();
            widget->raise();
        });
    }
    if (widget->isMaximized()) {
        widget->showMaximized();
    } else {
        widget->showNormal();
    }
    widget->activateWindow();
    widget->raise();
}

QWidget* WidgetHelper::CreateWidget(QWidget* parent, const QString& name, int width, int height)
{
    auto* widget = new QWidget(parent);
    widget->setObjectName(name);
    if (width != 0) {
        widget->setFixedWidth(width);
    }
    if (height != 0) {
        widget->setFixedHeight(height);
    }
    return widget;
}

QWidget* WidgetHelper::CreateWidgetHLayout(QWidget* parent, const QString& name, int spacing,
                                           const QMargins& margins, int width, int height)
{
    QWidget* widget = CreateWidget(parent, name, width, height);
    LayoutHelper::CreateH(widget, spacing, margins);
    return widget;
}

QWidget* WidgetHelper::CreateWidgetVLayout(QWidget* parent, const QString& name, int spacing,
                                           const QMargins& margins, int width, int height)
{
    QWidget* widget = CreateWidget(parent, name, width, height);
    LayoutHelper::CreateV(widget, spacing, margins);
    return widget;
}

namespace {

constexpr char kMaskOwners[] = "mask_widgets";

// Keeps a mask over the whole of its host as the host is resized and gains children.
class MaskFollower final : public QObject
{
public:
    MaskFollower(QWidget* host, QWidget* mask) : QObject(mask), m_host(host), m_mask(mask)
    {
        host->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_host) {
            if (event->type() == QEvent::Resize) {
                m_mask->setGeometry(m_host->rect());
            } else if (event->type() == QEvent::ChildAdded) {
                // Widgets added to the host later must stay under the mask.
                QTimer::singleShot(0, m_mask, &QWidget::raise);
            }
        }
        return false;
    }

private:
    QWidget* m_host;
    QWidget* m_mask;
};

QWidget* MaskHostAbove(QWidget* widget)
{
    for (QWidget* up = widget ? widget->parentWidget() : nullptr; up; up = up->parentWidget()) {
        // gui::Dialog, gui::BaseDialog and gui::MainWindow are among these.
        if (qobject_cast<QDialog*>(up) || qobject_cast<QMainWindow*>(up)) {
            return up;
        }
    }
    return nullptr;
}

} // namespace

QDialog* WidgetHelper::CreateMaskForParent(QWidget* widget, const QString& colour, int radius)
{
    QWidget* host = MaskHostAbove(widget);
    if (!host) {
        qWarning().noquote() << "no dialog or main window above the widget to mask";
        return nullptr;
    }
    return CreateMaskWithWidget(host, widget, colour, radius);
}

QDialog* WidgetHelper::CreateMaskForRoot(QWidget* widget, const QString& colour, int radius)
{
    QWidget* root = widget ? widget->parentWidget() : nullptr;
    while (root && root->parentWidget()) {
        root = root->parentWidget();
    }
    if (!root) {
        qWarning().noquote() << "no window above the widget to mask";
        return nullptr;
    }
    return CreateMaskWithWidget(root, widget, colour, radius);
}

QDialog* WidgetHelper::CreateMaskWithWidget(QWidget* host, QWidget* owner, const QString& colour,
                                            int radius)
{
    if (!host) {
        return nullptr;
    }
    auto* mask = host->findChild<QDialog*>(QString::fromLatin1(s_name), Qt::FindDirectChildrenOnly);
    if (!mask) {
        const int corner = qMax(radius, 0);
        mask = new QDialog(host);
        mask->setObjectName(QString::fromLatin1(s_name));
        // Without the dialog type the mask is a child laid over the host, not a window of its
        // own: it moves with the host by itself and needs no compositor to be translucent.
        mask->setWindowFlags(Qt::FramelessWindowHint);
        mask->setAttribute(Qt::WA_DeleteOnClose);
        mask->setAttribute(Qt::WA_TranslucentBackground);
        mask->setStyleSheet(
            QStringLiteral("QDialog{background:transparent;border-radius:%1px;}").arg(corner));
        auto* inner = new QWidget(mask);
        inner->setStyleSheet(
            QStringLiteral("QWidget{background:%1;border-radius:%2px;}").arg(colour).arg(corner));
        LayoutHelper::CreateV(mask)->addWidget(inner);
        new MaskFollower(host, mask);
        mask->setGeometry(host->rect());
        mask->show();
        mask->raise();
    }
    AppendMaskWidget(mask, owner);
    return mask;
}

void AppendMaskWidget(QWidget* mask, QObject* owner)
{
    if (!mask || !owner) {
        return;
    }
    QVariantList owners = mask->property(kMaskOwners).toList();
    for (const QVariant& known : owners) {
        if (known.value<QObject*>() == owner) {
            return;
        }
    }
    owners.append(QVariant::fromValue(owner));
    mask->setProperty(kMaskOwners, owners);
    QObject::connect(owner, &QObject::destroyed, mask, [mask, owner] {
        QVariantList left = mask->property(kMaskOwners).toList();
        for (int n = left.size() - 1; n >= 0; --n) {
            if (left.at(n).value<QObject*>() == owner) {
                left.removeAt(n);
            }
        }
        mask->setProperty(kMaskOwners, left);
        if (left.isEmpty()) {
            // Deleted later: a mask made for the host meanwhile must not find this one.
            mask->setObjectName(QString());
            mask->close();
        }
    });
}

QPixmap WidgetHelper::CaptureWidget(QWidget* widget, bool fromScreen)
{
    if (!widget) {
        return QPixmap();
    }
    if (!fromScreen) {
        return widget->grab();
    }
    QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary) {
        return QPixmap();
    }
    const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
    QPixmap picture =
        primary->grabWindow(0, origin.x(), origin.y(), widget->width(), widget->height());
    if (QScreen* screen = widget->screen()) {
        picture.setDevicePixelRatio(screen->devicePixelRatio());
    }
    return picture;
}

QPixmap WidgetHelper::CaptureScreen(QWidget* widget)
{
    QScreen* screen = widget ? widget->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->grabWindow(0) : QPixmap();
}

QList<QImage> WidgetHelper::GrabScreens()
{
    // Held in memory from the grab to the outbox: a folder shared with other users (the
    // temporary location) could be taken or filled by someone else first.
    QList<QImage> pictures;
    for (QScreen* screen : QGuiApplication::screens()) {
        pictures.append(
            screen->grabWindow(0, 0, 0, screen->size().width(), screen->size().height()).toImage());
    }
    return pictures;
}

QList<QByteArray> WidgetHelper::EncodeScreens(const QList<QImage>& screens)
{
    QList<QByteArray> pictures;
    for (int n = 1; n <= screens.size(); ++n) {
        const QImage& image = screens.at(n - 1);
        QByteArray bytes;
        if (image.isNull()) {
            qWarning().noquote() << "screen capture failed: no picture of screen" << n;
        } else {
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            if (!image.save(&buffer, "JPG", 80)) {
                qWarning().noquote() << "screen capture failed: JPEG encoding of screen" << n;
                bytes.clear();
            }
        }
        pictures.append(bytes);
    }
    return pictures;
}

// ---- MoveHelper ----

bool MoveHelper::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_widget) {
        return WidgetHelper::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            m_pressed = true;
            m_pressGlobal = mouse->globalPos();
            m_pressWindow = m_widget->window()->pos();
        }
        break;
    }
    case QEvent::MouseMove:
        if (m_pressed) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            m_widget->window()->move(m_pressWindow + mouse->globalPos() - m_pressGlobal);
        }
        break;
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            m_pressed = false;
        }
        break;
    default:
        break;
    }
    return WidgetHelper::eventFilter(watched, event);
}

// ---- BindMoveHelper ----

void BindMoveHelper::Bind(QWidget* window, MoveType type, const QPoint& offset)
{
    m_bound = window;
    m_type = type;
    m_offset = offset;
    UpdatePos();
}

void BindMoveHelper::UpdatePos()
{
    if (!m_widget || !m_bound) {
        return;
    }
    const QRect anchor(m_widget->mapToGlobal(QPoint(0, 0)), m_widget->size());
    const QSize size = m_bound->size();
    QPoint pos;
    switch (m_type) {
    case TopLeft:
        pos = anchor.topLeft();
        break;
    case TopRight:
        pos = QPoint(anchor.x() + anchor.width() - size.width(), anchor.y());
        break;
    case BottomLeft:
        pos = QPoint(anchor.x(), anchor.y() + anchor.height() - size.height());
        break;
    case BottomRight:
        pos = anchor.topLeft() +
              QPoint(anchor.width() - size.width(), anchor.height() - size.height());
        break;
    case Centre:
        pos = anchor.topLeft() +
              QPoint((anchor.width() - size.width()) / 2, (anchor.height() - size.height()) / 2);
        break;
    case Beside:
        pos = QPoint(anchor.x() + anchor.width(), anchor.y());
        break;
    }
    pos += m_offset;
    m_bound->move(m_bound->isWindow() || !m_bound->parentWidget()
                      ? pos
                      : m_bound->parentWidget()->mapFromGlobal(pos));
}

bool BindMoveHelper::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_widget) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
            UpdatePos();
            break;
        default:
            break;
        }
    }
    return WidgetHelper::eventFilter(watched, event);
}

// ---- BindWidgetHelper ----

QPoint BindWidgetHelper::PlaceAtSide(const QRect& anchor, const QSize& size, Qt::Edge side, int gap)
{
    const int centredX = anchor.x() + (anchor.width() - size.width()) / 2;
    const int centredY = anchor.y() + (anchor.height() - size.height()) / 2;
    switch (side) {
    case Qt::TopEdge:
        return QPoint(centredX, anchor.y() - gap - size.height());
    case Qt::LeftEdge:
        return QPoint(anchor.x() - gap - size.width(), centredY);
    case Qt::RightEdge:
        return QPoint(anchor.x() + anchor.width() + gap, centredY);
    case Qt::BottomEdge:
        break;
    }
    return QPoint(centredX, anchor.y() + anchor.height() + gap);
}

BindWidgetHelper::~BindWidgetHelper()
{
    if (m_control) {
        m_control->hide();
    }
}

void BindWidgetHelper::Attach(QWidget* widget)
{
    disconnect(m_widgetGone);
    WidgetHelper::Attach(widget);
    if (m_widget) {
        m_widgetGone = connect(m_widget, &QObject::destroyed, this, [this] {
            if (m_control) {
                m_control->hide();
            }
        });
    }
}

void BindWidgetHelper::SetControl(QWidget* control, Trigger trigger, Qt::Edge side, int gap)
{
    if (m_control) {
        m_control->removeEventFilter(this);
    }
    m_control = control;
    m_trigger = trigger;
    m_side = side;
    m_gap = gap;
    if (m_control) {
        m_control->installEventFilter(this);
        m_control->hide();
    }
}

void BindWidgetHelper::ShowControl()
{
    if (m_hideTimer) {
        m_hideTimer->stop();
    }
    if (!m_widget || !m_control) {
        return;
    }
    if (!m_control->testAttribute(Qt::WA_Resized)) {
        m_control->adjustSize();
    }
    const QRect anchor(m_widget->mapToGlobal(QPoint(0, 0)), m_widget->size());
    const QPoint pos = PlaceAtSide(anchor, m_control->size(), m_side, m_gap);
    m_control->move(m_control->isWindow() || !m_control->parentWidget()
                        ? pos
                        : m_control->parentWidget()->mapFromGlobal(pos));
    m_control->show();
    m_control->raise();
}

bool BindWidgetHelper::PointerInside() const
{
    const QPoint pointer = QCursor::pos();
    for (const QWidget* widget :
         {static_cast<const QWidget*>(m_widget), static_cast<const QWidget*>(m_control.data())}) {
        if (widget && widget->isVisible() &&
            QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()).contains(pointer)) {
            return true;
        }
    }
    return false;
}

void BindWidgetHelper::HideLater()
{
    if (!m_hideTimer) {
        m_hideTimer = new QTimer(this);
        m_hideTimer->setSingleShot(true);
        connect(m_hideTimer, &QTimer::timeout, this, [this] {
            // The focus moving into the control's own children is no reason to hide it.
            const QWidget* focus = QApplication::focusWidget();
            if (m_control && !PointerInside() && focus != m_control &&
                !m_control->isAncestorOf(focus)) {
                m_control->hide();
            }
        });
    }
    m_hideTimer->start(m_hideDelay);
}

bool BindWidgetHelper::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (watched == m_widget && m_widget) {
        if ((type == QEvent::Enter && m_trigger == Hover) ||
            (type == QEvent::MouseButtonPress && m_trigger == Click)) {
            ShowControl();
        } else if (type == QEvent::Leave) {
            HideLater();
        } else if (type == QEvent::Hide && m_control) {
            m_control->hide();
        }
    } else if (watched == m_control && m_control) {
        if (type == QEvent::Enter && m_hideTimer) {
            m_hideTimer->stop();
        } else if (type == QEvent::Leave || type == QEvent::FocusOut ||
                   type == QEvent::WindowDeactivate) {
            HideLater();
        }
    }
    return WidgetHelper::eventFilter(watched, event);
}

HoverShowHelper::HoverShowHelper(QWidget* anchor, QWidget* shown, Qt::Edge side, int gap)
    : BindWidgetHelper(anchor)
{
    Attach(anchor);
    SetControl(shown, Hover, side, gap);
    SetHideDelay(0);
}

// ---- IgnoreWheelHelper ----

void IgnoreWheelHelper::Register(QWidget* widget)
{
    if (!widget) {
        return;
    }
    // A wheel focus policy hands the focus over before any filter sees the wheel.
    if ((widget->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus) {
        widget->setFocusPolicy(Qt::StrongFocus);
    }
    widget->installEventFilter(this);
}

void IgnoreWheelHelper::Unregister(QWidget* widget)
{
    if (widget) {
        widget->removeEventFilter(this);
    }
}

bool IgnoreWheelHelper::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Wheel || !watched->isWidgetType()) {
        return QObject::eventFilter(watched, event);
    }
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->hasFocus()) {
        return false;
    }
    // Qt passes a wheel it sends itself to no parent, so walk up as it does for real ones.
    const auto* wheel = static_cast<QWheelEvent*>(event);
    QPointF pos = wheel->position();
    for (QWidget* up = widget; !up->isWindow() && up->parentWidget();) {
        pos += QPointF(up->pos());
        up = up->parentWidget();
        QWheelEvent forwarded(pos, wheel->globalPosition(), wheel->pixelDelta(),
                              wheel->angleDelta(), wheel->buttons(), wheel->modifiers(),
                              wheel->phase(), wheel->inverted(), wheel->source());
        QCoreApplication::sendEvent(up, &forwarded);
        if (forwarded.isAccepted()) {
            break;
        }
    }
    // Taken here: accepted, so that nothing passes it further up.
    event->accept();
    return true;
}

// ---- ComboBoxHelper ----

ComboBoxHelper::ComboBoxHelper(QComboBox* combo, bool upward)
    : QObject(combo), m_combo(combo), m_popup(combo->view()->window()), m_upward(upward),
      m_shadow(s_shadowBorder > 0 ? QPixmap(s_shadowImage) : QPixmap()),
      m_border(m_shadow.isNull() ? 0 : s_shadowBorder)
{
    if (m_border > 0) {
        m_popup->setWindowFlags(m_popup->windowFlags() | Qt::FramelessWindowHint |
                                Qt::NoDropShadowWindowHint);
        m_popup->setAttribute(Qt::WA_TranslucentBackground);
        ShapeMask::Attach(m_popup);
    }
    m_popup->installEventFilter(this);
}

bool ComboBoxHelper::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_popup) {
        return QObject::eventFilter(watched, event);
    }
    const int border = m_border;
    if (event->type() == QEvent::Show) {
        // The combo box has just placed the list; the shadow goes around it.
        QRect frame = m_popup->geometry().marginsAdded(QMargins(border, border, border, border));
        if (m_upward) {
            frame.moveBottom(m_combo->mapToGlobal(QPoint(0, 0)).y() - 1 + border);
        }
        if (QLayout* layout = m_popup->layout()) {
            layout->setContentsMargins(border, border, border, border);
        }
        m_popup->setGeometry(frame);
    } else if (event->type() == QEvent::Paint && border > 0) {
        // Instead of the popup's own panel, which would cover the shadow; the list paints
        // itself on top.
        QPainter painter(m_popup);
        qDrawBorderPixmap(&painter, m_popup->rect(), QMargins(border, border, border, border),
                          m_shadow);
        return true;
    }
    return false;
}

// ---- BubbleHelper ----

namespace {

// Room between the bubble's edge and its content.
constexpr int kBubblePadding = 8;

} // namespace

void BubbleHelper::Attach(QWidget* widget)
{
    WidgetHelper::Attach(widget);
    if (m_widget) {
        m_widget->setAttribute(Qt::WA_TranslucentBackground);
        ShapeMask::Attach(m_widget);
        ApplyMargins();
    }
}

void BubbleHelper::SetDirection(Direction direction)
{
    m_direction = direction;
    ApplyMargins();
}

void BubbleHelper::SetArrowSize(const QSize& size)
{
    m_arrow = size;
    ApplyMargins();
}

void BubbleHelper::SetRadius(int radius)
{
    m_radius = qMax(radius, 0);
    if (m_widget) {
        m_widget->update();
    }
}

void BubbleHelper::SetColor(const QColor& color)
{
    m_color = color;
    if (m_widget) {
        m_widget->update();
    }
}

void BubbleHelper::SetBorderColor(const QColor& color)
{
    m_borderColor = color;
    if (m_widget) {
        m_widget->update();
    }
}

void BubbleHelper::ApplyMargins()
{
    if (!m_widget) {
        return;
    }
    if (QLayout* layout = m_widget->layout()) {
        QMargins margins(kBubblePadding, kBubblePadding, kBubblePadding, kBubblePadding);
        switch (m_direction) {
        case Left:
            margins.setLeft(margins.left() + m_arrow.height());
            break;
        case Top:
            margins.setTop(margins.top() + m_arrow.height());
            break;
        case Right:
            margins.setRight(margins.right() + m_arrow.height());
            break;
        case Bottom:
            margins.setBottom(margins.bottom() + m_arrow.height());
            break;
        }
        layout->setContentsMargins(margins);
    }
    m_widget->update();
}

QRect BubbleHelper::Body() const
{
    if (!m_widget) {
        return QRect();
    }
    QMargins arrow;
    switch (m_direction) {
    case Left:
        arrow.setLeft(m_arrow.height());
        break;
    case Top:
        arrow.setTop(m_arrow.height());
        break;
    case Right:
        arrow.setRight(m_arrow.height());
        break;
    case Bottom:
        arrow.setBottom(m_arrow.height());
        break;
    }
    return m_widget->rect().marginsRemoved(arrow);
}

QPoint BubbleHelper::ArrowTip() const
{
    if (!m_widget) {
        return QPoint();
    }
    const int w = m_widget->width();
    const int h = m_widget->height();
    switch (m_direction) {
    case Left:
        return QPoint(0, h / 2);
    case Top:
        return QPoint(w / 2, 0);
    case Right:
        return QPoint(w, h / 2);
    case Bottom:
        break;
    }
    return QPoint(w / 2, h);
}

void BubbleHelper::MoveTo(const QPoint& tip)
{
    if (!m_widget) {
        return;
    }
    const QPoint pos = tip - ArrowTip();
    m_widget->move(m_widget->isWindow() || !m_widget->parentWidget()
                       ? pos
                       : m_widget->parentWidget()->mapFromGlobal(pos));
}

void BubbleHelper::MoveTo(QWidget* anchor)
{
    if (!anchor) {
        return;
    }
    const QRect rect(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    const QPoint middle(rect.x() + rect.width() / 2, rect.y() + rect.height() / 2);
    switch (m_direction) {
    case Left:
        MoveTo(QPoint(rect.x() + rect.width(), middle.y()));
        break;
    case Top:
        MoveTo(QPoint(middle.x(), rect.y() + rect.height()));
        break;
    case Right:
        MoveTo(QPoint(rect.x(), middle.y()));
        break;
    case Bottom:
        MoveTo(QPoint(middle.x(), rect.y()));
        break;
    }
}

bool BubbleHelper::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_widget && event->type() == QEvent::Paint) {
        const QRectF body = QRectF(Body()).adjusted(0.5, 0.5, -0.5, -0.5);
        const QPointF tip = ArrowTip();
        const qreal half = m_arrow.width() / 2.0;
        QPolygonF arrow;
        switch (m_direction) {
        case Left:
            arrow << QPointF(body.left() + 1, tip.y() - half) << tip
                  << QPointF(body.left() + 1, tip.y() + half);
            break;
        case Top:
            arrow << QPointF(tip.x() - half, body.top() + 1) << tip
                  << QPointF(tip.x() + half, body.top() + 1);
            break;
        case Right:
            arrow << QPointF(body.right() - 1, tip.y() - half) << tip
                  << QPointF(body.right() - 1, tip.y() + half);
            break;
        case Bottom:
            arrow << QPointF(tip.x() - half, body.bottom() - 1) << tip
                  << QPointF(tip.x() + half, body.bottom() - 1);
            break;
        }
        QPainterPath path;
        path.addRoundedRect(body, m_radius, m_radius);
        QPainterPath pointer;
        pointer.addPolygon(arrow);
        pointer.closeSubpath();
        // Drawn before the widget's own painting, which then lies on top.
        QPainter painter(m_widget);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(m_borderColor, 1));
        painter.setBrush(m_color);
        painter.drawPath(path.united(pointer).simplified());
    }
    return WidgetHelper::eventFilter(watched, event);
}

// ---- StretchHelper ----

void StretchHelper::Attach(QWidget* widget)
{
    WidgetHelper::Attach(widget);
    if (!m_widget) {
        return;
    }
    m_widget->setAttribute(Qt::WA_TranslucentBackground);
    ShapeMask::Attach(m_widget);
    ApplyBorder(QMargins());
    Rebuild();
}

void StretchHelper::SetStretch(const QString& image, int left, int top, int right, int bottom)
{
    m_image = image.isEmpty() ? QPixmap() : QPixmap(image);
    if (!image.isEmpty() && m_image.isNull()) {
        qWarning().noquote() << "stretch image not loaded:" << image;
    }
    SetStretchBorder(left, top, right, bottom);
}

void StretchHelper::SetStretchBorder(int left, int top, int right, int bottom)
{
    const QMargins previous = m_border;
    m_border = QMargins(left, top, right, bottom);
    if (m_widget) {
        ApplyBorder(previous);
        Rebuild();
    }
}

void StretchHelper::ApplyBorder(const QMargins& previous)
{
    const QSize grow(m_border.left() + m_border.right() - previous.left() - previous.right(),
                     m_border.top() + m_border.bottom() - previous.top() - previous.bottom());
    if (!grow.isNull()) {
        m_widget->resize(m_widget->size() + grow);
    }
    if (QLayout* layout = m_widget->layout()) {
        layout->setContentsMargins(m_border);
    }
}

void StretchHelper::Rebuild()
{
    m_cache = QPixmap();
    if (!m_widget || m_image.isNull() || m_widget->size().isEmpty()) {
        return;
    }
    const qreal ratio = m_widget->devicePixelRatioF();
    m_cache = QPixmap(m_widget->size() * ratio);
    m_cache.setDevicePixelRatio(ratio);
    m_cache.fill(Qt::transparent);
    QPainter painter(&m_cache);
    qDrawBorderPixmap(&painter, QRect(QPoint(0, 0), m_widget->size()), m_border, m_image);
}

bool StretchHelper::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_widget) {
        if (event->type() == QEvent::Resize) {
            Rebuild();
        } else if (event->type() == QEvent::Paint && !m_cache.isNull()) {
            // Drawn before the widget's own painting, which then lies on top.
            QPainter painter(m_widget);
            painter.drawPixmap(0, 0, m_cache);
        }
    }
    return WidgetHelper::eventFilter(watched, event);
}

// ---- ShadowHelper ----

ShadowHelper::ShadowHelper(QObject* parent) : StretchHelper(parent)
{
    if (!s_shadowImage.isEmpty()) {
        SetShadow(s_shadowImage, s_shadowBorder);
    }
}

void ShadowHelper::SetShadow(const QString& image, int border)
{
    SetStretch(image, border, border, border, border);
}

void ShadowHelper::SetBorder(int border)
{
    SetStretchBorder(border, border, border, border);
}

void ShadowHelper::SetShadowImage(const QString& image, int border)
{
    s_shadowImage = image;
    s_shadowBorder = border;
}

int ShadowHelper::GetShadowBorder()
{
    return s_shadowBorder;
}

WidgetShadowHelper::WidgetShadowHelper(QWidget* widget) : ShadowHelper(widget)
{
    if (!widget) {
        return;
    }
    widget->setWindowFlags(widget->windowFlags() | Qt::FramelessWindowHint |
                           Qt::NoDropShadowWindowHint);
    Attach(widget);
}

// ---- LayoutHelper ----

QBoxLayout* LayoutHelper::Create(bool horizontal, QWidget* parent, int spacing,
                                 const QMargins& margins)
{
    QBoxLayout* layout = horizontal ? static_cast<QBoxLayout*>(new QHBoxLayout(parent))
                                    : static_cast<QBoxLayout*>(new QVBoxLayout(parent));
    layout->setSpacing(spacing);
    layout->setContentsMargins(margins);
    return layout;
}

QHBoxLayout* LayoutHelper::CreateH(QWidget* parent, int spacing, const QMargins& margins)
{
    return static_cast<QHBoxLayout*>(Create(true, parent, spacing, margins));
}

QVBoxLayout* LayoutHelper::CreateV(QWidget* parent, int spacing, const QMargins& margins)
{
    return static_cast<QVBoxLayout*>(Create(false, parent, spacing, margins));
}

void LayoutHelper::Clear(QLayout* layout, bool deleteWidgets)
{
    if (!layout) {
        return;
    }
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QLayout* child = item->layout()) {
            Clear(child, deleteWidgets);
        }
        if (QWidget* widget = item->widget()) {
            if (deleteWidgets) {
                delete widget;
            } else {
                widget->hide();
            }
        }
        delete item;
    }
}

bool LayoutHelper::Remove(QLayout* layout, QWidget* widget)
{
    if (!layout || !widget) {
        return false;
    }
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() == widget) {
            delete layout->takeAt(i);
            return true;
        }
        if (item->layout() && Remove(item->layout(), widget)) {
            return true;
        }
    }
    return false;
}

bool LayoutHelper::IsExist(QLayout* layout, QWidget* widget)
{
    return widget && GetWidgets(layout).contains(widget);
}

QList<QWidget*> LayoutHelper::GetWidgets(QLayout* layout)
{
    QList<QWidget*> widgets;
    if (!layout) {
        return widgets;
    }
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* widget = item->widget()) {
            widgets << widget;
        } else if (QLayout* child = item->layout()) {
            widgets << GetWidgets(child);
        }
    }
    return widgets;
}

// ---- RoundImageHelper, AvatarHelper ----

QPixmap RoundImageHelper::Round(const QPixmap& source, int radius)
{
    if (source.isNull()) {
        return source;
    }
    QPixmap result(source.size());
    result.setDevicePixelRatio(source.devicePixelRatio());
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF size = QSizeF(source.size()) / source.devicePixelRatio();
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), size), radius, radius);
    painter.setClipPath(path);
    painter.drawPixmap(0, 0, source);
    return result;
}

void AvatarHelper::SetAvatar(QWidget* widget, int radius, const QString& image)
{
    if (!widget) {
        return;
    }
    const QString className = StyleClassName(widget);
    auto* button = qobject_cast<QPushButton*>(widget);
    auto* label = qobject_cast<QLabel*>(widget);
    if (radius == 0) {
        widget->setStyleSheet(QStringLiteral("%1{border-radius: %2px;\nborder-image:url(%3);\n}")
                                  .arg(className)
                                  .arg(0)
                                  .arg(image));
        if (button) {
            button->setIcon(QIcon());
        }
        return;
    }

    if (!button && !label) {
        widget->setStyleSheet(QStringLiteral("%1{border-radius: %2px;\nborder-image:url(%3);\n}")
                                  .arg(className)
                                  .arg(radius)
                                  .arg(image));
        return;
    }
    // The rounded picture is the only thing drawn; no sheet may paint around it.
    widget->setStyleSheet(
        QStringLiteral("%1{border:none;background: transparent;image:none;border-image:none;}")
            .arg(className));

    const QPixmap source(image);
    if (source.isNull()) {
        qWarning().noquote() << "avatar not loaded:" << image;
        return;
    }
    const qreal ratio = widget->devicePixelRatioF();
    const int side = qRound(2 * radius * ratio);
    const QPixmap scaled =
        source.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    QPixmap square =
        scaled.copy((scaled.width() - side) / 2, (scaled.height() - side) / 2, side, side);
    square.setDevicePixelRatio(ratio);
    const QPixmap rounded = RoundImageHelper::Round(square, radius);
    if (button) {
        button->setIcon(QIcon(rounded));
        button->setIconSize(QSize(2 * radius, 2 * radius));
    } else {
        label->setPixmap(rounded);
    }
}

// ---- Helper ----

void Helper::KillMe()
{
    qInfo("kill me");
    QProcess::startDetached(
        QStringLiteral("kill"),
        {QStringLiteral("-9"), QString::number(QCoreApplication::applicationPid())});
}

QString Helper::GetQssFileByte(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    return QString::fromUtf8(file.readAll());
}

QObject* Helper::GetRootParent(QObject* object)
{
    while (object && object->parent()) {
        object = object->parent();
    }
    return object;
}

QString Helper::CreateUuid(bool noBraces, bool keepDashes)
{
    QString uuid = QUuid::createUuid().toString();
    if (!keepDashes) {
        uuid.remove(QLatin1Char('-'));
    }
    if (noBraces) {
        uuid.remove(QLatin1Char('{')).remove(QLatin1Char('}'));
    }
    return uuid;
}

QString Helper::AutoWarp(int width, const QString& text, const QFontMetrics& metrics)
{
    QString result;
    QString line;
    for (const QChar c : text) {
        if (c == QLatin1Char('\n')) {
            result += line + c;
            line.clear();
            continue;
        }
        // A character wider than the whole width still gets a line of its own.
        if (!line.isEmpty() && metrics.horizontalAdvance(line + c) > width) {
            result += line + QLatin1Char('\n');
            line.clear();
        }
        line += c;
    }
    return result + line;
}

QString Helper::GetFileSizeStr(qint64 bytes, int precision)
{
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
    constexpr int last = sizeof(units) / sizeof(units[0]) - 1;
    double size = static_cast<double>(bytes);
    int unit = 0;
    while (qAbs(size) >= 1024.0 && unit < last) {
        size /= 1024.0;
        ++unit;
    }
    return QString::asprintf("%.*f %s", precision, size, units[unit]);
}

void Helper::UiAsynExecute(const std::function<void()>& func)
{
    if (!func || !qApp) {
        return;
    }
    QMetaObject::invokeMethod(qApp, func, Qt::QueuedConnection);
}

void Helper::UiAsynWait(const std::function<void()>& func)
{
    if (!func || !qApp) {
        return;
    }
    if (QThread::currentThread() == qApp->thread()) {
        // A blocking queued call to our own thread would never return.
        func();
        return;
    }
    QMetaObject::invokeMethod(qApp, func, Qt::BlockingQueuedConnection);
}

} // namespace gui

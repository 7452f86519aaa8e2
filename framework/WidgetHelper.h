#pragma once

#include <functional>

#include <QColor>
#include <QImage>
#include <QList>
#include <QMargins>
#include <QObject>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>

class QAbstractButton;
class QBoxLayout;
class QComboBox;
class QDialog;
class QFontMetrics;
class QHBoxLayout;
class QLayout;
class QPushButton;
class QTimer;
class QVBoxLayout;
class QWidget;

namespace gui {

// The shared window-shadow picture and the width of its border on each side; the product
// sets them once at start-up.
extern QString s_shadowImage;
extern int s_shadowBorder;
// Object name of the overlay masks.
inline constexpr char s_name[] = "main_mask_widget";

class ButtonHelper
{
public:
    // No default or auto-default push button (Return must not press a button), pointing-hand
    // cursor and no keyboard focus.
    static void InitButton(QAbstractButton* button);

    // A button of class T under `parent`. With a size above 0 on both sides the button is
    // an icon button of that fixed size and `text` is its tooltip and its name for screen
    // readers; otherwise `text` is its text.
    template <typename T>
    static T* CreateButton(QWidget* parent, const QString& name, const QString& text,
                           const QSize& size = QSize())
    {
        auto* button = new T(parent);
        button->setObjectName(name);
        if (IsFixedSize(size)) {
            button->setFixedSize(size);
            button->setToolTip(text);
            button->setAccessibleName(text);
        } else {
            button->setText(text);
        }
        InitButton(button);
        return button;
    }

    // As CreateButton; a non-empty `checkedText` makes the button checkable, showing
    // `checkedText` while checked.
    static QPushButton* CreatePushButton(QWidget* parent, const QString& name, const QString& text,
                                         const QString& checkedText = QString(),
                                         const QSize& size = QSize());

    // Checkable button whose tooltip and name for screen readers (asToolTip), or text, follow
    // its checked state.
    static void InitButtonChecked(QPushButton* button, const QString& off, const QString& on,
                                  bool asToolTip);

    static bool IsFixedSize(const QSize& size) { return size.width() > 0 && size.height() > 0; }
};

// Base of the helper objects that attach to one widget as its event filter; also the home
// of the static widget functions.
class WidgetHelper : public QObject
{
    Q_OBJECT

public:
    explicit WidgetHelper(QObject* parent = nullptr);
    ~WidgetHelper() override;

    // Detaches from the previous widget first.
    virtual void Attach(QWidget* widget);
    virtual void Detach();
    QWidget* GetWidget() const { return m_widget; }

    // ButtonHelper::InitButton for every button inside `widget`, at any depth.
    static void InitButton(QWidget* widget);
    // Sets a dynamic property and re-polishes, so style-sheet rules that select on it apply
    // at once.
    static void UpdateWidgetStyle(QWidget* widget, const char* name, const QVariant& value);
    static void UpdateWidgetStyle(QWidget* widget);
    // Shows the widget maximised or normal as it was, activated and raised. `delayed`
    // repeats that once the event loop runs, for windows that the platform has not mapped
    // yet.
    static void ShowWidget(QWidget* widget, bool delayed);
    // A plain widget; a width or height other than 0 is fixed.
    static QWidget* CreateWidget(QWidget* parent, const QString& name, int width = 0,
                                 int height = 0);
    // CreateWidget with a horizontal or vertical box layout; widget->layout() reaches it.
    static QWidget* CreateWidgetHLayout(QWidget* parent, const QString& name, int spacing = 0,
                                        const QMargins& margins = QMargins(), int width = 0,
                                        int height = 0);
    static QWidget* CreateWidgetVLayout(QWidget* parent, const QString& name, int spacing = 0,
                                        const QMargins& margins = QMargins(), int width = 0,
                                        int height = 0);

    // Overlay masks: a translucent frameless dialog over a window, in `colour` with corners
    // of `radius` (-1 counts as 0), that follows the window and closes when the last widget
    // it was made for is gone. One mask per host; later calls add their owner to it.
    // Over the nearest dialog or main window above `widget`:
    static QDialog* CreateMaskForParent(QWidget* widget, const QString& colour, int radius = -1);
    // Over the top-level window of `widget`:
    static QDialog* CreateMaskForRoot(QWidget* widget, const QString& colour, int radius = -1);
    static QDialog* CreateMaskWithWidget(QWidget* host, QWidget* owner, const QString& colour,
                                         int radius = -1);

    // The widget as it looks: grabbed from the primary screen (`fromScreen`, so overlapping
    // windows show too) or rendered by itself.
    static QPixmap CaptureWidget(QWidget* widget, bool fromScreen);
    // The whole screen that shows the widget.
    static QPixmap CaptureScreen(QWidget* widget);
    // A picture of every screen, in the application's order, in memory; a null image for a
    // screen that gave none. UI thread.
    static QList<QImage> GrabScreens();
    // Each picture as a JPEG (quality 80), in order; an empty entry for one that is null or
    // cannot be encoded (logged with its screen's number). Any thread: it takes a while.
    static QList<QByteArray> EncodeScreens(const QList<QImage>& screens);

protected:
    // Guarded: a helper may outlive the widget it was attached to.
    QPointer<QWidget> m_widget;
};

// Drags the attached widget's window with the left mouse button.
class MoveHelper final : public WidgetHelper
{
    Q_OBJECT

public:
    using WidgetHelper::WidgetHelper;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool m_pressed = false;
    QPoint m_pressGlobal;
    QPoint m_pressWindow;
};

// Paints a nine-part stretched picture over the attached widget and keeps room for it: the
// widget grows by the borders and its layout's margins become them.
class StretchHelper : public WidgetHelper
{
    Q_OBJECT

public:
    using WidgetHelper::WidgetHelper;

    void Attach(QWidget* widget) override;
    void SetStretch(const QString& image, int left, int top, int right, int bottom);
    void SetStretchBorder(int left, int top, int right, int bottom);
    QMargins GetStretchBorder() const { return m_border; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ApplyBorder(const QMargins& previous);
    void Rebuild();

    QPixmap m_image;
    QMargins m_border;
    QPixmap m_cache;
};

// A stretch helper with the shared shadow picture.
class ShadowHelper : public StretchHelper
{
    Q_OBJECT

public:
    explicit ShadowHelper(QObject* parent = nullptr);

    void SetShadow(const QString& image, int border);
    void SetBorder(int border);

    static void SetShadowImage(const QString& image, int border);
    static int GetShadowBorder();
};

// Frameless window without the platform's drop shadow, drawing the shared one instead.
class WidgetShadowHelper final : public ShadowHelper
{
    Q_OBJECT

public:
    explicit WidgetShadowHelper(QWidget* widget);
};

// Adds `owner` to the mask's owners (property "mask_widgets"); the mask closes when the last
// of them is destroyed.
void AppendMaskWidget(QWidget* mask, QObject* owner);

// Keeps a window placed relative to the attached window as that one moves, resizes or shows.
class BindMoveHelper final : public WidgetHelper
{
    Q_OBJECT

public:
    // Which corner (or the centre) of the attached window the bound window's same point
    // keeps to; Beside puts the bound window's left edge at the attached window's right edge.
    enum MoveType
    {
        TopLeft,
        TopRight,
        BottomLeft,
        BottomRight,
        Centre,
        Beside
    };

    using WidgetHelper::WidgetHelper;

    void Bind(QWidget* window, MoveType type, const QPoint& offset = QPoint());
    void UpdatePos();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_bound;
    MoveType m_type = TopLeft;
    QPoint m_offset;
};

// Shows a control widget bound to the attached widget, on hover or on click, placed at one
// side of it; hides it a moment after the pointer has left both, or when the control loses
// the focus.
class BindWidgetHelper : public WidgetHelper
{
    Q_OBJECT

public:
    enum Trigger
    {
        Hover,
        Click
    };

    using WidgetHelper::WidgetHelper;
    // The control does not stay behind when its helper or its widget goes.
    ~BindWidgetHelper() override;
    void Attach(QWidget* widget) override;

    void SetControl(QWidget* control, Trigger trigger = Hover, Qt::Edge side = Qt::BottomEdge,
                    int gap = 0);
    // Milliseconds between leaving and hiding.
    void SetHideDelay(int msecs) { m_hideDelay = msecs; }
    QWidget* GetControl() const { return m_control; }

    // Where a widget of `size` sits at `side` of `anchor` (screen coordinates), centred on
    // that side, `gap` pixels away.
    static QPoint PlaceAtSide(const QRect& anchor, const QSize& size, Qt::Edge side, int gap);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowControl();
    void HideLater();
    bool PointerInside() const;

    QPointer<QWidget> m_control;
    Trigger m_trigger = Hover;
    Qt::Edge m_side = Qt::BottomEdge;
    int m_gap = 0;
    int m_hideDelay = 300;
    QTimer* m_hideTimer = nullptr;
    QMetaObject::Connection m_widgetGone;
};

// Shows a widget while the pointer is over the attached one, at the chosen side.
class HoverShowHelper final : public BindWidgetHelper
{
    Q_OBJECT

public:
    HoverShowHelper(QWidget* anchor, QWidget* shown, Qt::Edge side, int gap = 0);
};

// Keeps the wheel from registered widgets (spin and combo boxes inside scrolling pages) unless
// they have the keyboard focus; the wheel goes to their parent instead, so the page scrolls.
class IgnoreWheelHelper final : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // The widget also stops taking the focus from the wheel.
    void Register(QWidget* widget);
    void Unregister(QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Gives a combo box's popup the shared shadow and, when asked, opens it upwards.
class ComboBoxHelper final : public QObject
{
    Q_OBJECT

public:
    ComboBoxHelper(QComboBox* combo, bool upward);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QComboBox* m_combo;
    QWidget* m_popup;
    bool m_upward;
    // The shared shadow as it was when the helper was made.
    QPixmap m_shadow;
    int m_border;
};

// Paints a speech bubble with an arrow behind the attached widget, keeps the arrow's room in
// its layout margins, and places it so that the arrow points at a point or a widget.
class BubbleHelper final : public WidgetHelper
{
    Q_OBJECT

public:
    // The side of the bubble that carries the arrow.
    enum Direction
    {
        Left,
        Top,
        Right,
        Bottom
    };

    using WidgetHelper::WidgetHelper;

    void Attach(QWidget* widget) override;
    void SetDirection(Direction direction);
    Direction GetDirection() const { return m_direction; }
    // Width of the arrow's base and its height.
    void SetArrowSize(const QSize& size);
    void SetRadius(int radius);
    void SetColor(const QColor& color);
    void SetBorderColor(const QColor& color);

    // Moves the widget so that the arrow's tip lies on `tip` (screen coordinates).
    void MoveTo(const QPoint& tip);
    // Points at the middle of the anchor's side that faces the arrow.
    void MoveTo(QWidget* anchor);
    // The arrow's tip in the widget's coordinates.
    QPoint ArrowTip() const;
    // The bubble's body without the arrow, in the widget's coordinates.
    QRect Body() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ApplyMargins();

    Direction m_direction = Top;
    QSize m_arrow{10, 6};
    int m_radius = 6;
    QColor m_color{255, 255, 255};
    QColor m_borderColor{0, 0, 0, 40};
};

class LayoutHelper
{
public:
    static QBoxLayout* Create(bool horizontal, QWidget* parent = nullptr, int spacing = 0,
                              const QMargins& margins = QMargins());
    static QHBoxLayout* CreateH(QWidget* parent = nullptr, int spacing = 0,
                                const QMargins& margins = QMargins());
    static QVBoxLayout* CreateV(QWidget* parent = nullptr, int spacing = 0,
                                const QMargins& margins = QMargins());

    // Removes every item; widgets are deleted with `deleteWidgets`, else only unparented
    // from the layout (they stay children of their widget, hidden).
    static void Clear(QLayout* layout, bool deleteWidgets = true);
    // Takes the widget out of the layout (at any depth) without deleting it.
    static bool Remove(QLayout* layout, QWidget* widget);
    static bool IsExist(QLayout* layout, QWidget* widget);
    // The layout's widgets in order, nested layouts included.
    static QList<QWidget*> GetWidgets(QLayout* layout);
};

class RoundImageHelper
{
public:
    // The picture clipped to a rectangle with rounded corners of `radius` pixels.
    static QPixmap Round(const QPixmap& source, int radius);
};

class AvatarHelper
{
public:
    // With a radius: a centred square of 2 x radius, rounded, as the icon of a push button
    // or the picture of a label; other widgets show it through their style sheet.
    static void SetAvatar(QWidget* widget, int radius, const QString& image);
};

class Helper
{
public:
    // Ends the process by force.
    static void KillMe();
    // The whole file as UTF-8 text; empty when it cannot be opened.
    static QString GetQssFileByte(const QString& path);
    static QObject* GetRootParent(QObject* object);
    static QString CreateUuid(bool noBraces = true, bool keepDashes = false);
    // The text with line breaks inserted so that no line is wider than `width`.
    static QString AutoWarp(int width, const QString& text, const QFontMetrics& metrics);
    // "1.50 KB"; `precision` is the number of decimals.
    static QString GetFileSizeStr(qint64 bytes, int precision = 2);

    // Runs `func` on the UI thread: queued (UiAsynExecute) or waiting for it to finish
    // (UiAsynWait; runs at once when already on the UI thread).
    static void UiAsynExecute(const std::function<void()>& func);
    static void UiAsynWait(const std::function<void()>& func);
};

} // namespace gui

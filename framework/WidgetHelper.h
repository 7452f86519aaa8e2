#pragma once

#include <functional>

#include <QList>
#include <QMargins>
#include <QObject>
#include <QPixmap>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>

class QAbstractButton;
class QBoxLayout;
class QFontMetrics;
class QHBoxLayout;
class QLayout;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace gui {

// The shared window-shadow picture and the width of its border on each side; the product
// sets them once at start-up.
extern QString s_shadowImage;
extern int s_shadowBorder;

class ButtonHelper
{
public:
    // No default or auto-default push button (Return must not press a button), pointing-hand
    // cursor and no keyboard focus.
    static void InitButton(QAbstractButton* button);

    // A button of class T under `parent`. With a size above 0 on both sides the button is
    // an icon button of that fixed size and `text` is its tooltip; otherwise `text` is its
    // text.
    template <typename T>
    static T* CreateButton(QWidget* parent, const QString& name, const QString& text,
                           const QSize& size = QSize())
    {
        auto* button = new T(parent);
        button->setObjectName(name);
        if (IsFixedSize(size)) {
            button->setFixedSize(size);
            button->setToolTip(text);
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

    // Checkable button whose tooltip (asToolTip) or text follows its checked state.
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

    // The widget as it looks: grabbed from the primary screen (`fromScreen`, so overlapping
    // windows show too) or rendered by itself.
    static QPixmap CaptureWidget(QWidget* widget, bool fromScreen);
    // The whole screen that shows the widget.
    static QPixmap CaptureScreen(QWidget* widget);
    // Every screen, in the application's order, as a JPEG file in a private per-user folder
    // of the temporary location; the paths of the files written.
    static QStringList CaptureScreen();

protected:
    QWidget* m_widget = nullptr;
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

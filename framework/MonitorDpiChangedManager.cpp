/*
 * Notifies registered widgets when the scale of their window's screen changes. Two hashes map each
 * widget to its window and each window to an Item that holds the last scale, the screen and the
 * callback. Each window gets this object as an event filter; a move or screen change that lands
 * the window on another screen switches the watched screens, and calls the callback only when the
 * scale differs. A screen's DPI signal calls the callback of every item on that screen, and a
 * destroyed widget is removed automatically.
 */
#include "framework/MonitorDpiChangedManager.h"

#include <QEvent>
#include <QScreen>
#include <QWidget>

#include "framework/ApplicationHelper.h"

namespace gui {

namespace {

// Prefers the native parent, then the top-level window, then the widget itself.
QWidget* WindowOf(QWidget* widget)
{
    if (QWidget* native = widget->nativeParentWidget()) {
        return native;
    }
    if (QWidget* window = widget->window()) {
        return window;
    }
    return widget;
}

} // namespace

double MonitorDpiChangedManager::ScaleOf(QScreen* screen)
{
    // With the application-wide scale set, every screen yields the same value, so moving between
    // screens never triggers a callback.
    if (s_useAppWindowScale) {
        return s_appWindowScale;
    }
    return screen ? screen->devicePixelRatio() : 1.0;
}

void MonitorDpiChangedManager::Insert(QWidget* widget, const Callback& callback)
{
    if (!widget || !callback || m_windows.contains(widget)) {
        return;
    }
    QWidget* window = WindowOf(widget);
    QScreen* screen = window->screen();
    if (!screen) {
        // A window on no screen is not registered at all.
        return;
    }
    auto item = std::make_shared<Item>();
    item->window = window;
    item->screen = screen;
    // This baseline becomes the old scale in the first callback.
    item->scale = ScaleOf(screen);
    item->callback = callback;

    m_windows.insert(widget, window);
    m_items.insert(window, item);
    window->installEventFilter(this);
    connect(widget, &QObject::destroyed, this, &MonitorDpiChangedManager::OnWidgetDestroyed,
            Qt::UniqueConnection);
    WatchScreen(screen);
}

void MonitorDpiChangedManager::Remove(QWidget* widget)
{
    const auto it = m_windows.find(widget);
    if (it == m_windows.end()) {
        return;
    }
    QWidget* window = it.value();
    m_windows.erase(it);
    disconnect(widget, &QObject::destroyed, this, &MonitorDpiChangedManager::OnWidgetDestroyed);

    // Another registered widget may share the window.
    for (QWidget* other : qAsConst(m_windows)) {
        if (other == window) {
            return;
        }
    }
    // The filter and the screen watch are dropped only when no other widget maps to this window.
    const std::shared_ptr<Item> item = m_items.take(window);
    window->removeEventFilter(this);
    if (item) {
        UnwatchScreen(item->screen);
    }
}

void MonitorDpiChangedManager::WatchScreen(QScreen* screen)
{
    connect(screen, &QScreen::logicalDotsPerInchChanged, this,
            &MonitorDpiChangedManager::OnScreenDpiChanged, Qt::UniqueConnection);
}

void MonitorDpiChangedManager::UnwatchScreen(QScreen* screen)
{
    // The connection stays while any item is still on the screen; a screen already destroyed reads
    // as null and is skipped.
    for (const std::shared_ptr<Item>& item : qAsConst(m_items)) {
        if (item->screen == screen) {
            return;
        }
    }
    if (screen) {
        disconnect(screen, &QScreen::logicalDotsPerInchChanged, this,
                   &MonitorDpiChangedManager::OnScreenDpiChanged);
    }
}

bool MonitorDpiChangedManager::eventFilter(QObject* watched, QEvent* event)
{
    // The window's screen changes after its move has been reported, so the screen change
    // counts too; a move within a screen changes nothing.
    if (event->type() == QEvent::Move || event->type() == QEvent::ScreenChangeInternal) {
        const auto it = m_items.constFind(static_cast<QWidget*>(watched));
        if (it != m_items.constEnd()) {
            const std::shared_ptr<Item> item = it.value();
            QScreen* screen = item->window->screen();
            if (screen != item->screen) {
                QScreen* old = item->screen;
                item->screen = screen;
                WatchScreen(screen);
                // The old screen is unwatched after item->screen has moved on, so it is
                // disconnected unless another item is still on it. For example, going from a scale
                // of 1.0 to 1.5 calls callback(1.0, 1.5).
                UnwatchScreen(old);
                const double scale = ScaleOf(screen);
                if (!qFuzzyCompare(scale, item->scale)) {
                    const double previous = item->scale;
                    item->scale = scale;
                    item->callback(previous, scale);
                }
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

void MonitorDpiChangedManager::OnScreenDpiChanged(double)
{
    // The sender identifies the screen; the dpi argument is unused, and the scale is read again
    // through ScaleOf.
    auto* screen = qobject_cast<QScreen*>(sender());
    // Copied: a callback may unregister its widget.
    const QList<std::shared_ptr<Item>> items = m_items.values();
    for (const std::shared_ptr<Item>& item : items) {
        if (item->screen == screen) {
            const double previous = item->scale;
            item->scale = ScaleOf(screen);
            // Called even when the new scale equals the previous one.
            item->callback(previous, item->scale);
        }
    }
}

void MonitorDpiChangedManager::OnWidgetDestroyed(QObject* object)
{
    // Only the pointer is used as a key; the widget is already being torn down.
    Remove(static_cast<QWidget*>(object));
}

} // namespace gui

#pragma once

#include <functional>
#include <memory>

#include <QHash>
#include <QObject>
#include <QPointer>

#include "util/Singleton.h"

class QScreen;
class QWidget;

namespace gui {

// Tells registered widgets when the scale of the screen under their window changes: the
// window moved to another screen, or its screen's DPI changed.
class MonitorDpiChangedManager final : public QObject,
                                       public util::Singleton<MonitorDpiChangedManager>
{
    Q_OBJECT

public:
    using Callback = std::function<void(double oldScale, double newScale)>;

    // Ignored for a null widget, an empty callback, a widget already registered or one whose
    // window is on no screen.
    void Insert(QWidget* widget, const Callback& callback);
    void Remove(QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void OnScreenDpiChanged(double dpi);
    void OnWidgetDestroyed(QObject* object);

private:
    friend class util::Singleton<MonitorDpiChangedManager>;
    MonitorDpiChangedManager() = default;

    struct Item
    {
        double scale = 1.0;
        QWidget* window = nullptr;
        // Guarded: a screen that goes is deleted while windows are still on it.
        QPointer<QScreen> screen;
        Callback callback;
    };

    static double ScaleOf(QScreen* screen);
    void WatchScreen(QScreen* screen);
    void UnwatchScreen(QScreen* screen);

    QHash<QWidget*, QWidget*> m_windows;            // registered widget -> its window
    QHash<QWidget*, std::shared_ptr<Item>> m_items; // window -> item
};

} // namespace gui

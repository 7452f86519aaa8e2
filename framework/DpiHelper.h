#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>

class QScreen;

namespace gui {

// Tells whether the connected screens have different scales, so that widgets which follow
// another window know when a move between screens can change their size.
class DpiHelper final : public QObject
{
    Q_OBJECT

public:
    explicit DpiHelper(QObject* parent = nullptr);

    // Always false under a fixed application-wide scale.
    bool IsDpiDifferent() const;

signals:
    // A screen came or went, or a screen's DPI changed; the flags are updated already.
    void SigDpiChanged();

public slots:
    void OnScreenChanged(QScreen* screen);
    void OnScreenDpiChanged(double dpi);

private:
    void Update();

    bool m_dpiDifferent = false;
    bool m_connected = false;
    QList<QMetaObject::Connection> m_screenConnections;
};

} // namespace gui

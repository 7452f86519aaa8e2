/*
 * Tracks whether the connected screens differ in device pixel ratio and emits SigDpiChanged when
 * screens come or go or a screen's DPI changes. Each such event reruns Update, which rebuilds the
 * per-screen connections and recomputes the flag. Under a fixed application scale the screens are
 * not compared and the flag stays false.
 */
#include "framework/DpiHelper.h"

#include <QGuiApplication>
#include <QScreen>
#include <QtDebug>

#include "framework/ApplicationHelper.h"

namespace gui {

DpiHelper::DpiHelper(QObject* parent) : QObject(parent)
{
    // Without a GUI application no screen can be watched, so the helper stays inert and reports no
    // difference.
    if (!qGuiApp) {
        qWarning("DpiHelper: no gui application");
        return;
    }
    connect(qGuiApp, &QGuiApplication::screenAdded, this, &DpiHelper::OnScreenChanged);
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &DpiHelper::OnScreenChanged);
    Update();
}

bool DpiHelper::IsDpiDifferent() const
{
    // Also checked here, since a fixed scale may come into force after the last Update.
    return !s_useAppWindowScale && m_dpiDifferent;
}

void DpiHelper::OnScreenChanged(QScreen*)
{
    Update();
    emit SigDpiChanged();
}

void DpiHelper::OnScreenDpiChanged(double)
{
    Update();
    emit SigDpiChanged();
}

void DpiHelper::Update()
{
    // Every update connects each screen afresh; the old connections go first so that no
    // screen reports twice.
    if (m_connected) {
        for (const QMetaObject::Connection& connection : qAsConst(m_screenConnections)) {
            disconnect(connection);
        }
        m_screenConnections.clear();
        m_connected = false;
    }
    m_dpiDifferent = false;
    // A fixed scale gives every screen the same ratio, so per-screen connections are not made at
    // all.
    if (s_useAppWindowScale) {
        return;
    }

    QList<double> ratios;
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (QScreen* screen : screens) {
        if (screen) {
            m_screenConnections << connect(screen, &QScreen::logicalDotsPerInchChanged, this,
                                           &DpiHelper::OnScreenDpiChanged);
        }
        // A null screen counts as ratio 1.0, as in ApplicationHelper::GetScreenDpi.
        ratios << (screen ? screen->devicePixelRatio() : 1.0);
    }
    m_connected = !screens.isEmpty();

    for (int i = 1; i < ratios.size(); ++i) {
        // qFuzzyCompare cannot compare against zero, hence the 1.0 offset: ratios 1.0 and 2.0
        // compare as 2.0 against 3.0 and set the flag. A single screen never sets it.
        if (!qFuzzyCompare(1.0 + ratios.first(), 1.0 + ratios.at(i))) {
            m_dpiDifferent = true;
            break;
        }
    }
}

} // namespace gui

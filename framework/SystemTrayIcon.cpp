/*
 * Wraps one platform tray icon: Init replaces any earlier icon with a new one, whose context click
 * pops the assigned menu up at the pointer and whose plain click emits OpenedWindow, and Release,
 * also run by the destructor, hides it and schedules its deletion.
 */
#include "framework/SystemTrayIcon.h"

#include <QCursor>
#include <QSystemTrayIcon>

namespace gui {

SystemTrayIcon::SystemTrayIcon(QObject* parent) : QObject(parent)
{
}

SystemTrayIcon::~SystemTrayIcon()
{
    Release();
}

void SystemTrayIcon::Init(const QIcon& icon, const QString& toolTip)
{
    // Without this, a second Init would leave the earlier icon showing beside the new one.
    Release();
    m_icon = new QSystemTrayIcon(icon, this);
    m_icon->setToolTip(toolTip);
    connect(m_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Context) {
                    // m_menu is a QPointer, so a menu deleted elsewhere reads as null and the
                    // click does nothing.
                    if (m_menu) {
                        const QPoint pos = QCursor::pos();
                        // Shifted up by the menu's height so it opens above the pointer: with the
                        // pointer at y 1000 and a menu 200 high, the top edge lands at 800.
                        m_menu->popup(QPoint(pos.x(), pos.y() - m_menu->sizeHint().height()));
                    }
                } else if (reason == QSystemTrayIcon::Trigger) {
                    emit OpenedWindow();
                }
            });
    m_icon->show();
}

void SystemTrayIcon::SetMenu(QMenu* menu)
{
    m_menu = menu;
}

void SystemTrayIcon::Release()
{
    if (m_icon) {
        m_icon->hide();
        m_icon->deleteLater();
        m_icon = nullptr;
    }
}

} // namespace gui

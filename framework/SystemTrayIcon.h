#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>

class QSystemTrayIcon;

namespace gui {

// The window's icon in the system tray: a plain click brings the window back, a context
// click opens the menu above the pointer.
class SystemTrayIcon final : public QObject
{
    Q_OBJECT

public:
    explicit SystemTrayIcon(QObject* parent = nullptr);
    ~SystemTrayIcon() override;

    void Init(const QIcon& icon, const QString& toolTip);
    void SetMenu(QMenu* menu);
    QMenu* GetMenu() const { return m_menu; }
    // Hides the platform icon and deletes it later; Init makes a new one.
    void Release();

signals:
    void OpenedWindow();

private:
    QSystemTrayIcon* m_icon = nullptr;
    QPointer<QMenu> m_menu;
};

} // namespace gui

#include "framework/Menu.h"

#include <QEvent>
#include <QTimer>

#include "framework/ShapeMask.h"
#include "framework/WidgetHelper.h"

namespace gui {

Menu::Menu(bool shadow, bool centre, QWidget* parent) : QMenu(parent)
{
    if (shadow) {
        new WidgetShadowHelper(this);
        // A menu paints its panel over its whole rectangle unless the style sheet keeps a
        // margin, and the shadow lives in that margin.
        const int border = ShadowHelper::GetShadowBorder();
        if (border > 0) {
            m_marginRule = QStringLiteral("gui--Menu{margin:%1px;}").arg(border);
            KeepShadowMargin();
        }
    } else {
        setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
        setAttribute(Qt::WA_TranslucentBackground);
        ShapeMask::Attach(this);
    }
    if (centre) {
        connect(this, &QMenu::aboutToShow, this, [this] {
            // Queued: the menu's own placement happens after aboutToShow.
            QTimer::singleShot(0, this, &Menu::CentreUnderParent);
        });
    }
}

void Menu::changeEvent(QEvent* event)
{
    QMenu::changeEvent(event);
    if (event->type() == QEvent::StyleChange) {
        KeepShadowMargin();
    }
}

void Menu::KeepShadowMargin()
{
    // A caller's setStyleSheet replaces the rule; put it back in front.
    if (!m_marginRule.isEmpty() && !styleSheet().startsWith(m_marginRule)) {
        setStyleSheet(m_marginRule + styleSheet());
    }
}

void Menu::CentreUnderParent()
{
    QWidget* parent = parentWidget();
    if (!parent) {
        return;
    }
    adjustSize();
    move(x() - (width() - parent->width()) / 2 + 2, y());
    setFocus();
}

} // namespace gui

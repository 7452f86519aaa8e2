#pragma once

#include <QMenu>

namespace gui {

// A menu with the shared shadow (or none) that can open centred under its parent widget.
class Menu : public QMenu
{
    Q_OBJECT

public:
    explicit Menu(bool shadow = true, bool centre = false, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void KeepShadowMargin();
    void CentreUnderParent();

    QString m_marginRule;
};

} // namespace gui

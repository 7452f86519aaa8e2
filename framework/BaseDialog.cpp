/*
 * Sets up the base dialog window: the system title bar with only a close button, a translucent
 * background with the shape mask attached, and a deferred pass over its buttons. Style sheets are
 * read from files through Helper.
 */
#include "framework/BaseDialog.h"

#include <QTimer>

#include "framework/ShapeMask.h"
#include "framework/WidgetHelper.h"

namespace gui {

BaseDialog::BaseDialog(bool, int, QWidget* parent, bool) : QDialog(parent)
{
    setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::CustomizeWindowHint |
                   Qt::WindowCloseButtonHint);
    setAttribute(Qt::WA_TranslucentBackground);
    ShapeMask::Attach(this);
    // Queued, so that it also reaches the buttons the derived constructors create.
    QTimer::singleShot(0, this, [this] { WidgetHelper::InitButton(this); });
}

void BaseDialog::SetStyleSheet(const QString& path)
{
    setStyleSheet(Helper::GetQssFileByte(path));
}

void BaseDialog::AppendStyleSheet(const QString& path)
{
    // Adds to the current sheet, so the later rules win over earlier ones of equal specificity.
    setStyleSheet(styleSheet() + Helper::GetQssFileByte(path));
}

} // namespace gui

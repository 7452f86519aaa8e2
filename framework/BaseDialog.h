#pragma once

#include <QDialog>

namespace gui {

// Base of every dialog: the platform's title bar with a close button only, a translucent
// background for the theme's rounded panel, and no push button that Return would press.
class BaseDialog : public QDialog
{
    Q_OBJECT

public:
    // Only the parent matters on this platform; the other arguments keep the signature
    // shared with platforms that draw their own frame.
    explicit BaseDialog(bool frameless = true, int shadow = 0, QWidget* parent = nullptr,
                        bool mask = false);

    // A file that cannot be opened counts as empty text.
    void SetStyleSheet(const QString& path);
    void AppendStyleSheet(const QString& path);
    void SetMaskWindow(int, bool) {}
};

} // namespace gui

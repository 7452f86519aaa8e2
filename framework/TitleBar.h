#pragma once

#include <memory>

#include <QFlags>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

class QHBoxLayout;
class QPushButton;

namespace gui {

// The 44-pixel row at the top of a window: logo, title, three layouts for the caller's
// controls, and minimise, maximise and close buttons. The platform's own frame stays; the
// bar keeps its title in step with the window's.
class TitleBar : public QWidget
{
    Q_OBJECT

public:
    enum BtnType
    {
        Minimize = 1,
        Maximize = 2,
        Close = 4,
    };
    Q_DECLARE_FLAGS(BtnTypes, BtnType)

    explicit TitleBar(QWidget* parent = nullptr);
    ~TitleBar() override;

    // Serves `window` from now on (null detaches). The bar's own three buttons stay hidden:
    // the window's frame carries its buttons; `types` only sets the frame's button hints.
    void Init(QWidget* window, BtnTypes types, bool moveable = true);

    // Also the window title when that differs.
    void SetTitle(const QString& title);
    // Empty while the title label is hidden.
    QString GetTitle() const;
    void SetTitleable(bool show);
    void SetLogoable(bool show, const QString& image = QString(), const QSize& size = QSize());
    // The platform frame moves the window.
    void SetMoveabel(bool) {}
    // Fixes the size of every push button inside the bar now.
    void SetButtonSize(const QSize& size);
    // Null for anything but one single type.
    QPushButton* GetButton(BtnType type) const;

    QHBoxLayout* GetMainLayout() const;
    QHBoxLayout* GetLeftLayout() const;
    QHBoxLayout* GetCenterLayout() const;
    QHBoxLayout* GetRightLayout() const;

    void UpdateWidget(bool maximizable, bool = false);

signals:
    void ClickedClose();
    void SigWindowState(bool minimize, bool maximize, bool fullscreen);

public slots:
    void OnShowMaximize(bool maximize);
    void OnTitleChanged(const QString& title);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Form;
    std::unique_ptr<Form> m_form;
    QPointer<QWidget> m_window;
};

} // namespace gui

Q_DECLARE_OPERATORS_FOR_FLAGS(gui::TitleBar::BtnTypes)

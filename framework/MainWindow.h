#pragma once

#include <memory>

#include <QMainWindow>
#include <QStringList>

class QVBoxLayout;

namespace gui {

class SystemTrayIcon;
class TitleBar;

// Main-window base: the title bar over a content area, centring on the screen, an optional
// tray icon, and the exit protocol that ends the application when the window closes for good.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Shows the window centred at w x h (also its minimum size) in the available area of its
    // screen; `show` false leaves it hidden; `trayIcon` makes closing only hide it.
    virtual void Init(int w, int h, bool fixedSize = false, bool show = true,
                      bool trayIcon = false);
    // Closes for good with `code` and the restart arguments `args`; without `force` only
    // when CheckExit() agrees.
    virtual void Exit(int code = 0, bool show = false, bool force = false,
                      const QStringList& args = QStringList());
    // Derived windows free their resources here, before the application is told to end.
    virtual void Release();
    // May the window close for good?
    virtual bool CheckExit();

    TitleBar* GetTitleBar() const;
    QWidget* GetContentWidget() const;
    QWidget* GetCentralWidget() const;
    QVBoxLayout* GetMainLayout() const;
    SystemTrayIcon* GetSystemTrayIcon() const;

    void SetContentWidget(QWidget* widget);
    void SetStyleSheet(const QString& path);
    void Show();

public slots:
    void OnUpdate();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace gui

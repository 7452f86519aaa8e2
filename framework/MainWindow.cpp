/*
 * Builds the main window's widget tree, sizes it and decides whether a close hides the window or
 * ends the application. Impl::Setup nests a title bar 44 pixels high over a content widget, and
 * SetContentWidget adds pages to that content widget. Exit records the exit code, the restart
 * arguments and the exiting flag in Impl and then calls close(). closeEvent reads that state:
 * unless the window is exiting, it only hides, and otherwise it releases the tray icon, calls
 * Release and ends the application.
 */
#include "framework/MainWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "framework/Application.h"
#include "framework/SystemTrayIcon.h"
#include "framework/TitleBar.h"
#include "framework/WidgetHelper.h"

namespace gui {

// The exit state is written by Exit and read by closeEvent; the form widgets are owned through
// their Qt parents under the window.
struct MainWindow::Impl
{
    int exitCode = 0;
    bool exiting = false;
    QStringList exitArgs;
    SystemTrayIcon* trayIcon = nullptr;

    // The form.
    QWidget* centralwidget = nullptr;
    QVBoxLayout* mainLayout = nullptr;
    QWidget* mainWidget = nullptr;
    TitleBar* titleBar = nullptr;
    QWidget* widget = nullptr;
    QVBoxLayout* contentLayout = nullptr;

    void Setup(QMainWindow* window)
    {
        window->setWindowOpacity(1.0);
        centralwidget = new QWidget(window);
        centralwidget->setObjectName(QStringLiteral("centralwidget"));
        mainLayout = new QVBoxLayout(centralwidget);
        mainLayout->setObjectName(QStringLiteral("mainLayout"));
        mainLayout->setSpacing(0);
        // The one-pixel margin leaves a strip of centralwidget showing around mainWidget on every
        // side.
        mainLayout->setContentsMargins(1, 1, 1, 1);

        mainWidget = new QWidget(centralwidget);
        mainWidget->setObjectName(QStringLiteral("mainWidget"));
        mainWidget->setMinimumSize(0, 0);
        mainLayout->addWidget(mainWidget);

        auto* panel = new QVBoxLayout(mainWidget);
        panel->setObjectName(QStringLiteral("verticalLayout_2"));
        panel->setSpacing(0);
        panel->setContentsMargins(0, 0, 0, 0);

        titleBar = new TitleBar(mainWidget);
        titleBar->setObjectName(QStringLiteral("titleBar"));
        titleBar->setFixedHeight(44);
        panel->addWidget(titleBar);

        widget = new QWidget(mainWidget);
        widget->setObjectName(QStringLiteral("widget"));
        panel->addWidget(widget);
        contentLayout = new QVBoxLayout(widget);
        contentLayout->setObjectName(QStringLiteral("contentLayout"));
        contentLayout->setSpacing(0);
        contentLayout->setContentsMargins(0, 0, 0, 0);

        window->setCentralWidget(centralwidget);
        window->setWindowTitle(QCoreApplication::translate("MainWindow", "ProjectName"));
    }
};

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), m_impl(std::make_unique<Impl>())
{
    m_impl->Setup(this);
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint);
    setAttribute(Qt::WA_Mapped);
    // Queued, so it runs after the whole constructor chain, derived windows' constructors
    // included, has finished.
    QTimer::singleShot(0, this, [this] { WidgetHelper::InitButton(this); });
    m_impl->titleBar->Init(this, TitleBar::Minimize | TitleBar::Maximize | TitleBar::Close, true);
}

MainWindow::~MainWindow() = default;

void MainWindow::Init(int w, int h, bool fixedSize, bool show, bool trayIcon)
{
    if (trayIcon) {
        m_impl->trayIcon = new SystemTrayIcon(this);
        m_impl->trayIcon->Init(windowIcon(), windowTitle());
        connect(m_impl->trayIcon, &SystemTrayIcon::OpenedWindow, this,
                [this] { WidgetHelper::ShowWidget(this, false); });
    }
    if (fixedSize) {
        setFixedSize(w, h);
    }
    // A hidden window gets no minimum size and no centring; only a fixed size applies to it.
    if (!show) {
        hide();
        return;
    }
    WidgetHelper::ShowWidget(this, false);

    setMinimumSize(w, h);
    QScreen* screen = this->screen();
    if (!screen) {
        return;
    }
    const QRect area = screen->availableGeometry();
    // For example, with an available area of 1920 x 1040 at (0, 0) and an 800 x 600 window, the
    // window lands at (560, 220); a window larger than the area gets a negative offset.
    setGeometry(area.left() + (area.width() - w) / 2, area.top() + (area.height() - h) / 2, w, h);
}

void MainWindow::Exit(int code, bool show, bool force, const QStringList& args)
{
    if (show) {
        WidgetHelper::ShowWidget(this, false);
    }
    // Without force the flag stays false when CheckExit refuses, so a later close still takes the
    // hiding path in closeEvent.
    m_impl->exiting = force;
    if (!force && !CheckExit()) {
        return;
    }
    m_impl->exiting = true;
    m_impl->exitCode = code;
    m_impl->exitArgs = args;
    // close() delivers closeEvent, which now takes the teardown path because exiting is true.
    close();
}

void MainWindow::Release()
{
}

bool MainWindow::CheckExit()
{
    return true;
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // The close is ignored, so the window survives; with a tray icon it is only ever hidden, and
    // without one CheckExit decides. The hide itself runs later from the event loop.
    if (!m_impl->exiting && (m_impl->trayIcon || !CheckExit())) {
        event->ignore();
        QTimer::singleShot(0, this, &QWidget::hide);
        return;
    }
    hide();
    if (m_impl->trayIcon) {
        // The tray icon is cleared before Release, so a derived Release sees GetSystemTrayIcon()
        // return null.
        m_impl->trayIcon->Release();
        m_impl->trayIcon = nullptr;
    }
    Release();
    QMainWindow::closeEvent(event);
    // Only Application is given the restart arguments; a plain QCoreApplication receives the exit
    // code alone.
    if (auto* app = qobject_cast<Application*>(QCoreApplication::instance())) {
        app->Exit(m_impl->exitCode, m_impl->exitArgs);
    } else {
        QCoreApplication::exit(m_impl->exitCode);
    }
}

TitleBar* MainWindow::GetTitleBar() const
{
    return m_impl->titleBar;
}

QWidget* MainWindow::GetContentWidget() const
{
    return m_impl->widget;
}

QWidget* MainWindow::GetCentralWidget() const
{
    return m_impl->centralwidget;
}

QVBoxLayout* MainWindow::GetMainLayout() const
{
    return m_impl->mainLayout;
}

SystemTrayIcon* MainWindow::GetSystemTrayIcon() const
{
    return m_impl->trayIcon;
}

void MainWindow::SetContentWidget(QWidget* widget)
{
    // Stretch 1 gives the widget all the spare height, and each call appends another widget below
    // the earlier ones.
    m_impl->contentLayout->addWidget(widget, 1);
}

void MainWindow::SetStyleSheet(const QString& path)
{
    setStyleSheet(Helper::GetQssFileByte(path));
}

void MainWindow::Show()
{
    WidgetHelper::ShowWidget(this, false);
}

void MainWindow::OnUpdate()
{
}

} // namespace gui

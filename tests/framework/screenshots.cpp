// Renders each toolkit window and dialog with the application theme into PNG files, for a
// look at the whole toolkit at once: screenshots <output folder>.

#include <functional>
#include <memory>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QtDebug>

#include "dialogs/MsgBoxDialog.h"
#include "dialogs/NotifyDialog.h"
#include "framework/BubbleToolTip.h"
#include "framework/Dialog.h"
#include "framework/Loading.h"
#include "framework/MainWindow.h"
#include "framework/Menu.h"
#include "framework/Message.h"
#include "framework/TitleBar.h"
#include "framework/Translator.h"
#include "framework/WidgetHelper.h"

namespace {

// Folder every Save writes into, set once in main from the first argument before any shot is
// taken.
QString s_dir;
// Count of pictures that could not be taken or written; main turns any non-zero count into exit
// code 1.
int s_failures = 0;

// Spins a nested event loop for the given milliseconds so pending layouts, paints, animations and
// timers run before the caller continues.
void Wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Builds the path as folder/name.png, so Save(p, "menu") writes <folder>/menu.png. A null picture
// or a failed write is logged and counted but does not stop the run, so the remaining shots are
// still taken.
void Save(const QPixmap& picture, const QString& name)
{
    const QString path = s_dir + QLatin1Char('/') + name + QStringLiteral(".png");
    if (picture.isNull() || !picture.save(path)) {
        qWarning().noquote() << "screenshots: failed" << path;
        ++s_failures;
        return;
    }
    qInfo().noquote() << "screenshots: wrote" << path;
}

// Shows the widget, lets it settle and saves what it renders.
void Shoot(QWidget* widget, const QString& name)
{
    widget->show();
    // The 300 ms pause lets the shown widget lay out and apply its style sheet before it is
    // grabbed.
    Wait(300);
    Save(widget->grab(), name);
}

// Runs a modal dialog and saves it while it is open.
void ShootModal(QDialog* dialog, const QString& name, const std::function<void()>& run)
{
    // The timer is armed before run() because run is expected to block in the dialog's own loop.
    // done(Rejected) ends that loop so run returns. Parenting the timer to the dialog drops it if
    // the dialog goes first.
    QTimer::singleShot(500, dialog, [dialog, name] {
        Save(dialog->grab(), name);
        dialog->done(QDialog::Rejected);
    });
    run();
}

// Returns a parentless page that the caller owns; every button, box and label is parented to it
// and dies with it.
QWidget* ThemeSampler()
{
    auto* page = new QWidget();
    page->setObjectName(QStringLiteral("sampler"));
    page->setStyleSheet(QStringLiteral("QWidget#sampler{background:#F4F5F7;}"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);

    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(12);
    for (const char* name : {"minimize", "maximize", "close"}) {
        // Three states per title button: 0 is unchecked and enabled, 1 is checked and enabled, 2
        // is unchecked and disabled, giving nine buttons in the row.
        for (int state = 0; state < 3; ++state) {
            auto* button = new QPushButton(page);
            button->setObjectName(QString::fromLatin1(name));
            button->setFixedSize(28, 28);
            button->setCheckable(true);
            button->setChecked(state == 1);
            button->setEnabled(state != 2);
            // The helper sets the "style" property to "title" so the theme rules keyed on that
            // value pick the button up.
            gui::WidgetHelper::UpdateWidgetStyle(button, "style", QStringLiteral("title"));
            titleRow->addWidget(button);
        }
    }
    titleRow->addStretch();
    layout->addLayout(titleRow);

    auto* bigRow = new QHBoxLayout();
    // Each of the three styles is shown enabled and disabled: six buttons, each labelled with its
    // own style name.
    for (const char* style : {"bigBlue", "bigLine", "bigNormal"}) {
        for (bool enabled : {true, false}) {
            auto* button = new QPushButton(QString::fromLatin1(style), page);
            button->setFixedSize(120, 36);
            button->setEnabled(enabled);
            gui::WidgetHelper::UpdateWidgetStyle(button, "style", QString::fromLatin1(style));
            bigRow->addWidget(button);
        }
    }
    layout->addLayout(bigRow);

    auto* checkRow = new QHBoxLayout();
    // Four boxes in all: plain checked, plain unchecked, then the same pair with the switch style.
    for (bool sw : {false, true}) {
        for (bool checked : {true, false}) {
            auto* box = new QCheckBox(QStringLiteral("开机自启动"), page);
            box->setChecked(checked);
            if (sw) {
                gui::WidgetHelper::UpdateWidgetStyle(box, "style", QStringLiteral("switch"));
            }
            checkRow->addWidget(box);
        }
    }
    checkRow->addStretch();
    layout->addLayout(checkRow);

    auto* avatar = new QLabel(page);
    avatar->setFixedSize(48, 48);
    gui::AvatarHelper::SetAvatar(avatar, 24, QStringLiteral(":/Pavlune/icons/main/avatar.png"));
    layout->addWidget(avatar);
    page->resize(820, 220);
    return page;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The QApplication already exists at this point; code 2 keeps a usage error apart from failed
    // shots, which end with 1.
    if (argc < 2) {
        qCritical("usage: screenshots <output folder>");
        return 2;
    }
    s_dir = QString::fromLocal8Bit(argv[1]);
    // The mkpath result is ignored; a folder that cannot be made shows up later as failed saves.
    QDir().mkpath(s_dir);

    // The resources are registered before anything below reads a ":/" path.
    Q_INIT_RESOURCE(resources);
    // The translator, theme and shadow image are set before any widget is built, so every shot
    // uses them.
    gui::Translator::Instance()->SetTranslateFile(QStringLiteral(":/Pavlune/locale/zh-CN.ini"));
    app.installTranslator(gui::Translator::Instance());
    app.setStyleSheet(gui::Helper::GetQssFileByte(QStringLiteral(":/Pavlune/theme/default.qss")));
    gui::ShadowHelper::SetShadowImage(QStringLiteral(":/Pavlune/icons/control/shadow.png"), 24);

    {
        // Each shot sits in its own block so its widget is destroyed before the next one is shown.
        std::unique_ptr<QWidget> sampler(ThemeSampler());
        Shoot(sampler.get(), QStringLiteral("theme"));
    }

    {
        gui::Dialog dialog;
        dialog.SetTitle(QStringLiteral("对话框标题"));
        auto* content = new QLabel(QStringLiteral("内容区域"));
        content->setAlignment(Qt::AlignCenter);
        dialog.SetContentWidget(content);
        dialog.GetMainWidget()->setStyleSheet(
            QStringLiteral("QWidget#mainWidget{background:#FFFFFF;border-radius:10px;}"
                           "QWidget#mainWidget[style=\"mac\"]{border-top-left-radius:0px;"
                           "border-top-right-radius:0px;}"));
        dialog.resize(420, 240);
        Shoot(&dialog, QStringLiteral("dialog"));
    }

    // Called for each control of a message box; only the Ok button is made the default and given
    // the "default" style value.
    const auto emphasiseOk = [](MsgBoxDialog::Control control, QWidget* widget) {
        if (control == MsgBoxDialog::ControlOk) {
            static_cast<QPushButton*>(widget)->setDefault(true);
            widget->setProperty("style", QStringLiteral("default"));
        }
    };
    {
        MsgBoxDialog dialog(nullptr, QStringLiteral("正在下载新版本，确定要停止下载吗？"),
                            QString(), QString(), emphasiseOk);
        Shoot(&dialog, QStringLiteral("msgbox"));
    }
    {
        MsgBoxDialog dialog(nullptr, QStringLiteral("即将自动确认"), QStringLiteral("好的"),
                            QStringLiteral("再想想"), emphasiseOk, 5);
        Shoot(&dialog, QStringLiteral("msgbox_countdown"));
    }
    {
        // Shown through ShootModal because Show runs the dialog; the timer armed there grabs it
        // and closes it.
        NotifyDialog dialog;
        ShootModal(&dialog, QStringLiteral("notify"), [&dialog] {
            dialog.Show(QStringLiteral("检测到虚拟机运行，请关闭虚拟机后重新打开。"), QString());
        });
    }

    {
        gui::MainWindow window;
        window.GetTitleBar()->SetLogoable(true, QStringLiteral(":/Pavlune/icons/main/logo.png"),
                                          QSize(86, 26));
        window.setStyleSheet(QStringLiteral("gui--MainWindow{background:#FFFFFF;}"
                                            "QWidget#centralwidget{border:1px solid "
                                            "rgba(0,0,0,50);}"));
        auto* content = new QWidget();
        content->setObjectName(QStringLiteral("content"));
        content->setStyleSheet(QStringLiteral("QWidget#content{background:#EEF3FA;}"));
        auto* contentLayout = new QVBoxLayout(content);
        auto* loading = new gui::Loading(content);
        loading->setFixedSize(48, 48);
        QFont font = loading->font();
        font.setPixelSize(48);
        loading->setFont(font);
        contentLayout->addWidget(loading, 0, Qt::AlignCenter);
        window.SetContentWidget(content);
        // Init comes after the content is set, so the window is shown with its content already in
        // place.
        window.Init(900, 560, false, true, false);
        loading->Start();
        gui::Message::ShowSuccess(content, QStringLiteral("截图成功，请找到聊天框粘贴"), 0);
        // The four toasts use different alignments and offsets so they do not overlap in the
        // picture.
        gui::Message::ShowError(content, QStringLiteral("截图失败"), 0,
                                Qt::AlignBottom | Qt::AlignHCenter, 8);
        gui::Message::ShowInfo(content, QStringLiteral("提示信息"), 0,
                               Qt::AlignLeft | Qt::AlignVCenter, 24);
        gui::Message::ShowWarn(content, QStringLiteral("警告信息"), 0,
                               Qt::AlignRight | Qt::AlignVCenter, 24);
        // The longer 900 ms wait gives the loading animation and the toasts time to appear.
        Wait(900);
        // grab renders only the window's own widgets, so the toasts are missing from this picture.
        Save(window.grab(), QStringLiteral("mainwindow"));
        // The toasts are windows of their own: only the screen shows them over the window.
        Save(
            window.screen()->grabWindow(0, window.x(), window.y(), window.width(), window.height()),
            QStringLiteral("mainwindow_toasts"));
        // Only toasts still parented to the content widget are found; the first one is saved on
        // its own.
        const QList<gui::Message*> toasts = content->findChildren<gui::Message*>();
        if (!toasts.isEmpty()) {
            Save(toasts.first()->grab(), QStringLiteral("toast"));
        }
        Save(loading->grab(), QStringLiteral("loading"));
    }

    {
        QWidget host;
        host.resize(300, 120);
        auto* button = new QPushButton(QStringLiteral("菜单"), &host);
        button->move(120, 20);
        host.show();
        gui::Menu menu(true, true, button);
        menu.addAction(QStringLiteral("版本升级"));
        menu.addAction(QStringLiteral("退出登录"));
        // mapToGlobal of (0, button height) is the button's bottom-left corner on screen, so the
        // menu opens just below the button.
        menu.popup(button->mapToGlobal(QPoint(0, button->height())));
        Wait(300);
        Save(menu.grab(), QStringLiteral("menu"));
        // The menu is hidden before the block ends and the menu and host are destroyed.
        menu.hide();
    }

    {
        QWidget host;
        host.setObjectName(QStringLiteral("bubbleHost"));
        host.setStyleSheet(QStringLiteral("QWidget#bubbleHost{background:#F4F5F7;}"));
        // The host is placed at 200,200 on screen so there is room above the anchor for a tip
        // shown on top.
        host.setGeometry(200, 200, 360, 200);
        auto* anchor = new QPushButton(QStringLiteral("锚点"), &host);
        anchor->setGeometry(130, 30, 100, 30);
        host.show();
        // Waiting after show lets the anchor get its final screen position before the tip is
        // placed against it.
        Wait(200);
        gui::BubbleToolTip* tip = gui::BubbleToolTip::ShowText(
            anchor, QStringLiteral("气泡提示：一行很长的纯文本会在三百像素处自动换行显示"),
            gui::BubbleHelper::Top, 0);
        Wait(300);
        Save(tip->grab(), QStringLiteral("bubble_tooltip"));
        // The tip is closed by hand after the grab.
        tip->close();
    }

    {
        gui::Dialog dialog;
        dialog.SetTitle(QStringLiteral("遮罩"));
        auto* content = new QLabel(QStringLiteral("被遮住的内容"));
        content->setAlignment(Qt::AlignCenter);
        dialog.SetContentWidget(content);
        dialog.resize(420, 240);
        dialog.show();
        // The mask is added after the dialog is shown, and the wait below lets it paint before the
        // grab.
        gui::WidgetHelper::CreateMaskForParent(content, QStringLiteral("rgba(0, 0, 0, 0.45)"), 10);
        Wait(300);
        Save(dialog.grab(), QStringLiteral("overlay_mask"));
    }

    // Exit code 0 only when every Save above succeeded.
    return s_failures == 0 ? 0 : 1;
}

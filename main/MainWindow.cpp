#include "main/MainWindow.h"

#include <mutex>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QShortcut>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <QtDebug>

#include "anti/DeviceNotifyManager.h"
#include "anti/SoftwareManager.h"
#include "api/Api.h"
#include "api/ApiUrl.h"
#include "api/LoginDialog.h"
#include "app/SettingDialog.h"
#include "app/UpdateDialog.h"
#include "dialogs/NotifyDialog.h"
#include "framework/Application.h"
#include "framework/Config.h"
#include "framework/ConfigFile.h"
#include "framework/FileHelper.h"
#include "framework/Message.h"
#include "framework/SignalManager.h"
#include "framework/TitleBar.h"
#include "framework/WidgetHelper.h"
#include "main/CefView.h"
#include "main/CefWidget.h"
#include "main/Outbox.h"
#include "main/WebMessage.h"
#include "permission/MacPermission.h"
#include "permission/PermissionDialog.h"
#include "platform/browser/QCefSetting.h"
#include "ui_MainWidget.h"
#include "util/TimeScale.h"

namespace {

const char kNoLogin[] = "-nologin";
const char kVersion[] = LUMETRA_VERSION;

gui::Application* App()
{
    return static_cast<gui::Application*>(QCoreApplication::instance());
}

// Frame rate of a new view: the configured one when it is one the views support.
int FrameRate()
{
    const int rate =
        App()->GetGlobalConfig()->Get(QStringLiteral("App"), QStringLiteral("VideoRate")).toInt();
    return (rate == 15 || rate == 20 || rate == 25 || rate == 30) ? rate : 30;
}

// The settings of a new view of the platform's page: the configured frame rate, and the
// bridge only for the page's own origin and those listed in [Web] TrustedOrigins.
QCefSetting PageSetting()
{
    QCefSetting setting;
    setting.setWindowlessFrameRate(FrameRate());
    QStringList origins{QCefView::originOf(QUrl(ApiUrl::CreateWebUrl()))};
    // The INI reader hands an unquoted list with commas over as a list, a quoted one as text.
    const QStringList listed = App()
                                   ->GetGlobalConfig()
                                   ->Get(QStringLiteral("Web"), QStringLiteral("TrustedOrigins"))
                                   .toStringList();
    for (const QString& item : listed) {
        for (const QString& origin : item.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            origins << origin.trimmed();
        }
    }
    qInfo().noquote() << "bridge origins:" << origins.join(QStringLiteral(", "));
    setting.setBridgeOrigins(origins);
    return setting;
}

QPushButton* TitleButton(QWidget* parent, const char* name, const QString& tip)
{
    // An icon button: the tip is also its name for screen readers.
    QPushButton* button = gui::ButtonHelper::CreatePushButton(parent, QString::fromLatin1(name),
                                                              tip, QString(), QSize(20, 20));
    gui::WidgetHelper::UpdateWidgetStyle(button, "style", QStringLiteral("title"));
    return button;
}

} // namespace

// --- UserButton ---

UserButton::UserButton(QWidget* parent)
    : QPushButton(parent), m_avatar(new QLabel(this)), m_name(new QLabel(this)),
      m_arrow(new QLabel(this))
{
    QHBoxLayout* layout = gui::LayoutHelper::CreateH(this, 6, QMargins(2, 0, 2, 0));
    m_avatar->setObjectName(QStringLiteral("useravatar"));
    m_avatar->setFixedSize(24, 24);
    m_name->setObjectName(QStringLiteral("username"));
    m_arrow->setObjectName(QStringLiteral("userarrow"));
    m_arrow->setFixedSize(8, 8);
    layout->addWidget(m_avatar);
    layout->addWidget(m_name);
    layout->addWidget(m_arrow);

    auto* menu = new gui::Menu(true, true, this);
    connect(menu->addAction(QStringLiteral("退出登录")), &QAction::triggered, this,
            &UserButton::SigLogout);
    setMenu(menu);
    connect(menu, &QMenu::aboutToShow, this, [this] {
        gui::WidgetHelper::UpdateWidgetStyle(m_arrow, "style", QStringLiteral("up"));
    });
    connect(menu, &QMenu::aboutToHide, this, [this] {
        gui::WidgetHelper::UpdateWidgetStyle(m_arrow, "style", QStringLiteral("down"));
    });
    gui::AvatarHelper::SetAvatar(m_avatar, 12, QStringLiteral(":/Pavlune/icons/main/avatar.png"));
    setText(QStringLiteral("test"));
}

void UserButton::setText(const QString& text)
{
    m_name->setText(text);
    // The name is drawn by a label inside; the button itself has no text.
    setAccessibleName(text);
    setFixedWidth(m_name->sizeHint().width() + 48);
    updateGeometry();
}

void UserButton::SetAvatar(const QString& path)
{
    gui::AvatarHelper::SetAvatar(m_avatar, 12, path);
}

// --- FixHoverMenu ---

FixHoverMenu::FixHoverMenu(QWidget* parent, bool centre) : gui::Menu(true, centre, parent) {}

bool FixHoverMenu::event(QEvent* event)
{
    if (event->type() == QEvent::HoverLeave || event->type() == QEvent::HoverMove) {
        const auto* hover = static_cast<QHoverEvent*>(event);
        QAction* under = actionAt(hover->pos());
        if (under != activeAction()) {
            setActiveAction(under);
            update();
        }
    }
    return gui::Menu::event(event);
}

bool FixHoverMenu::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::Enter:
    case QEvent::Leave:
        // Over the widget row no ordinary item may stay highlighted.
        setActiveAction(nullptr);
        update();
        break;
    default:
        break;
    }
    return gui::Menu::eventFilter(watched, event);
}

void FixHoverMenu::mouseMoveEvent(QMouseEvent* event)
{
    QAction* under = actionAt(event->pos());
    if (auto* widgetAction = qobject_cast<QWidgetAction*>(under)) {
        QWidget* row = widgetAction->defaultWidget();
        if (row && row->geometry().contains(event->pos())) {
            under = nullptr;
        }
    }
    if (under != activeAction()) {
        setActiveAction(under);
        update();
    }
    gui::Menu::mouseMoveEvent(event);
}

// --- NonHideCheckBox ---

NonHideCheckBox::NonHideCheckBox(QWidget* parent) : QCheckBox(parent) {}

void NonHideCheckBox::mouseReleaseEvent(QMouseEvent* event)
{
    QCheckBox::mouseReleaseEvent(event);
    // Accepted here, the release never reaches the menu, which would close.
    event->accept();
}

NonHideCheckBox* CreateStyledCheckBoxAction(QMenu* menu, const QString& text, int height)
{
    auto* container = new QWidget(menu);
    container->setObjectName(QStringLiteral("MenuCheckBoxContainer"));
    container->setFixedHeight(height);
    container->setMouseTracking(true);
    container->installEventFilter(menu);
    auto* box = new NonHideCheckBox(container);
    box->setText(text);
    box->setCursor(Qt::PointingHandCursor);
    auto* layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(box, 0, Qt::AlignLeft | Qt::AlignVCenter);
    auto* action = new QWidgetAction(menu);
    // Not drawn (the row is), but the menu item's name for screen readers.
    action->setText(text);
    action->setDefaultWidget(container);
    menu->addAction(action);
    return box;
}

bool NameListFromAnswer(const QVariantMap& value, QStringList* names)
{
    // Only a good answer replaces the list: an error, or a "data" that is missing, null or
    // no list, must not lift every ban for the rest of the exam.
    const QVariant data = value.value(QStringLiteral("data"));
    if (value.value(QStringLiteral("code")).toInt() != 200 ||
        data.userType() != QMetaType::QVariantList) {
        return false;
    }
    names->clear();
    for (const QJsonValue& element : QJsonArray::fromVariantList(data.toList())) {
        names->append(element.toString());
    }
    names->removeDuplicates();
    return true;
}

QString CreateWebContext()
{
    static quint64 s_id = 1;
    return QString::number(s_id++);
}

// --- MainWindow ---

struct MainWindow::Impl
{
    CefView* view = nullptr;
    QJsonObject userInfo;
    QPushButton* screenshot = nullptr;
    QWidget* content = nullptr;
    QWidget* logo = nullptr;
    bool devToolsPromptOpen = false;
    // The virtual machine's notice is queued or open: a finding meanwhile is only reported,
    // not stacked as one more modal notice each half hour.
    bool machineNotice = false;
    quint64 nameListTask = 0;
    // The avatar download in flight; a newer sign-in's replaces it. Each has a part file of
    // its own, numbered, so a cancelled one cannot remove a newer one's.
    quint64 avatarTask = 0;
    int avatarDownloads = 0;
    QTimer* nameListTimer = nullptr;
    QTimer* screenTimer = nullptr;
    // A capture that failed is tried again this soon, with its type, instead of at the next
    // half hour.
    QTimer* screenRetry = nullptr;
    QString screenRetryType;
    // Tests' stand-in for the grab and its encoding; none: the screens themselves.
    std::function<QList<QByteArray>()> captureScreen;
    QPointer<PermissionDialog> permissionDialog;
    Outbox* outbox = nullptr;
    bool maximizedBeforeFullScreen = false;
    // A capture whose pictures are encoded, waiting to go into the outbox.
    struct EncodedCapture
    {
        QString fileType;
        std::function<void()> then;
        QList<QByteArray> pictures; // base64; an empty entry for a screen that failed
    };
    std::mutex encodedMutex;
    QList<EncodedCapture> encoded;
    // One thread, so that captures are encoded, and stored, in the order they were taken.
    // Last: it finishes its work before what that work writes to goes.
    QThreadPool encoder;
};

MainWindow::MainWindow(QWidget* parent)
    : gui::MainWindow(parent), m_impl(std::make_unique<Impl>()),
      m_ui(std::make_unique<Ui::MainWidget>())
{
    qInfo("mainWindow init");
    GetMainLayout()->setContentsMargins(3, 3, 3, 3);
    InitTitleBar();
    SetStyleSheet(QStringLiteral(":/Pavlune/theme/MainWindow.qss"));

    m_impl->content = new QWidget(this);
    m_ui->setupUi(m_impl->content);
    SetContentWidget(m_impl->content);

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::ApplicationShortcut);
    connect(escape, &QShortcut::activated, this, &MainWindow::OnShortcutFullScreen);

    m_impl->outbox = new Outbox(Outbox::DefaultPath(), this);
    InitWeb();
    InitWindow();

    m_impl->screenTimer = new QTimer(this);
    m_impl->screenTimer->setInterval(util::TimeScale::Scaled(1800000));
    connect(m_impl->screenTimer, &QTimer::timeout, this, &MainWindow::ReportScreenAndMachine);
    m_impl->encoder.setMaxThreadCount(1);
    m_impl->screenTimer->start();
    m_impl->screenRetry = new QTimer(this);
    m_impl->screenRetry->setSingleShot(true);
    m_impl->screenRetry->setInterval(util::TimeScale::Scaled(60000));
    connect(m_impl->screenRetry, &QTimer::timeout, this,
            [this] { OnReportScreen(m_impl->screenRetryType); });

    QTimer::singleShot(2000, Qt::CoarseTimer, this, [this] {
        connect(SignalManager::Instance(), &SignalManager::SigLogout, this, &MainWindow::OnLogout);
    });
    qInfo("mainWindow init end");
}

MainWindow::~MainWindow()
{
    // Children outlive the members: the dialog's end must not reach a window half gone.
    DropPermissionDialog();
    FinishCaptures();
}

void MainWindow::Release()
{
    // The pictures of a capture still being encoded go into the outbox before the end.
    FinishCaptures();
}

void MainWindow::DropPermissionDialog()
{
    if (m_impl->permissionDialog) {
        disconnect(m_impl->permissionDialog, &QObject::destroyed, this, nullptr);
        delete m_impl->permissionDialog;
    }
}

void MainWindow::Init(int w, int h, bool fixedSize, bool show, bool trayIcon)
{
    gui::MainWindow::Init(w, h, fixedSize, show, trayIcon);
    QTimer::singleShot(100, Qt::PreciseTimer, this, &MainWindow::OnCheckPermission);
}

void MainWindow::InitWindow()
{
    QTimer::singleShot(0, this, [this] {
        anti::SoftwareManager::Instance()->SetProtect(reinterpret_cast<void*>(winId()), true);
    });
    auto* devices = anti::DeviceNotifyManager::Instance();
    auto* software = anti::SoftwareManager::Instance();
    connect(devices, &anti::DeviceNotifyManager::SigUSBChanged, this,
            &MainWindow::OnDeviceUSBChanged);
    connect(devices, &anti::DeviceNotifyManager::SigCastChanged, this,
            [this](const QStringList& casts) {
                RequestReportInfo({{QStringLiteral("ext4"), casts}});
            });
    connect(devices, &anti::DeviceNotifyManager::SigHDMIChanged, this,
            [this](const QStringList& hdmis) {
                RequestReportInfo({{QStringLiteral("ext3"), hdmis}});
            });
    connect(software, &anti::SoftwareManager::SigSoftwareInjection, this, [this] {
        RequestReportInfo({{QStringLiteral("ext2"), {QStringLiteral("system")}}});
    });
    connect(software, &anti::SoftwareManager::SigSoftwareRun, this,
            [this](const QStringList& names) {
                RequestReportInfo({{QStringLiteral("ext2"), names}});
            });

    m_impl->nameListTimer = new QTimer(this);
    m_impl->nameListTimer->setInterval(util::TimeScale::Scaled(60000));
    connect(m_impl->nameListTimer, &QTimer::timeout, this, &MainWindow::RequestNameList);
    m_impl->nameListTimer->start();
}

void MainWindow::RequestNameList()
{
    if (m_impl->nameListTask != 0) {
        return;
    }
    const int userId = m_impl->userInfo.value(QStringLiteral("userId")).toInt();
    if (userId < 1) {
        return;
    }
    const gui::HttpTaskPtr task =
        Api::Request(Api::NameList, {{QStringLiteral("loginUserId"), QString::number(userId)}});
    if (!task) {
        return;
    }
    m_impl->nameListTask = task->GetId();
    connect(task.get(), &gui::HttpTask::Finished, this, [](int, const QVariantMap& value) {
        qInfo().noquote() << "check list data:" << value;
        QStringList names;
        if (NameListFromAnswer(value, &names)) {
            anti::SoftwareManager::Instance()->SetCheckNames(names);
        }
    });
    connect(task.get(), &gui::Task::Exited, this, [this] { m_impl->nameListTask = 0; });
}

void MainWindow::RequestReport(const QMap<QString, QString>& fields)
{
    const int userId = m_impl->userInfo.value(QStringLiteral("userId")).toInt();
    QVariantMap params{{QStringLiteral("loginUserId"), QString::number(userId)},
                       {QStringLiteral("businessType"), QStringLiteral("SYSTEM")},
                       {QStringLiteral("operateType"), QStringLiteral("ERROR_SOFTWARE")}};
    QJsonObject page;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        params.insert(it.key(), it.value());
        page.insert(it.key(), it.value());
    }
    m_impl->outbox->Add(Outbox::Report, userId, params);
    SendWebMessage(QStringLiteral("report"), QString(), page);
}

void MainWindow::RequestReportInfo(const QMap<QString, QStringList>& lists)
{
    QMap<QString, QString> fields;
    for (auto it = lists.cbegin(); it != lists.cend(); ++it) {
        fields.insert(it.key(), it.value().join(QLatin1Char(',')));
    }
    RequestReport(fields);
}

void MainWindow::RequestReportVM(bool inVirtualMachine)
{
    if (!inVirtualMachine) {
        return;
    }
    RequestReport({{QStringLiteral("ext1"), QStringLiteral("true")}});
    if (m_impl->machineNotice) {
        return;
    }
    m_impl->machineNotice = true;
    QTimer::singleShot(0, this, [this] {
        NotifyDialog notice(this);
        notice.Show(QStringLiteral("检测到虚拟机运行，请关闭虚拟机后重新打开。"));
        m_impl->machineNotice = false;
        close();
    });
}

void MainWindow::ReportScreenAndMachine()
{
    // A virtual machine started after the sign-in's check is caught here; its report follows
    // the pictures into the outbox.
    ReportScreen(QString(), [this] {
        RequestReportVM(anti::SoftwareManager::Instance()->CheckInVirtualMachine());
    });
}

void MainWindow::OnReportScreen(const QString& fileType)
{
    ReportScreen(fileType, {});
}

void MainWindow::ReportScreen(const QString& fileType, std::function<void()> then)
{
    if (CheckPermissionWithPrompt(ScreenCapture, false) != Authorized) {
        if (then) {
            then();
        }
        return;
    }
    // The grab is the UI thread's; the encoding (tens of milliseconds a screen) is not.
    std::function<QList<QByteArray>()> encode;
    if (m_impl->captureScreen) {
        encode = [pictures = m_impl->captureScreen()] { return pictures; };
    } else {
        encode = [screens = gui::WidgetHelper::GrabScreens()] {
            return gui::WidgetHelper::EncodeScreens(screens);
        };
    }
    // The window waits for the encoder before it goes, so the job may use it.
    m_impl->encoder.start([this, encode, fileType, then = std::move(then)] {
        Impl::EncodedCapture capture{fileType, then, {}};
        for (const QByteArray& picture : encode()) {
            capture.pictures.append(picture.toBase64());
        }
        {
            std::lock_guard<std::mutex> lock(m_impl->encodedMutex);
            m_impl->encoded.append(capture);
        }
        QMetaObject::invokeMethod(this, &MainWindow::StoreCaptures, Qt::QueuedConnection);
    });
}

void MainWindow::StoreCaptures()
{
    QList<Impl::EncodedCapture> done;
    {
        std::lock_guard<std::mutex> lock(m_impl->encodedMutex);
        done.swap(m_impl->encoded);
    }
    for (const Impl::EncodedCapture& capture : qAsConst(done)) {
        bool failed = capture.pictures.isEmpty();
        for (const QByteArray& picture : capture.pictures) {
            if (picture.isEmpty()) {
                failed = true;
                continue;
            }
            RequestReportImage(QString::fromLatin1(picture), capture.fileType);
        }
        if (failed) {
            qWarning().noquote() << "screen report incomplete - captured again in"
                                 << m_impl->screenRetry->interval() / 1000 << "s";
            // A sign-in's picture still owed keeps its type.
            if (!capture.fileType.isEmpty() || !m_impl->screenRetry->isActive()) {
                m_impl->screenRetryType = capture.fileType;
            }
            m_impl->screenRetry->start();
        }
        if (capture.then) {
            capture.then();
        }
    }
}

void MainWindow::FinishCaptures()
{
    m_impl->encoder.waitForDone();
    StoreCaptures();
}

void MainWindow::SetScreenCapture(const std::function<QList<QByteArray>()>& capture,
                                  int retryMs)
{
    m_impl->captureScreen = capture;
    m_impl->screenRetry->setInterval(retryMs);
}

void MainWindow::RequestReportImage(const QString& fileBase64, const QString& fileType)
{
    const int userId = m_impl->userInfo.value(QStringLiteral("userId")).toInt();
    // The token is the one current when the picture goes out, which may be a later sign-in's.
    QVariantMap params{{QStringLiteral("loginUserId"), QString::number(userId)},
                       {QStringLiteral("fileBase64"), fileBase64}};
    if (!fileType.isEmpty()) {
        params.insert(QStringLiteral("fileType"), fileType);
    }
    m_impl->outbox->Add(Outbox::Image, userId, params);
}

void MainWindow::OnCheckPermission()
{
    const auto startMonitors = [] {
        anti::SoftwareManager::Instance()->Start();
        anti::DeviceNotifyManager::Instance()->Start();
    };
    if (anti::SoftwareManager::Instance()->IsPermission()) {
        startMonitors();
        return;
    }
    const MacPermissionStatus allFiles = CheckPermissionWithPrompt(AllFiles, false);
    const MacPermissionStatus accessibility = CheckPermissionWithPrompt(Accessibility, false);
    const MacPermissionStatus screenCapture = CheckPermissionWithPrompt(ScreenCapture, false);
    if (m_impl->permissionDialog) {
        m_impl->permissionDialog->show();
        if (m_impl->view) {
            m_impl->view->hide();
        }
        return;
    }
    auto* dialog = new PermissionDialog(this, allFiles, accessibility, screenCapture);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_impl->permissionDialog = dialog;
    connect(dialog, &QObject::destroyed, this, [this] {
        m_impl->permissionDialog = nullptr;
        if (m_impl->view) {
            m_impl->view->show();
        }
        QTimer::singleShot(10, Qt::PreciseTimer, this, &MainWindow::OnCheckPermission);
    });
    dialog->show();
    if (m_impl->view) {
        m_impl->view->hide();
    }
    startMonitors();
}

void MainWindow::InitTitleBar()
{
    gui::TitleBar* bar = GetTitleBar();
    QHBoxLayout* right = bar->GetRightLayout();

    QPushButton* setting = TitleButton(bar, "setting", QStringLiteral("设置"));
    right->insertWidget(0, setting);
    m_impl->screenshot = TitleButton(bar, "screenshot", QStringLiteral("截图"));
    right->insertWidget(0, m_impl->screenshot);
    connect(m_impl->screenshot, &QPushButton::clicked, this, &MainWindow::OnScreenshot);
    m_impl->screenshot->hide();

    auto* settingMenu = new FixHoverMenu(setting);
    settingMenu->setAttribute(Qt::WA_Hover);
    settingMenu->setMouseTracking(true);
    NonHideCheckBox* autoStart =
        CreateStyledCheckBoxAction(settingMenu, QStringLiteral("开机自启动"), 48);
    autoStart->setChecked(gui::Config::IsAutoStart());
    connect(autoStart, &QCheckBox::stateChanged, this, [autoStart] {
        // The box always shows the system's state, whatever the click asked for.
        const bool on = !gui::Config::IsAutoStart();
        gui::Config::SetAutoStart(on);
        const QSignalBlocker blocker(autoStart);
        autoStart->setChecked(gui::Config::IsAutoStart());
    });
    auto* update = new QAction(QIcon(QStringLiteral(":/Pavlune/icons/main/icon_update.svg")),
                               QStringLiteral("版本升级"), this);
    connect(update, &QAction::triggered, this, &MainWindow::OnUpdate);
    settingMenu->addAction(update);
    auto* performance = new QAction(QIcon(QStringLiteral(":/Pavlune/icons/main/icon_setting.svg")),
                                    QStringLiteral("性能设置"), this);
    connect(performance, &QAction::triggered, this, &MainWindow::OnSetting);
    settingMenu->addAction(performance);
    setting->setMenu(settingMenu);

    right->insertWidget(0, gui::WidgetHelper::CreateWidget(bar, QStringLiteral("line"), 1, 16));

    QHBoxLayout* left = bar->GetLeftLayout();
    QPushButton* refresh = nullptr;
    for (const auto& [name, tip] : {std::pair<const char*, const char*>{"back", "后退"},
                                    {"forward", "前进"},
                                    {"refresh", "刷新"}}) {
        QPushButton* button = TitleButton(bar, name, QString::fromUtf8(tip));
        left->addWidget(button);
        refresh = button;
    }

    refresh->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* reloadMenu = new FixHoverMenu(refresh, false);
    reloadMenu->setStyleSheet(QStringLiteral(
        "QMenu{background:#FFFFFF;border:1px solid #E6E6E6;border-radius:6px;padding:4px 0px;}"
        "QMenu::item{padding:6px 16px;min-height:14px;color:#333333;font-size:13px;"
        "border-radius:4px;margin:0 4px;}QMenu::item:selected{background:#F4F5F7;}"
        "QMenu::item:pressed{background:#EFF0F2;}"));
    connect(reloadMenu->addAction(QStringLiteral("强制刷新访问")), &QAction::triggered, this,
            &MainWindow::OnForceReloadAccess);
    connect(refresh, &QWidget::customContextMenuRequested, this,
            [refresh, reloadMenu](const QPoint& pos) {
                reloadMenu->popup(refresh->mapToGlobal(pos));
            });

    if (auto* logo = bar->findChild<QWidget*>(QStringLiteral("logo"))) {
        logo->setCursor(Qt::PointingHandCursor);
        logo->installEventFilter(this);
        m_impl->logo = logo;
    }

    left->setSpacing(24);
    bar->setFixedHeight(44);
    bar->SetButtonSize(QSize(28, 28));
    right->setSpacing(24);
    bar->SetLogoable(true, QStringLiteral(":/Pavlune/icons/main/logo.png"), QSize(86, 26));
    bar->SetTitle(QStringLiteral("Lumetra"));
    bar->SetTitleable(false);
    for (int type : {1, 2, 4}) {
        if (QPushButton* button = bar->GetButton(static_cast<gui::TitleBar::BtnType>(type))) {
            gui::WidgetHelper::UpdateWidgetStyle(button, "style", QStringLiteral("title"));
        }
    }

    auto* user = new UserButton(bar);
    user->setObjectName(QStringLiteral("userbutton"));
    user->setFixedHeight(24);
    right->insertWidget(0, user);
    connect(user, &UserButton::SigLogout, this, &MainWindow::OnLogout);

    connect(bar, &gui::TitleBar::SigWindowState, this, &MainWindow::OnWindowState);
}

void MainWindow::OnWindowState(bool minimize, bool, bool fullscreen)
{
    GetTitleBar()->setVisible(!fullscreen);
    SendWebMessage(QStringLiteral("onFullScreenChanged"), CreateWebContext(),
                   {{QStringLiteral("fullscreen"), fullscreen}});
    if (minimize) {
        SendWebMessage(QStringLiteral("onWindowStatusChanged"), CreateWebContext(),
                       {{QStringLiteral("status"), QStringLiteral("minimize")}});
    }
}

void MainWindow::InitWeb()
{
    qInfo("Init web");
    auto* view = new CefView(PageSetting(), this);
    AttachWeb(view);
    m_ui->webView->SetView(view);
    m_ui->webView->SetUrl(ApiUrl::CreateWebUrl());
    m_impl->view = view;
    qInfo("Init web end");
}

void MainWindow::AttachWeb(CefView* view)
{
    if (auto* back = findChild<QPushButton*>(QStringLiteral("back"))) {
        back->setEnabled(false);
        connect(view, &CefView::SigCanBack, back, &QPushButton::setEnabled);
        connect(back, &QPushButton::clicked, view, &CefView::OnBack);
    }
    if (auto* forward = findChild<QPushButton*>(QStringLiteral("forward"))) {
        forward->setEnabled(false);
        connect(view, &CefView::SigCanForward, forward, &QPushButton::setEnabled);
        connect(forward, &QPushButton::clicked, view, &CefView::OnForward);
    }
    connect(view, &CefView::Received, this, &MainWindow::OnWebReceived);
    connect(view, &QCefView::windowGotFocus, this, [this] {
        // The browser's native window takes clicks without closing open menus.
        if (auto* setting = findChild<QPushButton*>(QStringLiteral("setting")); setting && setting->menu()) {
            setting->menu()->hide();
        }
        if (auto* user = findChild<UserButton*>(); user && user->menu()) {
            user->menu()->hide();
        }
    });
    if (auto* refresh = findChild<QPushButton*>(QStringLiteral("refresh"))) {
        connect(refresh, &QPushButton::clicked, view, &CefView::OnReload);
    }
}

CefView* MainWindow::GetView() const
{
    return m_impl->view;
}

void MainWindow::OnForceReloadAccess()
{
    qInfo("force reload access: recreate web view to clear history stack");
    auto* view = new CefView(PageSetting(), this);
    AttachWeb(view);
    if (m_impl->view) {
        m_impl->view->disconnect(this);
    }
    m_ui->webView->SetView(view);
    m_impl->view = view;
    view->ForceReload(ApiUrl::CreateWebUrl());
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_impl->logo && event->type() == QEvent::MouseButtonPress) {
        if (m_impl->view) {
            m_impl->view->navigateToUrl(ApiUrl::CreateWebUrl());
        }
        return true;
    }
    return gui::MainWindow::eventFilter(watched, event);
}

void MainWindow::SetUserInfo(const QJsonObject& info)
{
    const QString avatar = info.value(QStringLiteral("headPic")).toString();
    const QString userId = QString::number(info.value(QStringLiteral("userId")).toInt());
    QString name = info.value(QStringLiteral("nickName")).toString();
    if (name.isEmpty()) {
        name = info.value(QStringLiteral("userName")).toString();
    }
    m_impl->userInfo = info;
    Api::SetToken(info.value(QStringLiteral("token")).toString());
    // What earlier runs left for this user goes out before anything this sign-in reports.
    m_impl->outbox->SetUser(info.value(QStringLiteral("userId")).toInt());

    QTimer::singleShot(3000, Qt::CoarseTimer, this,
                       [this] { OnReportScreen(QStringLiteral("登录")); });
    RequestNameList();
    RequestReportVM(anti::SoftwareManager::Instance()->CheckInVirtualMachine());
    const QStringList hdmis = anti::DeviceNotifyManager::Instance()->GetHDMIDevice();
    if (!hdmis.isEmpty()) {
        RequestReportInfo({{QStringLiteral("ext3"), hdmis}});
    }
    const QStringList casts = anti::DeviceNotifyManager::Instance()->GetCastDevice();
    if (!casts.isEmpty()) {
        RequestReportInfo({{QStringLiteral("ext4"), casts}});
    }
    // Tampering seen before this sign-in is this sign-in's evidence too.
    anti::SoftwareManager::Instance()->ResetInjection();

    if (auto* user = findChild<UserButton*>()) {
        user->setText(name);
    }
    // Last: the requests share one worker, and a slow picture host must not hold back the
    // forbidden-program list and the reports.
    ShowAvatar(avatar, userId);
}

QJsonObject MainWindow::GetUserInfo() const
{
    return m_impl->userInfo;
}

void MainWindow::ShowAvatar(const QString& url, const QString& userId)
{
    if (url.isEmpty()) {
        return;
    }
    const QString folder = gui::PathHelper::GeneratePath(QStringLiteral("avatar/") + userId);
    const QString file = folder + QLatin1Char('/') +
                         gui::PathHelper::SafeFileName(QUrl(url), QStringLiteral("avatar"));
    auto* user = findChild<UserButton*>();
    // Whatever an earlier download brings is no longer wanted.
    if (m_impl->avatarTask != 0) {
        Api::Cancel(m_impl->avatarTask);
        m_impl->avatarTask = 0;
    }
    if (QFileInfo::exists(file)) {
        if (user) {
            user->SetAvatar(file);
        }
        return;
    }
    // Under another name until it has proved to be a picture: a download cut short by a
    // crash must not be taken for the avatar at the next start.
    const QString part = QStringLiteral("%1.%2.part").arg(file).arg(++m_impl->avatarDownloads);
    const gui::HttpTaskPtr task = Api::Request(
        Api::DownloadAvatar, {{QStringLiteral("url"), url}, {QStringLiteral("file"), part}});
    if (!task) {
        return;
    }
    const quint64 id = task->GetId();
    m_impl->avatarTask = id;
    connect(task.get(), &gui::HttpTask::Finished, this,
            [this, id, file, part](int result, QVariantMap) {
                if (result != 0 || m_impl->avatarTask != id) {
                    QFile::remove(part);
                    return;
                }
                // A small file may announce a huge picture; only a sensible size is decoded.
                QImageReader reader(part);
                const QSize size = reader.size();
                if (!reader.canRead() || !size.isValid() || size.width() > 4096 ||
                    size.height() > 4096) {
                    qWarning().noquote()
                        << "avatar is not a usable picture, the default stays:" << file;
                    QFile::remove(part);
                    return;
                }
                QFile::remove(file);
                if (!QFile::rename(part, file)) {
                    QFile::remove(part);
                    return;
                }
                if (auto* button = findChild<UserButton*>()) {
                    button->SetAvatar(file);
                }
            });
    connect(task.get(), &gui::Task::Exited, this, [this, id] {
        if (m_impl->avatarTask == id) {
            m_impl->avatarTask = 0;
        }
    });
}

bool MainWindow::CheckExit()
{
    return true;
}

void MainWindow::OnFullScreen(bool full)
{
    if (full) {
        // Showing full screen clears the maximised flag: remember it for the way back.
        if (!(windowState() & Qt::WindowFullScreen)) {
            m_impl->maximizedBeforeFullScreen = windowState() & Qt::WindowMaximized;
        }
        showFullScreen();
        return;
    }
    LeaveFullScreen();
}

void MainWindow::OnShortcutFullScreen()
{
    if (!(windowState() & Qt::WindowFullScreen)) {
        return;
    }
    LeaveFullScreen();
}

void MainWindow::LeaveFullScreen()
{
    const bool maximized =
        (windowState() & Qt::WindowMaximized) || m_impl->maximizedBeforeFullScreen;
    m_impl->maximizedBeforeFullScreen = false;
    if (maximized) {
        showMaximized();
    } else {
        showNormal();
    }
}

void MainWindow::focusInEvent(QFocusEvent* event)
{
    gui::MainWindow::focusInEvent(event);
    SendWebMessage(QStringLiteral("onWindowStatusChanged"), CreateWebContext(),
                   {{QStringLiteral("status"), QStringLiteral("focus")}});
}

void MainWindow::focusOutEvent(QFocusEvent* event)
{
    gui::MainWindow::focusOutEvent(event);
    SendWebMessage(QStringLiteral("onWindowStatusChanged"), CreateWebContext(),
                   {{QStringLiteral("status"), QStringLiteral("blur")}});
}

void MainWindow::OnScreenshot()
{
    void* handle = reinterpret_cast<void*>(winId());
    anti::SoftwareManager::Instance()->SetProtect(handle, false);
    QTimer::singleShot(500, Qt::PreciseTimer, this, [this, handle] {
        const QPixmap picture = gui::WidgetHelper::CaptureWidget(this, true);
        if (picture.isNull()) {
            gui::Message::ShowError(m_impl->content, QStringLiteral("截图失败"), 3,
                                    Qt::AlignTop | Qt::AlignHCenter, 8);
        } else {
            QApplication::clipboard()->setPixmap(picture);
            qInfo("窗口截图已复制到剪贴板！");
            gui::Message::ShowSuccess(m_impl->content, QStringLiteral("截图成功，请找到聊天框粘贴"), 3,
                                      Qt::AlignTop | Qt::AlignHCenter, 8);
        }
        anti::SoftwareManager::Instance()->SetProtect(handle, true);
    });
}

void MainWindow::OnUpdate()
{
    switch (UpdateDialog::Check()) {
    case 0: {
        NotifyDialog notice(this);
        notice.Show(QStringLiteral("版本号：V%1").arg(QString::fromLatin1(kVersion)),
                    QStringLiteral("当前版本已经是最新版本"));
        break;
    }
    case 2: {
        NotifyDialog notice(this);
        notice.Show(QStringLiteral("检测更新失败"));
        break;
    }
    default:
        break;
    }
}

void MainWindow::OnSetting()
{
    SettingDialog dialog(this);
    if (dialog.exec() == QDialog::Accepted) {
        close();
        App()->Restart({});
    }
}

void MainWindow::OnLogout()
{
    LoginDialog::Logout();
    Logout();
}

void MainWindow::Logout()
{
    // Without the new check its end would schedule: that would show it again.
    DropPermissionDialog();
    close();
    App()->Restart({QString::fromLatin1(kNoLogin)});
}

// --- The page protocol ---

void MainWindow::SendWebMessage(const QString& event, const QString& context,
                                const QJsonObject& data)
{
    if (!m_impl->view) {
        return;
    }
    const QJsonObject envelope{{QStringLiteral("event"), event},
                               {QStringLiteral("context"), context},
                               {QStringLiteral("version"), QString::fromLatin1(kVersion)},
                               {QStringLiteral("data"), data}};
    m_impl->view->Send(QStringLiteral("sendAppMessage"),
                       QString::fromUtf8(QJsonDocument(envelope).toJson(QJsonDocument::Compact)));
}

void MainWindow::OnWebReceived(QString method, QVariantList message)
{
    if (method != QLatin1String("onWebMessage")) {
        qInfo().noquote() << "web method:" << method;
        return;
    }
    if (message.isEmpty()) {
        return;
    }
    const WebMessage decoded = DecodeWebMessage(message);
    if (decoded.status == WebMessage::NotJson) {
        qCritical().noquote() << "parse data error:" << decoded.error;
        return;
    }
    if (decoded.status == WebMessage::NoEvent) {
        qCritical().noquote() << "json data:"
                              << QString::fromUtf8(
                                     QJsonDocument(decoded.object).toJson(QJsonDocument::Compact));
        return;
    }
    const QString& event = decoded.event;
    const QString& context = decoded.context;
    const QJsonObject& data = decoded.data;
    const auto reply = [&context] { return context.isEmpty() ? CreateWebContext() : context; };

    if (event == QLatin1String("getUserInfo")) {
        OnWebReady();
        SendWebMessage(event, reply(), m_impl->userInfo);
    } else if (event == QLatin1String("initReady")) {
        OnWebReady();
    } else if (event == QLatin1String("logoutApp")) {
        Logout();
    } else if (event == QLatin1String("getUDeviceList")) {
        OnWebGetDeviceInfo(reply());
    } else if (event == QLatin1String("showDevTool")) {
        PromptAndShowDevTools();
    } else if (event == QLatin1String("onFullScreenChanged")) {
        OnFullScreen(data.value(QStringLiteral("fullscreen")).toBool(false));
    } else if (event == QLatin1String("onScreenshotShowChanged")) {
        m_impl->screenshot->setVisible(data.value(QStringLiteral("show")).toBool(false));
    } else if (event == QLatin1String("openExternalLink")) {
        if (m_impl->view) {
            m_impl->view->OpenExternal(
                QUrl::fromUserInput(data.value(QStringLiteral("url")).toString()),
                QStringLiteral("external link ignored, not a web address:"));
        }
    }
}

void MainWindow::OnWebReady()
{
    if (m_impl->view) {
        m_impl->view->SetReadyComplete(true);
    }
}

void MainWindow::OnWebGetUerInfo(QString context)
{
    SendWebMessage(QStringLiteral("getUserInfo"), context, m_impl->userInfo);
}

void MainWindow::OnWebGetDeviceInfo(QString context)
{
    QJsonArray devices;
    for (const anti::DeviceNotifyManager::Device& device :
         anti::DeviceNotifyManager::Instance()->GetUSB()) {
        devices.append(QJsonObject{{QStringLiteral("pid"), device.pid},
                                   {QStringLiteral("vid"), device.vid},
                                   {QStringLiteral("sn"), device.sn}});
    }
    SendWebMessage(QStringLiteral("getUDeviceList"), context,
                   {{QStringLiteral("devices"), devices}});
}

void MainWindow::OnDeviceUSBChanged()
{
    OnWebGetDeviceInfo(CreateWebContext());
}

void MainWindow::PromptAndShowDevTools()
{
    const QString expected = App()->GetGlobalConfig()
                                 ->Get(QStringLiteral("Debug"), QStringLiteral("DevToolsMd5"),
                                       QString())
                                 .toString();
    if (expected.isEmpty() || m_impl->devToolsPromptOpen) {
        return;
    }
    m_impl->devToolsPromptOpen = true;
    while (true) {
        bool ok = false;
        const QString password =
            QInputDialog::getText(this, QStringLiteral("开发者调试"), QStringLiteral("请输入调试密码："),
                                  QLineEdit::Password, QString(), &ok);
        if (!ok) {
            m_impl->devToolsPromptOpen = false;
            return;
        }
        const QString digest = QString::fromLatin1(
            QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Md5).toHex());
        if (digest.compare(expected, Qt::CaseInsensitive) == 0) {
            m_impl->devToolsPromptOpen = false;
            OnWebShowDevTool();
            return;
        }
        QMessageBox::warning(this, QStringLiteral("验证失败"),
                             QStringLiteral("调试密码错误，请重试或取消。"), QMessageBox::Ok);
    }
}

void MainWindow::OnWebShowDevTool()
{
    qInfo("show web dev tools");
    if (m_impl->view) {
        m_impl->view->showDevTools();
    }
}

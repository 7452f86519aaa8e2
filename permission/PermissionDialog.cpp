#include "permission/PermissionDialog.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QtDebug>

#include "framework/TitleBar.h"
#include "framework/WidgetHelper.h"
#include "ui_PermissionDialog.h"

namespace {

const QString kBundleId = QStringLiteral("com.lumet.pc");

} // namespace

PermissionDialog::PermissionDialog(QWidget* parent, MacPermissionStatus allFiles,
                                   MacPermissionStatus accessibility,
                                   MacPermissionStatus screenCapture)
    : BaseDialog(false, 0, parent), m_ui(std::make_unique<Ui::PermissionWidget>())
{
    auto* content = new QWidget(this);
    m_ui->setupUi(content);
    SetContentWidget(content);
    SetTitle(QStringLiteral("查看应用权限"));
    GetTitleBar()->SetTitleable(false);

    SetStatus(m_ui->allFilesPermissionButton, allFiles, QStringLiteral("完全磁盘访问权限"));
    SetStatus(m_ui->accessibilityPermissionButton, accessibility, QStringLiteral("辅助功能"));
    SetStatus(m_ui->screenCapture, screenCapture, QStringLiteral("录屏权限"));

    SetStyleSheet(QStringLiteral(":/Pavlune/theme/PermissionDialog.qss"));
    resize(680, 480);

    connect(m_ui->allFilesPermissionButton, &QPushButton::clicked, this,
            &PermissionDialog::OnAllFilePermission);
    connect(m_ui->accessibilityPermissionButton, &QPushButton::clicked, this,
            &PermissionDialog::OnAccessibilityPermission);
    connect(m_ui->screenCapture, &QPushButton::clicked, this,
            &PermissionDialog::OnScreenCapturePermission);
    connect(m_ui->exit, &QPushButton::clicked, this, &PermissionDialog::OnClose);
    connect(m_ui->ok, &QPushButton::clicked, this, &QDialog::accept);
}

PermissionDialog::~PermissionDialog() = default;

void PermissionDialog::SetStatus(QPushButton* button, MacPermissionStatus status,
                                 const QString& name)
{
    if (status == NotDetermined) {
        button->setText(QStringLiteral("请求访问"));
    } else if (status == Authorized) {
        button->setText(QStringLiteral("已允许访问"));
    } else {
        button->setText(QStringLiteral("打开 %1 首选项").arg(name));
        if (button == m_ui->accessibilityPermissionButton) {
            ResetAccessibilityPermission(kBundleId);
        } else if (button == m_ui->screenCapture) {
            ResetScreenCapturePermission(kBundleId);
        }
    }
    button->setEnabled(status != Authorized);
    button->setProperty("status", static_cast<int>(status));
}

void PermissionDialog::OnAllFilePermission()
{
    QPushButton* button = m_ui->allFilesPermissionButton;
    if (button->property("status").toInt() != 0) {
        OpenMacOSPrivacyPreferences(AllFiles);
        qInfo("clicked all files");
        return;
    }
    SetStatus(button, CheckPermissionWithPrompt(AllFiles, true),
              QStringLiteral("完全磁盘访问权限"));
}

void PermissionDialog::OnAccessibilityPermission()
{
    OpenMacOSPrivacyPreferences(Accessibility);
    qInfo("clicked Accessibility");
}

void PermissionDialog::OnScreenCapturePermission()
{
    OpenMacOSPrivacyPreferences(ScreenCapture);
}

void PermissionDialog::OnClose()
{
    QCoreApplication::exit(0);
}

#include "main/CefWidget.h"

#include <QTimer>
#include <QtDebug>

#include "main/CefView.h"
#include "ui_CefWidget.h"

namespace {
constexpr int kLoadTimeoutMs = 180000;
}

CefWidget::CefWidget(QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::CefWidget>()), m_loadTimer(new QTimer(this))
{
    m_ui->setupUi(this);
    connect(m_ui->reload, &QPushButton::clicked, this, &CefWidget::OnReload);
    m_loadTimer->setInterval(kLoadTimeoutMs);
    connect(m_loadTimer, &QTimer::timeout, this, &CefWidget::OnLoadTimeout);
    ShowLoading();
}

CefWidget::~CefWidget() = default;

void CefWidget::SetView(CefView* view)
{
    if (m_view && m_view != view) {
        m_ui->webLayout->removeWidget(m_view);
        m_view->hide();
        m_view->disconnect(this);
        m_view->deleteLater();
    }
    m_view = view;
    if (view) {
        m_ui->webLayout->addWidget(view, 1);
        connect(view, &CefView::Loading, this, &CefWidget::ShowLoading);
        connect(view, &CefView::Errored, this, &CefWidget::ShowError);
        connect(view, &CefView::Success, this, &CefWidget::ShowSuccess);
    }
    ShowLoading();
}

CefView* CefWidget::GetView() const
{
    return m_view;
}

void CefWidget::SetUrl(const QString& url)
{
    m_url = url;
    if (m_view) {
        m_view->navigateToUrl(url);
    }
    ShowLoading();
}

QString CefWidget::GetUrl() const
{
    return m_url;
}

void CefWidget::ShowLoading()
{
    m_ui->stackedWidget->setCurrentWidget(m_ui->loadingPage);
    m_ui->loading->Start();
    m_loadTimer->start();
}

void CefWidget::ShowSuccess()
{
    m_ui->stackedWidget->setCurrentWidget(m_ui->successPage);
    m_ui->loading->Stop();
    m_loadTimer->stop();
}

void CefWidget::ShowError()
{
    m_ui->stackedWidget->setCurrentWidget(m_ui->errorPage);
    m_ui->loading->Stop();
    m_loadTimer->stop();
}

void CefWidget::InitWebDownload() {}

void CefWidget::ReleaseWebDownload() {}

void CefWidget::SetLoadTimeout(int milliseconds)
{
    m_loadTimer->setInterval(milliseconds);
}

void CefWidget::OnReload()
{
    qInfo("[CefView]:reload web");
    if (!m_view) {
        return;
    }
    m_view->navigateToUrl(m_url);
    ShowLoading();
}

void CefWidget::OnLoadTimeout()
{
    qInfo("[CefView]:load timeout");
    ShowError();
}

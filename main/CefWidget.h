#pragma once

#include <memory>

#include <QPointer>
#include <QWidget>

class CefView;
class QTimer;

namespace Ui {
class CefWidget;
}

// Holds the page's view and shows loading, the page, or the error page with a reload
// button. A page that neither loads nor fails within the load time-out counts as failed.
class CefWidget : public QWidget
{
    Q_OBJECT

public:
    explicit CefWidget(QWidget* parent);
    ~CefWidget() override;

    // Installs the view, replacing (and disconnecting) the previous one.
    void SetView(CefView* view);
    CefView* GetView() const;
    // Remembers the address and navigates the installed view to it.
    void SetUrl(const QString& url);
    QString GetUrl() const;

    void ShowLoading();
    void ShowSuccess();
    void ShowError();

    static void InitWebDownload();
    static void ReleaseWebDownload();

    // For tests: the load time-out (3 minutes unless changed).
    void SetLoadTimeout(int milliseconds);

private slots:
    void OnReload();
    void OnLoadTimeout();

private:
    std::unique_ptr<Ui::CefWidget> m_ui;
    QString m_url;
    QTimer* m_loadTimer;
    QPointer<CefView> m_view;
};

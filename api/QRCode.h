#pragma once

#include <memory>

#include <QImage>
#include <QSize>
#include <QWidget>

class QTimer;

namespace Ui {
class QRCode;
}

namespace gui {

// Shows a login code with a loading state and an error page, and expires the shown code
// after its validity (60 s unless changed).
class QRCode : public QWidget
{
    Q_OBJECT

public:
    explicit QRCode(QWidget* parent = nullptr);
    ~QRCode() override;

    // Shows the picture scaled to `size`, and starts the validity period.
    void SetQRCode(const QImage& image, const QSize& size);
    void SetTimeout(int seconds);
    void SetErrorImage(const QString& url, const QSize& size);
    void SetErrorTips(const QString& text);
    void SetErrorButtonText(const QString& text);

    // The picture of `text` as a code with a two-module light border, scaled by the
    // largest whole factor that fits `width` - 20 pixels. A null image when encoding fails.
    static QImage Render(const QString& text, int width);

signals:
    void SigReload();
    void SigTimeout();

public slots:
    void OnLoad();
    void OnResult(bool result);

private slots:
    void OnExpired();

private:
    struct Impl
    {
        QTimer* timer = nullptr;
    };

    std::unique_ptr<Ui::QRCode> m_ui;
    Impl m_impl;
};

} // namespace gui

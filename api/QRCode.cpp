/*
 * Shows one of three pages stacked over one another (loading, code and error), with a single-shot
 * timer that turns a shown code into the error page once its validity runs out. OnLoad shows the
 * loading page and stops the timer. SetQRCode or OnResult(true) shows the code and starts the
 * timer, while OnExpired or OnResult(false) shows the error page. Expiry also emits SigTimeout.
 * Render draws a text as a code picture with libqrencode.
 */
#include "api/QRCode.h"

#include <algorithm>
#include <cerrno>

#include <QPainter>
#include <QPixmap>
#include <QStackedLayout>
#include <QTimer>
#include <QtDebug>

#include <qrencode.h>

#include "ui_QRCode.h"

namespace gui {

namespace {
// Default validity of a shown code, in milliseconds; SetTimeout replaces it.
constexpr int kValidityMs = 60000;
// Light modules kept around the code on every side.
constexpr int kBorder = 2;
}

QRCode::QRCode(QWidget* parent) : QWidget(parent), m_ui(std::make_unique<Ui::QRCode>())
{
    m_ui->setupUi(this);
    m_impl.timer = new QTimer(this);
    m_impl.timer->setSingleShot(true);
    m_impl.timer->setInterval(kValidityMs);
    connect(m_impl.timer, &QTimer::timeout, this, &QRCode::OnExpired);
    connect(m_ui->reload, &QPushButton::clicked, this, &QRCode::SigReload);
    // All pages lie over each other; the widget shows and hides them itself, so the error
    // page can cover an expired code.
    qobject_cast<QStackedLayout*>(m_ui->stackedWidget->layout())
        ->setStackingMode(QStackedLayout::StackAll);
    m_ui->errorPage->hide();
}

QRCode::~QRCode() = default;

void QRCode::OnLoad()
{
    // A code that is still loading cannot expire.
    m_impl.timer->stop();
    m_ui->loading->Start();
    m_ui->loadingPage->show();
    m_ui->stackedWidget->setCurrentWidget(m_ui->loadingPage);
    m_ui->errorPage->hide();
}

void QRCode::OnResult(bool result)
{
    m_ui->errorPage->setVisible(!result);
    m_ui->loadingPage->hide();
    if (result) {
        // A successful result restarts the full validity period.
        m_impl.timer->start();
    } else {
        m_impl.timer->stop();
    }
    m_ui->loading->Stop();
    m_ui->stackedWidget->setCurrentWidget(result ? m_ui->qrcodePage : m_ui->errorPage);
}

void QRCode::SetQRCode(const QImage& image, const QSize& size)
{
    m_ui->errorPage->hide();
    m_ui->loadingPage->hide();
    m_impl.timer->start();
    m_ui->loading->Stop();
    m_ui->stackedWidget->setCurrentWidget(m_ui->qrcodePage);
    m_ui->qrcode->setPixmap(QPixmap::fromImage(
        image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
}

void QRCode::SetTimeout(int seconds)
{
    // Seconds converted to the timer's milliseconds, e.g. 90 becomes 90000.
    m_impl.timer->setInterval(seconds * 1000);
}

void QRCode::SetErrorImage(const QString& url, const QSize& size)
{
    m_ui->icon->setFixedSize(size);
    m_ui->icon->setStyleSheet(QStringLiteral("QLabel{image: url(%1);}").arg(url));
}

void QRCode::SetErrorTips(const QString& text)
{
    m_ui->tips->setText(text);
}

void QRCode::SetErrorButtonText(const QString& text)
{
    m_ui->reload->setText(text);
}

void QRCode::OnExpired()
{
    m_ui->errorPage->show();
    m_ui->loadingPage->hide();
    m_impl.timer->stop();
    m_ui->loading->Stop();
    m_ui->stackedWidget->setCurrentWidget(m_ui->errorPage);
    // The login dialog stops polling on this signal, since an expired code can no longer be
    // confirmed.
    emit SigTimeout();
}

QImage QRCode::Render(const QString& text, int width)
{
    const QByteArray utf8 = text.toUtf8();
    // Version 0 lets the library pick the smallest size that fits, at the highest error-correction
    // level, in 8-bit mode for the UTF-8 bytes, with case kept.
    QRcode* code = QRcode_encodeString(utf8.constData(), 0, QR_ECLEVEL_H, QR_MODE_8, 1);
    if (!code) {
        qCritical() << "QRcode_encodeString error! code:" << errno;
        return QImage();
    }
    const int modules = code->width;
    // E.g. 25 modules plus a 2-module border on each side make 29; for width 300 the scale is 280
    // / 29 = 9, so the image is 261 pixels square. When even one pixel per module does not fit,
    // the scale stays 1.
    const int scale = std::max(1, (width - 20) / (modules + 2 * kBorder));
    const int side = (modules + 2 * kBorder) * scale;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    for (int row = 0; row < modules; ++row) {
        for (int column = 0; column < modules; ++column) {
            // The lowest bit of each module's byte marks a dark module.
            if (code->data[row * modules + column] & 1) {
                painter.drawRect((column + kBorder) * scale, (row + kBorder) * scale, scale, scale);
            }
        }
    }
    painter.end();
    QRcode_free(code);
    return image;
}

} // namespace gui

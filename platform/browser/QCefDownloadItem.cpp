#include "platform/browser/QCefDownloadItem.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QWebEngineDownloadItem>

QCefDownloadItem::QCefDownloadItem(QWebEngineDownloadItem* item) : m_item(item) {}

quint32 QCefDownloadItem::id() const
{
    return m_item ? m_item->id() : 0;
}

QString QCefDownloadItem::url() const
{
    return m_item ? m_item->url().toString() : QString();
}

QString QCefDownloadItem::suggestedFileName() const
{
    return m_item ? m_item->suggestedFileName() : QString();
}

QString QCefDownloadItem::mimeType() const
{
    return m_item ? m_item->mimeType() : QString();
}

qint64 QCefDownloadItem::totalBytes() const
{
    return m_item ? m_item->totalBytes() : 0;
}

qint64 QCefDownloadItem::receivedBytes() const
{
    return m_item ? m_item->receivedBytes() : 0;
}

bool QCefDownloadItem::isStarted() const
{
    return m_item && m_item->state() != QWebEngineDownloadItem::DownloadRequested;
}

bool QCefDownloadItem::isInProgress() const
{
    return m_item && m_item->state() == QWebEngineDownloadItem::DownloadInProgress;
}

bool QCefDownloadItem::isComplete() const
{
    return m_item && m_item->state() == QWebEngineDownloadItem::DownloadCompleted;
}

bool QCefDownloadItem::isCanceled() const
{
    return !m_item || m_item->state() == QWebEngineDownloadItem::DownloadCancelled;
}

QString QCefDownloadItem::fullPath() const
{
    return m_item ? QDir(m_item->downloadDirectory()).filePath(m_item->downloadFileName())
                  : QString();
}

bool QCefDownloadItem::start(const QString& path)
{
    if (!m_item || m_item->state() != QWebEngineDownloadItem::DownloadRequested) {
        return false;
    }
    const QFileInfo info(path);
    m_item->setDownloadDirectory(info.absolutePath());
    m_item->setDownloadFileName(info.fileName());
    m_item->accept();
    return true;
}

void QCefDownloadItem::cancel()
{
    if (m_item) {
        m_item->cancel();
    }
}

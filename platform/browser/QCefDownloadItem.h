#pragma once

#include <QPointer>
#include <QString>

class QWebEngineDownloadItem;

// A download the page asked for. It is only carried out when start() is called from
// inside QCefView::onNewDownloadItem; otherwise it is cancelled when the hook returns.
class QCefDownloadItem
{
public:
    explicit QCefDownloadItem(QWebEngineDownloadItem* item);

    quint32 id() const;
    QString url() const;
    QString suggestedFileName() const;
    QString mimeType() const;
    qint64 totalBytes() const;
    qint64 receivedBytes() const;
    bool isStarted() const;
    bool isInProgress() const;
    bool isComplete() const;
    bool isCanceled() const;
    QString fullPath() const;

    // Saves to `path`; returns false when the item is gone or already decided.
    bool start(const QString& path);
    void cancel();

private:
    QPointer<QWebEngineDownloadItem> m_item;
};

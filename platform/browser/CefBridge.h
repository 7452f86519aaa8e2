#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

// The object a page's bridge script talks to over the web channel; one per page.
class CefBridge final : public QObject
{
    Q_OBJECT

public:
    explicit CefBridge(QObject* parent = nullptr) : QObject(parent) {}

    // `document` names the calling document (its handshake name), so that a call is judged
    // by who made it, not by what the view shows when it arrives.
    Q_INVOKABLE void invoke(const QString& document, const QString& method,
                            const QVariantList& args)
    {
        emit methodInvoked(document, method, args);
    }
    Q_INVOKABLE void reportStatus(int probe, int status) { emit statusReported(probe, status); }
    Q_INVOKABLE void pageConnected(const QString& document) { emit connected(document); }

signals:
    // Native to page: delivered to the page's listeners of that name.
    void eventBroadcast(const QString& name, const QVariantList& args);
    // Page to native.
    void methodInvoked(const QString& document, const QString& method, const QVariantList& args);
    void statusReported(int probe, int status);
    // The script of the document named `document` is listening: events sent from now on
    // reach it.
    void connected(const QString& document);
};

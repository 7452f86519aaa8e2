#pragma once

// Acting on the modal dialogs that a call under test opens and runs in their own event loop.

#include <functional>

#include <QApplication>
#include <QList>
#include <QPointer>
#include <QTimer>

// The polls still waiting for their dialog.
inline QList<QPointer<QTimer>>& ModalPolls()
{
    static QList<QPointer<QTimer>> s_polls;
    return s_polls;
}

// Runs `act` once on the modal dialog of class T, as soon as one is open and `ready` holds.
template <typename T>
void WhenModal(const std::function<void(T*)>& act,
               const std::function<bool()>& ready = std::function<bool()>())
{
    auto* poll = new QTimer(qApp);
    ModalPolls() << poll;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, qApp, [poll, act, ready] {
        auto* modal = qobject_cast<T*>(QApplication::activeModalWidget());
        if (modal && (!ready || ready())) {
            poll->stop();
            poll->deleteLater();
            act(modal);
        }
    });
    poll->start();
}

// Ends the polls whose dialog never came, so that a later test's dialog is not acted on.
inline void DropModalPolls()
{
    for (const QPointer<QTimer>& poll : qAsConst(ModalPolls())) {
        delete poll.data();
    }
    ModalPolls().clear();
}

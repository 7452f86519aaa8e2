/*
 * Formats screen arrays for log lines and keeps the reconfiguration callbacks and screen-parameter
 * observers that BasicDisplays backends share. Backends call CallReconfiguration and
 * CallScreenParametersObservers to reach every registered entry, walking copies so entries may
 * change during the calls.
 */
#include "platform/os/Displays.h"

#include <QStringList>

namespace os {

QString DescribeScreens(const ScreenArray& screens)
{
    // A null array logs as "(null)", unlike an empty list, which gives "()".
    if (!screens) {
        return QStringLiteral("(null)");
    }
    QStringList parts;
    for (const ScreenInfo& screen : *screens) {
        const QRect& g = screen.geometry;
        parts << QStringLiteral("%1 %2x%3+%4+%5")
                     .arg(screen.name)
                     .arg(g.width())
                     .arg(g.height())
                     .arg(g.x())
                     .arg(g.y());
    }
    return QLatin1Char('(') + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

void BasicDisplays::RegisterReconfigurationCallback(ReconfigurationCallback callback,
                                                    void* userInfo)
{
    const auto pair = qMakePair(callback, userInfo);
    // Null callbacks are ignored, and a pair already present is not added again, so one removal
    // clears it.
    if (callback && !m_callbacks.contains(pair)) {
        m_callbacks.append(pair);
    }
}

void BasicDisplays::RemoveReconfigurationCallback(ReconfigurationCallback callback, void* userInfo)
{
    m_callbacks.removeAll(qMakePair(callback, userInfo));
}

quint64 BasicDisplays::AddScreenParametersObserver(std::function<void()> observer)
{
    // Tokens start at 1 and only grow, so 0 is never handed out.
    const quint64 token = m_nextToken++;
    m_observers.append(qMakePair(token, std::move(observer)));
    return token;
}

void BasicDisplays::RemoveScreenParametersObserver(quint64 token)
{
    for (int i = 0; i < m_observers.size(); ++i) {
        if (m_observers.at(i).first == token) {
            // Tokens are unique, so the first match is the only one; an unknown token changes
            // nothing.
            m_observers.removeAt(i);
            return;
        }
    }
}

void BasicDisplays::CallReconfiguration(quint32 display, quint32 flags)
{
    // Copies: a callback may register or remove callbacks.
    const auto callbacks = m_callbacks;
    for (const auto& callback : callbacks) {
        callback.first(display, flags, callback.second);
    }
}

void BasicDisplays::CallScreenParametersObservers()
{
    // Copied for the same reason as the callbacks; empty functions are skipped.
    const auto observers = m_observers;
    for (const auto& observer : observers) {
        if (observer.second) {
            observer.second();
        }
    }
}

} // namespace os

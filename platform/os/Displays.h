#pragma once

#include <functional>
#include <memory>

#include <QList>
#include <QRect>
#include <QString>
#include <QVector>

namespace os {

struct ScreenInfo
{
    quint32 display = 0;
    QString name;
    QRect geometry;
};

// The application's screen list. A new object is made whenever the list changes, so two
// lists can be compared by identity, as the application would compare its screen arrays.
using ScreenArray = std::shared_ptr<const QList<ScreenInfo>>;

// "(DUMMY0 1024x768+0+0, ...)" for log lines.
QString DescribeScreens(const ScreenArray& screens);

// Flags of a display reconfiguration callback.
enum DisplayChangeFlag : quint32
{
    BeginConfigurationFlag = 1,
    MovedFlag = 2,
    SetMainFlag = 4,
    SetModeFlag = 8,
    AddFlag = 16,
    RemoveFlag = 32,
};

using ReconfigurationCallback = void (*)(quint32 display, quint32 flags, void* userInfo);

// Online displays and their changes. Everything runs on the main thread. A change comes
// in this order: each affected display's callback with BeginConfigurationFlag, then with
// the flags of the change, then (on a later pass of the event loop) a new screen array
// and the screen-parameter observers.
class Displays
{
public:
    virtual ~Displays() = default;

    // Returns 0 or an error code.
    virtual int OnlineDisplayCount(quint32* count) = 0;
    // At most `max` identifiers of online displays, in the system's order; 0 or an error.
    virtual int OnlineDisplays(quint32 max, QVector<quint32>* displays) = 0;
    virtual bool HasCurrentMode(quint32 display) = 0;
    virtual ScreenArray Screens() = 0;

    // Registering the same callback and user data again has no further effect.
    virtual void RegisterReconfigurationCallback(ReconfigurationCallback callback,
                                                 void* userInfo) = 0;
    virtual void RemoveReconfigurationCallback(ReconfigurationCallback callback,
                                               void* userInfo) = 0;
    // Token (never 0) for RemoveScreenParametersObserver.
    virtual quint64 AddScreenParametersObserver(std::function<void()> observer) = 0;
    virtual void RemoveScreenParametersObserver(quint64 token) = 0;

    static Displays* Instance();
    static void SetInstance(Displays* displays);
};

// Callback and observer bookkeeping shared by the backends.
class BasicDisplays : public Displays
{
public:
    void RegisterReconfigurationCallback(ReconfigurationCallback callback, void* userInfo) override;
    void RemoveReconfigurationCallback(ReconfigurationCallback callback, void* userInfo) override;
    quint64 AddScreenParametersObserver(std::function<void()> observer) override;
    void RemoveScreenParametersObserver(quint64 token) override;

protected:
    void CallReconfiguration(quint32 display, quint32 flags);
    void CallScreenParametersObservers();

private:
    QList<QPair<ReconfigurationCallback, void*>> m_callbacks;
    QList<QPair<quint64, std::function<void()>>> m_observers;
    quint64 m_nextToken = 1;
};

} // namespace os

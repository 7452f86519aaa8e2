/*
 * Tracks display configuration changes and publishes the online displays to HdmiManager. Init
 * publishes once and registers two hooks: a display-reconfiguration callback and a
 * screen-parameters observer. The callback counts begin and end flags. At the first begin it
 * snapshots the screen array and queues retries on the main loop until the array differs from the
 * snapshot. The update then publishes and clears the snapshot. Publishing does nothing until
 * SetNotify(true), which also publishes at once.
 */
#include "anti/MonitorDevice.h"

#include <QCoreApplication>
#include <QVector>
#include <QtDebug>

#include "anti/HdmiManager.h"

namespace anti {

namespace {

// The only notification name the observer constructor accepts; any other name registers nothing.
const QString kScreenParameters =
    QStringLiteral("NSApplicationDidChangeScreenParametersNotification");

// The next pass of the main thread's event loop.
void QueueOnMainLoop(const std::function<void()>& block)
{
    // Queued, so the block always runs in a later pass of the main thread's loop, even when called
    // from that thread, which lets a retry wait for new events.
    QMetaObject::invokeMethod(QCoreApplication::instance(), block, Qt::QueuedConnection);
}

} // namespace

bool CocoaScreen::s_notify = false;
os::ScreenArray CocoaScreen::s_screenConfigurationBeforeUpdate;

void MonitorDevice::Init()
{
    CocoaScreen::InitializeScreens();
}

void MonitorDevice::SetNotify(bool notify)
{
    CocoaScreen::s_notify = notify;
    // Switching on publishes the current displays now, not at the next reconfiguration.
    if (notify) {
        CocoaScreen::UpdateScreens();
    }
}

void CocoaScreen::InitializeScreens()
{
    qInfo() << "InitializeScreens Begin";
    UpdateScreens();
    os::Displays::Instance()->RegisterReconfigurationCallback(ReconfigurationCallback, nullptr);
    // Kept for the life of the process, never destroyed (not even at exit, when the
    // displays it is registered with may be gone).
    static MacNotificationObserver* observer = new MacNotificationObserver(kScreenParameters, [] {
        qInfo() << "Received screen parameter change notification";
        UpdateScreensIfNeeded();
    });
    Q_UNUSED(observer)
    qInfo() << "InitializeScreens End";
}

void CocoaScreen::ReconfigurationCallback(quint32 display, quint32 flags, void* userInfo)
{
    Q_UNUSED(display)
    Q_UNUSED(userInfo)
    static int displayReconfigurationsInProgress = 0;
    // Requeues itself until UpdateScreensIfNeeded reports nothing pending, so the update waits for
    // the application's screen array to change.
    static std::function<void()> tryScreenUpdate = [] {
        qDebug() << "Attempting screen update from runloop block";
        if (!UpdateScreensIfNeeded()) {
            QueueOnMainLoop(tryScreenUpdate);
        }
    };

    // A callback with no flags carries no change.
    if (flags == 0) {
        return;
    }
    if (flags & os::BeginConfigurationFlag) {
        // Only the outermost begin takes the snapshot: two begins then two ends move the count 1,
        // 2, 1, 0, and only the last end updates.
        if (displayReconfigurationsInProgress++ == 0) {
            UpdateScreensIfNeeded(); // finish an update still pending from the last one
            s_screenConfigurationBeforeUpdate = os::Displays::Instance()->Screens();
            QueueOnMainLoop(tryScreenUpdate);
        }
        return;
    }
    // An end without a begin must not push the count below zero, or no later transaction
    // would ever complete.
    if (displayReconfigurationsInProgress > 0 && --displayReconfigurationsInProgress == 0) {
        qInfo() << "Display reconfigure transaction completed";
        UpdateScreensIfNeeded();
    }
}

bool CocoaScreen::UpdateScreensIfNeeded()
{
    qInfo() << "UpdateScreensIfNeeded Begin";
    if (!s_screenConfigurationBeforeUpdate) {
        qDebug() << "Screens have already been updated, all good";
        return true;
    }
    const os::ScreenArray screens = os::Displays::Instance()->Screens();
    // An equal array means the application has not seen the change yet; false makes the caller
    // retry.
    if (screens == s_screenConfigurationBeforeUpdate) {
        qDebug() << "Still waiting for NSScreen configuration change";
        return false;
    }
    qInfo().noquote() << "NSScreen configuration changed to" << os::DescribeScreens(screens);
    UpdateScreens();
    // Clearing the snapshot marks nothing pending, so the queued retry stops on its next pass.
    s_screenConfigurationBeforeUpdate.reset();
    qInfo() << "UpdateScreensIfNeeded End";
    return true;
}

void CocoaScreen::UpdateScreens()
{
    if (!s_notify) {
        return;
    }
    os::Displays* displays = os::Displays::Instance();
    quint32 count = 0;
    if (displays->OnlineDisplayCount(&count) != 0) {
        qWarning() << "Failed to get number of online displays";
        return;
    }
    QVector<quint32> ids;
    if (displays->OnlineDisplays(count, &ids) != 0) {
        qWarning() << "Failed to get online displays";
        return;
    }
    qInfo() << "Updating screens count:" << ids.size();
    HdmiManager* manager = HdmiManager::Instance();
    for (const quint32 id : qAsConst(ids)) {
        // An online display without a current mode is not appended.
        if (displays->HasCurrentMode(id)) {
            manager->Append(QString::number(id));
        }
    }
    manager->Notify();
}

MacNotificationObserver::MacNotificationObserver(const QString& name,
                                                 std::function<void()> callback)
{
    if (name == kScreenParameters && callback) {
        m_displays = os::Displays::Instance();
        m_token = m_displays->AddScreenParametersObserver(std::move(callback));
    }
}

MacNotificationObserver::~MacNotificationObserver()
{
    // A zero token means the constructor registered nothing, either because of another name or an
    // empty callback.
    if (m_token) {
        m_displays->RemoveScreenParametersObserver(m_token);
    }
}

} // namespace anti

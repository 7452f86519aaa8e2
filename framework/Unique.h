#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "util/Singleton.h"

class QLockFile;
class QSharedMemory;
class QTimer;
class QWidget;

namespace gui {

using ArgNotify = std::function<void(const QStringList&)>;

// The shared-memory key of the hand-over, and what receives the arguments of a later start.
extern QString s_keySharedMemory;
extern ArgNotify s_argNotify;

// One process per user: the first takes a lock file and watches a shared-memory segment;
// a later one writes its arguments ("show" and the serialised list) into the segment,
// waits for the first to read them, and ends.
class Unique final : public QObject, public util::Singleton<Unique>
{
    Q_OBJECT

public:
    // Before Run. The callback is looked up at each delivery.
    static void SetSharedMemoryName(const QString& key, const ArgNotify& callback);
    // The key the hand-over segment is made under: the configured key and this user's id,
    // so that another user of the machine can neither plant a message nor block the
    // hand-over.
    static QString SegmentKey();

    // The window a later start brings forward; not owned.
    void SetMainWindow(QWidget* window);
    // True when this process is the only one. False when another holds the lock; this one
    // has then handed its arguments over (taking about 1.5 s).
    bool Run(const QString& dir, bool showWindow);
    void UnLock();
    void ActiveWindow();

private slots:
    void OnReadSharedMemory();

private:
    friend class util::Singleton<Unique>;
    Unique();
    ~Unique() override;

    void WatchSharedMemory();
    void NotifyProcess();
    void Dispatch(const QStringList& args);

    bool m_show = false;
    QTimer* m_timer = nullptr;
    // Login dialog first, then the main window; the dialog dies on its own.
    QPointer<QWidget> m_window;
    std::unique_ptr<QLockFile> m_lockFile;
    QSharedMemory* m_sharedMemory = nullptr;
};

// The argument list of a hand-over message: after the 4-byte marker, a Qt data stream of a
// string list. Empty when nothing follows the marker or it does not deserialise.
QStringList ParseNotifyMessage(const QByteArray& message);
QByteArray CreateNotifyMessage(const QStringList& args);

} // namespace gui

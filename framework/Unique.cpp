#include "framework/Unique.h"

#include <cstring>

#include <unistd.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDataStream>
#include <QEventLoop>
#include <QLockFile>
#include <QSharedMemory>
#include <QTimer>
#include <QWidget>
#include <QtDebug>

#include "framework/FileHelper.h"
#include "framework/WidgetHelper.h"

namespace gui {

QString s_keySharedMemory = QStringLiteral("globalSharedMemoryKey");
ArgNotify s_argNotify;

namespace {

const char kMarker[] = "show";
constexpr int kMarkerSize = 4;
constexpr int kLockTimeoutMs = 500;
constexpr int kPollMs = 500;
// Three polls of the first process fit in it.
constexpr int kHoldMs = 1500;

} // namespace

QByteArray CreateNotifyMessage(const QStringList& args)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    buffer.write(kMarker, kMarkerSize);
    QDataStream out(&buffer);
    out << args;
    return buffer.data();
}

QStringList ParseNotifyMessage(const QByteArray& message)
{
    QBuffer buffer;
    buffer.setData(message);
    buffer.open(QIODevice::ReadOnly);
    if (message.size() < kMarkerSize || !buffer.seek(kMarkerSize)) {
        return {};
    }
    const QByteArray rest = buffer.readAll();
    if (rest.isEmpty()) {
        return {};
    }
    QDataStream in(rest);
    quint32 count = 0;
    in >> count;
    // Every string takes at least its 4-byte length. A larger count is damage, and Qt
    // would reserve room for all of it before finding out.
    if (in.status() != QDataStream::Ok || count > quint32(rest.size() - 4) / 4) {
        return {};
    }
    QDataStream list(rest);
    QStringList args;
    list >> args;
    return list.status() == QDataStream::Ok ? args : QStringList();
}

Unique::Unique() = default;

Unique::~Unique()
{
    if (m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
    }
    if (m_sharedMemory) {
        m_sharedMemory->detach();
        m_sharedMemory->deleteLater();
    }
}

void Unique::SetSharedMemoryName(const QString& key, const ArgNotify& callback)
{
    s_keySharedMemory = key;
    s_argNotify = callback;
}

void Unique::SetMainWindow(QWidget* window)
{
    m_window = window;
}

bool Unique::Run(const QString& dir, bool showWindow)
{
    m_show = showWindow;
    if (!m_lockFile) {
        const QString path = QStringLiteral("%1/%2.lock").arg(dir, PathHelper::GetAppName());
        qInfo().noquote() << "lock file:" << path;
        m_lockFile = std::make_unique<QLockFile>(path);
    }
    if (m_lockFile->tryLock(kLockTimeoutMs)) {
        WatchSharedMemory();
        return true;
    }
    qInfo() << "lock result:" << static_cast<int>(m_lockFile->error());
    qInfo("try to notify main process");
    NotifyProcess();
    return false;
}

void Unique::UnLock()
{
    if (m_lockFile) {
        m_lockFile->unlock();
    }
}

void Unique::ActiveWindow()
{
    WidgetHelper::ShowWidget(m_window, false);
}

QString Unique::SegmentKey()
{
    return s_keySharedMemory + QLatin1Char('-') + QString::number(::getuid());
}

void Unique::WatchSharedMemory()
{
    if (m_sharedMemory) {
        return;
    }
    m_sharedMemory = new QSharedMemory(SegmentKey(), this);
    // A hand-over killed half-way leaves its segment with nobody attached, and Qt removes
    // a segment when its last user detaches: one attach clears it, so this new process
    // does not replay a message meant for a process that is gone.
    if (m_sharedMemory->attach(QSharedMemory::ReadOnly)) {
        m_sharedMemory->detach();
        qInfo("discarded left-over shared memory.");
    }
    m_timer = new QTimer(this);
    m_timer->setInterval(kPollMs);
    connect(m_timer, &QTimer::timeout, this, &Unique::OnReadSharedMemory);
    m_timer->start();
}

void Unique::OnReadSharedMemory()
{
    if (!m_sharedMemory->attach(QSharedMemory::ReadOnly)) {
        return;
    }
    qInfo("read shared memory.");
    if (!m_sharedMemory->lock()) {
        // Read nothing unguarded; the next poll tries again.
        qInfo().noquote() << "lock shared memory failed:" << m_sharedMemory->errorString();
        m_sharedMemory->detach();
        return;
    }
    const QByteArray message(static_cast<const char*>(m_sharedMemory->constData()),
                             m_sharedMemory->size());
    const QStringList args = ParseNotifyMessage(message);
    m_sharedMemory->unlock();
    if (!m_sharedMemory->detach()) {
        qInfo().noquote() << m_sharedMemory->errorString();
    }
    Dispatch(args);
}

void Unique::Dispatch(const QStringList& args)
{
    if (args.isEmpty()) {
        return;
    }
    // Any message asks for the window, a plain second start (only the program path) too.
    // One message is read up to three times; raising the window again does no harm.
    if (m_show) {
        ActiveWindow();
    }
    if (args.size() > 1 && s_argNotify) {
        s_argNotify(args);
    }
}

void Unique::NotifyProcess()
{
    auto* memory = new QSharedMemory(SegmentKey(), this);
    const QByteArray message = CreateNotifyMessage(QCoreApplication::arguments());
    bool created = memory->create(message.size());
    if (!created && memory->error() == QSharedMemory::AlreadyExists) {
        // Left behind by a hand-over that was killed, with nobody attached: attaching once
        // removes it (see WatchSharedMemory). Another sender's live segment stays, and this
        // message is then not delivered.
        if (memory->attach(QSharedMemory::ReadOnly)) {
            memory->detach();
        }
        created = memory->create(message.size());
    }
    if (created && memory->lock()) {
        std::memcpy(memory->data(), message.constData(),
                    static_cast<size_t>(qMin(memory->size(), message.size())));
        memory->unlock();
    } else {
        qInfo().noquote() << "create shared memory failed:" << memory->errorString();
    }
    // Our own events keep flowing while the first process gets its chance to read.
    QEventLoop wait;
    QTimer::singleShot(kHoldMs, &wait, &QEventLoop::quit);
    wait.exec();
    delete memory;
}

} // namespace gui

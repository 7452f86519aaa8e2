#include "anti/SoftwareManager.h"

#include <atomic>

#include <QSet>
#include <QThreadPool>
#include <QTimer>
#include <QtDebug>

#include "anti/MacSoftware.h"

namespace anti {

struct SoftwareManager::Impl
{
    QTimer* timer = nullptr;
    QStringList checkNames;
    QSet<void*> protectedHandles;
    Software* software = new MacSoftware;
    QStringList refreshNames;
    QStringList processNames;
    QStringList notifiedNames;
    std::atomic<bool> checking{false};

    ~Impl() { delete software; }
};

SoftwareManager::SoftwareManager() : m_impl(new Impl)
{
}

SoftwareManager::~SoftwareManager()
{
    delete m_impl;
    qInfo() << "SoftwareManager delete";
}

void SoftwareManager::Init()
{
    qInfo() << "SoftwareManager Init";
    m_impl->timer = new QTimer(this);
    m_impl->timer->setInterval(10000);
    connect(m_impl->timer, &QTimer::timeout, this, &SoftwareManager::OnCheck);
    m_impl->timer->start();
    connect(m_impl->software, &Software::SigRunning, this, [this](const QStringList& names) {
        m_impl->refreshNames = names;
        Notify();
    });
}

void SoftwareManager::Release()
{
    qInfo() << "SoftwareManager Release";
    if (m_impl->timer) {
        m_impl->timer->stop();
    }
    qInfo() << "SoftwareManager Release end";
}

void SoftwareManager::Start()
{
    m_impl->software->Start();
}

bool SoftwareManager::IsPermission() const
{
    return m_impl->software->IsPermission();
}

void SoftwareManager::SetProtect(void* handle, bool on)
{
    if (!m_impl->software->SetProtect(handle, on)) {
        return;
    }
    if (on) {
        m_impl->protectedHandles.insert(handle);
    } else {
        m_impl->protectedHandles.remove(handle);
    }
}

void SoftwareManager::RemoveProtect(void* handle)
{
    m_impl->protectedHandles.remove(handle);
}

void SoftwareManager::SetCheckNames(const QStringList& names)
{
    m_impl->checkNames = names;
}

QStringList SoftwareManager::GetCheckNames() const
{
    return m_impl->checkNames;
}

bool SoftwareManager::CheckInVirtualMachine()
{
    return m_impl->software->CheckInVirtualMachine();
}

void SoftwareManager::OnCheck()
{
    const QStringList names = m_impl->checkNames;
    const QSet<void*> handles = m_impl->protectedHandles;
    if ((names.isEmpty() && handles.isEmpty()) || m_impl->checking) {
        return;
    }
    m_impl->checking = true;
    Software* software = m_impl->software;
    // The manager lives until the process ends, so the job may hold it.
    QThreadPool::globalInstance()->start([this, software, names, handles] {
        QStringList found;
        software->CheckProcessExit(names, found);
        if (!found.isEmpty()) {
            QMetaObject::invokeMethod(
                this,
                [this, found] {
                    m_impl->processNames = found;
                    Notify();
                },
                Qt::QueuedConnection);
        }
        m_impl->checking = false;
    });
}

void SoftwareManager::Notify()
{
    QStringList names = m_impl->refreshNames + m_impl->processNames;
    names.removeDuplicates();
    // Sorted, so that the same set always reads the same and compares equal.
    names.sort();
    if (names == m_impl->notifiedNames) {
        return;
    }
    m_impl->notifiedNames = names;
    emit SigSoftwareRun(names);
    qInfo() << "Notify Software Names:" << names;
}

} // namespace anti

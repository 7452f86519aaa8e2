#include "anti/SoftwareManager.h"

#include <atomic>

#include <QCoreApplication>
#include <QSet>
#include <QThreadPool>
#include <QTimer>
#include <QtDebug>

#include "anti/MacSoftware.h"
#include "anti/TamperCheck.h"
#include "framework/ConfigFile.h"
#include "util/TimeScale.h"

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
    std::atomic<bool> lookingForInjection{false};
    QStringList refusedLaunch;
    // Every kind of tampering seen in this run, and those told since the last sign-in.
    QSet<QString> injectionKinds;
    QSet<QString> toldInjections;
    bool reportInjections = false;

    void OnInjection(const QList<TamperCheck::Finding>& findings);

    ~Impl() { delete software; }
};

void SoftwareManager::Impl::OnInjection(const QList<TamperCheck::Finding>& findings)
{
    for (const TamperCheck::Finding& finding : findings) {
        if (!injectionKinds.contains(finding.kind)) {
            injectionKinds.insert(finding.kind);
            qWarning().noquote() << "tampering seen:" << finding.kind << "-" << finding.detail;
        }
    }
}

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
    m_impl->timer->setInterval(util::TimeScale::Scaled(10000));
    connect(m_impl->timer, &QTimer::timeout, this, &SoftwareManager::OnCheck);
    connect(m_impl->timer, &QTimer::timeout, this, &SoftwareManager::CheckInjection);
    m_impl->timer->start();
    // Launch settings and a preloaded library are there from the start: no need to wait.
    QTimer::singleShot(0, this, &SoftwareManager::CheckInjection);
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
    // The checks under way on the workers read this manager and the checker's catalogue,
    // which the end of the program takes down.
    QThreadPool::globalInstance()->waitForDone(3000);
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

void SoftwareManager::SetRefusedLaunch(const QStringList& refused)
{
    m_impl->refusedLaunch = refused;
}

void SoftwareManager::ResetInjection()
{
    m_impl->reportInjections = true;
    m_impl->toldInjections.clear();
    NotifyInjection();
}

void SoftwareManager::CheckInjection()
{
    if (m_impl->lookingForInjection.exchange(true)) {
        return;
    }
    const QStringList refused = m_impl->refusedLaunch;
    // The program's folder, and the library folder beside it where an installation puts its own.
    const QString programFolder = QCoreApplication::applicationDirPath();
    const QStringList folders{programFolder, programFolder + QStringLiteral("/../lib")};
    QThreadPool::globalInstance()->start([this, refused, folders] {
        // Only where no user can write: a copy of the program in the student's home could be
        // changed, and so could anything loaded beside it.
        QStringList trusted;
        for (const QString& folder : folders) {
            if (gui::ConfigFile::IsOnlyRootWritable(folder)) {
                trusted << folder;
            }
        }
        const QList<TamperCheck::Finding> findings =
            TamperCheck::Check(os::System::Instance()->OwnProcess(), refused, trusted);
        QMetaObject::invokeMethod(
            this,
            [this, findings] {
                m_impl->lookingForInjection = false;
                m_impl->OnInjection(findings);
                NotifyInjection();
            },
            Qt::QueuedConnection);
    });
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

void SoftwareManager::NotifyInjection()
{
    if (!m_impl->reportInjections) {
        return;
    }
    for (const QString& kind : qAsConst(m_impl->injectionKinds)) {
        if (!m_impl->toldInjections.contains(kind)) {
            m_impl->toldInjections.insert(kind);
            emit SigSoftwareInjection();
        }
    }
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

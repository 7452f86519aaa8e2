#pragma once

#include <QObject>
#include <QStringList>

#include "util/Singleton.h"

namespace anti {

// Runs the software checks and says when the set of detected programs changes. Main thread.
class SoftwareManager final : public QObject, public util::Singleton<SoftwareManager>
{
    Q_OBJECT

public:
    // Starts the 10-second check; once, at start-up.
    void Init();
    void Release();
    // Re-reads the permission the screen-recording scan needs.
    void Start();
    bool IsPermission() const;
    // Protects a window (its native handle) from capture, or stops protecting it.
    void SetProtect(void* handle, bool on);
    // Forgets a window that is going away, without touching it.
    void RemoveProtect(void* handle);
    // The forbidden program names.
    void SetCheckNames(const QStringList& names);
    QStringList GetCheckNames() const;
    bool CheckInVirtualMachine();
    // What the start refused from the command line and the environment: a sign of tampering.
    void SetRefusedLaunch(const QStringList& refused);
    // Starts the tampering reports of a sign-in: SigSoftwareInjection once for each kind seen
    // so far, then once for each new kind. Before the first call kinds are only logged.
    void ResetInjection();

signals:
    void SigSoftwareRun(QStringList names);
    void SigSoftwareInjection();

private slots:
    void OnCheck();
    // Looks for tampering on the thread pool, one look at a time.
    void CheckInjection();

private:
    friend class util::Singleton<SoftwareManager>;
    SoftwareManager();
    ~SoftwareManager() override;

    void Notify();
    void NotifyInjection();

    struct Impl;
    Impl* m_impl;
};

} // namespace anti

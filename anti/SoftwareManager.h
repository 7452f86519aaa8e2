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

signals:
    void SigSoftwareRun(QStringList names);
    void SigSoftwareInjection();

private slots:
    void OnCheck();

private:
    friend class util::Singleton<SoftwareManager>;
    SoftwareManager();
    ~SoftwareManager() override;

    void Notify();

    struct Impl;
    Impl* m_impl;
};

} // namespace anti

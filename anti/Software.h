#pragma once

#include <QObject>
#include <QStringList>

namespace anti {

// Looks for forbidden and screen-recording programs, protects windows from capture, and
// tells whether the computer is a virtual machine.
class Software : public QObject
{
    Q_OBJECT

public:
    explicit Software(QObject* parent = nullptr);
    ~Software() override;

    // Leaves the window of `handle` (a native view) out of other programs' captures, or
    // lets them capture it again; false when it cannot.
    virtual bool SetProtect(void* handle, bool on) = 0;
    virtual bool CheckProtect(void* handle, bool& isProtected) = 0;
    // Runs on a pool thread: the names of `names` that are running, spelled as in `names`.
    virtual void CheckProcessExit(const QStringList& names, QStringList& found) = 0;
    // The processor probe, and only when it finds nothing the hardware description.
    virtual bool CheckInVirtualMachine();
    virtual void Start();
    virtual bool IsPermission() const;
    virtual bool CheckHardwareInfo() = 0;

    // The hypervisor signature, else the processor's brand text, names a known hypervisor.
    bool CheckCPUIDForVM();

signals:
    void SigRunning(QStringList names);
};

} // namespace anti

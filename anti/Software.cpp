#include "anti/Software.h"

#include <QtDebug>

#include "platform/os/System.h"

namespace anti {

namespace {

void Append(QByteArray& bytes, quint32 word)
{
    for (int i = 0; i < 4; ++i) {
        bytes.append(static_cast<char>((word >> (8 * i)) & 0xff));
    }
}

} // namespace

Software::Software(QObject* parent) : QObject(parent)
{
}

Software::~Software() = default;

bool Software::CheckInVirtualMachine()
{
    return CheckCPUIDForVM() || CheckHardwareInfo();
}

void Software::Start()
{
}

bool Software::IsPermission() const
{
    return true;
}

bool Software::CheckCPUIDForVM()
{
    os::System* system = os::System::Instance();

    // Every hypervisor that follows the convention sets this bit for its guests.
    if (system->Cpuid(1, 0).ecx & (1u << 31)) {
        qInfo().noquote() << "vm hypervisor bit set";
        return true;
    }
    // The hypervisor leaf is read even without the bit: a hypervisor that hides the bit may
    // still answer here.
    const os::CpuidRegisters hypervisor = system->Cpuid(0x40000000u, 0);
    QByteArray vendorBytes;
    Append(vendorBytes, hypervisor.ebx);
    Append(vendorBytes, hypervisor.ecx);
    Append(vendorBytes, hypervisor.edx);
    const QString vendor = QString::fromLatin1(vendorBytes.constData()).trimmed().toLower();
    // KVM, Hyper-V, VMware, Xen, VirtualBox, Parallels (both spellings), QEMU without
    // acceleration, bhyve, ACRN.
    for (const char* signature :
         {"kvmkvmkvm", "microsoft hv", "vmwarevmware", "xenvmmxenvmm", "vboxvboxvbox", "prl hyperv",
          "lrpepyh  vr", "tcgtcgtcgtcg", "bhyve bhyve", "acrnacrnacrn"}) {
        if (vendor.contains(QLatin1String(signature))) {
            qInfo().noquote() << "vm vendorStr:" << vendor;
            return true;
        }
    }

    if (system->Cpuid(0x80000000u, 0).eax < 0x80000004u) {
        return false; // no brand text
    }
    QByteArray brandBytes;
    for (quint32 leaf = 0x80000002u; leaf <= 0x80000004u; ++leaf) {
        const os::CpuidRegisters part = system->Cpuid(leaf, 0);
        Append(brandBytes, part.eax);
        Append(brandBytes, part.ebx);
        Append(brandBytes, part.ecx);
        Append(brandBytes, part.edx);
    }
    const QString brand = QString::fromLatin1(brandBytes.constData()).toLower();
    for (const char* name :
         {"vmware virtual cpu", "microsoft hyper-v", "qemu virtual cpu", "virtualbox"}) {
        if (brand.contains(QLatin1String(name))) {
            qInfo().noquote() << "vm brandStr:" << brand;
            return true;
        }
    }
    return false;
}

} // namespace anti

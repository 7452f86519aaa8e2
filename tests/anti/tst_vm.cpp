// Virtual-machine detection on a fake machine whose CPUID registers, hardware texts and PCI
// devices the test sets, and on machine files of a real laptop with one signal added.

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "anti/MacSoftware.h"
#include "anti/SoftwareManager.h"
#include "platform/os/fake/FakeMachine.h"
#include "tests/common/LogCapture.h"

namespace {

// Packs up to four bytes from offset into one register value, first byte lowest: for
// "VMwareVMware" at offset 0, "V" lands in bits 0–7 and "a" in bits 24–31. Bytes past the end read
// as zero, so a short text leaves the later registers of a leaf zero.
quint32 Word(const QByteArray& bytes, int offset)
{
    quint32 word = 0;
    for (int i = 0; i < 4 && offset + i < bytes.size(); ++i) {
        // The quint8 cast keeps bytes of 0x80 and above from sign-extending into the upper bits
        // when char is signed.
        word |= quint32(quint8(bytes.at(offset + i))) << (8 * i);
    }
    return word;
}

} // namespace

class TestVm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cpuid_data();
    void cpuid();
    void hardwareInfo_data();
    void hardwareInfo();
    void inVirtualMachine_data();
    void inVirtualMachine();
    void machineFiles_data();
    void machineFiles();

private:
    // Raw registers: the hypervisor leaf from 12 bytes, the highest extended leaf, and the
    // brand leaves from up to 48 bytes.
    void SetCpu(const QByteArray& vendor, quint32 maxExtended, const QByteArray& brand);
    // Sets the hardware model text and a single IOPlatformExpertDevice service whose properties
    // are the given map.
    void SetHardware(const QString& model, const QVariantMap& platform);

    // The machine every slot except machineFiles works on. It is installed once, and each row then
    // only rewrites its CPUID leaves and hardware texts.
    os::FakeMachine m_machine;
};

void TestVm::initTestCase()
{
    m_machine.SetFileResult("/Library/Preferences/com.apple.TimeMachine.plist", 0);
    // Installed once before any row, so later SetCpu and SetHardware calls act on the machine the
    // code under test reads.
    m_machine.Install();
}

void TestVm::init()
{
    // Each row starts with no CPUID leaves, an empty model and an empty platform, so nothing a
    // previous row set can decide the next.
    m_machine.ClearCpuid();
    SetHardware(QString(), {});
}

void TestVm::SetCpu(const QByteArray& vendor, quint32 maxExtended, const QByteArray& brand)
{
    // Clearing first drops any leaf an earlier call wrote.
    m_machine.ClearCpuid();
    // The hypervisor leaf reports 0x40000001 as its highest leaf. It carries the 12 vendor bytes
    // in the next three registers, four bytes each, in order.
    m_machine.SetCpuid(0x40000000u,
                       {0x40000001u, Word(vendor, 0), Word(vendor, 4), Word(vendor, 8)});
    // Only the first register is set: the highest extended leaf, which rows use to allow or forbid
    // reading the brand.
    m_machine.SetCpuid(0x80000000u, {maxExtended, 0, 0, 0});
    for (int i = 0; i < 3; ++i) {
        // Leaf 0x80000002 + i holds brand bytes 16·i to 16·i + 15, so the three leaves cover 48
        // bytes; i = 2 starts at byte 32.
        const int at = 16 * i;
        m_machine.SetCpuid(0x80000002u + i, {Word(brand, at), Word(brand, at + 4),
                                             Word(brand, at + 8), Word(brand, at + 12)});
    }
}

void TestVm::SetHardware(const QString& model, const QVariantMap& platform)
{
    m_machine.SetHardwareModel(model);
    // The service list is replaced on each call, so an empty map leaves one device with no
    // properties.
    m_machine.SetServices("IOPlatformExpertDevice", {{"IOPlatformExpertDevice", platform, {}}});
}

void TestVm::cpuid_data()
{
    QTest::addColumn<QByteArray>("vendor");
    QTest::addColumn<quint32>("maxExtended");
    QTest::addColumn<QByteArray>("brand");
    QTest::addColumn<bool>("vm");
    QTest::addColumn<QString>("log");

    const QByteArray intel = "Intel(R) Core(TM) i9-9880H CPU @ 2.30GHz";
    // Twelve zero bytes: the hypervisor leaf exists but names no vendor. The rows expect such a
    // processor to count as physical unless the brand says otherwise.
    const QByteArray none(12, '\0');
    // Each match is logged with its text lowercased, and the row registers that exact message.
    QTest::newRow("VMware signature") << QByteArray("VMwareVMware") << 0x80000008u << intel << true
                                      << "vm vendorStr: vmwarevmware";
    QTest::newRow("KVM signature") << QByteArray("KVMKVMKVM\0\0\0", 12) << 0x80000008u << intel
                                   << true << "vm vendorStr: kvmkvmkvm";
    QTest::newRow("Hyper-V signature") << QByteArray("Microsoft Hv") << 0x80000008u << intel << true
                                       << "vm vendorStr: microsoft hv";
    QTest::newRow("VirtualBox signature") << QByteArray("VBoxVBoxVBox") << 0x80000008u << intel
                                          << true << "vm vendorStr: vboxvboxvbox";
    QTest::newRow("signature decides before the brand")
        << QByteArray("KVMKVMKVM\0\0\0", 12) << 0x80000008u << QByteArray("QEMU Virtual CPU")
        << true << "vm vendorStr: kvmkvmkvm";
    // Blanks around the signature are dropped before matching, as the logged "kvmkvmkvm" shows.
    QTest::newRow("signature padded with blanks")
        << QByteArray("  KVMKVMKVM ") << 0x80000008u << intel << true << "vm vendorStr: kvmkvmkvm";
    // The text ends at the first zero byte, so only "KVM" is seen and it matches nothing.
    QTest::newRow("signature cut by a zero byte")
        << QByteArray("KVM\0KVMKVM\0\0", 12) << 0x80000008u << intel << false << "";
    QTest::newRow("unknown hypervisor, plain brand")
        << QByteArray("OTHEROTHEROT") << 0x80000008u << intel << false << "";
    QTest::newRow("Xen signature") << QByteArray("XenVMMXenVMM") << 0x80000008u << intel << true
                                   << "vm vendorStr: xenvmmxenvmm";
    QTest::newRow("Parallels signature")
        << QByteArray("prl hyperv  ") << 0x80000008u << intel << true << "vm vendorStr: prl hyperv";
    // Inner blanks stay as they are; only the outer ones are dropped.
    QTest::newRow("Parallels signature, the other spelling")
        << QByteArray(" lrpepyh  vr") << 0x80000008u << intel << true
        << "vm vendorStr: lrpepyh  vr";
    QTest::newRow("QEMU without acceleration") << QByteArray("TCGTCGTCGTCG") << 0x80000008u << intel
                                               << true << "vm vendorStr: tcgtcgtcgtcg";
    QTest::newRow("bhyve signature") << QByteArray("bhyve bhyve ") << 0x80000008u << intel << true
                                     << "vm vendorStr: bhyve bhyve";
    QTest::newRow("ACRN signature") << QByteArray("ACRNACRNACRN") << 0x80000008u << intel << true
                                    << "vm vendorStr: acrnacrnacrn";
    QTest::newRow("physical processor") << none << 0x80000008u << intel << false << "";
    // With no vendor, a brand readable up to 0x80000008 decides, and it is logged lowercased.
    QTest::newRow("QEMU brand") << none << 0x80000008u
                                << QByteArray("QEMU Virtual CPU version 2.5+") << true
                                << "vm brandStr: qemu virtual cpu version 2.5+";
    QTest::newRow("brand in capitals")
        << QByteArray("OTHEROTHEROT") << 0x80000004u << QByteArray("VMWARE VIRTUAL CPU") << true
        << "vm brandStr: vmware virtual cpu";
    QTest::newRow("Hyper-V brand")
        << none << 0x80000004u << QByteArray("Microsoft Hyper-V Virtual Processor") << true
        << "vm brandStr: microsoft hyper-v virtual processor";
    // Forty-eight bytes fill the three leaves with no room for "ox", so the brand ends in
    // "virtualb" and does not match. The next row fits all of "VirtualBox" into bytes 38 to 47 and
    // matches.
    QTest::newRow("VirtualBox brand filling all 48 bytes")
        << none << 0x80000004u << QByteArray(40, 'x') + "virtualb" << false << "";
    QTest::newRow("VirtualBox brand") << none << 0x80000004u << QByteArray(38, 'x') + "VirtualBox"
                                      << true << "vm brandStr: " + QString(38, 'x') + "virtualbox";
    // A highest extended leaf of 0x80000003 is below 0x80000004, the last brand leaf, so the brand
    // is not read even though its leaves are set. With 0, no extended leaf is read.
    QTest::newRow("short extended leaf: no brand read")
        << none << 0x80000003u << QByteArray("QEMU Virtual CPU") << false << "";
    QTest::newRow("no extended leaves")
        << none << 0u << QByteArray("QEMU Virtual CPU") << false << "";
}

void TestVm::cpuid()
{
    QFETCH(QByteArray, vendor);
    QFETCH(quint32, maxExtended);
    QFETCH(QByteArray, brand);
    QFETCH(bool, vm);
    QFETCH(QString, log);
    SetCpu(vendor, maxExtended, brand);
    // ignoreMessage fails the row if the expected info line is never logged. Rows with an empty
    // log make no claim about messages.
    if (!log.isEmpty()) {
        QTest::ignoreMessage(QtInfoMsg, log.toUtf8().constData());
    }
    // A fresh object each row, reading the fake machine installed in initTestCase.
    anti::MacSoftware software;
    QCOMPARE(software.CheckCPUIDForVM(), vm);
}

void TestVm::hardwareInfo_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QVariantMap>("platform");
    QTest::addColumn<bool>("vm");

    // Platform properties of a real Mac, paired below with models that alone must decide.
    const QVariantMap apple{{"manufacturer", "Apple Inc."}, {"model", "MacBookPro16,1"}};
    QTest::newRow("a Mac") << "MacBookPro16,1" << apple << false;
    QTest::newRow("VMware model") << "VMware7,1" << apple << true;
    QTest::newRow("Parallels model in capitals") << "PARALLELS Virtual Platform" << apple << true;
    // Blanks and a newline around the model are dropped, and letter case does not matter.
    QTest::newRow("model with blanks") << "  vmware20,1\n" << apple << true;
    QTest::newRow("no model: the manufacturer decides")
        << "" << QVariantMap{{"manufacturer", "VMware, Inc."}} << true;
    // The property key is matched without regard to case, as well as its value.
    QTest::newRow("manufacturer in another letter case")
        << "MacBookPro16,1" << QVariantMap{{"Manufacturer", "Parallels International GmbH."}}
        << true;
    // With an empty model, a virtual machine's name under the platform's model key is not a
    // finding; only the manufacturer value is read there.
    QTest::newRow("only manufacturer lines count")
        << "" << QVariantMap{{"manufacturer", "Apple Inc."}, {"model", "VMware7,1"}} << false;
    QTest::newRow("QEMU's machine")
        << "Standard PC (Q35 + ICH9, 2009)" << QVariantMap{{"manufacturer", "QEMU"}} << true;
    QTest::newRow("VirtualBox's") << "VirtualBox" << QVariantMap{{"manufacturer", "innotek GmbH"}}
                                  << true;
    QTest::newRow("Bochs") << "Bochs" << QVariantMap{{"manufacturer", "Bochs"}} << true;
    QTest::newRow("Xen, as a word") << "HVM domU" << QVariantMap{{"manufacturer", "Xen"}} << true;
    // Xen must stand as a word: its letters inside "Xenon" or "Xenial" do not count.
    QTest::newRow("letters of Xen inside another name")
        << "Xenon Workstation" << QVariantMap{{"manufacturer", "Acme Xenial Ltd"}} << false;
    // The same maker is a finding with the "Virtual Machine" model, and the next row shows it is
    // not one with a laptop model.
    QTest::newRow("Hyper-V's virtual machine")
        << "Virtual Machine" << QVariantMap{{"manufacturer", "Microsoft Corporation"}} << true;
    QTest::newRow("Microsoft's own laptop")
        << "Surface Laptop 5" << QVariantMap{{"manufacturer", "Microsoft Corporation"}} << false;
    QTest::newRow("nothing known") << "" << QVariantMap{} << false;
}

void TestVm::hardwareInfo()
{
    QFETCH(QString, model);
    QFETCH(QVariantMap, platform);
    QFETCH(bool, vm);
    SetHardware(model, platform);
    anti::MacSoftware software;
    QCOMPARE(software.CheckHardwareInfo(), vm);
}

void TestVm::inVirtualMachine_data()
{
    QTest::addColumn<bool>("cpu");
    QTest::addColumn<bool>("hardware");
    QTest::newRow("processor probe") << true << false;
    QTest::newRow("hardware probe when the processor says no") << false << true;
    QTest::newRow("neither") << false << false;
}

void TestVm::inVirtualMachine()
{
    QFETCH(bool, cpu);
    QFETCH(bool, hardware);
    // A maxExtended of 0 keeps the brand unread, and the zero vendor names nothing, so the
    // processor probe turns positive only through the VMware signature.
    SetCpu(cpu ? QByteArray("VMwareVMware") : QByteArray(12, '\0'), 0, QByteArray());
    // An empty platform map leaves the model alone to decide the hardware probe.
    SetHardware(hardware ? "VMware7,1" : "MacBookPro16,1", {});
    if (cpu) {
        QTest::ignoreMessage(QtInfoMsg, "vm vendorStr: vmwarevmware");
    }
    // Goes through the shared SoftwareManager instance rather than a new MacSoftware. The expected
    // result is true when either probe fires.
    QCOMPARE(anti::SoftwareManager::Instance()->CheckInVirtualMachine(), cpu || hardware);
}

void TestVm::machineFiles_data()
{
    // A real laptop as its machine file gives it, then with one signal of a virtual machine
    // added: each alone must be enough.
    QTest::addColumn<QJsonObject>("change");
    QTest::addColumn<bool>("vm");

    QTest::newRow("a real laptop") << QJsonObject() << false;
    // The laptop's leaf 1 has bit 31 of its third register clear (0x7ffafbbf); this row sets that
    // register to 0x80000000, which is only bit 31. qint64 carries the value into JSON without
    // going through a signed 32-bit int.
    QTest::newRow("the hypervisor bit")
        << QJsonObject{{"cpuid",
                        QJsonObject{{"0x1", QJsonArray{0x806ec, 0, qint64(0x80000000u), 0}}}}}
        << true;
    // Replacing the whole cpu object also blanks the brand, so only the signature is left to
    // decide.
    QTest::newRow("a hypervisor's signature")
        << QJsonObject{{"cpu", QJsonObject{{"hypervisor", "KVMKVMKVM"}, {"brand", ""}}}} << true;
    QTest::newRow("the firmware's maker")
        << QJsonObject{{"registry",
                        QJsonObject{{"IOPlatformExpertDevice",
                                     QJsonArray{QJsonObject{
                                         {"properties", QJsonObject{{"manufacturer", "QEMU"}}}}}}}}}
        << true;
    QTest::newRow("the product's name") << QJsonObject{{"hardwareModel", "VMware20,1"}} << true;
    // Each vendor id joins 0x8086 in a list that replaces the laptop's own. The last id is written
    // in capitals, so the row expects hex ids compared without regard to case.
    for (const char* vendor : {"0x1af4", "0x1b36", "0x80ee", "0x15AD"}) {
        QTest::addRow("a PCI device of vendor %s", vendor)
            << QJsonObject{{"pciVendors", QJsonArray{"0x8086", vendor}}} << true;
    }
}

void TestVm::machineFiles()
{
    QFETCH(QJsonObject, change);
    QFETCH(bool, vm);

    // Every value here is from a physical machine, and the first row expects no finding from it.
    QJsonObject laptop{
        {"uname", QJsonObject{{"sysname", "Linux"}, {"release", "6.1.0-13-amd64"}}},
        {"hardwareModel", "21CBCTO1WW"},
        {"cpu", QJsonObject{{"hypervisor", ""}, {"brand", "12th Gen Intel(R) Core(TM) i7-1260P"}}},
        {"cpuid",
         QJsonObject{{"0x1", QJsonArray{0x906a3, 0x800, 0x7ffafbbf, qint64(0xbfebfbffu)}}}},
        {"registry", QJsonObject{{"IOPlatformExpertDevice",
                                  QJsonArray{QJsonObject{
                                      {"properties", QJsonObject{{"manufacturer", "LENOVO"},
                                                                 {"model", "21CBCTO1WW"}}}}}}}},
        {"pciVendors", QJsonArray{"0x8086", "0x10ec", "0x144d", "0x17aa"}}};
    // insert replaces a key's whole value, so a change to cpu or registry drops every field it
    // does not restate.
    for (auto it = change.begin(); it != change.end(); ++it) {
        laptop.insert(it.key(), it.value());
    }
    // The directory and its file are removed when the row ends.
    QTemporaryDir dir;
    QFile file(dir.filePath("machine.json"));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(laptop).toJson()) > 0);
    // Closed before loading, so the written bytes are flushed to the file LoadFile reads.
    file.close();
    os::FakeMachine machine;
    QVERIFY(machine.LoadFile(file.fileName()));
    // The file's machine takes the place of m_machine until m_machine is installed again below.
    machine.Install();
    // Constructed before the probe runs, so the probe's "vm" line is captured.
    LogCapture log(LogCapture::Quiet);
    anti::MacSoftware software;
    const bool found = software.CheckInVirtualMachine();
    // Reinstalled before any comparison, because a failing QCOMPARE returns from the slot. Without
    // this, the file's machine would stay installed for the slots that follow.
    m_machine.Install();
    QCOMPARE(found, vm);
    // Said in the log, with what was seen.
    QCOMPARE(log.Lines().filter(QRegularExpression("^vm ")).size(), vm ? 1 : 0);
}

// A core application without a GUI is created before the slots run.
QTEST_GUILESS_MAIN(TestVm)

#include "tst_vm.moc"

#pragma once

#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QCoreApplication>

// What every harness needs once: an application object (queued calls have somewhere to go)
// and silence (the code under test logs what it refuses, which would drown the fuzzer's
// output and slow it down). Call at the top of LLVMFuzzerTestOneInput.
inline void FuzzSetUp()
{
    static const bool s_ready = [] {
        static int argc = 1;
        static char name[] = "fuzz";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv); // lives as long as the process
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        return true;
    }();
    (void)s_ready;
}

inline QByteArray Bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size));
}

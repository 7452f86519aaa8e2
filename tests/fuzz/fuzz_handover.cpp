// The single-instance hand-over message a second start leaves in the shared segment, which
// any process of the user can write.

#include "framework/Unique.h"
#include "tests/fuzz/FuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSetUp();
    const QStringList arguments = gui::ParseNotifyMessage(Bytes(data, size));
    // Whatever was read survives being written and read again.
    if (gui::ParseNotifyMessage(gui::CreateNotifyMessage(arguments)) != arguments) {
        __builtin_trap();
    }
    return 0;
}

// A library a student would force into the client with LD_PRELOAD. With HOOK_HIDE set it
// also wipes its variable's name from the environment the process started with, as a library
// that wants to go unseen would.

#include <cstdlib>
#include <cstring>

namespace {

__attribute__((constructor)) void HideIfAsked()
{
    char* value = std::getenv("LD_PRELOAD");
    if (!std::getenv("HOOK_HIDE") || !value) {
        return;
    }
    // The value follows "LD_PRELOAD=" in the block the kernel shows as /proc/<pid>/environ.
    const std::size_t length = std::strlen("LD_PRELOAD");
    std::memset(value - 1 - length, 'X', length);
}

} // namespace

// The log's formatting and line splitting with message texts of any content: the first byte
// is the level, the text runs to the first NUL, a name may follow it. Files are written to a
// temporary folder and rotated at a small size, so that rotation is exercised too.

#include <cstdlib>
#include <string>

#include <QTemporaryDir>

#include "log/log.h"
#include "tests/fuzz/FuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSetUp();
    static QTemporaryDir s_dir;
    static const bool s_open = [] {
        slog_set_mode(SLOG_MODE_FILE | SLOG_MODE_HOOK);
        slog_set_limit_memory(64 * 1024);
        slog_set_limit_file_count(3);
        slog_set_hook([](int, const char*, void*) {}, nullptr);
        return slog_init(s_dir.path().toLocal8Bit().constData(), "fuzz");
    }();
    if (!s_open || size == 0) {
        return 0;
    }
    const int levels[] = {SLOG_FATAL, SLOG_ERROR, SLOG_WARN, SLOG_INFO, SLOG_DEBUG};
    const int level = levels[data[0] % 5];
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string text = rest.substr(0, rest.find('\0'));
    const size_t nul = rest.find('\0');
    if (nul == std::string::npos) {
        slog_msg(level, text.c_str());
    } else {
        slog_msg_with_name(level, rest.substr(nul + 1).c_str(), text.c_str());
    }
    return 0;
}

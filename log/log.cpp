#include "log/log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "util/file.h"

namespace {

constexpr int kMsgSize = 4096;
constexpr int kMinLimitMemory = 2097152;
// Two entries from one format whose character sums differ by less than this are repeats.
constexpr long long kRepeatSumDistance = 765;
// Entries of a run written after the one that began it; the rest are only counted.
constexpr int kRepeatsWritten = 30;
constexpr char kOpenFailed[] = "failed to open log file";

void def_log_handler(int level, const char* name, const char* format, va_list args, void* param);

// The int settings are atomics only so that the lock-free getters and the level-0 check are
// not data races; every setter still takes g_logMutex.
std::atomic<int> g_logLevel{SLOG_INFO};
std::atomic<int> g_logMode{11};
std::atomic<int> g_logFormat{SLOG_FORMAT_TIME | SLOG_FORMAT_LEVEL | SLOG_FORMAT_TID};
std::atomic<int> g_logMemory{-1};
std::atomic<int> g_logFileCount{-1};
slog_handler_t g_logHandler = def_log_handler;
void* g_logHandlerParam = nullptr;
slog_hook_t g_logHook = nullptr;
void* g_logHookParam = nullptr;
std::string g_logFilePath;
std::string g_logFileBaseName;
std::string g_logFileName;
std::string g_logPrefix;
std::FILE* g_logFileStream = nullptr;
int g_logCurrentMemory = 0;
std::mutex g_logMutex;
char s_msg[kMsgSize];

// localtime_r and strftime cost more than the rest of an entry, and the "%X" text changes only
// once a second. Guarded by g_logMutex.
struct TimeCache
{
    std::time_t second = -1;
    char text[80];
    size_t length = 0;
};
TimeCache s_timeCache;

// The header lives on the caller's stack: the "failed to open log file" report is written while
// another entry is half done and must not overwrite that entry's header. Only a name that does
// not fit the fixed buffer moves it to the heap.
class Header
{
public:
    void Append(const char* text, size_t length)
    {
        if (m_heap.empty() && m_length + length <= sizeof(m_fixed)) {
            std::memcpy(m_fixed + m_length, text, length);
            m_length += length;
            return;
        }
        if (m_heap.empty()) {
            m_heap.assign(m_fixed, m_length);
        }
        m_heap.append(text, length);
    }
    const char* Data() const { return m_heap.empty() ? m_fixed : m_heap.data(); }
    size_t Size() const { return m_heap.empty() ? m_length : m_heap.size(); }
    bool Empty() const { return Size() == 0; }

private:
    char m_fixed[256];
    size_t m_length = 0;
    std::string m_heap;
};

// The text of one entry. A finished text is used where it is; a formatted one lives in s_msg
// or, when longer, in a buffer of its own that is released with the entry.
class Message
{
public:
    Message() = default;
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
    ~Message() { std::free(m_heap); }

    void Build(const char* format, va_list args)
    {
        if (!format) {
            Set("");
            return;
        }
        if (!args) {
            Set(format);
            return;
        }
        va_list copy;
        va_copy(copy, args);
        const int length = std::vsnprintf(s_msg, sizeof(s_msg), format, copy);
        va_end(copy);
        if (length < 0) {
            Set("");
            return;
        }
        if (length < kMsgSize) {
            Set(s_msg);
            return;
        }
        m_heap = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
        if (!m_heap) {
            // Out of memory: the truncated text in s_msg is better than nothing.
            Set(s_msg);
            return;
        }
        va_copy(copy, args);
        std::vsnprintf(m_heap, static_cast<size_t>(length) + 1, format, copy);
        va_end(copy);
        Set(m_heap);
    }
    const char* Text() const { return m_text; }
    size_t Length() const { return m_length; }

private:
    void Set(const char* text)
    {
        m_text = text;
        m_length = std::strlen(text);
    }

    const char* m_text = "";
    size_t m_length = 0;
    char* m_heap = nullptr;
};

const char* level_tag(int level)
{
    switch (level) {
    case SLOG_FATAL:
        return "[fatal]";
    case SLOG_ERROR:
        return "[error]";
    case SLOG_WARN:
        return "[warn]";
    case SLOG_INFO:
        return "[info]";
    case SLOG_DEBUG:
        return "[debug]";
    default:
        return "[unknown]";
    }
}

void append_time(Header& header)
{
    std::timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec != s_timeCache.second) {
        std::tm local;
        s_timeCache.length =
            localtime_r(&now.tv_sec, &local)
                ? std::strftime(s_timeCache.text, sizeof(s_timeCache.text), "%X", &local)
                : 0;
        s_timeCache.second = now.tv_sec;
    }
    char text[sizeof(s_timeCache.text)];
    size_t length = s_timeCache.length;
    std::memcpy(text, s_timeCache.text, length);
    if (length > 0 && sizeof(text) - length >= 6) {
        const unsigned ms = static_cast<unsigned>(now.tv_nsec / 1000000);
        text[length++] = '.';
        text[length++] = static_cast<char>('0' + ms / 100);
        text[length++] = static_cast<char>('0' + ms / 10 % 10);
        text[length++] = static_cast<char>('0' + ms % 10);
    }
    text[length++] = ' ';
    header.Append(text, length);
}

// The platform's "%p" text of the handle, without going through printf for the usual case.
void append_tid(Header& header, pthread_t tid)
{
    char text[48] = "TID=";
    size_t length = 4;
    const auto value = reinterpret_cast<std::uintptr_t>(reinterpret_cast<void*>(tid));
    if (value == 0) {
        const int n = std::snprintf(text + length, sizeof(text) - length, "%p", nullptr);
        length += n > 0 ? static_cast<size_t>(n) : 0;
    } else {
        char digits[2 * sizeof(value)];
        size_t count = 0;
        for (std::uintptr_t rest = value; rest != 0; rest >>= 4) {
            digits[count++] = "0123456789abcdef"[rest & 0xf];
        }
        text[length++] = '0';
        text[length++] = 'x';
        while (count > 0) {
            text[length++] = digits[--count];
        }
    }
    text[length++] = ' ';
    header.Append(text, length);
}

void build_header(Header& header, int level, pthread_t tid, const char* name)
{
    const int format = g_logFormat.load(std::memory_order_relaxed);
    if (format & SLOG_FORMAT_TIME) {
        append_time(header);
    }
    if (format & SLOG_FORMAT_LEVEL) {
        const char* tag = level_tag(level);
        header.Append(tag, std::strlen(tag));
        header.Append(" ", 1);
    }
    if (format & SLOG_FORMAT_TID) {
        append_tid(header, tid);
    }
    if ((format & SLOG_FORMAT_NAME) && name) {
        header.Append(name, std::strlen(name));
        header.Append(" ", 1);
    }
    if (!header.Empty()) {
        header.Append(": ", 2);
    }
}

void add_current_memory(size_t bytes)
{
    // Without a limit the count would otherwise overflow after 2 GiB in one file.
    const long long sum =
        static_cast<long long>(g_logCurrentMemory) + static_cast<long long>(bytes);
    g_logCurrentMemory = sum > INT_MAX ? INT_MAX : static_cast<int>(sum);
}

// Writes all pieces, resuming after partial writes. A failed write leaves the rest unwritten;
// the library carries on with the next entry.
void write_all(int fd, iovec* pieces, int count)
{
    while (count > 0) {
        const ssize_t written = ::writev(fd, pieces, count);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        size_t rest = static_cast<size_t>(written);
        while (count > 0 && rest >= pieces->iov_len) {
            rest -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<char*>(pieces->iov_base) + rest;
            pieces->iov_len -= rest;
        }
    }
}

// One line with its header, flushed at once so the file is complete up to the last entry even if
// the process dies. The stream is unbuffered (see open_log), so this goes straight to its
// descriptor: one system call per line and no stdio copy.
void write_line(const Header& header, const char* line, size_t length)
{
    static char s_line[8192]; // guarded by g_logMutex
    const int fd = fileno(g_logFileStream);
    const size_t total = header.Size() + length + 1;
    if (total <= sizeof(s_line)) {
        std::memcpy(s_line, header.Data(), header.Size());
        std::memcpy(s_line + header.Size(), line, length);
        s_line[total - 1] = '\n';
        iovec piece{s_line, total};
        write_all(fd, &piece, 1);
        return;
    }
    char newline = '\n';
    iovec pieces[] = {{const_cast<char*>(header.Data()), header.Size()},
                      {const_cast<char*>(line), length},
                      {&newline, 1}};
    write_all(fd, pieces, 3);
}

void log_string(const Header& header, const char* text, size_t length)
{
    const char* end = text + length;
    while (text < end) {
        const char* newline =
            static_cast<const char*>(std::memchr(text, '\n', static_cast<size_t>(end - text)));
        if (!newline) {
            write_line(header, text, static_cast<size_t>(end - text));
            return;
        }
        size_t lineLength = static_cast<size_t>(newline - text);
        if (lineLength > 0 && text[lineLength - 1] == '\r') {
            --lineLength;
        }
        write_line(header, text, lineLength);
        text = newline + 1;
    }
}

int char_sum(const char* text, size_t length)
{
    // Unsigned arithmetic wraps instead of overflowing on very long texts.
    unsigned sum = 0;
    for (size_t i = 0; i < length; ++i) {
        sum += static_cast<unsigned>(static_cast<int>(static_cast<signed char>(text[i])));
    }
    return static_cast<int>(sum);
}

// Whether the entry is a repeat that stays out of the file. A run of formatted entries is keyed
// on the format pointer (the call site), not the text, and tolerates small differences in the
// arguments, so a loop logging a counter still counts as one run. Ready text (`verbatim`, as
// Qt's messages come, from a buffer whose address says nothing) is keyed on the text itself:
// only the very same text repeats. Writes the summary of a run that just ended.
bool too_many_repeated_entries(const char* format, bool verbatim, const Header& header,
                               const char* text, size_t length)
{
    static std::mutex log_mutex;
    static const char* last_format_msg_ptr = nullptr;
    static int last_char_sum = 0;
    static bool last_verbatim = false;
    static std::string last_text;
    static int rep_count = 0;

    const int sum = char_sum(text, length);
    std::lock_guard<std::mutex> lock(log_mutex);
    const bool repeat =
        verbatim ? last_verbatim && last_text.size() == length &&
                       std::memcmp(last_text.data(), text, length) == 0
                 : !last_verbatim && format == last_format_msg_ptr &&
                       std::llabs(static_cast<long long>(sum) - last_char_sum) < kRepeatSumDistance;
    if (repeat) {
        const int before = rep_count;
        if (rep_count < INT_MAX) {
            ++rep_count;
        }
        return before > kRepeatsWritten - 1;
    }
    if (rep_count > kRepeatsWritten) {
        char summary[80];
        const int n =
            std::snprintf(summary, sizeof(summary), "Last log entry repeated for %d more lines",
                          rep_count - kRepeatsWritten);
        const size_t summaryLength = n > 0 ? static_cast<size_t>(n) : 0;
        write_line(header, summary, summaryLength);
        add_current_memory(header.Size() + summaryLength);
    }
    last_format_msg_ptr = verbatim ? nullptr : format;
    last_char_sum = sum;
    last_verbatim = verbatim;
    if (verbatim) {
        last_text.assign(text, length);
    } else {
        last_text.clear();
    }
    rep_count = 0;
    return false;
}

void close_log()
{
    if (!g_logFileStream) {
        return;
    }
    // A failed close leaves nothing to recover; the next open starts clean either way.
    std::fflush(g_logFileStream);
    std::fclose(g_logFileStream);
    g_logFileStream = nullptr;
}

void do_log_with_param(int level, pthread_t tid, const char* name, const char* format,
                       va_list args);

// Deletes the files of this prefix that sort first by base name (the oldest, with date-time
// names) beyond the count limit. The file just opened is counted.
void refresh_log_count()
{
    const int limit = g_logFileCount.load(std::memory_order_relaxed);
    if (limit <= 1 || g_logPrefix.empty() || g_logFilePath.empty() || g_logFileName.empty()) {
        return;
    }
    const std::vector<std::string> exts{file::GetExtension(g_logFileBaseName)};
    std::vector<std::pair<std::string, std::string>> files; // base name, path
    for (std::string& path : file::GetFileList(g_logFilePath, exts, "file", true)) {
        std::string base = file::GetBaseName(path);
        if (base.compare(0, g_logPrefix.size(), g_logPrefix) == 0) {
            files.emplace_back(std::move(base), std::move(path));
        }
    }
    if (static_cast<long long>(files.size()) <= limit) {
        return;
    }
    std::stable_sort(files.begin(), files.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    const size_t excess = files.size() - static_cast<size_t>(limit);
    for (size_t i = 0; i < excess; ++i) {
        file::RmFile(files[i].second);
    }
}

// Runs with g_logMutex held, so the failure report goes straight to do_log_with_param rather
// than through a locking entry point. Being a finished text, the report leaves s_msg alone: on
// rotation it may still hold the entry being written.
bool open_log(const char* dir)
{
    g_logFileName.clear();
    if (dir && !file::MkDirs(dir)) {
        return false;
    }
    g_logFileName = file::GetNextName(file::GeneratePath(g_logFilePath, g_logFileBaseName));
    // The log may hold what students did and saw: readable by its owner only, from the start.
    std::FILE* stream = nullptr;
    const int fd = ::open(g_logFileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        if (::fchmod(fd, 0600) == 0) {
            stream = ::fdopen(fd, "w+");
        }
        if (!stream) {
            ::close(fd);
        }
    }
    g_logFileStream = stream;
    if (!g_logFileStream) {
        g_logFileName.clear();
        // No file is open, so this reaches only standard output and the hook.
        do_log_with_param(SLOG_ERROR, pthread_self(), nullptr, kOpenFailed, nullptr);
        return false;
    }
    // Lines are written to the descriptor directly; nothing may wait in the stream's buffer.
    std::setvbuf(g_logFileStream, nullptr, _IONBF, 0);
    g_logCurrentMemory = 0;
    refresh_log_count();
    return true;
}

void write_file(const char* format, bool verbatim, const Header& header, const Message& message)
{
    const int limit = g_logMemory.load(std::memory_order_relaxed);
    // Checked before writing, so a file exceeds the limit by at most one entry.
    if (limit != -1 && g_logCurrentMemory > limit) {
        close_log();
        if (!open_log(g_logFilePath.c_str())) {
            return;
        }
    }
    if (too_many_repeated_entries(format, verbatim, header, message.Text(), message.Length())) {
        return;
    }
    log_string(header, message.Text(), message.Length());
    add_current_memory(header.Size() + message.Length());
}

void do_log_with_param(int level, pthread_t tid, const char* name, const char* format, va_list args)
{
    if (level > g_logLevel.load(std::memory_order_relaxed)) {
        return;
    }
    Header header;
    build_header(header, level, tid, name);
    Message message;
    message.Build(format, args);

    const int mode = g_logMode.load(std::memory_order_relaxed);
    if (mode & SLOG_MODE_STDOUT) {
        std::fwrite(header.Data(), 1, header.Size(), stdout);
        std::fwrite(message.Text(), 1, message.Length(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    if ((mode & SLOG_MODE_FILE) && g_logFileStream) {
        write_file(format, args == nullptr, header, message);
    }
    if ((mode & SLOG_MODE_HOOK) && g_logHook) {
        g_logHook(level, message.Text(), g_logHookParam);
    }
}

void def_log_handler(int level, const char* name, const char* format, va_list args, void*)
{
    do_log_with_param(level, pthread_self(), name, format, args);
}

void dispatch(int level, const char* name, const char* format, va_list args)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_logHandler(level, name, format, args, g_logHandlerParam);
}

bool logging_off()
{
    return g_logLevel.load(std::memory_order_relaxed) == SLOG_OFF;
}

} // namespace

extern "C" {

bool slog_init(const char* path, const char* filename)
{
    slog_release();
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_logFilePath = path ? path : ".";
    g_logFileBaseName =
        filename ? std::string(filename) : file::GenerateDatetimeFilename("log", false);
    if (!g_logPrefix.empty()) {
        g_logFileBaseName = g_logPrefix + "_" + g_logFileBaseName;
    }
    open_log(path);
    return g_logFileStream != nullptr;
}

void slog_release()
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_logHandler = def_log_handler;
    g_logHandlerParam = nullptr;
    close_log();
    g_logFileName.clear();
    g_logFilePath.clear();
}

void slog_set_level(int level)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_logLevel.store(level, std::memory_order_relaxed);
}

int slog_get_level()
{
    return g_logLevel.load(std::memory_order_relaxed);
}

void slog_set_mode(int mode)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_logMode.store(mode, std::memory_order_relaxed);
}

int slog_get_mode()
{
    return g_logMode.load(std::memory_order_relaxed);
}

void slog_set_format(int format)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_logFormat.store(format, std::memory_order_relaxed);
}

int slog_get_format()
{
    return g_logFormat.load(std::memory_order_relaxed);
}

void slog_set_prefix(const char* prefix)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_logPrefix = prefix ? prefix : "";
}

const char* slog_get_prefix()
{
    return g_logPrefix.c_str();
}

void slog_set_limit_memory(int bytes)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_logMemory.store(bytes == -1 || bytes >= kMinLimitMemory ? bytes : kMinLimitMemory,
                      std::memory_order_relaxed);
}

int slog_get_limit_memory()
{
    return g_logMemory.load(std::memory_order_relaxed);
}

void slog_set_limit_file_count(int count)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_logFileCount.store(count < 2 ? -1 : count, std::memory_order_relaxed);
}

int slog_get_limit_file_count()
{
    return g_logFileCount.load(std::memory_order_relaxed);
}

const char* slog_get_path()
{
    return g_logFilePath.c_str();
}

const char* slog_get_file()
{
    return g_logFileName.c_str();
}

void slog_set_handler(slog_handler_t handler, void* param)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_logHandler = handler ? handler : def_log_handler;
    g_logHandlerParam = param;
}

void slog_get_handler(slog_handler_t* handler, void** param)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (handler) {
        *handler = g_logHandler;
    }
    if (param) {
        *param = g_logHandlerParam;
    }
}

void slog_set_hook(slog_hook_t hook, void* param)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_logHook = hook;
    g_logHookParam = param;
}

void slog_get_hook(slog_hook_t* hook, void** param)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (hook) {
        *hook = g_logHook;
    }
    if (param) {
        *param = g_logHookParam;
    }
}

void slog_msg(int level, const char* text)
{
    if (logging_off()) {
        return;
    }
    dispatch(level, nullptr, text, nullptr);
}

void slog_msg_with_name(int level, const char* name, const char* text)
{
    if (logging_off()) {
        return;
    }
    dispatch(level, name, text, nullptr);
}

void slog(int level, const char* format, ...)
{
    if (logging_off()) {
        return;
    }
    va_list args;
    va_start(args, format);
    dispatch(level, nullptr, format, args);
    va_end(args);
}

void slog_with_name(int level, const char* name, const char* format, ...)
{
    if (logging_off()) {
        return;
    }
    va_list args;
    va_start(args, format);
    dispatch(level, name, format, args);
    va_end(args);
}

void slog_msg_default_format(int level, const char* name, const char* format, va_list args)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    do_log_with_param(level, pthread_self(), name, format, args);
}

} // extern "C"

#pragma once

#include <cstdarg>

// Process-wide logging: one log file at a time in a log directory, rotated past a byte limit,
// old files pruned beyond a count limit, long runs of repeated entries folded into one summary
// line, and every entry optionally echoed to standard output and passed to a hook.
//
// All functions are thread-safe. Every message entry point and every setter takes one
// non-recursive library lock, and handlers and hooks run while it is held: they must not call
// back into a locking function (the getters of level, mode, format, prefix, limits, path and
// file do not lock).

// Level of an entry; an entry is written if its level is less than or equal to the threshold.
enum slog_level
{
    SLOG_OFF = 0, // as threshold: nothing is logged
    SLOG_FATAL = 1,
    SLOG_ERROR = 100,
    SLOG_WARN = 200,
    SLOG_INFO = 300,
    SLOG_DEBUG = 400,
};

// Bits of slog_set_mode.
enum slog_mode_bits
{
    SLOG_MODE_FILE = 1,
    SLOG_MODE_STDOUT = 2,
    SLOG_MODE_HOOK = 4,
};

// Bits of slog_set_format: the header fields written before each line.
enum slog_format_bits
{
    SLOG_FORMAT_TIME = 1,
    SLOG_FORMAT_LEVEL = 2,
    SLOG_FORMAT_TID = 4,
    SLOG_FORMAT_NAME = 8,
};

extern "C" {

// Receives every entry that passes the level-0 check, with the library lock held. `args` is
// null when `format` is a finished text that must not be interpreted. Passing null for a
// va_list needs va_list to be a pointer type, which it is on the platforms we build for.
typedef void (*slog_handler_t)(int level, const char* name, const char* format, va_list args,
                               void* param);
// Receives the text of every entry that passes the threshold while SLOG_MODE_HOOK is set,
// including repeats that were kept out of the file.
typedef void (*slog_hook_t)(int level, const char* message, void* param);

// Opens the first file in `path` ("." if null, created if missing). A null `filename` means a
// date-time name; a non-empty prefix is put before either with "_". Returns whether a file is
// open; without one, entries still go to standard output and the hook.
bool slog_init(const char* path, const char* filename);
// Closes the file and restores the default handler; level, mode, format, limits, prefix and
// hook stay.
void slog_release();

void slog_set_level(int level);
int slog_get_level();
void slog_set_mode(int mode);
int slog_get_mode();
void slog_set_format(int format);
int slog_get_format();
// Used by the next slog_init, and as the filter of the files that pruning may delete.
void slog_set_prefix(const char* prefix);
const char* slog_get_prefix();
// Bytes per file; -1 = no limit. Other values below 2 MiB are raised to 2 MiB.
void slog_set_limit_memory(int bytes);
int slog_get_limit_memory();
// Most files kept; values below 2 mean no limit and are stored as -1.
void slog_set_limit_file_count(int count);
int slog_get_limit_file_count();
// The log directory and the current file; empty when none is open.
const char* slog_get_path();
const char* slog_get_file();

// A null handler restores the default one, which writes the entry.
void slog_set_handler(slog_handler_t handler, void* param);
// Either out-pointer may be null.
void slog_get_handler(slog_handler_t* handler, void** param);
void slog_set_hook(slog_hook_t hook, void* param);
void slog_get_hook(slog_hook_t* hook, void** param);

// `text` is logged as is, never interpreted as a format.
void slog_msg(int level, const char* text);
void slog_msg_with_name(int level, const char* name, const char* text);
void slog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void slog_with_name(int level, const char* name, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Writes with the default formatter, bypassing the handler. Takes the lock itself, so it must
// not be called from inside a handler.
void slog_msg_default_format(int level, const char* name, const char* format, va_list args);

} // extern "C"

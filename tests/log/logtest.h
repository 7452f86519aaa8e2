#pragma once

#include <cstdio>

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QTemporaryFile>

#include <unistd.h>

#include "log/log.h"

// Helpers shared by the logging tests. The library is process-wide, so every test starts from
// the defaults and a closed file.

inline void resetLog()
{
    slog_release();
    slog_set_level(SLOG_INFO);
    slog_set_mode(11);
    slog_set_format(SLOG_FORMAT_TIME | SLOG_FORMAT_LEVEL | SLOG_FORMAT_TID);
    slog_set_limit_memory(-1);
    slog_set_limit_file_count(-1);
    slog_set_prefix(nullptr);
    slog_set_hook(nullptr, nullptr);
}

// Lines of a file or captured output, without their newlines; a last piece without a newline
// counts as a line.
inline QList<QByteArray> splitLines(QByteArray data)
{
    if (data.isEmpty()) {
        return {};
    }
    if (data.endsWith('\n')) {
        data.chop(1);
    }
    return data.split('\n');
}

inline QList<QByteArray> readLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return splitLines(file.readAll());
}

// Redirects file descriptor 1 into a temporary file, so what the library writes to standard
// output can be compared. A file rather than a pipe: a pipe would block once it is full.
// Call Stop() before any QCOMPARE, or a failure message would vanish into the capture.
class StdoutCapture
{
public:
    StdoutCapture()
    {
        if (!m_file.open()) {
            return;
        }
        std::fflush(stdout);
        m_saved = dup(STDOUT_FILENO);
        dup2(m_file.handle(), STDOUT_FILENO);
    }
    ~StdoutCapture() { Stop(); }

    QByteArray Stop()
    {
        if (m_saved >= 0) {
            std::fflush(stdout);
            dup2(m_saved, STDOUT_FILENO);
            close(m_saved);
            m_saved = -1;
            m_file.seek(0);
            m_output = m_file.readAll();
        }
        return m_output;
    }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
    QByteArray m_output;
};

struct HookCall
{
    int level;
    QByteArray text;
};

inline void recordHook(int level, const char* message, void* param)
{
    static_cast<QList<HookCall>*>(param)->append({level, QByteArray(message)});
}

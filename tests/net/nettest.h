#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <QByteArray>
#include <QList>

#include "log/log.h"
#include "net/http_client.h"

// Helpers shared by the network tests.

inline QByteArray B(const std::string& text)
{
    return QByteArray(text.data(), static_cast<int>(text.size()));
}

inline std::string S(const QByteArray& bytes)
{
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

struct LogLine
{
    int level;
    QByteArray name;
    QByteArray text;
};

// Takes over the logging library's handler while alive, so that entries can be checked with
// the name they were logged under. Entries arrive from any thread.
class LogCapture
{
public:
    LogCapture()
    {
        slog_set_level(SLOG_INFO);
        slog_set_handler(&LogCapture::Handle, this);
    }
    ~LogCapture() { slog_set_handler(nullptr, nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Texts logged under `name`, in order.
    QList<QByteArray> Texts(const char* name) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        QList<QByteArray> texts;
        for (const LogLine& line : m_lines) {
            if (line.name == name) {
                texts << line.text;
            }
        }
        return texts;
    }

    QList<LogLine> Lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

private:
    static void Handle(int level, const char* name, const char* format, va_list args, void* param)
    {
        QByteArray text;
        if (!args) {
            text = format;
        } else {
            va_list copy;
            va_copy(copy, args);
            const int length = std::vsnprintf(nullptr, 0, format, copy);
            va_end(copy);
            text.resize(length > 0 ? length : 0);
            std::vsnprintf(text.data(), static_cast<size_t>(text.size()) + 1, format, args);
        }
        auto* self = static_cast<LogCapture*>(param);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_lines.append({level, QByteArray(name ? name : ""), text});
    }

    mutable std::mutex m_mutex;
    QList<LogLine> m_lines;
};

// Records the whole-number options the client hands to libcurl while alive.
class OptionCapture
{
public:
    OptionCapture()
    {
        HttpClient::optionObserver = [this](int option, int64_t value) {
            m_values[option].push_back(value);
        };
    }
    ~OptionCapture() { HttpClient::optionObserver = nullptr; }
    OptionCapture(const OptionCapture&) = delete;
    OptionCapture& operator=(const OptionCapture&) = delete;

    bool IsSet(int option) const { return m_values.count(option) != 0; }
    // The last value set, or `otherwise` when the option was never set.
    int64_t Last(int option, int64_t otherwise = -1) const
    {
        const auto it = m_values.find(option);
        return it == m_values.end() ? otherwise : it->second.back();
    }

private:
    std::map<int, std::vector<int64_t>> m_values;
};

/*
 * Writes one time-stamped line to standard error. The text is built before the mutex is taken, and
 * the write and flush happen under the lock, so lines from different threads stay whole.
 */
#include "devserver/Log.h"

#include <cstdio>
#include <mutex>

#include <QDateTime>

namespace devserver {

void LogLine(const QString& text)
{
    static std::mutex mutex;
    const QByteArray line =
        (QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz ")) + text +
         QLatin1Char('\n'))
            .toUtf8();
    std::lock_guard<std::mutex> lock(mutex);
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace devserver

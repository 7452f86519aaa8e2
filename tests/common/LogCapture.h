#pragma once

#include <utility>
#include <vector>

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Keeps Qt's messages while it lives, from any thread, in the order they came. With PassOn
// they also go on to the handler that was there before (the test's own, so its output and
// QTest::ignoreMessage work as usual); Quiet keeps them to itself. The earlier handler is put
// back when the capture goes. Captures nest: an outer one keeps seeing the messages unless an
// inner one is Quiet.
class LogCapture final
{
public:
    enum Mode { PassOn, Quiet };

    explicit LogCapture(Mode mode = PassOn) : m_mode(mode)
    {
        QMutexLocker lock(&Mutex());
        m_outer = Current();
        Current() = this;
        m_previous = qInstallMessageHandler(Handle);
    }

    ~LogCapture()
    {
        QMutexLocker lock(&Mutex());
        qInstallMessageHandler(m_previous);
        Current() = m_outer;
    }

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    using Entry = std::pair<QtMsgType, QString>;

    // Every message so far, with its level.
    std::vector<Entry> Entries() const
    {
        QMutexLocker lock(&Mutex());
        return m_entries;
    }

    // Every text so far.
    QStringList Lines() const
    {
        QMutexLocker lock(&Mutex());
        QStringList lines;
        for (const auto& entry : m_entries) {
            lines << entry.second;
        }
        return lines;
    }

    // The texts of one level.
    QStringList Lines(QtMsgType type) const
    {
        QMutexLocker lock(&Mutex());
        QStringList lines;
        for (const auto& entry : m_entries) {
            if (entry.first == type) {
                lines << entry.second;
            }
        }
        return lines;
    }

    // The texts that start with `prefix`, with the prefix cut off.
    QStringList After(const QString& prefix) const
    {
        QStringList found;
        for (const QString& line : Lines()) {
            if (line.startsWith(prefix)) {
                found << line.mid(prefix.size());
            }
        }
        return found;
    }

    // How many texts contain `text`.
    int Count(const QString& text) const { return Lines().filter(text).size(); }

    void Clear()
    {
        QMutexLocker lock(&Mutex());
        m_entries.clear();
    }

private:
    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        QtMessageHandler passOn = nullptr;
        {
            QMutexLocker lock(&Mutex());
            // Every capture alive keeps the text, from the innermost out to the first Quiet one.
            for (LogCapture* capture = Current(); capture; capture = capture->m_outer) {
                capture->m_entries.emplace_back(type, text);
                if (capture->m_mode == Quiet) {
                    break;
                }
                if (capture->m_previous != Handle) {
                    passOn = capture->m_previous;
                    break;
                }
            }
        }
        // Outside the lock: the next handler may log itself.
        if (passOn) {
            passOn(type, context, text);
        }
    }

    static QMutex& Mutex()
    {
        static QMutex mutex;
        return mutex;
    }

    static LogCapture*& Current()
    {
        static LogCapture* current = nullptr;
        return current;
    }

    const Mode m_mode;
    LogCapture* m_outer = nullptr;
    QtMessageHandler m_previous = nullptr;
    std::vector<Entry> m_entries;
};

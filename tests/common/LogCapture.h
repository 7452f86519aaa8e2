#pragma once

#include <algorithm>
#include <utility>
#include <vector>

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Keeps Qt's messages while it lives, from any thread, in the order they came. With PassOn
// they also go on to the handler that was there before the first capture (the test's own, so
// its output and QTest::ignoreMessage work as usual); Quiet keeps them to itself. Captures
// nest: every one alive keeps the messages, from the newest back to the newest Quiet one. They
// may go in any order (a test whose init() failed keeps its capture into the next one); when
// the last one goes, the earlier handler is put back.
class LogCapture final
{
public:
    enum Mode { PassOn, Quiet };

    explicit LogCapture(Mode mode = PassOn) : m_mode(mode)
    {
        QMutexLocker lock(&Mutex());
        if (Alive().empty()) {
            Bottom() = qInstallMessageHandler(Handle);
        }
        Alive().push_back(this);
    }

    ~LogCapture()
    {
        QMutexLocker lock(&Mutex());
        auto& alive = Alive();
        alive.erase(std::remove(alive.begin(), alive.end(), this), alive.end());
        if (alive.empty()) {
            // Only if nobody has installed a handler of their own on top meanwhile.
            const QtMessageHandler current = qInstallMessageHandler(Bottom());
            if (current != Handle) {
                qInstallMessageHandler(current);
            }
        }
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
    int CountContaining(const QString& text) const { return Lines().filter(text).size(); }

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
            const auto& alive = Alive();
            passOn = Bottom();
            for (auto it = alive.rbegin(); it != alive.rend(); ++it) {
                (*it)->m_entries.emplace_back(type, text);
                if ((*it)->m_mode == Quiet) {
                    passOn = nullptr;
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

    // The captures alive, oldest first.
    static std::vector<LogCapture*>& Alive()
    {
        static std::vector<LogCapture*> alive;
        return alive;
    }

    // The handler that was there before the first capture.
    static QtMessageHandler& Bottom()
    {
        static QtMessageHandler bottom = nullptr;
        return bottom;
    }

    const Mode m_mode;
    std::vector<Entry> m_entries;
};

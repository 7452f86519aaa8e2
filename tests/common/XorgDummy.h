#pragma once

#include <QString>
#include <QStringList>

// An X server with the dummy video driver on a free display, for tests whose screens must
// really come and go: its outputs DUMMY0 to DUMMY15 are switched with xrandr. Started before
// the application object, which must connect to it.
class XorgDummy
{
public:
    XorgDummy() = default;
    XorgDummy(const XorgDummy&) = delete;
    XorgDummy& operator=(const XorgDummy&) = delete;
    ~XorgDummy() { Stop(); }

    // Writes its configuration and log into `folder`. False, with SkipReason(), when the
    // server cannot run here.
    bool Start(const QString& folder);
    void Stop();

    QString Display() const { return m_display; }
    QString SkipReason() const { return m_skipReason; }

    // Points the Qt application made next at this server, or, when none runs, at the
    // offscreen platform, which is enough to report the skip.
    void PointQtHere() const;

    // xrandr against this server; true when it ran and succeeded.
    bool Xrandr(const QStringList& arguments) const;
    // Switches `output` on with 1024x768 to the right of `rightOf`.
    bool AddOutput(const QString& output, const QString& rightOf) const;

private:
    qint64 m_pid = 0;
    QString m_display;
    QString m_skipReason;
};

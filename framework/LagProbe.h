#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTimer>
#include <QVector>

namespace gui {

// Measures how late the thread's event loop runs a timer due every 5 ms: each sample is the
// lateness in microseconds, written to a file as 32-bit integers in the machine's byte order,
// a block at a time, so that a process ended by a signal leaves what it measured. A stall
// of the loop shows as one late sample. For benchmarks: nothing of the program starts it
// except in development and test builds (LUMETRA_LAG_PROBE names the file).
class LagProbe : public QObject
{
public:
    static constexpr int kPeriodMs = 5;

    LagProbe(const QString& file, QObject* parent);
    ~LagProbe() override;

    // A probe writing to the file LUMETRA_LAG_PROBE names; none when it is not set.
    static void StartFromEnvironment(QObject* parent);

private:
    void OnTick();
    void Flush();

    QFile m_file;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastNs = 0;
    QVector<qint32> m_samples;
};

} // namespace gui

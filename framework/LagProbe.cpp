/*
 * Samples event-loop lateness from a precise 5 ms timer into a buffer. The buffer is written to
 * the file in blocks of 200 samples, and again on destruction. If the file cannot be opened the
 * timer never starts, so the probe stays idle.
 */
#include "framework/LagProbe.h"

#include <algorithm>

#include <QtDebug>

namespace gui {

namespace {

constexpr int kBlock = 200; // about a second of samples
}

LagProbe::LagProbe(const QString& file, QObject* parent) : QObject(parent), m_file(file)
{
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qWarning().noquote() << "lag probe: cannot write" << file;
        return;
    }
    m_samples.reserve(kBlock);
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(kPeriodMs);
    connect(&m_timer, &QTimer::timeout, this, &LagProbe::OnTick);
    m_clock.start();
    m_lastNs = m_clock.nsecsElapsed();
    m_timer.start();
}

LagProbe::~LagProbe()
{
    Flush();
}

void LagProbe::StartFromEnvironment(QObject* parent)
{
    if (qEnvironmentVariableIsSet("LUMETRA_LAG_PROBE")) {
        new LagProbe(qEnvironmentVariable("LUMETRA_LAG_PROBE"), parent);
    }
}

void LagProbe::OnTick()
{
    const qint64 now = m_clock.nsecsElapsed();
    // Lateness is the gap since the last tick minus the period: a gap of 7.3 ms gives 7300 − 5000
    // = 2300 µs.
    const qint64 lateUs = (now - m_lastNs) / 1000 - kPeriodMs * 1000;
    m_lastNs = now;
    // An early tick counts as 0, and large values are capped so each fits in a 32-bit sample.
    m_samples.append(static_cast<qint32>(std::clamp<qint64>(lateUs, 0, INT32_MAX)));
    if (m_samples.size() >= kBlock) {
        Flush();
    }
}

void LagProbe::Flush()
{
    if (m_samples.isEmpty() || !m_file.isOpen()) {
        return;
    }
    m_file.write(reinterpret_cast<const char*>(m_samples.constData()),
                 m_samples.size() * static_cast<int>(sizeof(qint32)));
    m_file.flush();
    m_samples.clear();
}

} // namespace gui

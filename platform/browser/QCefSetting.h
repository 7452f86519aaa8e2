#pragma once

#include <QStringList>

// Per-view settings; a view keeps its own copy, so the object may die after construction.
class QCefSetting
{
public:
    QCefSetting() = default;

    // The origins ("https://host[:port]", see QCefView::originOf) whose documents may use the
    // bridge. The calls of any other document are dropped and events wait until a document
    // of a listed origin is shown. Empty: every document may use it.
    void setBridgeOrigins(const QStringList& origins) { m_bridgeOrigins = origins; }
    QStringList bridgeOrigins() const { return m_bridgeOrigins; }

    // Frames per second for off-screen rendering. Views render into native windows here,
    // where the engine paints at the display's pace, so the value is only carried.
    void setWindowlessFrameRate(int rate) { m_windowlessFrameRate = rate; }
    int windowlessFrameRate() const { return m_windowlessFrameRate; }

private:
    int m_windowlessFrameRate = 30;
    QStringList m_bridgeOrigins;
};

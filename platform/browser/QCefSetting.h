#pragma once

// Per-view settings; a view keeps its own copy, so the object may die after construction.
class QCefSetting
{
public:
    QCefSetting() = default;

    // Frames per second for off-screen rendering. Views render into native windows here,
    // where the engine paints at the display's pace, so the value is only carried.
    void setWindowlessFrameRate(int rate) { m_windowlessFrameRate = rate; }
    int windowlessFrameRate() const { return m_windowlessFrameRate; }

private:
    int m_windowlessFrameRate = 30;
};

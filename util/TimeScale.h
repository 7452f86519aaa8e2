#pragma once

namespace util {

// Shortens the client's periodic work (checks, scans, screenshots, list polls) for
// benchmarks that must live through hours of it in minutes. Only development and test builds
// read the factor, from LUMETRA_TIME_SCALE (above 0, at most 1); released builds keep every
// interval as it is, so a student cannot stretch the evidence's timers.
class TimeScale
{
public:
    // `ms` scaled by the factor, at least 1 ms.
    static int Scaled(int ms);
};

} // namespace util

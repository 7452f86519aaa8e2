#pragma once

#include <string>

namespace util {

// Hooks for facilities only other desktop platforms have (per-user data folder and INI
// access through the system, per-process DPI awareness). Here they answer empty or do
// nothing, so callers need no platform checks.
class Util
{
public:
    static std::wstring GetAppDataPath();
    static std::wstring GetIniFileString(const std::wstring& file, const std::wstring& section,
                                         const std::wstring& key);
    static void SetIniFileString(const std::wstring& file, const std::wstring& section,
                                 const std::wstring& key, const std::wstring& value);
    static void SetDpiAwareness(int awareness);
};

} // namespace util

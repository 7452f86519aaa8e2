#include "util/util.h"

namespace util {

std::wstring Util::GetAppDataPath()
{
    return {};
}

std::wstring Util::GetIniFileString(const std::wstring& /*file*/, const std::wstring& /*section*/,
                                    const std::wstring& /*key*/)
{
    return {};
}

void Util::SetIniFileString(const std::wstring& /*file*/, const std::wstring& /*section*/,
                            const std::wstring& /*key*/, const std::wstring& /*value*/)
{
}

void Util::SetDpiAwareness(int /*awareness*/)
{
}

} // namespace util

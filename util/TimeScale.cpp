/*
 * Multiplies millisecond intervals by a factor. The factor is read once from the environment when
 * the deployment-settings macro is defined, and is 1 otherwise.
 */
#include "util/TimeScale.h"

#include <algorithm>
#include <cstdlib>

namespace util {

namespace {

double Factor()
{
#ifdef LUMETRA_USER_DEPLOYMENT_SETTINGS
    static const double s_factor = [] {
        const char* text = std::getenv("LUMETRA_TIME_SCALE");
        char* end = nullptr;
        const double factor = text ? std::strtod(text, &end) : 1.0;
        return text && end != text && *end == '\0' && factor > 0.0 && factor <= 1.0 ? factor
                                                                                    : 1.0;
    }();
    return s_factor;
#else
    return 1.0;
#endif
}

} // namespace

int TimeScale::Scaled(int ms)
{
    // The cast truncates, so 250 ms at factor 0.001 gives 0.25, then 0, and the result is raised
    // to 1.
    return std::max(1, static_cast<int>(ms * Factor()));
}

} // namespace util

#pragma once

namespace util {

// Base of objects that must never be copied or moved, such as process-wide managers.
class Nocopy
{
public:
    Nocopy(const Nocopy&) = delete;
    Nocopy& operator=(const Nocopy&) = delete;
    Nocopy(Nocopy&&) = delete;
    Nocopy& operator=(Nocopy&&) = delete;

protected:
    Nocopy() = default;
    ~Nocopy() = default;
};

} // namespace util

#pragma once

#include <atomic>
#include <thread>

#include "util/Nocopy.h"

namespace util {

// Process-wide manager base: Instance() builds the one object on first use, from
// whichever thread gets there first; the object is never destroyed, so managers stay
// usable from other threads until the process ends.
template <typename T>
class Singleton : public Nocopy
{
public:
    static T* Instance()
    {
        if (!s_instantiated.exchange(true)) {
            s_singleton = new T();
            s_instantiating.store(false);
        }
        while (s_instantiating.load()) {
            std::this_thread::yield();
        }
        return s_singleton;
    }

protected:
    Singleton() = default;
    ~Singleton() = default;

private:
    static inline std::atomic<bool> s_instantiated{false};
    static inline std::atomic<bool> s_instantiating{true};
    static inline T* s_singleton = nullptr;
};

} // namespace util

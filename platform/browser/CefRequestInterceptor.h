#pragma once

#include <atomic>

#include <QWebEngineUrlRequestInterceptor>

// Sees every request of the context's profile. While the cache is bypassed it marks each
// request "no-cache", so the network stack neither answers from nor revalidates against
// its cache. Switching the profile's cache type instead resets the network layer and
// strands the loads that are under way.
class CefRequestInterceptor final : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT

public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    void setCacheBypassed(bool bypassed) { m_bypassCache.store(bypassed); }
    bool cacheBypassed() const { return m_bypassCache.load(); }

    // Runs on the engine's network thread.
    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        if (m_bypassCache.load()) {
            info.setHttpHeader("Cache-Control", "no-cache");
            info.setHttpHeader("Pragma", "no-cache");
        }
    }

private:
    std::atomic<bool> m_bypassCache{false};
};

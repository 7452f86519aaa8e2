#pragma once

#include <memory>

#include <QString>

#include "devserver/Options.h"

namespace devserver {

// The stand-in platform server: the client's API under its usual paths, the scan page a phone
// would open, the sample platform page, and a dashboard, on 127.0.0.1.
class DevServer final
{
public:
    explicit DevServer(const Options& options);
    ~DevServer();
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    // Opens the data folder and binds the port; false with the reason.
    bool Start(QString* error);
    // The bound port (the chosen one when started with port 0).
    int Port() const;
    // Serves until Stop(); false if serving failed.
    bool Run();
    // Ends Run(). Safe from any thread, also before Run() has started serving.
    void Stop();
    bool IsRunning() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace devserver

#pragma once

#include <QString>

namespace os {

class Displays;
class Privacy;
class Registry;
class System;
class WindowServer;

// One backend's facilities.
struct Backend
{
    Registry* registry = nullptr;
    WindowServer* windows = nullptr;
    Displays* displays = nullptr;
    Privacy* privacy = nullptr;
    System* system = nullptr;
};

// The build's own backend, made on first use; that use belongs on the main thread, after
// the application object exists, because the display part follows the application's
// screens. Defined by the backend source that CMake picks.
const Backend& DefaultBackend();

// The Linux backend on the real /sys and /etc.
const Backend& LinuxBackend();

// Test builds: a file of screen-capture catalogue entries to add to the shipped ones, named by
// LUMETRA_CAPTURE_CATALOGUE; release builds: none. Defined beside DefaultBackend.
QString ExtraCaptureCatalogue();

// Puts every facility of `backend` in place of the default (null members restore it).
void UseBackend(const Backend& backend);

} // namespace os

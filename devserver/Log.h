#pragma once

#include <QString>

namespace devserver {

// One time-stamped line on standard error. Thread-safe.
void LogLine(const QString& text);

} // namespace devserver

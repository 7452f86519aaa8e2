#pragma once

#include <QString>

namespace os {

// Hands a file to the desktop, which opens it with the handler the user has for its type.
// True when the hand-over started; whether a handler exists is the desktop's business.
bool OpenWithDesktop(const QString& path);

} // namespace os

#pragma once

#include <QString>

namespace gui {

// Whether one fixed scale for the whole application is in force, and that scale.
extern bool s_useAppWindowScale;
extern double s_appWindowScale;

class ApplicationHelper
{
public:
    // Sets Qt's scaling from the configured scale; must run before the application object
    // exists. Empty follows each screen's own scale.
    static void InitQtDpi(const QString& scale);
};

} // namespace gui

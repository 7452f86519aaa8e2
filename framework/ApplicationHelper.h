#pragma once

#include <functional>

#include <QString>

class QScreen;
class QWidget;

namespace gui {

// Whether one fixed scale for the whole application is in force, and that scale.
extern bool s_useAppWindowScale;
extern double s_appWindowScale;

class ApplicationHelper
{
public:
    // Receives the old and the new scale of the screen under a registered widget.
    using DpiChangedCallback = std::function<void(double oldScale, double newScale)>;

    // Sets Qt's scaling from the configured scale; must run before the application object
    // exists. Empty follows each screen's own scale.
    static void InitQtDpi(const QString& scale);
    // Chooses how windows are drawn; must run before the application object exists. Without
    // hardware acceleration nothing is drawn through OpenGL (no GL integration for X11, Qt
    // Quick's software renderer): the software GL driver it would load instead costs tens of
    // megabytes and does the same work on the processor. Variables the user set stay as
    // they are; those an earlier run of the program set (a restart) are chosen anew.
    static void InitDrawing(bool hardwareAcceleration);

    // The fixed scale while one is in force, else the screen's device pixel ratio; 1.0 for
    // no screen.
    static double GetScreenDpi(QScreen* screen);
    // The same for the screen that shows the widget's window.
    static double GetScreenDpiForWindow(QWidget* widget);

    // Reports scale changes under the widget's window; both do nothing under a fixed scale,
    // where the scale cannot change.
    static void InsertDpiChangedFilter(QWidget* widget, const DpiChangedCallback& callback);
    static void RemoveDpiChangedFilter(QWidget* widget);
};

} // namespace gui

#pragma once

// Kept apart from Qt code: the X headers define macros that clash with Qt's.

// Asks every top-level window of the process `pid` to close, as a window manager's close
// button does (WM_DELETE_WINDOW). Returns how many were asked.
int CloseWindowsOf(long pid);

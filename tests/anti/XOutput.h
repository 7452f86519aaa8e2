#pragma once

// Kept apart from Qt code: the X headers define macros that clash with Qt's.

// Writes the EDID property of a RandR output (e.g. "DUMMY1") on that X display. Returns
// false when the display or the output cannot be found.
bool SetOutputEdid(const char* display, const char* output, const unsigned char* edid, int size);

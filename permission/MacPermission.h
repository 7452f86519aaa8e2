#pragma once

#include <QString>

// The three privacy permissions the client needs.
enum MacPermissionType
{
    AllFiles = 0,      // full disk access
    Accessibility = 1, // control of the computer
    ScreenCapture = 2, // screen recording
};

enum MacPermissionStatus
{
    NotDetermined = 0, // no probe gave an answer
    Denied = 2,
    Authorized = 3,
};

// The state of one permission; with `prompt` the system may first ask the user
// (accessibility and screen recording only). Other type values give NotDetermined.
MacPermissionStatus CheckPermissionWithPrompt(MacPermissionType type, bool prompt);

// Opens the system settings page of that permission; other values do nothing.
void OpenMacOSPrivacyPreferences(MacPermissionType type);

// Make the system forget the user's decision for that application, so it asks again.
void ResetAccessibilityPermission(const QString& bundleId);
void ResetScreenCapturePermission(const QString& bundleId);

namespace permission::detail {

// The macOS major version for a uname answer: Darwin 20 and later give the Darwin major
// minus 9, anything older or unreadable gives 10. Exposed for tests; the program asks once.
int MacOSMajorVersionFrom(bool unameOk, const QString& sysname, const QString& release);

} // namespace permission::detail

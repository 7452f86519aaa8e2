#pragma once

#include <QList>

#include "platform/os/LoginItems.h"

namespace gui {

// Launch at login. The user's login items are the only record; nothing is kept here.
class Config
{
public:
    // Whether the login items hold an entry for this very program; false when the list
    // cannot be opened.
    static bool IsAutoStart();
    // Adds this program to the login items or removes its entry; nothing when the list
    // cannot be opened. A failure shows in the next IsAutoStart.
    static void SetAutoStart(bool enable);
};

// The first entry of `snapshot` that resolves to this program's location; null when none
// does. Entries that do not resolve are skipped.
const os::LoginItem* FindLoginItemForCurrentBundle(const os::LoginItems& items,
                                                   const QList<os::LoginItem>& snapshot);

} // namespace gui

/*
 * Reads and changes launch at login through the platform's login items. Each call opens the list,
 * takes a snapshot and looks for an entry that resolves to this program's own location.
 */
#include "framework/Config.h"

#include <memory>

#include <QString>

namespace gui {

bool Config::IsAutoStart()
{
    const std::unique_ptr<os::LoginItems> items = os::LoginItems::Open();
    if (!items) {
        return false;
    }
    const QList<os::LoginItem> snapshot = items->Snapshot();
    return FindLoginItemForCurrentBundle(*items, snapshot) != nullptr;
}

void Config::SetAutoStart(bool enable)
{
    const std::unique_ptr<os::LoginItems> items = os::LoginItems::Open();
    if (!items) {
        return;
    }
    const QList<os::LoginItem> snapshot = items->Snapshot();
    const os::LoginItem* item = FindLoginItemForCurrentBundle(*items, snapshot);
    if (enable && !item) {
        // Added only when no entry for this program exists, so enabling twice adds one entry.
        items->InsertFirst(os::LoginItems::CurrentProgram());
    } else if (!enable && item) {
        items->Remove(*item);
    }
}

// Returns a pointer into snapshot, so the result is valid only while that list lives; SetAutoStart
// keeps it in scope until Remove.
const os::LoginItem* FindLoginItemForCurrentBundle(const os::LoginItems& items,
                                                   const QList<os::LoginItem>& snapshot)
{
    const QString self = os::LoginItems::CurrentProgram();
    // With no known location of its own, no entry can match.
    if (self.isEmpty()) {
        return nullptr;
    }
    for (const os::LoginItem& item : snapshot) {
        const QString location = items.Resolve(item);
        if (!location.isEmpty() && location == self) {
            return &item;
        }
    }
    return nullptr;
}

} // namespace gui

#pragma once

#include <memory>

#include <QList>
#include <QString>

namespace os {

// One entry of the user's login items as a snapshot lists it; `id` names the entry for
// the backend (on Linux the entry file).
struct LoginItem
{
    QString id;
};

// The programs the desktop starts when the user logs in. The backend is chosen when the
// program is built.
class LoginItems
{
public:
    virtual ~LoginItems() = default;

    // The current user's list, or null when it cannot be opened.
    static std::unique_ptr<LoginItems> Open();
    // The location of the running program as the list records it (absolute, links
    // resolved); empty when it cannot be told.
    static QString CurrentProgram();

    // The entries in the list's order.
    virtual QList<LoginItem> Snapshot() const = 0;
    // The location the entry starts, resolved without asking the user and without
    // mounting anything; empty when it does not resolve.
    virtual QString Resolve(const LoginItem& item) const = 0;
    // Adds an entry that starts `location`, ahead of the others where the list has an
    // order; false when it could not be added.
    virtual bool InsertFirst(const QString& location) = 0;
    virtual bool Remove(const LoginItem& item) = 0;
};

} // namespace os

#pragma once

#include <QString>
#include <QVariantList>

// An event broadcast from native code to the page's listeners of the same name.
class QCefEvent
{
public:
    QCefEvent() = default;
    explicit QCefEvent(const QString& name) : m_name(name) {}

    void setEventName(const QString& name) { m_name = name; }
    QString eventName() const { return m_name; }

    // The values the page's listener receives as its arguments, in order.
    void setArguments(const QVariantList& args) { m_arguments = args; }
    QVariantList arguments() const { return m_arguments; }

private:
    QString m_name;
    QVariantList m_arguments;
};

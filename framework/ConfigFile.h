#pragma once

#include <QMap>
#include <QString>
#include <QVariant>

namespace gui {

// Values in an INI file (UTF-8), addressed by group and key, over an in-memory layer of
// defaults that is never written. Every file operation opens the file anew and has it on
// disk when it returns, so several objects on one file always agree. Main thread only.
class ConfigFile
{
public:
    ConfigFile() = default;
    explicit ConfigFile(const QString& fileName);

    void SetFileName(const QString& fileName);
    QString GetFileName() const;

    bool IsExist(const QString& group, const QString& key) const;
    // The file's value, else the registered default, else an invalid variant.
    QVariant Get(const QString& group, const QString& key) const;
    // The file's value, else def; registered defaults are not consulted.
    QVariant Get(const QString& group, const QString& key, const QVariant& def) const;
    void Set(const QString& group, const QString& key, const QVariant& value);
    void Remove(const QString& group);
    void Remove(const QString& group, const QString& key);
    // Empties the file and the defaults layer.
    void Clear();

    bool IsExistDefault(const QString& group, const QString& key) const;
    QVariant GetDefault(const QString& group, const QString& key) const;
    void SetDefault(const QString& group, const QString& key, const QVariant& value);
    // Drops every default whose combined key starts with group: a plain text prefix, so
    // "App" also drops the defaults of "Apps".
    void RemoveDefault(const QString& group);
    void RemoveDefault(const QString& group, const QString& key);

private:
    QString m_fileName;
    // Combined key "group/key" -> value.
    QMap<QString, QVariant> m_defaults;
};

} // namespace gui

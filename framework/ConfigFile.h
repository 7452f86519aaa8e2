#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace gui {

// Values in an INI file (UTF-8), addressed by group and key, over an in-memory layer of
// defaults that is never written, and for some keys a system-wide file instead. Every file
// operation opens the file anew and has it on disk when it returns, so several objects on one
// file always agree. Main thread only.
class ConfigFile
{
public:
    ConfigFile() = default;
    explicit ConfigFile(const QString& fileName);

    void SetFileName(const QString& fileName);
    QString GetFileName() const;

    // Keys ("Group/Key") that only `systemFile` may set: a file that root alone can change,
    // where a school puts what its users must not (where evidence goes, who may debug). The
    // user's file is not read for them, unless `userMayOverride` (development and test builds),
    // in which case it comes first. A system file that anyone but root could change is ignored
    // with a warning, as are keys of `keys` in the user's file.
    void SetSystemLayer(const QString& systemFile, const QStringList& keys, bool userMayOverride);
    // The system file in use: empty when none was given, or it was missing or not trusted.
    QString GetSystemFileName() const;
    // Whether only root can change `path`: the file and every folder above it belong to root
    // and nobody else may write them (a sticky folder such as /tmp excepted).
    static bool IsOnlyRootWritable(const QString& path, QString* why = nullptr);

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
    // IsOnlyRootWritable for one absolute path, as written.
    static bool IsOnlyRootWritablePath(const QString& absolute, QString* why);
    // The value of the files, by the system layer's rules.
    bool FileValue(const QString& combined, QVariant* value) const;

    QString m_fileName;
    QString m_systemFile;
    QStringList m_systemKeys;
    bool m_userMayOverride = true;
    // Combined key "group/key" -> value.
    QMap<QString, QVariant> m_defaults;
};

} // namespace gui

/*
 * Keeps settings in an INI file, with an in-memory defaults map and an optional root-owned system
 * file for chosen keys. Every read or write builds a fresh Settings on the file, so each call sees
 * the disk as it is and leaves its change written. FileValue decides which file answers a key, and
 * Get falls back to the defaults.
 */
#include "framework/ConfigFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QtDebug>

#include <sys/stat.h>

namespace gui {

namespace {

// Joins group and key as QSettings paths do: "App" and "Lang" give "App/Lang", the form used both
// in the files and in m_defaults.
QString CombinedKey(const QString& group, const QString& key)
{
    return group + QLatin1Char('/') + key;
}

// A settings object per call: it reads the file as it is now, and its destruction at
// the end of the call writes any change.
class Settings
{
public:
    explicit Settings(const QString& fileName) : m_settings(fileName, QSettings::IniFormat)
    {
        m_settings.setIniCodec("UTF-8");
    }
    QSettings* operator->() { return &m_settings; }

private:
    QSettings m_settings;
};

} // namespace

ConfigFile::ConfigFile(const QString& fileName) : m_fileName(fileName)
{
}

void ConfigFile::SetFileName(const QString& fileName)
{
    m_fileName = fileName;
}

QString ConfigFile::GetFileName() const
{
    return m_fileName;
}

void ConfigFile::SetSystemLayer(const QString& systemFile, const QStringList& keys,
                                bool userMayOverride)
{
    m_systemKeys = keys;
    m_userMayOverride = userMayOverride;
    // Cleared first, so that a missing or untrusted file leaves no system file from an earlier
    // call in use.
    m_systemFile.clear();
    QString why;
    if (!QFileInfo::exists(systemFile)) {
        qInfo().noquote() << "no system settings:" << systemFile;
    } else if (!IsOnlyRootWritable(systemFile, &why)) {
        qWarning().noquote() << "system settings ignored," << why;
    } else {
        m_systemFile = systemFile;
        qInfo().noquote() << "system settings:" << systemFile;
    }
    // When the user may override, values in the user's file are legitimate, so there is nothing to
    // warn about.
    if (userMayOverride) {
        return;
    }
    QStringList ignored;
    Settings user(m_fileName);
    for (const QString& combined : keys) {
        // These keys are only reported here; FileValue is what skips them.
        if (user->contains(combined)) {
            ignored << combined;
        }
    }
    if (!ignored.isEmpty()) {
        qWarning().noquote() << "ignored in the user's settings:" << ignored.join(QLatin1Char(' '));
    }
}

QString ConfigFile::GetSystemFileName() const
{
    return m_systemFile;
}

bool ConfigFile::IsOnlyRootWritable(const QString& path, QString* why)
{
    // Both the way written and the way a link leads: a link of root's into a folder others
    // may write would hand the file to them.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // Empty when the path does not exist or a link in it leads nowhere, which counts as not
    // trusted.
    const QString resolved = QFileInfo(path).canonicalFilePath();
    if (resolved.isEmpty()) {
        if (why) {
            *why = QStringLiteral("cannot be read: ") + absolute;
        }
        return false;
    }
    // The resolved path is walked only when it differs from the written one.
    return IsOnlyRootWritablePath(absolute, why) &&
           (resolved == absolute || IsOnlyRootWritablePath(resolved, why));
}

bool ConfigFile::IsOnlyRootWritablePath(const QString& absolute, QString* why)
{
    // Walks from the path up to the root folder. For /etc/app/global.ini it checks the file, then
    // /etc/app, /etc and /. QFileInfo("/").path() is "/" itself, which ends the loop.
    QString current = absolute;
    while (true) {
        struct stat info;
        if (::stat(QFile::encodeName(current).constData(), &info) != 0) {
            if (why) {
                *why = QStringLiteral("cannot be read: ") + current;
            }
            return false;
        }
        // Only folders count as sticky. In a sticky folder others may create files but cannot
        // replace root's, so /tmp (mode 1777, owned by root) passes.
        const bool sticky = S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX);
        if (info.st_uid != 0) {
            if (why) {
                *why = QStringLiteral("not root's: ") + current;
            }
            return false;
        }
        if ((info.st_mode & (S_IWGRP | S_IWOTH)) && !sticky) {
            if (why) {
                *why = QStringLiteral("writable by others: ") + current;
            }
            return false;
        }
        const QString parent = QFileInfo(current).path();
        if (parent == current) {
            return true;
        }
        current = parent;
    }
}

bool ConfigFile::FileValue(const QString& combined, QVariant* value) const
{
    // A system key with override allowed reads the user's file first and then the system file.
    // Without override it reads only the system file. Any other key reads only the user's file.
    const bool system = m_systemKeys.contains(combined);
    if (!system || m_userMayOverride) {
        Settings user(m_fileName);
        if (user->contains(combined)) {
            *value = user->value(combined);
            return true;
        }
    }
    if (system && !m_systemFile.isEmpty()) {
        Settings settings(m_systemFile);
        if (settings->contains(combined)) {
            *value = settings->value(combined);
            return true;
        }
    }
    return false;
}

bool ConfigFile::IsExist(const QString& group, const QString& key) const
{
    QVariant value;
    return FileValue(CombinedKey(group, key), &value);
}

QVariant ConfigFile::Get(const QString& group, const QString& key) const
{
    const QString combined = CombinedKey(group, key);
    QVariant value;
    if (FileValue(combined, &value)) {
        return value;
    }
    return m_defaults.value(combined);
}

QVariant ConfigFile::Get(const QString& group, const QString& key, const QVariant& def) const
{
    QVariant value;
    return FileValue(CombinedKey(group, key), &value) ? value : def;
}

void ConfigFile::Set(const QString& group, const QString& key, const QVariant& value)
{
    Settings(m_fileName)->setValue(CombinedKey(group, key), value);
}

void ConfigFile::Remove(const QString& group)
{
    Settings(m_fileName)->remove(group);
}

void ConfigFile::Remove(const QString& group, const QString& key)
{
    Settings(m_fileName)->remove(CombinedKey(group, key));
}

void ConfigFile::Clear()
{
    // Removes every key in the user's file; a system file is never written.
    Settings(m_fileName)->clear();
    m_defaults.clear();
}

bool ConfigFile::IsExistDefault(const QString& group, const QString& key) const
{
    return m_defaults.contains(CombinedKey(group, key));
}

QVariant ConfigFile::GetDefault(const QString& group, const QString& key) const
{
    return m_defaults.value(CombinedKey(group, key));
}

void ConfigFile::SetDefault(const QString& group, const QString& key, const QVariant& value)
{
    m_defaults.insert(CombinedKey(group, key), value);
}

void ConfigFile::RemoveDefault(const QString& group)
{
    // Erase returns the next element, so the loop advances only when it keeps an element.
    for (auto it = m_defaults.begin(); it != m_defaults.end();) {
        if (it.key().startsWith(group, Qt::CaseSensitive)) {
            it = m_defaults.erase(it);
        } else {
            ++it;
        }
    }
}

void ConfigFile::RemoveDefault(const QString& group, const QString& key)
{
    m_defaults.remove(CombinedKey(group, key));
}

} // namespace gui

#include "framework/ConfigFile.h"

#include <QSettings>

namespace gui {

namespace {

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

bool ConfigFile::IsExist(const QString& group, const QString& key) const
{
    return Settings(m_fileName)->contains(CombinedKey(group, key));
}

QVariant ConfigFile::Get(const QString& group, const QString& key) const
{
    const QString combined = CombinedKey(group, key);
    Settings settings(m_fileName);
    if (settings->contains(combined)) {
        return settings->value(combined);
    }
    return m_defaults.value(combined);
}

QVariant ConfigFile::Get(const QString& group, const QString& key, const QVariant& def) const
{
    return Settings(m_fileName)->value(CombinedKey(group, key), def);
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

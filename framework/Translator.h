#pragma once

#include <QMap>
#include <QString>
#include <QTranslator>
#include <QVariant>

#include "util/Singleton.h"

namespace gui {

// Key-to-text table read from INI files.
class TextLookup
{
public:
    // Merges every key of the file; entries the file does not name stay.
    void SetFile(const QString& path);
    // The entry's text, or the key itself when there is none.
    QString Get(const QString& key) const;
    bool IsExist(const QString& key) const;
    void Set(const QString& key, const QString& text);
    void Clear();

private:
    QMap<QString, QVariant> m_texts;
};

// Answers Qt's translation requests from the process-wide text table and leaves the rest
// to the translators installed before it.
class Translator final : public QTranslator, public util::Singleton<Translator>
{
    Q_OBJECT

public:
    static QString Translate(const QString& key);
    void SetTranslateFile(const QString& path);

    QString translate(const char* context, const char* sourceText,
                      const char* disambiguation = nullptr, int n = -1) const override;
    // Never empty, so Qt always consults it.
    bool isEmpty() const override { return false; }

private:
    friend class util::Singleton<Translator>;
    Translator() = default;
};

} // namespace gui

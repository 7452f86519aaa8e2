/*
 * Keeps one file-local TextLookup that the static Translate and the QTranslator override both
 * read. An entry matched by the UTF-8 source text replaces the translation; any other text falls
 * through to QTranslator's own lookup.
 */
#include "framework/Translator.h"

#include <QSettings>

namespace gui {

namespace {
TextLookup s_text_lookup;
}

void TextLookup::SetFile(const QString& path)
{
    QSettings settings(path, QSettings::IniFormat);
    // Read as UTF-8, so non-ASCII texts in the file come through intact.
    settings.setIniCodec("UTF-8");
    const QStringList keys = settings.allKeys();
    for (const QString& key : keys) {
        // Keys inside an INI section arrive as "section/key". An existing key is overwritten, and
        // any other entry stays.
        m_texts.insert(key, settings.value(key).toString());
    }
}

QString TextLookup::Get(const QString& key) const
{
    const auto it = m_texts.constFind(key);
    // A missing key comes back unchanged: Get("Open") with no entry returns "Open".
    return it == m_texts.constEnd() ? key : it->toString();
}

bool TextLookup::IsExist(const QString& key) const
{
    return m_texts.contains(key);
}

void TextLookup::Set(const QString& key, const QString& text)
{
    m_texts.insert(key, text);
}

void TextLookup::Clear()
{
    m_texts.clear();
}

QString Translator::Translate(const QString& key)
{
    return s_text_lookup.Get(key);
}

void Translator::SetTranslateFile(const QString& path)
{
    s_text_lookup.SetFile(path);
}

QString Translator::translate(const char* context, const char* sourceText,
                              const char* disambiguation, int n) const
{
    const QString source = QString::fromUtf8(sourceText);
    // Checked first because Get alone cannot tell a missing key from one whose text equals the
    // key.
    if (s_text_lookup.IsExist(source)) {
        return s_text_lookup.Get(source);
    }
    return QTranslator::translate(context, sourceText, disambiguation, n);
}

} // namespace gui

#include "language/languageselection.h"

#include "language/langcode.h"
#include "store/summaryrecord.h"

#include <QStringList>
#include <QVariantList>

namespace {

bool isObjectVariant(const QVariant &value)
{
    return value.userType() == QMetaType::QVariantMap || value.userType() == QMetaType::QVariantHash;
}

// A translation entry is either the text itself or an object holding it as "markdown".
QString translationMarkdownFromEntry(const QVariant &entry)
{
    const QString plain = entry.toString();
    if (!plain.isEmpty())
        return plain;
    if (isObjectVariant(entry)) {
        const QString markdown = entry.toMap().value(SummaryKey::translationMarkdown()).toString();
        if (!markdown.isEmpty())
            return markdown;
    }
    return QString();
}

// The entry text of the translation under an already normalised code; empty when the record
// has no translations object or no entry for that code.
QString translationFor(const QVariantMap &summary, const QString &code)
{
    const QVariant translations = summary.value(SummaryKey::translations());
    if (!isObjectVariant(translations))
        return QString();
    return translationMarkdownFromEntry(translations.toMap().value(code));
}

// A list of language codes: an array (or a single string, not split), else any variant
// list read as text, else nothing.
QStringList languageList(const QVariant &value)
{
    if (value.canConvert<QStringList>())
        return value.toStringList();
    QStringList list;
    if (value.canConvert<QVariantList>()) {
        const QVariantList items = value.toList();
        for (const QVariant &item : items)
            list.append(item.toString());
    }
    return list;
}

bool languageListContains(const QVariant &value, const QString &code)
{
    const QStringList list = languageList(value);
    for (const QString &item : list) {
        if (normalizedSummaryLangCode(item) == code)
            return true;
    }
    return false;
}

QString originalLang(const QVariantMap &summary)
{
    return normalizedSummaryLangCode(summary.value(SummaryKey::language()).toString());
}

} // namespace

namespace LanguageSelection {

QString builtInNarrationLanguages()
{
    return QStringLiteral("en,es,fr,hi,it,ja,pt,zh,de,ru");
}


QString markdownForDisplay(const QVariantMap &summary, const QString &preferredLang)
{
    const QString preferred = normalizedSummaryLangCode(preferredLang);
    if (preferred.size() == 2) {
        const QString translation = translationFor(summary, preferred);
        if (!translation.isEmpty())
            return translation;
        const QString view = summary.value(SummaryKey::markdownSummaryView()).toString();
        if (!view.isEmpty())
            return view;
    }
    return summary.value(SummaryKey::markdownSummary()).toString();
}

bool summaryHasTranslation(const QVariantMap &summary, const QString &preferredLang)
{
    const QString preferred = normalizedSummaryLangCode(preferredLang);
    if (preferred.size() != 2)
        return false;
    const QString original = originalLang(summary);
    if (!original.isEmpty() && original == preferred)
        return true;
    if (languageListContains(summary.value(SummaryKey::translationLanguages()), preferred))
        return true;
    return !translationFor(summary, preferred).trimmed().isEmpty();
}

QString effectiveReadingLang(const QVariantMap &summary, const QString &preferredLang)
{
    const QString preferred = normalizedSummaryLangCode(preferredLang);
    const QString original = originalLang(summary);
    if (preferred.size() != 2)
        return original;
    if (!original.isEmpty() && original == preferred)
        return preferred;
    if (!translationFor(summary, preferred).trimmed().isEmpty())
        return preferred;
    if (!summary.value(SummaryKey::markdownSummaryView()).toString().trimmed().isEmpty())
        return preferred;
    return original;
}

QString audioTargetLang(const QVariantMap &summary, const QString &preferredLang)
{
    QString reading = effectiveReadingLang(summary, preferredLang);
    if (reading.size() != 2)
        reading = originalLang(summary);
    if (reading.size() != 2)
        return QString();
    return narrationLanguagesContains(summary, reading) ? reading : QString();
}

bool narrationLanguagesContains(const QVariantMap &summary, const QString &langCode)
{
    const QString wanted = normalizedSummaryLangCode(langCode);
    if (wanted.size() != 2)
        return false;
    return languageListContains(summary.value(SummaryKey::audioLanguages()), wanted);
}

QStringList translatedLanguages(const QVariantMap &summary)
{
    QStringList codes;
    const QVariant translations = summary.value(SummaryKey::translations());
    if (!isObjectVariant(translations))
        return codes;
    const QVariantMap entries = translations.toMap();
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        if (!translationMarkdownFromEntry(it.value()).trimmed().isEmpty())
            codes.append(it.key());
    }
    return codes;
}

QString audioTargetLang(const QString &language, const QStringList &translatedLanguages, bool hasView,
                        const QStringList &narrationLanguages, const QString &preferredLang)
{
    const QString preferred = normalizedSummaryLangCode(preferredLang);
    const QString original = normalizedSummaryLangCode(language);
    QString reading = original;
    if (preferred.size() == 2
        && ((!original.isEmpty() && original == preferred) || translatedLanguages.contains(preferred) || hasView))
        reading = preferred;
    if (reading.size() != 2)
        reading = original;
    if (reading.size() != 2)
        return QString();
    for (const QString &code : narrationLanguages) {
        if (normalizedSummaryLangCode(code) == reading)
            return reading;
    }
    return QString();
}

} // namespace LanguageSelection

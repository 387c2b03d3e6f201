#ifndef LANGUAGESELECTION_H
#define LANGUAGESELECTION_H

#include <QString>
#include <QVariantMap>

// Which text of a summary record to show, in which language the user reads it, and which
// narration belongs to it. Pure functions of the record and the preferred language: they read
// no file and keep nothing.
namespace LanguageSelection {

// The narration languages built into the app, comma-separated.
QString builtInNarrationLanguages();

QString markdownForDisplay(const QVariantMap &summary, const QString &preferredLang);
bool summaryHasTranslation(const QVariantMap &summary, const QString &preferredLang);
QString effectiveReadingLang(const QVariantMap &summary, const QString &preferredLang);
QString audioTargetLang(const QVariantMap &summary, const QString &preferredLang);
// Whether the record's audio_languages list the given language.
bool audioLanguagesContains(const QVariantMap &summary, const QString &langCode);

} // namespace LanguageSelection

#endif // LANGUAGESELECTION_H

#ifndef LANGUAGESELECTION_H
#define LANGUAGESELECTION_H

#include <QString>
#include <QStringList>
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
bool narrationLanguagesContains(const QVariantMap &summary, const QString &langCode);

// The codes, as the record spells them, whose translation holds more than white space.
QStringList translatedLanguages(const QVariantMap &summary);
// audioTargetLang from what a library's list keeps of a record: its language, the codes
// translatedLanguages gives, whether its text for display is more than white space, and its
// narration languages.
QString audioTargetLang(const QString &language, const QStringList &translatedLanguages, bool hasView,
                        const QStringList &narrationLanguages, const QString &preferredLang);

} // namespace LanguageSelection

#endif // LANGUAGESELECTION_H

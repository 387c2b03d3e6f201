#ifndef SETTINGSTABLE_H
#define SETTINGSTABLE_H

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVariant>
#include <QVector>

// Every key of the configuration file config.json, each declared once. The settings are the
// rows of SORVANE_SETTINGS: the configuration file code reads and writes them from these rows,
// and the Settings object shows each as a property of the key's name with a change signal.
// The state the file also keeps for other owners (the reading folder, the session, the sync
// and the migration) is declared in the same form by stateRows().
//
// A row: C++ type, key, the key with a capital letter (for the setter's name), default, older
// key read when the key is absent, how an older value converts (nullptr: taken as it is),
// minimum and maximum (integers only: the Settings object shows a stored value outside them as
// the default and holds a value set from the interface within them, while loadConfig returns
// what is stored), what loadConfig returns for the key, and whether saveConfig writes it from
// its arguments or keeps the stored value. A new setting is one row here and its control on a
// page.
#define SORVANE_SETTINGS(X)                                                                                         \
    X(int, wordsPerMinute, WordsPerMinute, 250, "interval", &SettingsTable::wordsPerMinuteFromInterval, 50, 1500,   \
      Always, Written)                                                                                              \
    X(int, fontSize, FontSize, 50, nullptr, nullptr, 16, 160, Always, Written)                                      \
    X(QString, preferredSummaryLanguage, PreferredSummaryLanguage, QString(), nullptr, nullptr, 0, 0, Always,       \
      Written)                                                                                                      \
    X(bool, preference_language_accessed, Preference_language_accessed, false, nullptr, nullptr, 0, 0, Always,      \
      Kept)                                                                                                         \
    X(bool, preference_opt_in_accessed, Preference_opt_in_accessed, false, nullptr, nullptr, 0, 0, Always, Kept)    \
    X(bool, interaction_hints_enabled, Interaction_hints_enabled, true, nullptr, nullptr, 0, 0, Always, Kept)       \
    X(bool, recommendations_opt_in, Recommendations_opt_in, true, "optional_backend_features_opt_in", nullptr, 0,   \
      0, Always, Kept)                                                                                              \
    X(bool, optional_backend_features_opt_in, Optional_backend_features_opt_in, true, nullptr, nullptr, 0, 0,       \
      Always, Kept)                                                                                                 \
    X(bool, auto_next_in_audio_mode, Auto_next_in_audio_mode, false, nullptr, nullptr, 0, 0, Never, Kept)          \
    X(QString, sorvane_tts_allowed_languages, Sorvane_tts_allowed_languages,                                        \
      LanguageSelection::builtInNarrationLanguages(), "tts_allowed_languages", nullptr, 0, 0, Always, Kept)         \
    X(bool, loadImages, LoadImages, false, nullptr, nullptr, 0, 0, Never, Kept)                                     \
    X(QString, readingPlaces, ReadingPlaces, QString(), nullptr, nullptr, 0, 0, Never, Kept)

namespace SettingsTable {

// The kinds of value a key holds; Names is an array of strings.
enum class Kind { Int, Bool, String, Names };
// What loadConfig returns for a key: always (its default when not stored), only when stored,
// or never (read by its own owner through configValue or the stored object).
enum class Loaded { Always, WhenStored, Never };
// saveConfig writes the key from its arguments, or keeps what is stored. A key with no row
// is not kept.
enum class Saved { Written, Kept };

struct Row
{
    const char *key;
    Kind kind;
    QVariant defaultValue;
    const char *olderKey;
    QVariant (*fromOlder)(const QJsonValue &older);
    int minimum;
    int maximum;
    Loaded loaded;
    Saved saved;

    // The row's value in a stored object: the key's value in the row's kind, else the older
    // key's value converted; false when neither is stored.
    bool readFrom(const QJsonObject &stored, QVariant *value) const;
    // The value held within the limits; values of other kinds as they are.
    QVariant bounded(const QVariant &value) const;
    bool withinLimits(const QVariant &value) const;
};

// The settings' row numbers, in the table's order.
enum Id {
#define SORVANE_SETTING_ID(type, key, Key, ...) key,
    SORVANE_SETTINGS(SORVANE_SETTING_ID)
#undef SORVANE_SETTING_ID
    SettingCount
};

const QVector<Row> &settingRows();
const Row &settingRow(Id id);
const QVector<Row> &stateRows();
// The row of a setting or state key; nullptr for a key nobody declares.
const Row *find(const QString &key);

// A stored value in a kind: an integer is its number when that is integral and an int can
// hold it, else 0; a flag or a string of another JSON type is false or empty; names are the
// string values of an array's elements (none for a value that is not an array).
QVariant storedAs(Kind kind, const QJsonValue &value);
int storedInt(const QJsonValue &value);

// A stored interval in milliseconds per word as a reading speed: 60000 divided by it, or the
// default speed when it is not at least 1.
QVariant wordsPerMinuteFromInterval(const QJsonValue &interval);

} // namespace SettingsTable

#endif // SETTINGSTABLE_H

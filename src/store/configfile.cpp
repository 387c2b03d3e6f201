#include "store/configfile.h"

#include "language/langcode.h"
#include "language/languageselection.h"
#include "store/wholefilereader.h"
#include "store/wholefilewriter.h"

#include <QDebug>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStandardPaths>

#include <cmath>
#include <limits>

namespace ConfigFile {

QString dataDirPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString filePath()
{
    return dataDirPath() + QLatin1String("/config.json");
}

QJsonObject readObject()
{
    QByteArray data;
    if (WholeFileReader().read(filePath(), &data) != WholeFileReader::Read)
        return QJsonObject();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return QJsonObject();
    return document.object();
}

bool writeObject(const QJsonObject &object)
{
    // The file holds the session token: it is replaced whole or not at all, and stays private.
    return WholeFileWriter(filePath()).writeWhole(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

bool update(const std::function<void(QJsonObject &)> &edit)
{
    QJsonObject object = readObject();
    edit(object);
    return writeObject(object);
}

int storedInt(const QJsonValue &value)
{
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    // Also 0 for numbers an int cannot hold.
    if (!(number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max())
        || std::floor(number) != number)
        return 0;
    return static_cast<int>(number);
}

QJsonArray namesArray(const QSet<QString> &names)
{
    QJsonArray array;
    for (const QString &name : names)
        array.append(name);
    return array;
}

QVariantMap loadSettings(const QString &defaultFolderPath, QSet<QString> *readFiles)
{
    QVariantMap result;
    result.insert(QStringLiteral("wordsPerMinute"), 250);
    result.insert(QStringLiteral("fontSize"), 50);
    result.insert(QStringLiteral("defaultFolderPath"), defaultFolderPath);
    result.insert(QStringLiteral("preferredSummaryLanguage"), QString());
    result.insert(QStringLiteral("preference_language_accessed"), false);
    result.insert(QStringLiteral("preference_opt_in_accessed"), false);
    result.insert(QStringLiteral("interaction_hints_enabled"), true);
    result.insert(QStringLiteral("recommendations_opt_in"), true);
    result.insert(QStringLiteral("optional_backend_features_opt_in"), true);
    result.insert(QStringLiteral("sorvane_tts_allowed_languages"), LanguageSelection::builtInNarrationLanguages());

    const QString path = filePath();
    if (!QFileInfo::exists(path))
        return result;
    QByteArray data;
    if (!WholeFileReader().readOrWarn(path, &data, "Config file is too large to read:", "Cannot open config file:"))
        return result;

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError) {
        qWarning() << "JSON parse error:" << error.errorString();
        return result;
    }
    if (!document.isObject()) {
        qWarning() << "Config file is not a valid JSON object";
        return result;
    }
    const QJsonObject stored = document.object();

    if (stored.contains(QLatin1String("wordsPerMinute"))) {
        result.insert(QStringLiteral("wordsPerMinute"), storedInt(stored.value(QLatin1String("wordsPerMinute"))));
    } else if (stored.contains(QLatin1String("interval"))) {
        const int interval = storedInt(stored.value(QLatin1String("interval")));
        result.insert(QStringLiteral("wordsPerMinute"), interval >= 1 ? 60000 / interval : 250);
    }
    if (stored.contains(QLatin1String("fontSize")))
        result.insert(QStringLiteral("fontSize"), storedInt(stored.value(QLatin1String("fontSize"))));
    if (stored.contains(QLatin1String("defaultFolderPath")))
        result.insert(QStringLiteral("defaultFolderPath"), stored.value(QLatin1String("defaultFolderPath")).toString());

    if (stored.contains(QLatin1String("readFiles"))) {
        readFiles->clear();
        const QJsonValue storedNames = stored.value(QLatin1String("readFiles"));
        if (storedNames.isArray()) {
            const QJsonArray names = storedNames.toArray();
            for (const QJsonValue &name : names)
                readFiles->insert(name.toString());
        }
    }

    static const char *const stringKeys[] = {"userHandle", "token", "last_sync_time", "last_cursor"};
    for (const char *key : stringKeys) {
        if (stored.contains(QLatin1String(key)))
            result.insert(QLatin1String(key), stored.value(QLatin1String(key)).toString());
    }
    if (stored.contains(QLatin1String("sync_in_progress")))
        result.insert(QStringLiteral("sync_in_progress"), stored.value(QLatin1String("sync_in_progress")).toBool());
    if (stored.contains(QLatin1String("sync_error")))
        result.insert(QStringLiteral("sync_error"), stored.value(QLatin1String("sync_error")).toString());

    if (stored.contains(QLatin1String("preferredSummaryLanguage"))) {
        result.insert(QStringLiteral("preferredSummaryLanguage"),
                      stored.value(QLatin1String("preferredSummaryLanguage")).toString());
    }

    static const char *const flagKeys[] = {"preference_language_accessed", "preference_opt_in_accessed",
                                           "interaction_hints_enabled"};
    for (const char *key : flagKeys) {
        if (stored.contains(QLatin1String(key)))
            result.insert(QLatin1String(key), stored.value(QLatin1String(key)).toBool());
    }
    if (stored.contains(QLatin1String("recommendations_opt_in"))) {
        result.insert(QStringLiteral("recommendations_opt_in"), stored.value(QLatin1String("recommendations_opt_in")).toBool());
    } else if (stored.contains(QLatin1String("optional_backend_features_opt_in"))) {
        result.insert(QStringLiteral("recommendations_opt_in"),
                      stored.value(QLatin1String("optional_backend_features_opt_in")).toBool());
    }
    if (stored.contains(QLatin1String("optional_backend_features_opt_in"))) {
        result.insert(QStringLiteral("optional_backend_features_opt_in"),
                      stored.value(QLatin1String("optional_backend_features_opt_in")).toBool());
    }

    if (stored.contains(QLatin1String("sorvane_tts_allowed_languages"))) {
        result.insert(QStringLiteral("sorvane_tts_allowed_languages"),
                      stored.value(QLatin1String("sorvane_tts_allowed_languages")).toString());
    } else if (stored.contains(QLatin1String("tts_allowed_languages"))) {
        result.insert(QStringLiteral("sorvane_tts_allowed_languages"),
                      stored.value(QLatin1String("tts_allowed_languages")).toString());
    }
    return result;
}

QJsonObject settingsObject(const QVariantMap &existing, int wordsPerMinute, int fontSize, const QString &folderPath,
                           const QString &preferredSummaryLanguage, const QSet<QString> &readFiles)
{
    QJsonObject object;
    object.insert(QStringLiteral("wordsPerMinute"), wordsPerMinute);
    object.insert(QStringLiteral("fontSize"), fontSize);
    object.insert(QStringLiteral("defaultFolderPath"), folderPath);
    object.insert(QStringLiteral("preferredSummaryLanguage"), normalizedSummaryLangCode(preferredSummaryLanguage));
    object.insert(QStringLiteral("readFiles"), namesArray(readFiles));

    static const char *const copiedKeys[] = {"last_sync_time", "last_cursor", "sync_in_progress",
                                             "sync_error", "userHandle", "token"};
    for (const char *key : copiedKeys) {
        if (existing.contains(QLatin1String(key)))
            object.insert(QLatin1String(key), QJsonValue::fromVariant(existing.value(QLatin1String(key))));
    }

    static const char *const carriedKeys[] = {"preference_language_accessed", "preference_opt_in_accessed",
                                              "interaction_hints_enabled", "recommendations_opt_in",
                                              "optional_backend_features_opt_in", "auto_next_in_audio_mode",
                                              "sorvane_tts_allowed_languages", "localFilesMigrated"};
    const QJsonObject stored = readObject();
    for (const char *key : carriedKeys) {
        const QLatin1String name(key);
        if (existing.contains(name))
            object.insert(name, QJsonValue::fromVariant(existing.value(name)));
        else if (stored.contains(name))
            object.insert(name, stored.value(name));
    }

    return object;
}

bool updateSyncState(const QString &lastSyncTime, const QString &lastCursor, bool syncInProgress,
                     const QString &syncError)
{
    return update([&](QJsonObject &object) {
        if (!lastSyncTime.isEmpty())
            object.insert(QStringLiteral("last_sync_time"), lastSyncTime);
        if (!lastCursor.isEmpty())
            object.insert(QStringLiteral("last_cursor"), lastCursor);
        else if (!syncInProgress)
            object.remove(QStringLiteral("last_cursor"));
        object.insert(QStringLiteral("sync_in_progress"), syncInProgress);
        if (!syncError.isEmpty())
            object.insert(QStringLiteral("sync_error"), syncError);
        else
            object.remove(QStringLiteral("sync_error"));
    });
}

QVariantMap syncState(const QVariantMap &settings)
{
    QVariantMap state;
    state.insert(QStringLiteral("last_sync_time"), settings.value(QStringLiteral("last_sync_time")).toString());
    state.insert(QStringLiteral("last_cursor"), settings.value(QStringLiteral("last_cursor")).toString());
    state.insert(QStringLiteral("sync_in_progress"), settings.value(QStringLiteral("sync_in_progress")).toBool());
    state.insert(QStringLiteral("sync_error"), settings.value(QStringLiteral("sync_error")).toString());
    return state;
}

} // namespace ConfigFile

#include "store/configfile.h"

#include "language/langcode.h"
#include "store/settingstable.h"
#include "store/wholefilereader.h"
#include "store/wholefilewriter.h"

#include <QDebug>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStandardPaths>
#include <QStringList>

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
    if (!WholeFileWriter(filePath()).writeWhole(QJsonDocument(object).toJson(QJsonDocument::Indented)))
        return false;
    emit Notifier::instance()->written();
    return true;
}

Notifier *Notifier::instance()
{
    static Notifier notifier;
    return &notifier;
}

bool update(const std::function<void(QJsonObject &)> &edit)
{
    QJsonObject object = readObject();
    edit(object);
    return writeObject(object);
}

QJsonArray namesArray(const QSet<QString> &names)
{
    QJsonArray array;
    for (const QString &name : names)
        array.append(name);
    return array;
}

namespace {

// Applies fn to every row of the table: the settings, then the state kept for other owners.
template<typename Fn> void forEachRow(Fn fn)
{
    for (const SettingsTable::Row &row : SettingsTable::settingRows())
        fn(row);
    for (const SettingsTable::Row &row : SettingsTable::stateRows())
        fn(row);
}

QVariantMap defaultSettings(const QString &defaultFolderPath)
{
    QVariantMap result;
    forEachRow([&](const SettingsTable::Row &row) {
        if (row.loaded == SettingsTable::Loaded::Always)
            result.insert(QLatin1String(row.key), row.defaultValue);
    });
    // The reading folder's default is the object's own folder.
    result.insert(QStringLiteral("defaultFolderPath"), defaultFolderPath);
    return result;
}

// The stored object as loadConfig reads it: false, with the warning, when the file is there
// but cannot be read, does not parse or is not an object.
bool readStoredOrWarn(const QString &path, QJsonObject *stored)
{
    QByteArray data;
    if (!WholeFileReader().readOrWarn(path, &data, "Config file is too large to read:", "Cannot open config file:"))
        return false;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError) {
        qWarning() << "JSON parse error:" << error.errorString();
        return false;
    }
    if (!document.isObject()) {
        qWarning() << "Config file is not a valid JSON object";
        return false;
    }
    *stored = document.object();
    return true;
}

} // namespace

QVariantMap loadSettings(const QString &defaultFolderPath, QSet<QString> *readFiles)
{
    QVariantMap result = defaultSettings(defaultFolderPath);
    const QString path = filePath();
    QJsonObject stored;
    if (!QFileInfo::exists(path) || !readStoredOrWarn(path, &stored))
        return result;

    QVariant names;
    if (SettingsTable::find(QStringLiteral("readFiles"))->readFrom(stored, &names)) {
        readFiles->clear();
        const QStringList list = names.toStringList();
        for (const QString &name : list)
            readFiles->insert(name);
    }
    forEachRow([&](const SettingsTable::Row &row) {
        QVariant value;
        if (row.loaded != SettingsTable::Loaded::Never && row.readFrom(stored, &value))
            result.insert(QLatin1String(row.key), value);
    });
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

    const QJsonObject stored = readObject();
    forEachRow([&](const SettingsTable::Row &row) {
        if (row.saved != SettingsTable::Saved::Kept)
            return;
        const QLatin1String name(row.key);
        if (existing.contains(name))
            object.insert(name, QJsonValue::fromVariant(existing.value(name)));
        else if (stored.contains(name))
            object.insert(name, stored.value(name));
    });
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

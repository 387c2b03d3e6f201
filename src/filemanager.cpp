#include "filemanager.h"

#include "langcode.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

const char kDefaultTtsLanguages[] = "en,es,fr,hi,it,ja,pt,zh,de,ru";

// Integer value of a stored key: its number when that is an integral JSON number, else 0.
int storedInt(const QJsonValue &value)
{
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    if (number != static_cast<double>(static_cast<qint64>(number)))
        return 0;
    return value.toInt();
}

QJsonArray readFilesArray(const QSet<QString> &names)
{
    QJsonArray array;
    for (const QString &name : names)
        array.append(name);
    return array;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Object and configuration file
// ---------------------------------------------------------------------------------------

FileManager::FileManager(QObject *parent)
    : QObject(parent)
{
    m_defaultFolderPath = dataDirPath() + QLatin1String("/harbour-sorvane-reader-texts");
    ensureDefaultFolderExists();

    const QString summariesDir = summariesDirPath();
    if (!QDir(summariesDir).exists())
        QDir().mkpath(summariesDir);

    const QVariantMap config = loadConfig();
    const QString storedFolder = config.value(QStringLiteral("defaultFolderPath")).toString();
    if (!storedFolder.isEmpty() && storedFolder != m_defaultFolderPath) {
        m_defaultFolderPath = storedFolder;
        ensureDefaultFolderExists();
    }

    refreshFileList();
    migrateLocalFiles();
}

FileManager::~FileManager() = default;

QString FileManager::dataDirPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString FileManager::configFilePath()
{
    return dataDirPath() + QLatin1String("/config.json");
}

QString FileManager::summariesDirPath()
{
    return dataDirPath() + QLatin1String("/summaries");
}

QJsonObject FileManager::readConfigObject()
{
    QFile file(configFilePath());
    if (!file.exists() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QJsonObject();
    const QByteArray data = file.readAll();
    file.close();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return QJsonObject();
    return document.object();
}

bool FileManager::writeConfigObject(const QJsonObject &object)
{
    // The file holds the session token: it is replaced atomically and stays private.
    QSaveFile file(configFilePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(object).toJson(QJsonDocument::Indented));
    return file.commit();
}

QVariantMap FileManager::loadConfig()
{
    QVariantMap result;
    result.insert(QStringLiteral("wordsPerMinute"), 250);
    result.insert(QStringLiteral("fontSize"), 50);
    result.insert(QStringLiteral("defaultFolderPath"), m_defaultFolderPath);
    result.insert(QStringLiteral("preferredSummaryLanguage"), QString());
    result.insert(QStringLiteral("preference_language_accessed"), false);
    result.insert(QStringLiteral("preference_opt_in_accessed"), false);
    result.insert(QStringLiteral("interaction_hints_enabled"), true);
    result.insert(QStringLiteral("recommendations_opt_in"), true);
    result.insert(QStringLiteral("optional_backend_features_opt_in"), true);
    result.insert(QStringLiteral("sorvane_tts_allowed_languages"), QLatin1String(kDefaultTtsLanguages));

    const QString path = configFilePath();
    QFile file(path);
    if (!file.exists())
        return result;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qWarning() << "Cannot open config file:" << path;
        return result;
    }
    const QByteArray data = file.readAll();
    file.close();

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
        m_readFiles.clear();
        const QJsonValue readFiles = stored.value(QLatin1String("readFiles"));
        if (readFiles.isArray()) {
            const QJsonArray names = readFiles.toArray();
            for (const QJsonValue &name : names)
                m_readFiles.insert(name.toString());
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

bool FileManager::saveConfig(int wordsPerMinute, int fontSize, const QString &folderPath,
                             const QString &preferredSummaryLanguage)
{
    const QVariantMap existing = loadConfig();
    const QString dataDir = dataDirPath();
    if (!QDir(dataDir).exists())
        QDir().mkpath(dataDir);

    QJsonObject object;
    object.insert(QStringLiteral("wordsPerMinute"), wordsPerMinute);
    object.insert(QStringLiteral("fontSize"), fontSize);
    object.insert(QStringLiteral("defaultFolderPath"), folderPath);
    object.insert(QStringLiteral("preferredSummaryLanguage"), normalizedSummaryLangCode(preferredSummaryLanguage));
    object.insert(QStringLiteral("readFiles"), readFilesArray(m_readFiles));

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
    const QJsonObject stored = readConfigObject();
    for (const char *key : carriedKeys) {
        const QLatin1String name(key);
        if (existing.contains(name))
            object.insert(name, QJsonValue::fromVariant(existing.value(name)));
        else if (stored.contains(name))
            object.insert(name, stored.value(name));
    }

    if (!writeConfigObject(object)) {
        qWarning() << "Cannot write config file:" << configFilePath();
        return false;
    }
    return true;
}

QVariant FileManager::configValue(const QString &key, const QVariant &defaultValue) const
{
    const QJsonObject stored = readConfigObject();
    if (stored.contains(key))
        return stored.value(key).toVariant();
    return defaultValue;
}

bool FileManager::configFlag(const QString &key, bool defaultValue) const
{
    const QVariant value = configValue(key, QVariant(defaultValue));
    if (value.isValid())
        return value.toBool();
    return defaultValue;
}

bool FileManager::saveConfigValue(const QString &key, const QVariant &value)
{
    if (key.trimmed().isEmpty())
        return false;
    const QString dataDir = dataDirPath();
    if (!QDir(dataDir).exists() && !QDir().mkpath(dataDir))
        return false;
    QJsonObject object = readConfigObject();
    object.insert(key, QJsonValue::fromVariant(value));
    return writeConfigObject(object);
}

bool FileManager::saveConfigFlag(const QString &key, bool value)
{
    return saveConfigValue(key, QVariant(value));
}

bool FileManager::saveUserHandle(const QString &userHandle)
{
    QJsonObject object = readConfigObject();
    object.insert(QStringLiteral("userHandle"), userHandle);
    if (!writeConfigObject(object)) {
        qWarning() << "Cannot write config file:" << configFilePath();
        return false;
    }
    return true;
}

bool FileManager::saveToken(const QString &token)
{
    // Only the token's length is ever logged.
    const QString path = configFilePath();
    qDebug() << "[FileManager] Saving token to:" << path << "(length:" << token.length() << ")";
    const QString dataDir = dataDirPath();
    if (!QDir(dataDir).exists()) {
        qDebug() << "[FileManager] Creating directory:" << dataDir;
        QDir().mkpath(dataDir);
    }
    QJsonObject object = readConfigObject();
    object.insert(QStringLiteral("token"), token);
    if (!writeConfigObject(object)) {
        qWarning() << "[FileManager] Cannot write config file:" << path;
        return false;
    }
    qDebug() << "[FileManager] Token saved successfully";
    return true;
}

void FileManager::saveSyncState(const QString &lastSyncTime, const QString &lastCursor, bool syncInProgress,
                                const QString &syncError)
{
    loadConfig();
    const QString dataDir = dataDirPath();
    if (!QDir(dataDir).exists())
        QDir().mkpath(dataDir);

    QJsonObject object = readConfigObject();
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

    if (!writeConfigObject(object)) {
        qWarning() << "Failed to save sync state to config file:" << configFilePath();
        return;
    }
    qDebug() << "Sync state saved: last_sync_time=" << lastSyncTime << ", sync_in_progress=" << syncInProgress;
}

QVariantMap FileManager::loadSyncState()
{
    const QVariantMap config = loadConfig();
    QVariantMap state;
    state.insert(QStringLiteral("last_sync_time"), config.value(QStringLiteral("last_sync_time")).toString());
    state.insert(QStringLiteral("last_cursor"), config.value(QStringLiteral("last_cursor")).toString());
    state.insert(QStringLiteral("sync_in_progress"), config.value(QStringLiteral("sync_in_progress")).toBool());
    state.insert(QStringLiteral("sync_error"), config.value(QStringLiteral("sync_error")).toString());
    return state;
}

// ---------------------------------------------------------------------------------------
// Summary store
// ---------------------------------------------------------------------------------------

QVariantList FileManager::summaryList() const
{
    return loadSummaries();
}

bool FileManager::saveSummary(const QVariantMap &summary)
{
    Q_UNUSED(summary)
    return false; // STORE: not built yet
}

bool FileManager::saveSummaryWithoutRefresh(const QVariantMap &summary)
{
    Q_UNUSED(summary)
    return false; // STORE: not built yet
}

QVariantMap FileManager::getSummaryById(const QString &id) const
{
    Q_UNUSED(id)
    return QVariantMap(); // STORE: not built yet
}

QVariantList FileManager::loadSummaries() const
{
    return QVariantList(); // STORE: not built yet
}

QVariantList FileManager::summaryListByStatus(const QString &status) const
{
    Q_UNUSED(status)
    return QVariantList(); // STORE: not built yet
}

bool FileManager::hasSummaryForSource(const QString &sourceUrl) const
{
    Q_UNUSED(sourceUrl)
    return false; // STORE: not built yet
}

void FileManager::refreshSummaryList()
{
    emit summaryListChanged();
}

bool FileManager::removeSummaryFiles(const QString &id)
{
    Q_UNUSED(id)
    return false; // STORE: not built yet
}

bool FileManager::deleteSummary(const QString &id)
{
    Q_UNUSED(id)
    return false; // STORE: not built yet
}

int FileManager::deleteSummaries(const QVariantList &ids)
{
    Q_UNUSED(ids)
    return 0; // STORE: not built yet
}

// ---------------------------------------------------------------------------------------
// Language selection
// ---------------------------------------------------------------------------------------

QString FileManager::ttsAllowedLanguages() const
{
    return QLatin1String(kDefaultTtsLanguages);
}

QString FileManager::markdownForDisplay(const QVariantMap &summary, const QString &preferredLang) const
{
    Q_UNUSED(summary) Q_UNUSED(preferredLang)
    return QString(); // LANGUAGE: not built yet
}

bool FileManager::summaryHasTranslation(const QVariantMap &summary, const QString &preferredLang) const
{
    Q_UNUSED(summary) Q_UNUSED(preferredLang)
    return false; // LANGUAGE: not built yet
}

QString FileManager::effectiveReadingLang(const QVariantMap &summary, const QString &preferredLang) const
{
    Q_UNUSED(summary) Q_UNUSED(preferredLang)
    return QString(); // LANGUAGE: not built yet
}

QString FileManager::audioTargetLang(const QVariantMap &summary, const QString &preferredLang) const
{
    Q_UNUSED(summary) Q_UNUSED(preferredLang)
    return QString(); // LANGUAGE: not built yet
}

bool FileManager::summaryAudioLanguagesContains(const QVariantMap &summary, const QString &langCode) const
{
    Q_UNUSED(summary) Q_UNUSED(langCode)
    return false; // LANGUAGE: not built yet
}

// ---------------------------------------------------------------------------------------
// Reading folder and migration
// ---------------------------------------------------------------------------------------

void FileManager::ensureDefaultFolderExists()
{
    if (!QDir(m_defaultFolderPath).exists())
        QDir().mkpath(m_defaultFolderPath);
}

void FileManager::setDefaultFolderPath(const QString &path)
{
    Q_UNUSED(path) // FOLDER: not built yet
}

void FileManager::refreshFileList()
{
    // FOLDER: not built yet
}

void FileManager::markFileAsRead(const QString &fileName)
{
    Q_UNUSED(fileName) // FOLDER: not built yet
}

bool FileManager::isFileRead(const QString &fileName) const
{
    return m_readFiles.contains(fileName);
}

void FileManager::saveReadFilesToConfig()
{
    QJsonObject object = readConfigObject();
    object.insert(QStringLiteral("readFiles"), readFilesArray(m_readFiles));
    writeConfigObject(object);
}

void FileManager::migrateLocalFiles()
{
    // FOLDER: not built yet
}

// ---------------------------------------------------------------------------------------
// Narration cache
// ---------------------------------------------------------------------------------------

#include "mp3durationscanner.h"

#include <QUrl>

namespace {

// A local path, or a file URL ("file:" in any letter case); empty means no file.
QString resolvedLocalPath(const QString &pathOrUrl)
{
    const QString trimmed = pathOrUrl.trimmed();
    if (trimmed.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        return QUrl(trimmed, QUrl::TolerantMode).toLocalFile();
    return trimmed;
}

} // namespace

QString FileManager::audioCachePath(const QString &summaryId, const QString &langCode) const
{
    if (summaryId.isEmpty() || summaryId.contains(QLatin1Char('/')))
        return QString();
    const QString code = normalizedSummaryLangCode(langCode);
    if (code.size() != 2)
        return QString();
    return summariesDirPath() + QLatin1String("/audio/") + summaryId + QLatin1Char('_') + code
           + QLatin1String(".mp3");
}

bool FileManager::summaryHasNarration(const QVariantMap &summary, const QString &preferredLang) const
{
    return !audioTargetLang(summary, preferredLang).isEmpty();
}

bool FileManager::summaryHasLocalAudio(const QVariantMap &summary, const QString &preferredLang) const
{
    const QString id = summary.value(QStringLiteral("id")).toString();
    const QString language = audioTargetLang(summary, preferredLang);
    if (id.isEmpty() || language.size() != 2)
        return false;
    const QString path = audioCachePath(id, language);
    return !path.isEmpty() && QFile::exists(path);
}

qint64 FileManager::localAudioFileDurationMs(const QString &pathOrUrl) const
{
    const QString path = resolvedLocalPath(pathOrUrl);
    if (path.isEmpty() || !QFile::exists(path))
        return -1;
    QFile file(path);
    return Mp3DurationScanner::durationMsFromDevice(&file);
}

bool FileManager::repairLocalAudio(const QString &pathOrUrl)
{
    const QString path = resolvedLocalPath(pathOrUrl);
    if (path.isEmpty() || !QFile::exists(path))
        return false;
    const bool changed = Mp3DurationScanner::scrubMisleadingLeadSeekTags(path);
    if (changed)
        qDebug() << "[FileManager] Repaired MP3 seek metadata:" << path;
    return changed;
}

void FileManager::notifyAudioCacheChanged()
{
    emit audioCacheChanged();
}

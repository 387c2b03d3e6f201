#include "filemanager.h"

#include "filereader.h"
#include "langcode.h"
#include "markdownparser.h"
#include "mp3durationscanner.h"
#include "wholefilereader.h"
#include "wholefilewriter.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QPair>
#include <QStandardPaths>
#include <QUrl>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace {

const char kDefaultTtsLanguages[] = "en,es,fr,hi,it,ja,pt,zh,de,ru";

// Integer value of a stored key: its number when that is an integral JSON number, else 0.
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

    makePrivatePath(summariesDirPath());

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
    QByteArray data;
    if (WholeFileReader().read(configFilePath(), &data) != WholeFileReader::Read)
        return QJsonObject();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return QJsonObject();
    return document.object();
}

bool FileManager::writeConfigObject(const QJsonObject &object)
{
    // The file holds the session token: it is replaced whole or not at all, and stays private.
    return WholeFileWriter(configFilePath()).writeWhole(QJsonDocument(object).toJson(QJsonDocument::Indented));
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
    if (!QFileInfo::exists(path))
        return result;
    QByteArray data;
    WholeFileReader reader;
    switch (reader.read(path, &data)) {
    case WholeFileReader::Read:
        break;
    case WholeFileReader::TooLarge:
        qWarning() << "Config file is too large to read:" << path << "-" << reader.size() << "bytes";
        return result;
    default:
        qWarning() << "Cannot open config file:" << path;
        return result;
    }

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
    makePrivatePath(dataDirPath());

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
    if (!makePrivatePath(dataDirPath()))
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
        makePrivatePath(dataDir);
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
    makePrivatePath(dataDirPath());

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

namespace {

// An id names a file as it stands: it may hold no "/" (which would leave the folder) and no
// control character (a NUL would cut the name short, so "audio\0x" would name the
// narration folder).
bool isFileNameSafe(const QString &id)
{
    for (const QChar c : id) {
        if (c.unicode() < 0x20 || c == QLatin1Char('/'))
            return false;
    }
    return true;
}

// A language code that goes into a file name: two letters a-z, nothing that could make a
// folder or a hidden name.
bool isFileNameLangCode(const QString &code)
{
    return code.size() == 2 && code.at(0) >= QLatin1Char('a') && code.at(0) <= QLatin1Char('z')
           && code.at(1) >= QLatin1Char('a') && code.at(1) <= QLatin1Char('z');
}

bool isKnownStatus(const QString &status)
{
    return status == QLatin1String("read") || status == QLatin1String("keep") || status == QLatin1String("pick");
}

// The reading state of a stored or incoming object: a legacy read_status decides when it is
// there, otherwise status, and anything but read, keep or pick counts as unread.
QString normalizedStatus(const QJsonObject &object)
{
    const QJsonValue readStatus = object.value(QStringLiteral("read_status"));
    if (!readStatus.isUndefined())
        return readStatus.toBool(false) ? QStringLiteral("read") : QStringLiteral("unread");
    const QJsonValue status = object.value(QStringLiteral("status"));
    if (status.isString()) {
        const QString text = status.toString();
        if (isKnownStatus(text))
            return text;
    }
    return QStringLiteral("unread");
}

void normalizeStatus(QJsonObject &object)
{
    const QString status = normalizedStatus(object);
    object.remove(QStringLiteral("read_status"));
    object.insert(QStringLiteral("status"), status);
}

// The same normalisation on a record already converted from JSON (a JSON boolean is a bool
// variant, a JSON string a QString variant), which spares a copy of the parsed object.
void normalizeStatus(QVariantMap &record)
{
    const QVariantMap::iterator readStatus = record.find(QStringLiteral("read_status"));
    if (readStatus != record.end()) {
        const bool read = readStatus->userType() == QMetaType::Bool && readStatus->toBool();
        record.erase(readStatus);
        record.insert(QStringLiteral("status"), read ? QStringLiteral("read") : QStringLiteral("unread"));
        return;
    }
    const QVariantMap::const_iterator status = record.constFind(QStringLiteral("status"));
    if (status == record.constEnd() || status->userType() != QMetaType::QString || !isKnownStatus(status->toString()))
        record.insert(QStringLiteral("status"), QStringLiteral("unread"));
}

// A record as every reader returns it: status normalised and a version present.
QVariantMap recordFromObject(const QJsonObject &object)
{
    static const QVariant zeroVersion = QJsonValue(0).toVariant();
    QVariantMap record = object.toVariantMap();
    normalizeStatus(record);
    if (!record.contains(QStringLiteral("version")))
        record.insert(QStringLiteral("version"), zeroVersion);
    return record;
}


// Reads and checks one summary file. The bytes are those that a text-mode read gives
// (carriage returns dropped).
bool readSummaryObject(const QString &path, const char *missingIdWarning, QJsonObject *object)
{
    QByteArray data;
    WholeFileReader reader;
    switch (reader.read(path, &data)) {
    case WholeFileReader::Read:
        break;
    case WholeFileReader::TooLarge:
        qWarning() << "[FileManager] Summary file is too large to read:" << path << "-" << reader.size() << "bytes";
        return false;
    default:
        qWarning() << "[FileManager] Cannot read summary file:" << path << "- Error:" << reader.errorString();
        return false;
    }
    if (!data.isEmpty() && std::memchr(data.constData(), '\r', size_t(data.size())))
        data.replace("\r", "");
    if (data.isEmpty()) {
        qWarning() << "[FileManager] Summary file is empty:" << path;
        return false;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError) {
        qWarning() << "[FileManager] Invalid JSON in summary file:" << path << "- Error:" << error.errorString()
                   << "at position" << error.offset;
        return false;
    }
    if (!document.isObject()) {
        qWarning() << "[FileManager] Summary file does not contain a JSON object:" << path;
        return false;
    }
    *object = document.object();
    const QJsonValue id = object->value(QStringLiteral("id"));
    if (!id.isString() || id.toString().isEmpty()) {
        qWarning() << missingIdWarning << path;
        return false;
    }
    return true;
}

bool hasJsonSuffix(const QString &name)
{
    static const char suffix[] = ".json";
    const int length = int(sizeof(suffix)) - 1;
    if (name.size() < length)
        return false;
    const QChar *tail = name.constData() + name.size() - length;
    for (int i = 0; i < length; ++i) {
        if (tail[i].toLower() != QLatin1Char(suffix[i]))
            return false;
    }
    return true;
}

// The summary files of a directory: regular files (hidden ones too, symbolic links not)
// named *.json in any letter case, ordered by name ignoring case. This is the listing of
// QDir's name filter with its Name | IgnoreCase sort, without QDir's costly sort.
QStringList summaryFileNames(const QString &dirPath)
{
    std::vector<std::pair<QString, QString>> entries; // lower-case name, name
    QDirIterator it(dirPath, QDir::Files | QDir::NoSymLinks | QDir::Hidden);
    while (it.hasNext()) {
        it.next();
        const QString name = it.fileName();
        if (hasJsonSuffix(name))
            entries.emplace_back(name.toLower(), name);
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const std::pair<QString, QString> &a, const std::pair<QString, QString> &b) {
                         return a.first < b.first;
                     });
    QStringList names;
    names.reserve(int(entries.size()));
    for (const auto &entry : entries)
        names.append(entry.second);
    return names;
}

// Reads every summary file of the library in listing order and hands each accepted object to
// visit; rejected files are counted and reported once at the end.
template <typename Visit>
void visitSummaryFiles(Visit visit)
{
    const QString dirPath = FileManager::summariesDirPath();
    const QDir dir(dirPath);
    if (!dir.exists()) {
        qDebug() << "[FileManager] Summaries directory does not exist:" << dirPath;
        return;
    }
    const QString prefix = dir.absolutePath() + QLatin1Char('/');
    const QStringList names = summaryFileNames(prefix);
    int skipped = 0;
    QJsonObject object;
    for (const QString &name : names) {
        if (readSummaryObject(prefix + name, "[FileManager] Summary file missing ID:", &object))
            visit(object);
        else
            ++skipped;
    }
    if (skipped > 0)
        qWarning() << "[FileManager] Skipped" << skipped << "invalid or unreadable summary files";
}

// A source address in a form that compares equal for the same page: no password, no
// fragment, "." and ".." resolved, scheme and host in QUrl's normal form. Text that is not an
// absolute URL comes back trimmed.
QString normalizedSourceUrl(const QString &text)
{
    const QString trimmed = text.trimmed();
    const QUrl url(trimmed, QUrl::TolerantMode);
    if (url.isValid() && !url.scheme().isEmpty())
        return url.adjusted(QUrl::RemovePassword | QUrl::RemoveFragment | QUrl::NormalizePathSegments).toString();
    return trimmed;
}

bool isAudioFileOf(const QString &fileName, const QString &id)
{
    // id + "_" + a two-character language code + ".mp3"
    if (fileName.size() != id.size() + 7 || !fileName.startsWith(id) || fileName.at(id.size()) != QLatin1Char('_')
        || !fileName.endsWith(QLatin1String(".mp3")))
        return false;
    const QString code = fileName.mid(id.size() + 1, 2);
    return normalizedSummaryLangCode(code) == code;
}

} // namespace

QVariantList FileManager::summaryList() const
{
    return loadSummaries();
}

bool FileManager::saveSummary(const QVariantMap &summary)
{
    if (!saveSummaryWithoutRefresh(summary))
        return false;
    qDebug() << "[FileManager] Successfully saved summary:" << summary.value(QStringLiteral("id")).toString();
    emit summaryListChanged();
    return true;
}

bool FileManager::saveSummaryWithoutRefresh(const QVariantMap &summary)
{
    QJsonObject object = QJsonObject::fromVariantMap(summary);

    const QJsonValue idValue = object.value(QStringLiteral("id"));
    const QString id = idValue.toString();
    if (!idValue.isString() || id.isEmpty()) {
        qWarning() << "[FileManager] Cannot save summary: missing or empty ID";
        return false;
    }
    if (id.trimmed().isEmpty() || !isFileNameSafe(id)) {
        qWarning() << "[FileManager] Cannot save summary: invalid ID format";
        return false;
    }

    if (!object.contains(QStringLiteral("title")))
        qWarning() << "[FileManager] Warning: Summary" << id << "missing title field";
    if (!object.contains(QStringLiteral("markdown_summary")))
        qWarning() << "[FileManager] Warning: Summary" << id << "missing markdown_summary field";
    const QJsonValue source = object.value(QStringLiteral("source"));
    if (source.isString() && !source.toString().isEmpty()) {
        const QString text = source.toString();
        if (!QUrl(text, QUrl::TolerantMode).isValid() && !text.startsWith(QLatin1String("local file")))
            qWarning() << "[FileManager] Warning: Summary" << id << "has invalid source URL:" << text;
    }
    static const char *const arrayChecks[][2] = {
        {"images", "has invalid images field (not an array)"},
        {"links", "has invalid links field (not an array)"},
        {"tags", "has invalid tags field (not an array)"},
    };
    for (const auto &check : arrayChecks) {
        const QJsonValue value = object.value(QLatin1String(check[0]));
        if (!value.isUndefined() && !value.isArray())
            qWarning() << "[FileManager] Warning: Summary" << id << check[1];
    }

    const QString dirPath = summariesDirPath();
    if (!makePrivatePath(dirPath)) {
        qWarning() << "[FileManager] Failed to create summaries directory:" << dirPath;
        return false;
    }
    const QString path = dirPath + QLatin1Char('/') + id + QLatin1String(".json");

    normalizeStatus(object);

    const QJsonValue createdAt = object.value(QStringLiteral("created_at"));
    if (createdAt.isUndefined()) {
        object.insert(QStringLiteral("created_at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    } else if (createdAt.isString()) {
        const QString text = createdAt.toString();
        if (!text.isEmpty() && !text.contains(QLatin1Char('T')))
            qWarning() << "[FileManager] Warning: Summary" << id << "has non-ISO8601 created_at:" << text;
    }

    // A failed or interrupted save leaves the previous version of the summary as it was.
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);
    WholeFileWriter file(path);
    if (file.writeWhole(bytes))
        return true;
    if (file.failedStep() == WholeFileWriter::WriteStep)
        qWarning() << "[FileManager] Failed to write complete summary file:" << path << "- Written:"
                   << file.lastWriteCount() << "of" << bytes.size();
    else
        qWarning() << "[FileManager] Cannot write summary file:" << path << "- Error:" << file.errorString();
    return false;
}

QVariantMap FileManager::getSummaryById(const QString &id) const
{
    if (id.isEmpty() || !isFileNameSafe(id))
        return QVariantMap();
    const QString path = summariesDirPath() + QLatin1Char('/') + id + QLatin1String(".json");
    if (!QFile::exists(path))
        return QVariantMap();
    QJsonObject object;
    if (!readSummaryObject(path, "[FileManager] Loaded summary missing ID:", &object))
        return QVariantMap();
    return recordFromObject(object);
}

QVariantList FileManager::loadSummaries() const
{
    QVariantList summaries;
    visitSummaryFiles([&summaries](const QJsonObject &object) { summaries.append(recordFromObject(object)); });
    return summaries;
}

QVariantList FileManager::summaryListByStatus(const QString &status) const
{
    QString wanted = status.trimmed().toLower();
    if (wanted.isEmpty())
        wanted = QStringLiteral("unread");
    // Every file is still read (and every bad one reported); only the records that match are
    // converted.
    QVariantList summaries;
    visitSummaryFiles([&summaries, &wanted](const QJsonObject &object) {
        if (normalizedStatus(object) == wanted)
            summaries.append(recordFromObject(object));
    });
    return summaries;
}

bool FileManager::hasSummaryForSource(const QString &sourceUrl) const
{
    const QString target = normalizedSourceUrl(sourceUrl);
    if (target.isEmpty())
        return false;
    QStringList sources;
    visitSummaryFiles([&sources](const QJsonObject &object) {
        sources.append(object.value(QStringLiteral("source")).toVariant().toString());
    });
    for (const QString &source : std::as_const(sources)) {
        const QString candidate = normalizedSourceUrl(source);
        if (!candidate.isEmpty() && candidate.compare(target, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void FileManager::refreshSummaryList()
{
    emit summaryListChanged();
}

bool FileManager::removeSummaryFiles(const QString &id)
{
    if (id.isEmpty()) {
        qWarning() << "[FileManager] Cannot delete summary: empty ID";
        return false;
    }
    if (!isFileNameSafe(id)) {
        qWarning() << "[FileManager] Cannot delete summary: invalid ID format";
        return false;
    }
    const QString dirPath = summariesDirPath();
    const QString path = dirPath + QLatin1Char('/') + id + QLatin1String(".json");
    if (!QFile::exists(path)) {
        qWarning() << "[FileManager] Summary file does not exist:" << path;
        return false;
    }
    if (!QFile::remove(path)) {
        qWarning() << "[FileManager] Failed to delete summary file:" << path;
        return false;
    }
    const QDir audioDir(dirPath + QLatin1String("/audio"));
    if (audioDir.exists()) {
        // Listed rather than matched with a name filter: an id may hold wildcard characters.
        const QStringList names = audioDir.entryList(QDir::Files | QDir::Hidden);
        for (const QString &name : names) {
            if (isAudioFileOf(name, id))
                QFile::remove(audioDir.filePath(name));
        }
    }
    return true;
}

bool FileManager::deleteSummary(const QString &id)
{
    if (!removeSummaryFiles(id))
        return false;
    qDebug() << "[FileManager] Deleted local summary:" << id;
    emit summaryListChanged();
    return true;
}

int FileManager::deleteSummaries(const QVariantList &ids)
{
    QSet<QString> seen;
    int removed = 0;
    for (const QVariant &value : ids) {
        const QString id = value.toString();
        if (id.isEmpty() || seen.contains(id))
            continue;
        seen.insert(id);
        if (removeSummaryFiles(id)) {
            qDebug().nospace() << "[FileManager] Sync cleanup removed summary " << id << ": absent from server sync result";
            ++removed;
        }
    }
    if (removed > 0)
        emit summaryListChanged();
    return removed;
}

// ---------------------------------------------------------------------------------------
// Language selection
// ---------------------------------------------------------------------------------------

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
        const QString markdown = entry.toMap().value(QStringLiteral("markdown")).toString();
        if (!markdown.isEmpty())
            return markdown;
    }
    return QString();
}

// The entry text of the translation under an already normalised code; empty when the record
// has no translations object or no entry for that code.
QString translationFor(const QVariantMap &summary, const QString &code)
{
    const QVariant translations = summary.value(QStringLiteral("translations"));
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
    return normalizedSummaryLangCode(summary.value(QStringLiteral("language")).toString());
}

} // namespace

QString FileManager::ttsAllowedLanguages() const
{
    return QLatin1String(kDefaultTtsLanguages);
}

QString FileManager::markdownForDisplay(const QVariantMap &summary, const QString &preferredLang) const
{
    const QString preferred = normalizedSummaryLangCode(preferredLang);
    if (preferred.size() == 2) {
        const QString translation = translationFor(summary, preferred);
        if (!translation.isEmpty())
            return translation;
        const QString view = summary.value(QStringLiteral("markdown_summary_view")).toString();
        if (!view.isEmpty())
            return view;
    }
    return summary.value(QStringLiteral("markdown_summary")).toString();
}

bool FileManager::summaryHasTranslation(const QVariantMap &summary, const QString &preferredLang) const
{
    const QString preferred = normalizedSummaryLangCode(preferredLang);
    if (preferred.size() != 2)
        return false;
    const QString original = originalLang(summary);
    if (!original.isEmpty() && original == preferred)
        return true;
    if (languageListContains(summary.value(QStringLiteral("translation_languages")), preferred))
        return true;
    return !translationFor(summary, preferred).trimmed().isEmpty();
}

QString FileManager::effectiveReadingLang(const QVariantMap &summary, const QString &preferredLang) const
{
    const QString preferred = normalizedSummaryLangCode(preferredLang);
    const QString original = originalLang(summary);
    if (preferred.size() != 2)
        return original;
    if (!original.isEmpty() && original == preferred)
        return preferred;
    if (!translationFor(summary, preferred).trimmed().isEmpty())
        return preferred;
    if (!summary.value(QStringLiteral("markdown_summary_view")).toString().trimmed().isEmpty())
        return preferred;
    return original;
}

QString FileManager::audioTargetLang(const QVariantMap &summary, const QString &preferredLang) const
{
    QString reading = effectiveReadingLang(summary, preferredLang);
    if (reading.size() != 2)
        reading = originalLang(summary);
    if (reading.size() != 2)
        return QString();
    return summaryAudioLanguagesContains(summary, reading) ? reading : QString();
}

bool FileManager::summaryAudioLanguagesContains(const QVariantMap &summary, const QString &langCode) const
{
    const QString wanted = normalizedSummaryLangCode(langCode);
    if (wanted.size() != 2)
        return false;
    return languageListContains(summary.value(QStringLiteral("audio_languages")), wanted);
}

// ---------------------------------------------------------------------------------------
// Reading folder and migration
// ---------------------------------------------------------------------------------------

namespace {

// The id of a migrated text file: the MD5 digest of its name's UTF-8 bytes, in lower-case hex.
QString migratedFileId(const QString &fileName)
{
    return QString::fromLatin1(QCryptographicHash::hash(fileName.toUtf8(), QCryptographicHash::Md5).toHex());
}

// Whether the stored summary of this id holds exactly this text.
bool summaryHoldsText(const FileManager &manager, const QString &id, const QString &text)
{
    const QVariant stored = manager.getSummaryById(id).value(QStringLiteral("markdown_summary"));
    return stored.userType() == QMetaType::QString && stored.toString() == text;
}

} // namespace

void FileManager::ensureDefaultFolderExists()
{
    makePrivatePath(m_defaultFolderPath);
}

void FileManager::setDefaultFolderPath(const QString &path)
{
    if (path == m_defaultFolderPath)
        return;
    QString newPath = path;
    if (newPath.endsWith(QLatin1Char('/')))
        newPath.chop(1);
    // An empty path would name the working directory; it is no folder of its own.
    if (newPath.isEmpty() || !makePrivatePath(newPath)) {
        qWarning() << "Cannot create folder:" << newPath;
        return;
    }
    m_defaultFolderPath = newPath;
    ensureDefaultFolderExists();
    refreshFileList();
    emit defaultFolderPathChanged();
}

void FileManager::refreshFileList()
{
    m_fileList.clear();
    static const QStringList patterns = {QStringLiteral("*.txt"), QStringLiteral("*.text"), QStringLiteral("*.md")};
    // Name filters ignore letter case unless asked; no hidden files, no links, no FIFOs.
    const QFileInfoList entries = QDir(m_defaultFolderPath).entryInfoList(patterns, QDir::Files | QDir::NoSymLinks,
                                                                          QDir::Name);
    QVector<QPair<QDateTime, QString>> files;
    files.reserve(entries.size());
    for (const QFileInfo &entry : entries)
        files.append(qMakePair(entry.lastModified(), entry.fileName()));
    // Oldest first; equal times keep the name order.
    std::stable_sort(files.begin(), files.end(),
                     [](const QPair<QDateTime, QString> &a, const QPair<QDateTime, QString> &b) {
                         return a.first < b.first;
                     });
    for (QVector<QPair<QDateTime, QString>>::const_iterator it = files.constBegin(); it != files.constEnd(); ++it)
        m_fileList.append(it->second);
    qDebug() << "[FileManager] Refreshed file list:" << m_fileList.size() << "files";
    emit fileListChanged();
}

void FileManager::markFileAsRead(const QString &fileName)
{
    if (m_readFiles.contains(fileName))
        return;
    m_readFiles.insert(fileName);
    saveReadFilesToConfig();
    emit fileListChanged();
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

// Turns every text file of the reading folder into a summary, once per configuration. A text
// file is deleted only when its summary is on disk and holds exactly the file's text.
void FileManager::migrateLocalFiles()
{
    const QVariantMap config = loadConfig();
    if (configFlag(QStringLiteral("localFilesMigrated"))) {
        qDebug() << "Local files migration already completed";
        return;
    }

    // Every stored key stays; the current settings are written over them with the flag.
    const auto writeCompletion = [this] {
        QJsonObject object = readConfigObject();
        const QVariantMap settings = loadConfig();
        for (auto it = settings.constBegin(); it != settings.constEnd(); ++it)
            object.insert(it.key(), QJsonValue::fromVariant(it.value()));
        object.insert(QStringLiteral("localFilesMigrated"), true);
        writeConfigObject(object);
    };

    refreshFileList();
    if (m_fileList.isEmpty()) {
        writeCompletion();
        return;
    }

    qDebug() << "Starting migration of" << m_fileList.size() << "local files to summary format";
    const QString summariesDir = summariesDirPath();
    makePrivatePath(summariesDir);

    const QString userHandle = config.value(QStringLiteral("userHandle")).toString();
    MarkdownParser parser;
    int migrated = 0;
    int failed = 0;
    const QStringList names = m_fileList;
    for (const QString &name : names) {
        const QString path = m_defaultFolderPath + QLatin1Char('/') + name;
        const QFileInfo info(path);
        if (!info.exists()) {
            qWarning() << "File does not exist:" << path;
            ++failed;
            continue;
        }
        // A file too large for any real text is kept unread: read whole it would either
        // not fit in memory or come back empty and pass for an empty text.
        QByteArray bytes;
        WholeFileReader reader;
        const WholeFileReader::Result read = reader.read(path, &bytes);
        if (read == WholeFileReader::TooLarge) {
            qWarning() << "File too large to migrate, keeping it:" << path << "-" << reader.size() << "bytes";
            ++failed;
            continue;
        }
        if (read != WholeFileReader::Read) {
            qWarning() << "Cannot read file:" << path;
            ++failed;
            continue;
        }
        bool lossless = false;
        const QString text = FileReader::decodeText(bytes, &lossless);

        const QString title = parser.extractTitle(text, info.fileName().section(QLatin1Char('.'), 0, 0));
        const QString id = migratedFileId(name);

        if (QFile::exists(summariesDir + QLatin1Char('/') + id + QLatin1String(".json"))) {
            qDebug() << "Summary with ID" << id << "already exists, skipping file:" << name;
            // An earlier run may have saved this very text and stopped before deleting the
            // file; then the file goes now. A summary of another text (another file of the
            // same name) leaves the file alone.
            if (lossless && summaryHoldsText(*this, id, text)) {
                if (QFile::remove(path))
                    qDebug() << "Deleted file already kept in summary ID:" << id << "file:" << name;
                else
                    qWarning() << "Failed to delete original file after migration:" << path;
            }
            continue;
        }

        QVariantList linkUrls;
        const QVariantList links = parser.extractLinks(text);
        for (const QVariant &link : links) {
            const QString url = link.toMap().value(QStringLiteral("url")).toString();
            if (!url.isEmpty())
                linkUrls.append(url);
        }

        QVariantMap record;
        record.insert(QStringLiteral("id"), id);
        record.insert(QStringLiteral("user_handle"), userHandle);
        record.insert(QStringLiteral("title"), title);
        record.insert(QStringLiteral("markdown_summary"), text);
        record.insert(QStringLiteral("source"), QStringLiteral("local file"));
        record.insert(QStringLiteral("images"), QVariantList());
        record.insert(QStringLiteral("links"), linkUrls);
        record.insert(QStringLiteral("tags"), QVariantList());
        record.insert(QStringLiteral("created_at"), info.lastModified().toUTC().toString(Qt::ISODate));
        record.insert(QStringLiteral("status"),
                      m_readFiles.contains(name) ? QStringLiteral("read") : QStringLiteral("unread"));

        if (!saveSummary(record)) {
            qWarning() << "Failed to save summary for file:" << name;
            ++failed;
            continue;
        }
        if (!summaryHoldsText(*this, id, text)) {
            qWarning() << "Saved summary does not hold the text of file, keeping it:" << name;
            ++failed;
            continue;
        }
        if (!lossless) {
            // The summary holds the text with U+FFFD where bytes did not decode; the original
            // stays so that nothing of it is lost.
            qWarning() << "File is not valid UTF-8, keeping original after migration:" << path;
            continue;
        }
        if (!QFile::remove(path)) {
            qWarning() << "Failed to delete original file after migration:" << path;
            continue;
        }
        ++migrated;
        qDebug() << "Migrated file:" << name << "to summary ID:" << id;
    }

    refreshFileList();
    writeCompletion();
    qDebug() << "Migration complete: migrated" << migrated << "files," << failed << "failed";
    emit summaryListChanged();
}

// ---------------------------------------------------------------------------------------
// Narration cache
// ---------------------------------------------------------------------------------------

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
    if (summaryId.isEmpty() || !isFileNameSafe(summaryId))
        return QString();
    const QString code = normalizedSummaryLangCode(langCode);
    if (!isFileNameLangCode(code))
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

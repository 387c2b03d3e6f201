/*
 * Keeps an app's reading data on disk: one configuration object, summaries stored as JSON files
 * with an index over them, the text files of a reading folder, and narration files. Disk work goes
 * to ConfigFile, SummaryFiles and NarrationFiles; this class adds the shared state (current
 * folder, read names, file list, lazily opened index) and the change signals. Construction settles
 * the folder first, then lists it, then turns its text files into summaries once. Index rows that
 * are not yet stored are flushed by a delayed timer, and a large library has its index built on a
 * worker thread, which most index users wait for.
 */
#include "filemanager.h"

#include "store/configfile.h"
#include "filereader.h"
#include "language/languageselection.h"
#include "markdownparser.h"
#include "store/narrationfiles.h"
#include "store/summaryfiles.h"
#include "store/summaryindex.h"
#include "store/summaryrecord.h"
#include "store/wholefilereader.h"
#include "store/wholefilewriter.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonValue>
#include <QPair>
#include <QSet>
#include <QThread>
#include <QVector>

#include <algorithm>
#include <cstring>
#include <memory>

#include <dirent.h>

// ---------------------------------------------------------------------------------------
// Object and configuration file
// ---------------------------------------------------------------------------------------

FileManager::FileManager(QObject *parent)
    : QObject(parent)
{
    // Single-shot with a fixed delay, so that a burst of saves ends in one flush. The index is
    // looked up when the timer fires, as startIndexBuild() may have let it go in the meantime.
    m_indexFlushTimer.setSingleShot(true);
    m_indexFlushTimer.setInterval(2000);
    connect(&m_indexFlushTimer, &QTimer::timeout, this, [this]() {
        if (m_summaryIndex)
            m_summaryIndex->flush();
    });

    // The built-in folder has to be set before loadConfig(), which passes m_defaultFolderPath on
    // to ConfigFile along with m_readFiles.
    m_defaultFolderPath = dataDirPath() + QLatin1String("/harbour-sorvane-reader-texts");
    ensureDefaultFolderExists();

    makePrivatePath(summariesDirPath());

    const QVariantMap config = loadConfig();
    const QString storedFolder = config.value(QStringLiteral("defaultFolderPath")).toString();
    // A stored folder replaces the built-in one only when it is named and differs. The built-in
    // folder has been created by then either way.
    if (!storedFolder.isEmpty() && storedFolder != m_defaultFolderPath) {
        m_defaultFolderPath = storedFolder;
        ensureDefaultFolderExists();
    }

    // Listed here as well as in the migration, because migrateLocalFiles() returns before listing
    // anything once its flag is set. Both need the final folder path, so they come last.
    refreshFileList();
    migrateLocalFiles();
}

FileManager::~FileManager()
{
    // A QThread must not be destroyed while it runs, so closing during an index build blocks here
    // until the build ends.
    if (m_indexBuild)
        m_indexBuild->wait();
}

QString FileManager::dataDirPath()
{
    return ConfigFile::dataDirPath();
}

QString FileManager::configFilePath()
{
    return ConfigFile::filePath();
}

QString FileManager::summariesDirPath()
{
    return SummaryFiles::dirPath();
}

QJsonObject FileManager::readConfigObject()
{
    return ConfigFile::readObject();
}

bool FileManager::writeConfigObject(const QJsonObject &object)
{
    return ConfigFile::writeObject(object);
}

QVariantMap FileManager::loadConfig()
{
    // Besides returning the settings, this hands out a pointer to m_readFiles, so a call can
    // change the set of read names too. Callers that use both call it first.
    return ConfigFile::loadSettings(m_defaultFolderPath, &m_readFiles);
}

bool FileManager::saveConfig(int wordsPerMinute, int fontSize, const QString &folderPath,
                             const QString &preferredSummaryLanguage)
{
    // The existing settings are loaded before the new object is made: they are one of its inputs,
    // and the same call brings in m_readFiles, which is another.
    const QVariantMap existing = loadConfig();
    makePrivatePath(dataDirPath());
    const QJsonObject object = ConfigFile::settingsObject(existing, wordsPerMinute, fontSize, folderPath,
                                                          preferredSummaryLanguage, m_readFiles);
    if (!writeConfigObject(object)) {
        qWarning() << "Cannot write config file:" << configFilePath();
        return false;
    }
    return true;
}

QVariant FileManager::configValue(const QString &key, const QVariant &defaultValue) const
{
    const QJsonObject stored = readConfigObject();
    // A stored key wins whatever its value, even false, 0 or an empty string; the default is only
    // for a key that is absent.
    if (stored.contains(key))
        return stored.value(key).toVariant();
    return defaultValue;
}

bool FileManager::configFlag(const QString &key, bool defaultValue) const
{
    const QVariant value = configValue(key, QVariant(defaultValue));
    // An invalid variant has no truth value of its own, so it gives the default rather than false.
    // For a stored string, toBool() takes "", "0" and "false" as false and other text as true.
    if (value.isValid())
        return value.toBool();
    return defaultValue;
}

bool FileManager::saveConfigValue(const QString &key, const QVariant &value)
{
    // Trimming serves only to refuse a blank key. An accepted key is stored exactly as given, so "
    // a" and "a" are two keys.
    if (key.trimmed().isEmpty())
        return false;
    if (!makePrivatePath(dataDirPath()))
        return false;
    // Changes one key inside ConfigFile::update() instead of building the whole object from the
    // settings, as saveConfig() does.
    return ConfigFile::update([&](QJsonObject &object) { object.insert(key, QJsonValue::fromVariant(value)); });
}

bool FileManager::saveConfigFlag(const QString &key, bool value)
{
    return saveConfigValue(key, QVariant(value));
}

bool FileManager::saveUserHandle(const QString &userHandle)
{
    if (!ConfigFile::update([&](QJsonObject &object) { object.insert(QStringLiteral("userHandle"), userHandle); })) {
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
    if (!ConfigFile::update([&](QJsonObject &object) { object.insert(QStringLiteral("token"), token); })) {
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

    const bool written = ConfigFile::updateSyncState(lastSyncTime, lastCursor, syncInProgress, syncError);
    if (!written) {
        qWarning() << "Failed to save sync state to config file:" << configFilePath();
        return;
    }
    qDebug() << "Sync state saved: last_sync_time=" << lastSyncTime << ", sync_in_progress=" << syncInProgress;
}

QVariantMap FileManager::loadSyncState()
{
    return ConfigFile::syncState(loadConfig());
}

// ---------------------------------------------------------------------------------------
// Summary store
// ---------------------------------------------------------------------------------------

SummaryIndex &FileManager::summaryIndex(bool waitForBuild) const
{
    // Calls that pass false, the saves and removals, do not block on a running build; the others
    // wait for it, so that they read the built store. Waiting on a thread that has already ended
    // returns at once.
    if (waitForBuild && m_indexBuild)
        m_indexBuild->wait();
    // Opened on first use, and again after startIndexBuild() has reset it. References returned
    // earlier are dangling after such a reset, so callers should not hold on to them.
    if (!m_summaryIndex)
        m_summaryIndex.reset(new SummaryIndex(SummaryFiles::readIndexed, SummaryIndex::ChangeReports::Used,
                                              QLatin1String(SummaryFiles::kIndexStoreName)));
    return *m_summaryIndex;
}

namespace {

// Runs one piece of work on its own thread.
class WorkThread : public QThread
{
public:
    explicit WorkThread(std::function<void()> work)
        : m_work(std::move(work))
    {
    }

protected:
    void run() override { m_work(); }

private:
    std::function<void()> m_work;
};

// Whether the folder holds at least count summary files, looking no further.
bool holdsFiles(const QString &dirPath, int count)
{
    // Read entry by entry so that the loop can stop at the count: with a count of 500 and 20000
    // files, it ends at the 500th match. QDir would list the whole folder first. A folder that
    // cannot be opened counts as holding too few.
    DIR *dir = ::opendir(QFile::encodeName(dirPath).constData());
    if (!dir)
        return false;
    int found = 0;
    while (found < count) {
        const struct dirent *item = ::readdir(dir);
        if (!item)
            break;
        // The name is viewed in place, without a copy, and used only within this statement, since
        // the next readdir() may overwrite it. Lower-casing makes "A.JSON" count as well.
        if (QByteArray::fromRawData(item->d_name, int(std::strlen(item->d_name))).toLower().endsWith(".json"))
            ++found;
    }
    ::closedir(dir);
    return found >= count;
}

} // namespace

// The index opened on a new store (or one made again) is let go, so that no connection of
// this thread holds the store while the worker's own connection writes it; the next index
// is opened on the built store.
void FileManager::startIndexBuild() const
{
    // Set when the build starts, not when it ends, and not cleared on completion:
    // visitKeptSummaries() therefore does not start a second build, even if the first left the
    // index still awaiting one.
    m_indexBuilt = true;
    m_summaryIndex.reset();
    const QString dirPath = QDir(SummaryFiles::dirPath()).absolutePath();
    // The worker gets its own copy of the path and nothing of this object, so it shares no member
    // with the thread that goes on using the FileManager.
    m_indexBuild.reset(new WorkThread([dirPath]() {
        SummaryIndex::build(SummaryFiles::readIndexed, dirPath, QLatin1String(SummaryFiles::kIndexStoreName));
    }));
    // finished() is emitted on the worker thread. The queued connection moves the cleanup to this
    // object's thread, where m_indexBuild is used without a lock; it runs once that thread's event
    // loop gets to it.
    connect(m_indexBuild.get(), &QThread::finished, this, &FileManager::finishIndexBuild, Qt::QueuedConnection);
    m_indexBuild->start(QThread::LowPriority);
    emit const_cast<FileManager *>(this)->summaryIndexBuildingChanged();
}

void FileManager::finishIndexBuild() const
{
    if (!m_indexBuild)
        return;
    // finished() is emitted shortly before the thread has really ended, so the wait comes before
    // the reset that destroys it. The pointer is cleared before the signal, so a listener that
    // calls visitKeptSummaries() no longer finds a build in progress.
    m_indexBuild->wait();
    m_indexBuild.reset();
    emit const_cast<FileManager *>(this)->summaryIndexBuildingChanged();
}

void FileManager::scheduleIndexFlush() const
{
    // A running timer is not restarted, so steady changes cannot put the flush off for ever.
    // Changes at 0, 0.5 and 1.9 seconds share one flush at about 2 seconds; a change after that
    // starts a new delay.
    if (m_summaryIndex && m_summaryIndex->hasUnstoredRows() && !m_indexFlushTimer.isActive())
        m_indexFlushTimer.start();
}

QVariantList FileManager::summaryList() const
{
    return loadSummaries();
}

bool FileManager::saveSummary(const QVariantMap &summary)
{
    if (!saveSummaryWithoutRefresh(summary))
        return false;
    qDebug() << "[FileManager] Successfully saved summary:" << summary.value(SummaryKey::id()).toString();
    emit summaryListChanged();
    return true;
}

// Emits no signal, so that a caller saving many summaries can announce them together with one
// refreshSummaryList().
bool FileManager::saveSummaryWithoutRefresh(const QVariantMap &summary)
{
    const bool saved = SummaryFiles::save(summary, summaryIndex(false));
    scheduleIndexFlush();
    return saved;
}

QVariantMap FileManager::getSummaryById(const QString &id) const
{
    return SummaryFiles::recordOf(id);
}

QVariantList FileManager::loadSummaries() const
{
    // Listing can leave rows in the index that are not stored yet, which is why a read schedules a
    // flush as well.
    const QVariantList records = SummaryFiles::listIndexed(summaryIndex());
    scheduleIndexFlush();
    return records;
}

void FileManager::visitIndexedSummaries(const std::function<void(const IndexedSummary &)> &visit) const
{
    SummaryFiles::visitIndexed(summaryIndex(), [&visit](IndexedSummary &summary) { visit(summary); });
    scheduleIndexFlush();
}

// Answers without waiting for a build. False means the visitor has not been given the kept
// summaries this time; when the index awaits its build and the folder is large, the call also
// starts it, and summaryIndexBuildingChanged() tells when it begins and ends.
bool FileManager::visitKeptSummaries(int newest, const std::function<void(const IndexedSummary &)> &visit) const
{
    // The pointer is non-null from the start of a build until finishIndexBuild() has run, so a
    // build that has ended but is not yet cleaned up also gives false. This check must come before
    // summaryIndex(), which would wait.
    if (m_indexBuild)
        return false;
    SummaryIndex &index = summaryIndex();
    if (SummaryFiles::visitKept(index, newest, [&visit](IndexedSummary &summary) { visit(summary); }))
        return true;
    // Reading a large library would hold the window: its store is built on a worker thread.
    if (!m_indexBuilt && index.awaitsBuild() && holdsFiles(SummaryFiles::dirPath(), kBackgroundBuildFiles))
        startIndexBuild();
    return false;
}

bool FileManager::summaryChangesSince(quint64 *position, const std::function<void(quint64)> &gone,
                                      const std::function<void(const IndexedSummary &)> &came) const
{
    const bool followed = SummaryFiles::changesSince(summaryIndex(), position, gone, came);
    scheduleIndexFlush();
    return followed;
}

bool FileManager::searchSummaries(const QString &text, QSet<quint64> *revisions) const
{
    return SummaryFiles::search(summaryIndex(), text, revisions);
}

quint64 FileManager::summaryChangePosition() const
{
    return summaryIndex().changePosition();
}

QVariantList FileManager::summaryListByStatus(const QString &status) const
{
    // Case and outer spaces do not matter, and a blank status means unread: " READ " asks for
    // "read", and "  " for "unread".
    QString wanted = status.trimmed().toLower();
    if (wanted.isEmpty())
        wanted = QStringLiteral("unread");
    if (SummaryFiles::isStoredStatus(wanted))
        return SummaryFiles::listIndexed(summaryIndex(), wanted);
    // No stored summary has another status; the folder is still checked, and reported on.
    SummaryFiles::visitIndexed(summaryIndex(), [](IndexedSummary &) {});
    return QVariantList();
}

bool FileManager::hasSummaryForSource(const QString &sourceUrl) const
{
    const QString target = SummaryFiles::normalizedSourceUrl(sourceUrl);
    // An address that normalizes to nothing matches no summary, and then the index is not even
    // opened.
    return !target.isEmpty() && SummaryFiles::hasSource(summaryIndex(), target);
}

void FileManager::refreshSummaryList()
{
    emit summaryListChanged();
}

// Removes without a signal; deleteSummary() adds it. Narration files go only after the summary
// itself has been removed, so a failed removal leaves a summary with its audio.
bool FileManager::removeSummaryFiles(const QString &id)
{
    const bool removed = SummaryFiles::remove(id, summaryIndex(false));
    // Scheduled before the result is looked at, so that rows left unstored by a removal that
    // failed are flushed too.
    scheduleIndexFlush();
    if (!removed)
        return false;
    NarrationFiles().removeFilesOf(id);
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
    // The narrations folder is listed once for the whole call, when the first summary goes.
    std::unique_ptr<NarrationFiles> narrations;
    for (const QVariant &value : ids) {
        const QString id = value.toString();
        if (id.isEmpty() || seen.contains(id))
            continue;
        // Marked as seen before the removal, so an id that could not be removed is not tried again
        // in this call. For the ids "a", "a" and "" with only "a" stored, the result is 1, with
        // one summaryListChanged() for the whole call.
        seen.insert(id);
        if (SummaryFiles::remove(id, summaryIndex(false))) {
            scheduleIndexFlush();
            if (!narrations)
                narrations.reset(new NarrationFiles);
            narrations->removeFilesOf(id);
            qDebug().nospace() << "[FileManager] Sync cleanup removed summary " << id << ": absent from server sync result";
            ++removed;
        }
    }
    if (removed > 0)
        emit summaryListChanged();
    return removed;
}

// ---------------------------------------------------------------------------------------
// Language selection (the pure functions of LanguageSelection)
// ---------------------------------------------------------------------------------------

QString FileManager::ttsAllowedLanguages() const
{
    return LanguageSelection::builtInNarrationLanguages();
}

QString FileManager::markdownForDisplay(const QVariantMap &summary, const QString &preferredLang) const
{
    // This and the language queries below read only the given map and the language passed in, so
    // they need neither the index nor the configuration.
    return LanguageSelection::markdownForDisplay(summary, preferredLang);
}

bool FileManager::summaryHasTranslation(const QVariantMap &summary, const QString &preferredLang) const
{
    return LanguageSelection::summaryHasTranslation(summary, preferredLang);
}

QString FileManager::effectiveReadingLang(const QVariantMap &summary, const QString &preferredLang) const
{
    return LanguageSelection::effectiveReadingLang(summary, preferredLang);
}

QString FileManager::audioTargetLang(const QVariantMap &summary, const QString &preferredLang) const
{
    return LanguageSelection::audioTargetLang(summary, preferredLang);
}

bool FileManager::summaryAudioLanguagesContains(const QVariantMap &summary, const QString &langCode) const
{
    return LanguageSelection::narrationLanguagesContains(summary, langCode);
}

// ---------------------------------------------------------------------------------------
// Reading folder and migration
// ---------------------------------------------------------------------------------------

namespace {

// The id of a migrated text file: the MD5 digest of its name's UTF-8 bytes, in lower-case hex.
QString migratedFileId(const QString &fileName)
{
    // The name alone decides the id, not the text. A renamed file gets a new id, while another
    // file of the same name meets the earlier summary, which is why the texts are compared before
    // anything is deleted.
    return QString::fromLatin1(QCryptographicHash::hash(fileName.toUtf8(), QCryptographicHash::Md5).toHex());
}

// Whether the stored summary of this id holds exactly this text.
bool summaryHoldsText(const QString &id, const QString &text)
{
    const QVariant stored = SummaryFiles::recordOf(id).value(SummaryKey::markdownSummary());
    // The type check matters for an empty text: a missing record gives an invalid variant whose
    // toString() is also empty, and without the check an empty file would pass as already stored.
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
    // One trailing slash is dropped, since file paths are made by adding a slash and a name.
    // "/docs/" becomes "/docs", and "/" becomes empty and is refused below.
    if (newPath.endsWith(QLatin1Char('/')))
        newPath.chop(1);
    // An empty path would name the working directory; it is no folder of its own.
    if (newPath.isEmpty() || !makePrivatePath(newPath)) {
        qWarning() << "Cannot create folder:" << newPath;
        return;
    }
    // Assigned only after the folder could be made, so a refused path leaves the current folder
    // and its list as they were. The configuration is not written here; saveConfig() takes the
    // folder path.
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
    // The list itself is unchanged; the signal lets listeners ask isFileRead() again. A name
    // already in the set returns earlier, with no write and no signal.
    emit fileListChanged();
}

bool FileManager::isFileRead(const QString &fileName) const
{
    return m_readFiles.contains(fileName);
}

void FileManager::saveReadFilesToConfig()
{
    ConfigFile::update(
        [this](QJsonObject &object) { object.insert(QStringLiteral("readFiles"), ConfigFile::namesArray(m_readFiles)); });
}

namespace {

// The summary a text file of the reading folder becomes: its text, the title it starts with
// (else its name), its links, its time, and read when the file was read.
QVariantMap migratedRecord(const QString &id, const QString &userHandle, const QString &text, const QFileInfo &info,
                           bool read, MarkdownParser &parser)
{
    QVariantList linkUrls;
    const QVariantList links = parser.extractLinks(text);
    for (const QVariant &link : links) {
        const QString url = link.toMap().value(QStringLiteral("url")).toString();
        if (!url.isEmpty())
            linkUrls.append(url);
    }

    QVariantMap record;
    record.insert(SummaryKey::id(), id);
    record.insert(QStringLiteral("user_handle"), userHandle);
    // The fallback title is the name up to its first dot, so "trip.notes.md" gives "trip".
    record.insert(SummaryKey::title(), parser.extractTitle(text, info.fileName().section(QLatin1Char('.'), 0, 0)));
    record.insert(SummaryKey::markdownSummary(), text);
    record.insert(SummaryKey::source(), SummaryRecord::localFileSource());
    record.insert(QStringLiteral("images"), QVariantList());
    record.insert(QStringLiteral("links"), linkUrls);
    record.insert(QStringLiteral("tags"), QVariantList());
    // The file's modification time, in UTC, stands as the creation time, so old texts do not all
    // appear as made on the day of the migration.
    record.insert(SummaryKey::createdAt(), info.lastModified().toUTC().toString(Qt::ISODate));
    record.insert(SummaryKey::status(), read ? QStringLiteral("read") : QStringLiteral("unread"));
    return record;
}

// An earlier run may have saved this very text and stopped before deleting the file; then the
// file goes now. A summary of another text (another file of the same name) leaves it alone.
void removeFileAlreadyKept(const QString &path, const QString &name, const QString &id, const QString &text,
                           bool lossless)
{
    qDebug() << "Summary with ID" << id << "already exists, skipping file:" << name;
    // Text decoded with loss can equal the summary although the file's own bytes are kept nowhere
    // else, so only a lossless match allows the deletion.
    if (!lossless || !summaryHoldsText(id, text))
        return;
    if (QFile::remove(path))
        qDebug() << "Deleted file already kept in summary ID:" << id << "file:" << name;
    else
        qWarning() << "Failed to delete original file after migration:" << path;
}

} // namespace

// Turns every text file of the reading folder into a summary, once per configuration. A text
// file is deleted only when its summary is on disk and holds exactly the file's text.
void FileManager::migrateLocalFiles()
{
    const QVariantMap config = loadConfig();
    // Loading the configuration above comes first also for m_readFiles, from which migrateFile()
    // decides whether a summary starts as read.
    if (configFlag(QStringLiteral("localFilesMigrated"))) {
        qDebug() << "Local files migration already completed";
        return;
    }

    refreshFileList();
    if (m_fileList.isEmpty()) {
        // An empty folder completes the migration too: files put there later are not converted at
        // the next start, but have to go through importFiles().
        writeMigrationCompletion();
        return;
    }

    qDebug() << "Starting migration of" << m_fileList.size() << "local files to summary format";
    makePrivatePath(summariesDirPath());

    const QString userHandle = config.value(QStringLiteral("userHandle")).toString();
    MarkdownParser parser;
    int migrated = 0;
    int failed = 0;
    // The loop walks a copy, so a refresh of m_fileList while it runs cannot disturb it.
    const QStringList names = m_fileList;
    int copied = 0;
    for (const QString &name : names) {
        switch (migrateFile(name, userHandle, parser)) {
        case FileMigration::Migrated:
            ++migrated;
            break;
        case FileMigration::Failed:
            ++failed;
            break;
        case FileMigration::Copied:
            ++copied;
            break;
        // A file whose id already has a summary enters none of the three counts here, unlike in
        // importFiles(), whether or not the file was deleted.
        case FileMigration::Kept:
            break;
        }
    }
    // Stored in the order importResult() reads: moved, copied, failed. They are set before
    // refreshFileList() emits its signal, so a listener asking then gets this run's numbers.
    m_importCounts[0] = migrated;
    m_importCounts[1] = copied;
    m_importCounts[2] = failed;

    refreshFileList();
    // Written even when some files failed. Those stay in the folder and can be tried again through
    // importFiles().
    writeMigrationCompletion();
    qDebug() << "Migration complete: migrated" << migrated << "files," << failed << "failed";
    emit summaryListChanged();
}

// The order protects the text: read, decode, save, read the summary back and compare, and only
// then delete the file. Each early return before the deletion leaves the file in place.
FileManager::FileMigration FileManager::migrateFile(const QString &name, const QString &userHandle,
                                                    MarkdownParser &parser)
{
    const QString path = m_defaultFolderPath + QLatin1Char('/') + name;
    const QFileInfo info(path);
    if (!info.exists()) {
        qWarning() << "File does not exist:" << path;
        return FileMigration::Failed;
    }
    // A file too large for any real text is kept unread: read whole it would either not fit
    // in memory or come back empty and pass for an empty text.
    QByteArray bytes;
    if (!WholeFileReader().readOrWarn(path, &bytes, "File too large to migrate, keeping it:", "Cannot read file:"))
        return FileMigration::Failed;
    bool lossless = false;
    const QString text = FileReader::decodeText(bytes, &lossless);
    const QString id = migratedFileId(name);

    // Checked before saving, so that an existing summary of this id is not overwritten.
    if (QFile::exists(summariesDirPath() + QLatin1Char('/') + id + QLatin1String(".json"))) {
        removeFileAlreadyKept(path, name, id, text, lossless);
        return FileMigration::Kept;
    }
    // The save emits summaryListChanged() for each file, in addition to the one signal at the end
    // of a whole run.
    if (!saveSummary(migratedRecord(id, userHandle, text, info, m_readFiles.contains(name), parser))) {
        qWarning() << "Failed to save summary for file:" << name;
        return FileMigration::Failed;
    }
    if (!summaryHoldsText(id, text)) {
        qWarning() << "Saved summary does not hold the text of file, keeping it:" << name;
        return FileMigration::Failed;
    }
    if (!lossless) {
        // The summary holds the text with U+FFFD where bytes did not decode; the original
        // stays so that nothing of it is lost.
        qWarning() << "File is not valid UTF-8, keeping original after migration:" << path;
        return FileMigration::Copied;
    }
    // With the summary verified, a failed deletion only means the text exists twice. A later
    // import finds the summary and tries the deletion again in removeFileAlreadyKept().
    if (!QFile::remove(path)) {
        qWarning() << "Failed to delete original file after migration:" << path;
        return FileMigration::Copied;
    }
    qDebug() << "Migrated file:" << name << "to summary ID:" << id;
    return FileMigration::Migrated;
}

QVariantMap FileManager::importFiles(const QStringList &names)
{
    const QString userHandle = loadConfig().value(QStringLiteral("userHandle")).toString();
    makePrivatePath(summariesDirPath());
    MarkdownParser parser;
    int counts[3] = {0, 0, 0};
    for (const QString &name : names) {
        // Only a file the list shows: a name is never a path out of the folder.
        if (!m_fileList.contains(name)) {
            qWarning() << "Not a file of the reading folder:" << name;
            ++counts[2];
            continue;
        }
        switch (migrateFile(name, userHandle, parser)) {
        case FileMigration::Migrated:
            ++counts[0];
            break;
        case FileMigration::Copied:
            ++counts[1];
            break;
        case FileMigration::Failed:
            ++counts[2];
            break;
        // A file copied earlier because it is not valid UTF-8 ends up here on a second import. It
        // still stays in the folder, so this time it counts as failed.
        case FileMigration::Kept:
            // Its text was in the library already and the file went, or a summary of
            // another text holds its name and the file stays.
            ++counts[QFile::exists(m_defaultFolderPath + QLatin1Char('/') + name) ? 2 : 0];
            break;
        }
    }
    // Copied before the refresh, whose signal may lead a listener to call importResult().
    std::copy(counts, counts + 3, m_importCounts);
    qDebug() << "Imported files: moved" << counts[0] << "copied" << counts[1] << "failed" << counts[2];
    refreshFileList();
    emit summaryListChanged();
    return importResult();
}

QVariantMap FileManager::importResult() const
{
    return QVariantMap{{QStringLiteral("moved"), m_importCounts[0]},
                       {QStringLiteral("copied"), m_importCounts[1]},
                       {QStringLiteral("failed"), m_importCounts[2]}};
}

// Every stored key stays; the current settings are written over them with the flag.
void FileManager::writeMigrationCompletion()
{
    ConfigFile::update([this](QJsonObject &object) {
        const QVariantMap settings = loadConfig();
        for (auto it = settings.constBegin(); it != settings.constEnd(); ++it)
            object.insert(it.key(), QJsonValue::fromVariant(it.value()));
        // Inserted after the settings, so that no value loaded under the same key can overwrite
        // the flag.
        object.insert(QStringLiteral("localFilesMigrated"), true);
    });
}

// ---------------------------------------------------------------------------------------
// Narration files
// ---------------------------------------------------------------------------------------

QString FileManager::audioCachePath(const QString &summaryId, const QString &langCode) const
{
    return SummaryFiles::narrationFilePath(summaryId, langCode);
}

bool FileManager::summaryHasNarration(const QVariantMap &summary, const QString &preferredLang) const
{
    // Tells whether the summary has a narration language to play for this preference, not whether
    // its file is on the device; summaryHasLocalAudio() checks the file.
    return !audioTargetLang(summary, preferredLang).isEmpty();
}

bool FileManager::summaryHasLocalAudio(const QVariantMap &summary, const QString &preferredLang) const
{
    const QString id = summary.value(SummaryKey::id()).toString();
    return NarrationFiles::exists(id, audioTargetLang(summary, preferredLang));
}

qint64 FileManager::localAudioFileDurationMs(const QString &pathOrUrl) const
{
    return NarrationFiles::durationMs(pathOrUrl);
}

bool FileManager::repairLocalAudio(const QString &pathOrUrl)
{
    // A repair does not announce itself; a caller that wants listeners to look again follows it
    // with notifyAudioCacheChanged().
    return NarrationFiles::repair(pathOrUrl);
}

void FileManager::notifyAudioCacheChanged()
{
    // Lets code outside this class, which changes narration files itself, have the signal sent
    // from here.
    emit audioCacheChanged();
}

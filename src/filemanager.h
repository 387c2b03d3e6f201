#ifndef FILEMANAGER_H
#define FILEMANAGER_H

#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>

class MarkdownParser;
class QThread;
class SummaryIndex;
struct IndexedSummary;

// The local store: the configuration file, the summary files, the reading folder and the
// narration files. Every operation reads the configuration file afresh; only the read files
// are kept (m_readFiles). The summary files are the truth: the listings come from an index of
// what the library's list shows, kept between runs beside them and brought up to date with
// the folder at the start of every listing, and a whole record is read from its file when
// asked for.
class FileManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList fileList READ fileList NOTIFY fileListChanged)
    Q_PROPERTY(QVariantList summaryList READ summaryList NOTIFY summaryListChanged)
    Q_PROPERTY(QString defaultFolderPath READ defaultFolderPath WRITE setDefaultFolderPath NOTIFY defaultFolderPathChanged)

public:
    explicit FileManager(QObject *parent = nullptr);
    ~FileManager() override;

    QStringList fileList() const { return m_fileList; }
    QVariantList summaryList() const;
    QString defaultFolderPath() const { return m_defaultFolderPath; }
    void setDefaultFolderPath(const QString &path);

    Q_INVOKABLE void refreshFileList();
    Q_INVOKABLE QVariantMap loadConfig();
    Q_INVOKABLE bool saveConfig(int wordsPerMinute, int fontSize, const QString &folderPath,
                                const QString &preferredSummaryLanguage = QString());
    Q_INVOKABLE bool configFlag(const QString &key, bool defaultValue = false) const;
    Q_INVOKABLE bool saveConfigFlag(const QString &key, bool value);
    Q_INVOKABLE QVariant configValue(const QString &key, const QVariant &defaultValue = QVariant()) const;
    Q_INVOKABLE bool saveConfigValue(const QString &key, const QVariant &value);
    Q_INVOKABLE QString ttsAllowedLanguages() const;
    Q_INVOKABLE QString markdownForDisplay(const QVariantMap &summary, const QString &preferredLang) const;
    Q_INVOKABLE bool summaryHasTranslation(const QVariantMap &summary, const QString &preferredLang) const;
    Q_INVOKABLE QString effectiveReadingLang(const QVariantMap &summary, const QString &preferredLang) const;
    Q_INVOKABLE QString audioTargetLang(const QVariantMap &summary, const QString &preferredLang) const;
    Q_INVOKABLE bool summaryAudioLanguagesContains(const QVariantMap &summary, const QString &langCode) const;
    Q_INVOKABLE QString audioCachePath(const QString &summaryId, const QString &langCode) const;
    Q_INVOKABLE bool summaryHasLocalAudio(const QVariantMap &summary, const QString &preferredLang) const;
    Q_INVOKABLE bool summaryHasNarration(const QVariantMap &summary, const QString &preferredLang) const;
    Q_INVOKABLE void notifyAudioCacheChanged();
    Q_INVOKABLE qint64 localAudioFileDurationMs(const QString &pathOrUrl) const;
    Q_INVOKABLE bool repairLocalAudio(const QString &pathOrUrl);
    Q_INVOKABLE void markFileAsRead(const QString &fileName);
    Q_INVOKABLE bool isFileRead(const QString &fileName) const;
    Q_INVOKABLE bool saveUserHandle(const QString &userHandle);
    Q_INVOKABLE bool saveToken(const QString &token);
    Q_INVOKABLE bool saveSummary(const QVariantMap &summary);
    Q_INVOKABLE QVariantMap getSummaryById(const QString &id) const;
    Q_INVOKABLE bool hasSummaryForSource(const QString &sourceUrl) const;
    Q_INVOKABLE QVariantList loadSummaries() const;
    Q_INVOKABLE QVariantList summaryListByStatus(const QString &status) const;
    Q_INVOKABLE void refreshSummaryList();
    Q_INVOKABLE void migrateLocalFiles();
    // Turns the named files of the reading folder (names of fileList) into summaries as the
    // migration does, whenever asked: a file leaves the folder only when its summary holds
    // its text exactly. Returns what became of them, as importResult does.
    Q_INVOKABLE QVariantMap importFiles(const QStringList &names);
    // What the last migration or import of this object did: "moved" (files now only in the
    // library), "copied" (added, with the original left in the folder) and "failed" counts.
    Q_INVOKABLE QVariantMap importResult() const;
    Q_INVOKABLE void saveSyncState(const QString &lastSyncTime, const QString &lastCursor, bool syncInProgress,
                                   const QString &syncError = QString());
    Q_INVOKABLE QVariantMap loadSyncState();
    Q_INVOKABLE bool deleteSummary(const QString &id);
    Q_INVOKABLE int deleteSummaries(const QVariantList &ids);

    // Saves without the success line and without summaryListChanged (for batched writers).
    bool saveSummaryWithoutRefresh(const QVariantMap &summary);
    // Hands every summary of the library to visit as the index keeps it, in listing order,
    // after the same check against the folder as summaryList (for the library model).
    void visitIndexedSummaries(const std::function<void(const IndexedSummary &)> &visit) const;
    // Hands the newest summaries of the library (every one when newest is 0) to visit as the
    // index's lasting store kept them, without checking the folder, when the index is opened by
    // this call and kept summaries (see SummaryIndex::visitKept); false otherwise. The next
    // visit or summaryChangesSince takes the others and checks.
    // When the index's lasting store is new or made again and the library is large, this
    // call instead starts building the store on a worker thread and returns false: see
    // summaryIndexBuilding.
    bool visitKeptSummaries(int newest, const std::function<void(const IndexedSummary &)> &visit) const;
    // Whether the index's lasting store is being built on a worker thread. Meanwhile saves and
    // removes go to the files (the index takes them as changes once built), and every other
    // call that needs the index waits for the build. summaryIndexBuildingChanged tells when it
    // is done; the next visitKeptSummaries then hands out the kept summaries.
    bool summaryIndexBuilding() const { return m_indexBuild != nullptr; }
    // A library of at least this many files builds its index on a worker thread.
    static const int kBackgroundBuildFiles = 500;
    // What changed in the library since position, as the index hands it out (see
    // SummaryIndex::changesSince), and the position now.
    bool summaryChangesSince(quint64 *position, const std::function<void(quint64 revision)> &gone,
                             const std::function<void(const IndexedSummary &)> &came) const;
    quint64 summaryChangePosition() const;
    // The revisions of the summaries whose title, text or translations hold every word of
    // text as the start of a word, letter case and accents ignored (for the library model);
    // false when the store cannot search full text.
    bool searchSummaries(const QString &text, QSet<quint64> *revisions) const;

    // The data directory and the configuration file, shared with the service client and the
    // narration fetcher. Paths are computed afresh on every call.
    static QString dataDirPath();
    static QString configFilePath();
    static QString summariesDirPath();
    // The stored configuration object; the empty object when the file is missing, unreadable,
    // damaged or not an object. Logs nothing.
    static QJsonObject readConfigObject();
    // Replaces the configuration file atomically with the indented object, readable and
    // writable by its owner only. False when the file could not be opened or committed.
    static bool writeConfigObject(const QJsonObject &object);

signals:
    void fileListChanged();
    void defaultFolderPathChanged();
    void summaryListChanged();
    void audioCacheChanged();
    void summaryIndexBuildingChanged();

private:
    // What became of one text file of the reading folder in the migration.
    // Copied: the summary was saved and the file stays (its text is not UTF-8, or it could
    // not be deleted); Kept: a summary of its name was there already.
    enum class FileMigration { Migrated, Copied, Kept, Failed };

    void ensureDefaultFolderExists();
    void saveReadFilesToConfig();
    bool removeSummaryFiles(const QString &id);
    FileMigration migrateFile(const QString &name, const QString &userHandle, MarkdownParser &parser);
    void writeMigrationCompletion();
    // The parsed summary files, kept between calls and checked against the folder on each.
    // Saves and removes pass waitForBuild false: they need the files only.
    SummaryIndex &summaryIndex(bool waitForBuild = true) const;
    void startIndexBuild() const;
    void finishIndexBuild() const;
    // Writes the index's waiting rows to its lasting store a little after the library changed,
    // so that a stop without an orderly end loses few of them.
    void scheduleIndexFlush() const;

    QString m_defaultFolderPath;
    int m_importCounts[3] = {0, 0, 0}; // moved, copied, failed
    QStringList m_fileList;
    QSet<QString> m_readFiles;
    mutable std::unique_ptr<SummaryIndex> m_summaryIndex;
    mutable QTimer m_indexFlushTimer;
    mutable std::unique_ptr<QThread> m_indexBuild;
    mutable bool m_indexBuilt = false; // a build was started in this process
};

#endif // FILEMANAGER_H

#include "store/summaryindex.h"

#include "store/filestamp.h"

#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <QVector>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/inotify.h>
#endif

namespace {

// Summary files are named *.json in any letter case (each character compared in lower case).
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

struct Entry
{
    QString name;
    FileStamp stamp;
    qint64 stampTakenAt = 0;
    enum State { Unread, Accepted, Rejected } state = Unread;
    IndexedSummary summary;
    qint64 rowId = 0; // its row in the lasting store, 0 when none
    quint64 scan = 0;  // the last listing of the folder that found it
};

using SortKey = std::pair<QString, QString>; // the name in lower case, the name

// Shared by the indexes of every thread (a first start builds its store on a worker thread).
std::atomic<qint64> g_filesReadInProcess(0);
std::atomic<quint64> g_lastRevision(0);
std::atomic<quint64> g_lastStore(0);

// The lasting store's mark in its header ("Sorv"), so that a database of another program
// found under its name is never taken for one.
const int kStoreApplicationId = 0x536f7276;

// The words of a search as an FTS5 query: every word must start a word of the texts.
QString fullTextQuery(const QString &text)
{
    QStringList terms;
    QString word;
    const auto take = [&terms, &word] {
        if (!word.isEmpty())
            terms.append(QLatin1Char('"') + word + QStringLiteral("\"*"));
        word.clear();
    };
    for (const QChar c : text) {
        if (c.isLetterOrNumber() || c.isMark())
            word.append(c);
        else
            take();
    }
    take();
    return terms.join(QLatin1Char(' '));
}

// A 64-bit digest of a summary's searchable texts, to tell whether they changed.
quint64 textDigest(const QString &text)
{
    return (quint64(qHash(text, 0x9e3779b9U)) << 32) | quint64(qHash(text, 0x7f4a7c15U));
}

// A kept row: the file's stamp, when it was taken and the list fields, as numbers and
// UTF-16 texts in the processor's own byte order (the store never leaves the phone), each
// text after its length, each list after its number of texts. Reading a row back copies the
// texts that differ between summaries and looks up the texts and lists that many share
// (languages, statuses) by their bytes, so those cost no allocation.
class RowWriter
{
public:
    void number(qint64 value) { m_bytes.append(reinterpret_cast<const char *>(&value), int(sizeof value)); }
    void text(const QString &value)
    {
        number(value.size());
        m_bytes.append(reinterpret_cast<const char *>(value.constData()), value.size() * int(sizeof(QChar)));
    }
    void list(const QStringList &values)
    {
        number(values.size());
        for (const QString &value : values)
            text(value);
    }
    void bytes(const QByteArray &value)
    {
        number(value.size());
        m_bytes.append(value);
    }
    QByteArray result() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

class RowReader
{
public:
    explicit RowReader(const QByteArray &bytes)
        : m_at(bytes.constData())
        , m_end(bytes.constData() + bytes.size())
    {
    }
    bool ok() const { return m_ok; }
    bool atEnd() const { return m_at == m_end; }
    qint64 number()
    {
        qint64 value = 0;
        if (!take(sizeof value))
            return 0;
        std::memcpy(&value, m_at - sizeof value, sizeof value);
        return value;
    }
    QString text()
    {
        const char *start = textBytes();
        return m_ok ? QString(reinterpret_cast<const QChar *>(start), int((m_at - start) / 2)) : QString();
    }
    // A text many rows share, one copy for all.
    QString sharedText()
    {
        static thread_local QHash<QByteArray, QString> texts;
        const char *start = textBytes();
        if (!m_ok)
            return QString();
        const QByteArray key = QByteArray::fromRawData(start, int(m_at - start));
        auto found = texts.constFind(key);
        if (found == texts.cend())
            found = texts.insert(QByteArray(start, int(m_at - start)),
                                 QString(reinterpret_cast<const QChar *>(start), int((m_at - start) / 2)));
        return *found;
    }
    // A list many rows share, one copy for all.
    QStringList sharedList()
    {
        static thread_local QHash<QByteArray, QStringList> lists;
        const char *start = m_at;
        const qint64 count = number();
        if (count < 0 || count > (m_end - m_at) / qint64(sizeof(qint64)))
            m_ok = false;
        for (qint64 i = 0; m_ok && i < count; ++i)
            textBytes();
        if (!m_ok)
            return QStringList();
        const QByteArray key = QByteArray::fromRawData(start, int(m_at - start));
        auto found = lists.constFind(key);
        if (found == lists.cend()) {
            QStringList list;
            RowReader again(key);
            again.number();
            for (qint64 i = 0; i < count; ++i)
                list.append(again.text());
            found = lists.insert(QByteArray(start, int(m_at - start)), list);
        }
        return *found;
    }
    QByteArray bytes()
    {
        const qint64 size = number();
        if (size < 0 || size > m_end - m_at)
            m_ok = false;
        if (!m_ok)
            return QByteArray();
        m_at += size;
        return QByteArray(m_at - size, int(size));
    }

private:
    bool take(size_t size)
    {
        if (!m_ok || size_t(m_end - m_at) < size)
            return m_ok = false;
        m_at += size;
        return true;
    }
    // Skips a text, returning where its characters start.
    const char *textBytes()
    {
        const qint64 size = number();
        if (size < 0 || size > (m_end - m_at) / 2)
            m_ok = false;
        if (!m_ok)
            return m_at;
        m_at += size * 2;
        return m_at - size * 2;
    }

    const char *m_at;
    const char *m_end;
    bool m_ok = true;
};

QByteArray recordBytes(const FileStamp &stamp, qint64 stampTakenAt, const IndexedSummary &summary)
{
    RowWriter row;
    for (const qint64 value : {stamp.size, stamp.modifiedSeconds, stamp.modifiedNanoseconds, stamp.changedSeconds,
                               stamp.changedNanoseconds, qint64(stamp.inode), qint64(stamp.device), stampTakenAt,
                               summary.createdMs, qint64(summary.hasView)})
        row.number(value);
    for (const QString *text : {&summary.id, &summary.title, &summary.source, &summary.createdAt, &summary.language,
                                &summary.status})
        row.text(*text);
    for (const QStringList *list : {&summary.translationLanguages, &summary.narrationLanguages, &summary.translatedLanguages})
        row.list(*list);
    QByteArray record;
    if (!summary.record.isEmpty()) {
        QDataStream stream(&record, QIODevice::WriteOnly);
        stream.setVersion(QDataStream::Qt_5_6);
        stream << summary.record;
    }
    row.bytes(record);
    return row.result();
}

bool recordFromBytes(const QByteArray &bytes, FileStamp *stamp, qint64 *stampTakenAt, IndexedSummary *summary)
{
    RowReader row(bytes);
    for (qint64 *value : {&stamp->size, &stamp->modifiedSeconds, &stamp->modifiedNanoseconds, &stamp->changedSeconds,
                          &stamp->changedNanoseconds})
        *value = row.number();
    stamp->inode = quint64(row.number());
    stamp->device = quint64(row.number());
    *stampTakenAt = row.number();
    summary->createdMs = row.number();
    summary->hasView = row.number() != 0;
    summary->id = row.text();
    summary->title = row.text();
    summary->source = row.text();
    summary->createdAt = row.text();
    summary->language = row.sharedText();
    summary->status = row.sharedText();
    summary->translationLanguages = row.sharedList();
    summary->narrationLanguages = row.sharedList();
    summary->translatedLanguages = row.sharedList();
    const QByteArray record = row.bytes();
    if (!row.ok() || !row.atEnd())
        return false;
    if (!record.isEmpty()) {
        QDataStream stream(record);
        stream.setVersion(QDataStream::Qt_5_6);
        stream >> summary->record;
        return stream.status() == QDataStream::Ok && stream.atEnd();
    }
    return true;
}

} // namespace

struct SummaryIndex::Private
{
    Reader reader;
    QString dirPath; // the folder the entries belong to; empty when none
    QByteArray nativeDirPath;
    quint64 dirDevice = 0;
    quint64 dirInode = 0;
    std::map<SortKey, Entry> entries;
    QHash<QString, Entry *> byName;
    QSet<QString> changed; // names reported by change reports since the last check
    bool rescan = true;
    quint64 scans = 0;
    int inotifyFd = -1;
    bool useReports = true;
    qint64 filesRead = 0;
    // What came and went since the log's start, for those following the index by changes.
    struct Change
    {
        quint64 revision;
        bool came;
    };
    std::vector<Change> changes;
    quint64 changesStart = 0; // the position of changes[0]
    QHash<quint64, const Entry *> byRevision;
    QSet<QString> unread;   // names whose file waits to be read
    QSet<QString> rejected; // names whose file was rejected at its last reading
    // Listings and tallies kept between calls, brought up to date by the changes since.
    struct Listing
    {
        bool valid = false;
        quint64 position = 0;
        QVariantList records; // in listing order
        QVector<SortKey> keys;
        QVector<quint64> revisions;
    };
    // Kept as 64-bit digests of the texts, not the texts: a count that says yes is
    // confirmed against the summaries themselves, so two texts sharing a digest cost a pass,
    // never a wrong answer.
    struct Tally
    {
        bool valid = false;
        quint64 position = 0;
        QHash<quint64, int> counts;  // by digest
        QHash<quint64, quint64> digests; // by revision
    };
    std::map<QString, Listing> listings;
    std::map<QString, Tally> tallies;
    // The lasting store: its name beside the folder, its connection while open, the names
    // whose row waits to be written and their texts for search.
    QString storeName;
    QString connection;
    bool storeOpen = false;
    bool fullText = false;
    QSet<QString> unstored;
    QHash<QString, QString> texts;
    QHash<qint64, Entry *> byRowId;
    qint64 dataVersion = -1; // the store's data version when byRowId last matched its rows

    ~Private()
    {
        flush();
        closeStore();
        stopWatching();
    }

    QString storePath() const { return QFileInfo(dirPath).path() + QLatin1Char('/') + storeName; }
    void openStore();
    bool loadStore(QSqlDatabase &db);
    bool takeRows(QSqlQuery &query, bool alreadyTaken);
    // A first visit of the kept rows may take only the newest firstRows of them; the others
    // (rowsToLoad) are taken before anything else looks at the index.
    int firstRows = 0;
    bool rowsToLoad = false;
    bool loadRest();
    void closeStore();
    void dropStore();
    void flush();
    // Rows wait in memory for a search, the index's end or an explicit flush, so that a save
    // or a start costs no transaction; a large batch (a first start, a sync) is written at once.
    void flushIfLarge()
    {
        if (unstored.size() >= 1000)
            flush();
    }
    bool writeRows(QSqlDatabase &db);
    // The full-text index grows by one segment each write; once rows of half the library
    // have been written since they were last merged, they are merged into one, which halves
    // the time of a search for a short word start.
    int rowsSinceMerge = 0;
    void mergeIfFragmented()
    {
        if (!fullText || rowsSinceMerge < std::max<int>(1000, int(entries.size() / 2)))
            return;
        rowsSinceMerge = 0;
        QSqlQuery(QSqlDatabase::database(connection, false)).exec(QStringLiteral("INSERT INTO texts(texts) VALUES('optimize')"));
    }
    qint64 storeDataVersion() const;
    bool takeRowIds();
    // Every summary entering or leaving the index changes its row.
    void restore(const QString &name)
    {
        if (storeOpen)
            unstored.insert(name);
    }

    void stopWatching()
    {
        if (inotifyFd >= 0)
            ::close(inotifyFd);
        inotifyFd = -1;
    }

    void reset()
    {
        closeStore();
        stopWatching();
        entries.clear();
        byName.clear();
        changed.clear();
        // Whoever follows the changes starts again from a visit.
        changesStart += changes.size() + 1;
        changes.clear();
        byRevision.clear();
        unread.clear();
        rejected.clear();
        listings.clear();
        tallies.clear();
        dirPath.clear();
        nativeDirPath.clear();
        rescan = true;
    }

    void startWatching()
    {
#ifdef Q_OS_LINUX
        inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inotifyFd < 0)
            return;
        const uint32_t mask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO
                              | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
        if (::inotify_add_watch(inotifyFd, nativeDirPath.constData(), mask) < 0)
            stopWatching();
#endif
    }

    // Takes in the change reports queued so far. A name in ignored is the store's own write
    // just done: its reports are its own.
    void drainReports(const QString &ignored = QString())
    {
#ifdef Q_OS_LINUX
        if (inotifyFd < 0)
            return;
        alignas(struct inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t got = ::read(inotifyFd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                    stopWatching();
                    rescan = true;
                }
                return;
            }
            for (ssize_t offset = 0; offset < got;) {
                const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + offset);
                offset += ssize_t(sizeof(struct inotify_event)) + event->len;
                if (event->mask & IN_Q_OVERFLOW) {
                    rescan = true;
                } else if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
                    // The folder itself went away: begin again at the next listing.
                    stopWatching();
                    rescan = true;
                    return;
                } else if (event->len > 0) {
                    const QString name = QFile::decodeName(event->name);
                    if (hasJsonSuffix(name) && name != ignored)
                        changed.insert(name);
                }
            }
        }
#else
        Q_UNUSED(ignored);
#endif
    }

    QByteArray nativePathOf(const QString &name) const
    {
        return nativeDirPath + '/' + QFile::encodeName(name);
    }

    void came(Entry &entry)
    {
        byRevision.insert(entry.summary.revision, &entry);
        changes.push_back(Change{entry.summary.revision, true});
        entry.summary.fileName = entry.name;
        if (storeOpen) {
            texts.insert(entry.name, entry.summary.searchText);
            restore(entry.name);
        }
        entry.summary.searchText.clear();
    }

    // The entry's summary leaves the index (its file is gone, changed or about to be read again).
    void leaving(const Entry &entry)
    {
        if (entry.state != Entry::Accepted)
            return;
        restore(entry.name);
        texts.remove(entry.name);
        byRevision.remove(entry.summary.revision);
        changes.push_back(Change{entry.summary.revision, false});
        // The log is kept to a size of the order of the index; a follower left behind visits.
        const size_t limit = 4096 + 2 * entries.size();
        if (changes.size() > limit) {
            const size_t dropped = changes.size() / 2;
            changes.erase(changes.begin(), changes.begin() + std::ptrdiff_t(dropped));
            changesStart += dropped;
        }
    }

    Entry *insert(const QString &name)
    {
        Entry &entry = entries[SortKey(name.toLower(), name)];
        entry.name = name;
        byName.insert(name, &entry);
        return &entry;
    }

    void erase(const QString &name)
    {
        Entry *entry = byName.take(name);
        if (entry) {
            leaving(*entry);
            unread.remove(name);
            rejected.remove(name);
            entries.erase(SortKey(name.toLower(), name));
        }
    }

    // Brings one name up to date with the file now on disk (stamp only; reading waits for
    // the listing, so that reasons are logged in listing order).
    // A listing passes its open folder and the name as listed.
    Entry *check(const QString &name, const qint64 now, int folderFd = -1, const char *listedName = nullptr)
    {
        FileStamp stamp;
        const bool found = folderFd >= 0 ? FileStamp::readInFolder(folderFd, listedName, &stamp)
                                         : FileStamp::read(nativePathOf(name), FileStamp::RegularFile, &stamp);
        if (!found) {
            erase(name);
            return nullptr;
        }
        Entry *entry = byName.value(name);
        if (!entry)
            entry = insert(name);
        else if (entry->state == Entry::Accepted && entry->stamp == stamp && entry->stamp.settledAt(entry->stampTakenAt))
            return entry;
        leaving(*entry);
        entry->stamp = stamp;
        entry->stampTakenAt = now;
        entry->state = Entry::Unread;
        entry->summary = IndexedSummary();
        unread.insert(name);
        rejected.remove(name);
        return entry;
    }

    // Lists the folder: regular files named *.json in any letter case, hidden ones too.
    void scanAll()
    {
        DIR *dir = ::opendir(nativeDirPath.constData());
        if (!dir) {
            reset();
            return;
        }
        const qint64 now = FileStamp::now();
        const quint64 scan = ++scans;
        while (const struct dirent *item = ::readdir(dir)) {
            const QString name = QFile::decodeName(item->d_name);
            if (!hasJsonSuffix(name) || name == QLatin1String(".") || name == QLatin1String(".."))
                continue;
            if (item->d_type != DT_REG && item->d_type != DT_UNKNOWN)
                continue;
            if (Entry *entry = check(name, now, ::dirfd(dir), item->d_name))
                entry->scan = scan;
        }
        ::closedir(dir);
        for (auto it = entries.begin(); it != entries.end();) {
            if (it->second.scan != scan) {
                leaving(it->second);
                unread.remove(it->second.name);
                rejected.remove(it->second.name);
                byName.remove(it->second.name);
                it = entries.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Whether dirPath is the folder the entries belong to; starts over when it is not.
    bool follow(const QString &path)
    {
        const QByteArray native = QFile::encodeName(path);
        struct stat status;
        if (::stat(native.constData(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            reset();
            return false;
        }
        if (path != dirPath || quint64(status.st_dev) != dirDevice || quint64(status.st_ino) != dirInode) {
            reset();
            dirPath = path;
            nativeDirPath = native;
            dirDevice = status.st_dev;
            dirInode = status.st_ino;
            if (!storeName.isEmpty())
                openStore();
        }
        if (inotifyFd < 0 && useReports) {
            // Watching starts before the listing, so no change falls between the two.
            startWatching();
            rescan = true;
        }
        return true;
    }

    bool bringUpToDate(const QString &path);

    // Reads the files waiting to be read and, for a listing, again those rejected before (so
    // their reasons are logged at every listing), in listing order; returns the number rejected.
    int readPending(bool rejectedToo)
    {
        std::vector<SortKey> names;
        for (const QString &name : std::as_const(unread))
            names.emplace_back(name.toLower(), name);
        for (const QString &name : std::as_const(rejected)) {
            if (rejectedToo && !unread.contains(name))
                names.emplace_back(name.toLower(), name);
        }
        std::sort(names.begin(), names.end());
        for (const SortKey &key : names) {
            Entry *entry = byName.value(key.second);
            if (entry && entry->state != Entry::Accepted)
                read(entry);
        }
        unread.clear();
        return rejected.size();
    }

    // The summaries gone since position and those come (a summary that came and went again
    // is neither); false when the log does not reach back to position.
    bool changesSince(quint64 position, QSet<quint64> *left, QSet<quint64> *arrived) const
    {
        if (position < changesStart || position > changesStart + changes.size())
            return false;
        for (auto change = changes.cbegin() + std::ptrdiff_t(position - changesStart); change != changes.cend(); ++change) {
            if (change->came)
                arrived->insert(change->revision);
            else if (!arrived->remove(change->revision))
                left->insert(change->revision);
        }
        return true;
    }

    void read(Entry *entry)
    {
        IndexedSummary summary;
        ++filesRead;
        ++g_filesReadInProcess;
        unread.remove(entry->name);
        if (reader(dirPath + QLatin1Char('/') + entry->name, &summary)) {
            entry->state = Entry::Accepted;
            entry->summary = summary;
            entry->summary.revision = ++g_lastRevision;
            rejected.remove(entry->name);
            came(*entry);
            flushIfLarge();
        } else {
            entry->state = Entry::Rejected;
            entry->summary = IndexedSummary();
            rejected.insert(entry->name);
        }
    }
};

const int SummaryIndex::kStoreVersion = 5;


SummaryIndex::SummaryIndex(Reader reader, ChangeReports changeReports, const QString &storeName)
    : d(new Private)
{
    d->reader = std::move(reader);
    d->useReports = changeReports == ChangeReports::Used;
    d->storeName = storeName;
}

// Opens the lasting store beside the folder and takes the kept summaries from it; a store
// that is not ours, of another version or that fails to read is deleted and made anew.
void SummaryIndex::Private::openStore()
{
    connection = QStringLiteral("summaryindex-%1").arg(++g_lastStore);
    for (int attempt = 0; attempt < 2 && !storeOpen; ++attempt) {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            db.setDatabaseName(storePath());
            if (db.open() && loadStore(db)) {
                storeOpen = true;
                dataVersion = storeDataVersion();
                break;
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(connection);
        // Whatever is there is no store of ours, or a damaged one: it goes.
        for (const char *suffix : {"", "-wal", "-shm", "-journal"})
            QFile::remove(storePath() + QLatin1String(suffix));
        if (attempt == 1)
            connection.clear(); // no store: the index lasts only as long as the process
        if (attempt == 0) {
            // The kept summaries taken before the failure are not trusted.
            entries.clear();
            byName.clear();
            byRevision.clear();
            byRowId.clear();
            changesStart += changes.size() + 1;
            changes.clear();
        }
    }
}

// Changes with every commit of another connection to the store (another index of it).
qint64 SummaryIndex::Private::storeDataVersion() const
{
    QSqlQuery query(QSqlDatabase::database(connection, false));
    if (!query.exec(QStringLiteral("PRAGMA data_version")) || !query.next())
        return -1;
    return query.value(0).toLongLong();
}

// Takes the rows' ids afresh after another index of the same store wrote to it.
bool SummaryIndex::Private::takeRowIds()
{
    const qint64 version = storeDataVersion();
    if (version >= 0 && version == dataVersion)
        return true;
    QSqlQuery query(QSqlDatabase::database(connection, false));
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT rowid, name FROM files")))
        return false;
    byRowId.clear();
    for (auto &item : entries)
        item.second.rowId = 0;
    while (query.next()) {
        Entry *entry = byName.value(query.value(1).toString());
        if (entry) {
            entry->rowId = query.value(0).toLongLong();
            byRowId.insert(entry->rowId, entry);
        }
    }
    dataVersion = version;
    return true;
}

bool SummaryIndex::Private::loadStore(QSqlDatabase &db)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("PRAGMA application_id")) || !query.next())
        return false;
    const int applicationId = query.value(0).toInt();
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next())
        return false;
    const int version = query.value(0).toInt();
    if (!query.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) || !query.next())
        return false;
    const bool empty = query.value(0).toInt() == 0;
    if (empty && applicationId == 0 && version == 0) {
        // A new store.
        if (!query.exec(QStringLiteral("PRAGMA journal_mode=WAL"))
            || !query.exec(QStringLiteral("PRAGMA application_id=%1").arg(kStoreApplicationId))
            || !query.exec(QStringLiteral("PRAGMA user_version=%1").arg(SummaryIndex::kStoreVersion))
            || !query.exec(QStringLiteral("CREATE TABLE files (id INTEGER PRIMARY KEY AUTOINCREMENT,"
                                          " name TEXT UNIQUE NOT NULL, digest INTEGER NOT NULL, created INTEGER NOT NULL,"
                                          " record BLOB NOT NULL)"))
            || !query.exec(QStringLiteral("CREATE INDEX files_created ON files (created)")))
            return false;
        // Words are matched by their start, with letter case and accents folded. Without
        // FTS5 in the phone's SQLite the store still lasts, without full-text search.
        query.exec(QStringLiteral("CREATE VIRTUAL TABLE texts USING fts5(body, content='',"
                                  " tokenize='unicode61 remove_diacritics 2', prefix='1 2 3', detail=none)"));
    } else if (applicationId != kStoreApplicationId || version != SummaryIndex::kStoreVersion) {
        return false;
    }
    if (!query.exec(QStringLiteral("PRAGMA synchronous=NORMAL")))
        return false;
    fullText = query.exec(QStringLiteral("SELECT rowid FROM texts WHERE rowid = 0"));
    if (!query.exec(QStringLiteral("SELECT count(*) FROM files")) || !query.next())
        return false;
    const int rows = query.value(0).toInt();
    // Too many dead full-text rows: made again from the files.
    if (fullText && (!query.exec(QStringLiteral("SELECT count(*) FROM texts_docsize")) || !query.next()
                     || query.value(0).toLongLong() - rows > std::max(1000, rows)))
        return false;
    byName.reserve(rows);
    byRevision.reserve(rows);
    byRowId.reserve(rows);
    query.setForwardOnly(true);
    if (firstRows > 0 && rows > firstRows) {
        // The newest first, and every row made at the same time as the last of them.
        query.prepare(QStringLiteral("SELECT rowid, name, record FROM files WHERE created >="
                                     " (SELECT created FROM files ORDER BY created DESC LIMIT 1 OFFSET ?)"));
        query.addBindValue(firstRows - 1);
        if (!query.exec() || !takeRows(query, false))
            return false;
        rowsToLoad = true;
        return true;
    }
    // In the table's own order, which reads the table front to back.
    return query.exec(QStringLiteral("SELECT rowid, name, record FROM files")) && takeRows(query, false);
}

// Takes the kept rows the query selected; those of names taken before are passed over when
// alreadyTaken allows, and make the store untrusted otherwise.
bool SummaryIndex::Private::takeRows(QSqlQuery &query, bool alreadyTaken)
{
    while (query.next()) {
        const QString name = query.value(1).toString();
        if (alreadyTaken && byName.contains(name))
            continue;
        IndexedSummary summary;
        FileStamp stamp;
        qint64 takenAt = 0;
        if (name.isEmpty() || byName.contains(name)
            || !recordFromBytes(query.value(2).toByteArray(), &stamp, &takenAt, &summary))
            return false;
        Entry &entry = entries.emplace(SortKey(name.toLower(), name), Entry()).first->second;
        entry.name = name;
        byName.insert(name, &entry);
        entry.rowId = query.value(0).toLongLong();
        entry.stamp = stamp;
        entry.stampTakenAt = takenAt;
        entry.state = Entry::Accepted;
        entry.summary = std::move(summary);
        entry.summary.revision = ++g_lastRevision;
        entry.summary.fileName = name;
        byRowId.insert(entry.rowId, &entry);
        byRevision.insert(entry.summary.revision, &entry);
        changes.push_back(Change{entry.summary.revision, true});
    }
    return query.lastError().type() == QSqlError::NoError;
}

void SummaryIndex::Private::closeStore()
{
    if (connection.isEmpty())
        return;
    QSqlDatabase::database(connection, false).close();
    QSqlDatabase::removeDatabase(connection);
    connection.clear();
    storeOpen = false;
    rowsToLoad = false;
    fullText = false;
    rowsSinceMerge = 0;
    unstored.clear();
    texts.clear();
    byRowId.clear();
}

// A store that failed to take a write is deleted: the next run makes it again.
void SummaryIndex::Private::dropStore()
{
    const QString path = storePath();
    closeStore();
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(suffix));
    for (auto &item : entries)
        item.second.rowId = 0;
}

// Writes the rows of the summaries that came or went since the last flush, in one transaction.
void SummaryIndex::Private::flush()
{
    if (!storeOpen || unstored.isEmpty())
        return;
    bool written;
    {
        QSqlDatabase db = QSqlDatabase::database(connection, false);
        written = writeRows(db);
    }
    if (written) {
        rowsSinceMerge += unstored.size();
        unstored.clear();
        texts.clear();
        mergeIfFragmented();
    } else {
        dropStore();
    }
}

// The full-text table keeps no copy of the texts (the files hold them), so a row of it
// cannot be deleted: a summary whose texts stay (a new status) keeps its row and its row id,
// one whose texts changed or that left leaves a dead row behind, which no kept row's id
// matches (ids are never reused) and a search passes over. A store with more dead rows than
// live ones is made again from the files at the next start.
bool SummaryIndex::Private::writeRows(QSqlDatabase &db)
{
    if (!db.transaction())
        return false;
    bool ok = true;
    QSqlQuery find(db), removeFile(db), updateFile(db), insertFile(db), insertText(db);
    ok = ok && find.prepare(QStringLiteral("SELECT rowid, digest FROM files WHERE name = ?"))
         && removeFile.prepare(QStringLiteral("DELETE FROM files WHERE rowid = ?"))
         && updateFile.prepare(QStringLiteral("UPDATE files SET created = ?, record = ? WHERE rowid = ?"))
         && insertFile.prepare(QStringLiteral("INSERT INTO files (name, digest, created, record) VALUES (?, ?, ?, ?)"));
    if (fullText)
        ok = ok && insertText.prepare(QStringLiteral("INSERT INTO texts (rowid, body) VALUES (?, ?)"));
    for (auto name = unstored.cbegin(); ok && name != unstored.cend(); ++name) {
        Entry *entry = byName.value(*name);
        if (entry && entry->rowId != 0) {
            byRowId.remove(entry->rowId);
            entry->rowId = 0;
        }
        const bool accepted = entry && entry->state == Entry::Accepted;
        const QString text = accepted ? texts.value(entry->name) : QString();
        const qint64 digest = qint64(textDigest(text));
        qint64 kept = 0; // the row that stays, its texts unchanged
        find.addBindValue(*name);
        ok = find.exec();
        while (ok && find.next()) {
            const qint64 rowId = find.value(0).toLongLong();
            byRowId.remove(rowId);
            if (accepted && kept == 0 && find.value(1).toLongLong() == digest) {
                kept = rowId;
                continue;
            }
            removeFile.addBindValue(rowId);
            ok = removeFile.exec();
        }
        if (!ok || !accepted)
            continue;
        const QByteArray record = recordBytes(entry->stamp, entry->stampTakenAt, entry->summary);
        if (kept != 0) {
            updateFile.addBindValue(entry->summary.createdMs);
            updateFile.addBindValue(record);
            updateFile.addBindValue(kept);
            ok = updateFile.exec();
            entry->rowId = kept;
            byRowId.insert(entry->rowId, entry);
            continue;
        }
        insertFile.addBindValue(entry->name);
        insertFile.addBindValue(digest);
        insertFile.addBindValue(entry->summary.createdMs);
        insertFile.addBindValue(record);
        ok = insertFile.exec();
        if (!ok)
            break;
        entry->rowId = insertFile.lastInsertId().toLongLong();
        byRowId.insert(entry->rowId, entry);
        if (fullText) {
            insertText.addBindValue(entry->rowId);
            insertText.addBindValue(text);
            ok = insertText.exec();
        }
    }
    find.finish();
    if (ok && db.commit())
        return true;
    db.rollback();
    return false;
}

// Takes the kept rows a first visit left in the store; a store that fails to read them is
// not trusted: the index starts over, and the next opening makes it again when it stays so.
bool SummaryIndex::Private::loadRest()
{
    if (!rowsToLoad)
        return true;
    rowsToLoad = false;
    QSqlQuery query(QSqlDatabase::database(connection, false));
    query.setForwardOnly(true);
    if (query.exec(QStringLiteral("SELECT rowid, name, record FROM files")) && takeRows(query, true)
        && query.lastError().type() == QSqlError::NoError)
        return true;
    query.finish();
    const QString path = storePath();
    reset();
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(suffix));
    return false;
}

SummaryIndex::~SummaryIndex() = default;

// Brings the entries up to date with the folder (stamps only); false when it does not exist.
bool SummaryIndex::Private::bringUpToDate(const QString &path)
{
    loadRest();
    if (!follow(path))
        return false;
    drainReports();
    if (rescan || inotifyFd < 0) {
        changed.clear();
        rescan = false;
        scanAll();
        if (dirPath.isEmpty())
            return false;
    } else if (!changed.isEmpty()) {
        const qint64 now = FileStamp::now();
        for (const QString &name : std::as_const(changed))
            check(name, now);
        changed.clear();
    }
    return true;
}

int SummaryIndex::visit(const QString &dirPath, const std::function<void(IndexedSummary &)> &visit)
{
    if (!d->bringUpToDate(dirPath))
        return -1;
    int rejected = 0;
    for (auto &item : d->entries) {
        Entry &entry = item.second;
        if (entry.state != Entry::Accepted)
            d->read(&entry);
        if (entry.state == Entry::Accepted)
            visit(entry.summary);
        else
            ++rejected;
    }
    d->flushIfLarge();
    return rejected;
}

bool SummaryIndex::awaitsBuild() const
{
    return d->storeOpen && d->entries.empty() && d->scans == 0;
}

void SummaryIndex::build(Reader reader, const QString &dirPath, const QString &storeName)
{
    SummaryIndex index(std::move(reader), ChangeReports::Ignored, storeName);
    index.visit(dirPath, [](IndexedSummary &) {});
    // The index's end writes the rows still waiting and closes the connection in this thread.
}

bool SummaryIndex::visitKept(const QString &dirPath, int newest, const std::function<void(IndexedSummary &)> &visit)
{
    if (!d->dirPath.isEmpty() || d->storeName.isEmpty())
        return false;
    // Opens the store and starts watching the folder, leaving the listing of the folder due.
    d->firstRows = std::max(0, newest);
    const bool followed = d->follow(dirPath);
    d->firstRows = 0;
    if (!followed || !d->storeOpen || d->entries.empty())
        return false;
    for (auto &item : d->entries) {
        if (item.second.state == Entry::Accepted)
            visit(item.second.summary);
    }
    return true;
}

void SummaryIndex::saved(const QString &dirPath, const QString &fileName, const IndexedSummary &summary)
{
    if (dirPath != d->dirPath || d->dirPath.isEmpty())
        return; // not indexed yet: the next listing reads the folder
    if (!d->loadRest())
        return;
    // The reports queued by now are those of this write, and of other files; what was
    // reported for this file before is replaced by what was just written.
    d->drainReports(fileName);
    d->changed.remove(fileName);
    FileStamp stamp;
    if (!FileStamp::read(d->nativePathOf(fileName), FileStamp::RegularFile, &stamp)) {
        d->erase(fileName);
        return;
    }
    Entry *entry = d->byName.value(fileName);
    if (!entry)
        entry = d->insert(fileName);
    d->leaving(*entry);
    d->unread.remove(fileName);
    entry->stamp = stamp;
    entry->stampTakenAt = FileStamp::now();
    entry->state = Entry::Accepted;
    entry->summary = summary;
    entry->summary.revision = ++g_lastRevision;
    d->came(*entry);
    // A batch of saves (a sync) writes its rows here, with the saves, rather than in the
    // listing that follows them.
    d->flushIfLarge();
}

quint64 SummaryIndex::changePosition() const
{
    return d->changesStart + d->changes.size();
}

bool SummaryIndex::changesSince(const QString &dirPath, quint64 *position, const std::function<void(quint64)> &gone,
                                const std::function<void(const IndexedSummary &)> &came)
{
    if (!d->bringUpToDate(dirPath))
        return false;
    // Files changed or added since are read now; files that were rejected stay so until
    // their stamp changes.
    d->readPending(false);
    QSet<quint64> left;
    QSet<quint64> arrived;
    if (!d->changesSince(*position, &left, &arrived))
        return false;
    *position = changePosition();
    for (const quint64 revision : std::as_const(left))
        gone(revision);
    for (const quint64 revision : std::as_const(arrived)) {
        const Entry *entry = d->byRevision.value(revision);
        if (entry)
            came(entry->summary);
    }
    return true;
}

int SummaryIndex::listing(const QString &dirPath, const QString &name,
                          const std::function<bool(const IndexedSummary &)> &accepts, QVariantList *records)
{
    if (!d->bringUpToDate(dirPath))
        return -1;
    const int rejected = d->readPending(true);
    d->flushIfLarge();
    Private::Listing &listing = d->listings[name];
    QSet<quint64> left;
    QSet<quint64> arrived;
    if (!listing.valid || !d->changesSince(listing.position, &left, &arrived)) {
        listing = Private::Listing();
        for (const auto &item : d->entries) {
            const Entry &entry = item.second;
            if (entry.state == Entry::Accepted && (!accepts || accepts(entry.summary))) {
                listing.records.append(entry.summary.record);
                listing.keys.append(item.first);
                listing.revisions.append(entry.summary.revision);
            }
        }
        listing.valid = true;
    } else {
        for (const quint64 revision : std::as_const(left)) {
            const int at = listing.revisions.indexOf(revision);
            if (at < 0)
                continue; // not in this listing
            listing.records.removeAt(at);
            listing.keys.remove(at);
            listing.revisions.remove(at);
        }
        for (const quint64 revision : std::as_const(arrived)) {
            const Entry *entry = d->byRevision.value(revision);
            if (!entry || (accepts && !accepts(entry->summary)))
                continue;
            const SortKey key(entry->name.toLower(), entry->name);
            const int at = int(std::lower_bound(listing.keys.cbegin(), listing.keys.cend(), key) - listing.keys.cbegin());
            listing.records.insert(at, entry->summary.record);
            listing.keys.insert(at, key);
            listing.revisions.insert(at, revision);
        }
    }
    listing.position = changePosition();
    *records = listing.records;
    return rejected;
}

int SummaryIndex::tally(const QString &dirPath, const QString &name,
                        const std::function<QString(const IndexedSummary &)> &textOf, const QString &text, int *count)
{
    if (!d->bringUpToDate(dirPath))
        return -1;
    const int rejected = d->readPending(true);
    d->flushIfLarge();
    Private::Tally &tally = d->tallies[name];
    QSet<quint64> left;
    QSet<quint64> arrived;
    const auto digestOf = [](const QString &text) {
        return (quint64(qHash(text, 0x9e3779b9U)) << 32) | quint64(qHash(text, 0x7f4a7c15U));
    };
    const auto add = [&tally, &digestOf](quint64 revision, const QString &text) {
        if (text.isEmpty())
            return;
        const quint64 digest = digestOf(text);
        ++tally.counts[digest];
        tally.digests.insert(revision, digest);
    };
    if (!tally.valid || !d->changesSince(tally.position, &left, &arrived)) {
        tally = Private::Tally();
        for (const auto &item : d->entries) {
            if (item.second.state == Entry::Accepted)
                add(item.second.summary.revision, textOf(item.second.summary));
        }
        tally.valid = true;
    } else {
        for (const quint64 revision : std::as_const(left)) {
            const auto gone = tally.digests.find(revision);
            if (gone == tally.digests.end())
                continue;
            if (--tally.counts[*gone] <= 0)
                tally.counts.remove(*gone);
            tally.digests.erase(gone);
        }
        for (const quint64 revision : std::as_const(arrived)) {
            const Entry *entry = d->byRevision.value(revision);
            if (entry)
                add(revision, textOf(entry->summary));
        }
    }
    tally.position = changePosition();
    *count = 0;
    if (!text.isEmpty() && tally.counts.contains(digestOf(text))) {
        for (const auto &item : d->entries) {
            if (item.second.state == Entry::Accepted && textOf(item.second.summary) == text)
                ++*count;
        }
    }
    return rejected;
}

void SummaryIndex::removed(const QString &dirPath, const QString &fileName)
{
    if (dirPath != d->dirPath || d->dirPath.isEmpty() || !d->loadRest())
        return;
    d->drainReports(fileName);
    d->erase(fileName);
}

bool SummaryIndex::search(const QString &dirPath, const QString &text, QSet<quint64> *revisions)
{
    revisions->clear();
    const QString query = fullTextQuery(text);
    if (query.isEmpty() || !d->bringUpToDate(dirPath))
        return false;
    d->readPending(false);
    d->flush();
    if (!d->fullText || !d->takeRowIds())
        return false;
    // The matches come back as one text of row ids: a row a match would cost more than the
    // search itself when a short word start matches most of the library.
    QSqlQuery matches(QSqlDatabase::database(d->connection, false));
    // (as bytes: the digits need no conversion to UTF-16 and back).
    matches.prepare(QStringLiteral("SELECT CAST(group_concat(rowid, ' ') AS BLOB) FROM texts WHERE texts MATCH ?"));
    matches.addBindValue(query);
    if (!matches.exec() || !matches.next())
        return false;
    const QByteArray ids = matches.value(0).toByteArray();
    revisions->reserve(int(ids.size() / 4));
    qint64 rowId = 0;
    for (const char c : ids + ' ') {
        if (c >= '0' && c <= '9') {
            rowId = rowId * 10 + (c - '0');
            continue;
        }
        const Entry *entry = d->byRowId.value(rowId);
        if (entry && entry->state == Entry::Accepted)
            revisions->insert(entry->summary.revision);
        rowId = 0;
    }
    return true;
}

void SummaryIndex::flush()
{
    d->flush();
}

bool SummaryIndex::hasUnstoredRows() const
{
    return d->storeOpen && !d->unstored.isEmpty();
}

bool SummaryIndex::lasting() const
{
    return d->storeOpen;
}

bool SummaryIndex::searchesFullText() const
{
    return d->storeOpen && d->fullText;
}

qint64 SummaryIndex::filesRead() const
{
    return d->filesRead;
}

qint64 SummaryIndex::filesReadInProcess()
{
    return g_filesReadInProcess;
}

bool SummaryIndex::watching() const
{
    return d->inotifyFd >= 0;
}

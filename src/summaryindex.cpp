#include "summaryindex.h"

#include "filestamp.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <QVector>

#include <algorithm>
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
};

using SortKey = std::pair<QString, QString>; // the name in lower case, the name

qint64 g_filesReadInProcess = 0;
quint64 g_lastRevision = 0;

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

    ~Private() { stopWatching(); }

    void stopWatching()
    {
        if (inotifyFd >= 0)
            ::close(inotifyFd);
        inotifyFd = -1;
    }

    void reset()
    {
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

    void came(const Entry &entry)
    {
        byRevision.insert(entry.summary.revision, &entry);
        changes.push_back(Change{entry.summary.revision, true});
    }

    // The entry's summary leaves the index (its file is gone, changed or about to be read again).
    void leaving(const Entry &entry)
    {
        if (entry.state != Entry::Accepted)
            return;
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
    void check(const QString &name, const qint64 now)
    {
        FileStamp stamp;
        if (!FileStamp::read(nativePathOf(name), FileStamp::RegularFile, &stamp)) {
            erase(name);
            return;
        }
        Entry *entry = byName.value(name);
        if (!entry)
            entry = insert(name);
        else if (entry->state == Entry::Accepted && entry->stamp == stamp && entry->stamp.settledAt(entry->stampTakenAt))
            return;
        leaving(*entry);
        entry->stamp = stamp;
        entry->stampTakenAt = now;
        entry->state = Entry::Unread;
        entry->summary = IndexedSummary();
        unread.insert(name);
        rejected.remove(name);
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
        QSet<QString> present;
        while (const struct dirent *item = ::readdir(dir)) {
            const QString name = QFile::decodeName(item->d_name);
            if (!hasJsonSuffix(name) || name == QLatin1String(".") || name == QLatin1String(".."))
                continue;
            if (item->d_type != DT_REG && item->d_type != DT_UNKNOWN)
                continue;
            check(name, now);
            if (byName.contains(name))
                present.insert(name);
        }
        ::closedir(dir);
        for (auto it = entries.begin(); it != entries.end();) {
            if (!present.contains(it->second.name)) {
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
        } else {
            entry->state = Entry::Rejected;
            entry->summary = IndexedSummary();
            rejected.insert(entry->name);
        }
    }
};

SummaryIndex::SummaryIndex(Reader reader, ChangeReports changeReports)
    : d(new Private)
{
    d->reader = std::move(reader);
    d->useReports = changeReports == ChangeReports::Used;
}

SummaryIndex::~SummaryIndex() = default;

// Brings the entries up to date with the folder (stamps only); false when it does not exist.
bool SummaryIndex::Private::bringUpToDate(const QString &path)
{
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
    return rejected;
}

void SummaryIndex::saved(const QString &dirPath, const QString &fileName, const IndexedSummary &summary)
{
    if (dirPath != d->dirPath || d->dirPath.isEmpty())
        return; // not indexed yet: the next listing reads the folder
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
    if (dirPath != d->dirPath || d->dirPath.isEmpty())
        return;
    d->drainReports(fileName);
    d->erase(fileName);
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

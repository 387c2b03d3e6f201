#ifndef SUMMARYINDEX_H
#define SUMMARYINDEX_H

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>

// What the library's listings need of one summary file, parsed once.
struct IndexedSummary
{
    // What the library's list shows of it, as the store's reader fills it in.
    QString id;
    QString title;
    QString source;
    QString createdAt;
    qint64 createdMs = 0; // createdAt in milliseconds since the epoch, 0 when unreadable
    QString language;
    QStringList translationLanguages; // those listed, then those of its translations
    QStringList narrationLanguages;
    // What decides the language it is read in: the codes whose translation holds text, and
    // whether it has a text for display in the reader's language.
    QStringList translatedLanguages;
    bool hasView = false;
    QVariantMap record; // what another reader keeps of it (the store's reader keeps nothing here)
    QString status;     // the normalised status
    QString fileName;   // the file's name in the folder, set by the index
    // The texts full-text search finds the summary by, set by the reader; the index hands
    // them to its lasting store and keeps none of them in memory.
    QString searchText;
    // Set by the index to a number new to the process at each reading or saving of the file,
    // so a record with a revision seen before is that same record.
    quint64 revision = 0;
};

// The parsed summary files of the summaries folder, kept between calls and brought up to
// date with the folder at the start of every listing, so that each listing still reflects
// the files on disk, including files changed by another process. Changes are learnt from the
// kernel's change reports for the folder (inotify) and checked against each file's stamp
// (size, modification and change times to the nanosecond, inode). Where change reports are
// not available (or overflowed), the folder is listed and every stamp compared instead. A
// file whose change time is too recent for a later change to show in its stamp is read
// again at its next check.
//
// An index given a store name lasts between runs: every accepted summary's record and its
// file's stamp, and a full-text index of its texts (without a copy of them), are kept in an
// SQLite database of that name beside the folder (in the folder's parent, so a listing of the folder never sees it).
// At the first call for a folder the index takes the kept summaries from it and brings them
// up to date with the folder like any later call, so only files whose stamp differs are read.
// A kept row vouches for nothing but the file of its exact stamp; a store that cannot be
// read, is damaged, was written by another program or another version of it, or whose
// full-text index holds more dead rows (of texts since changed) than live ones is deleted and
// made again from the files.
class SummaryIndex
{
public:
    // Reads and checks one file, logging why it is rejected; false rejects it.
    using Reader = std::function<bool(const QString &path, IndexedSummary *summary)>;

    // Without change reports, every call lists the folder and compares every stamp.
    enum class ChangeReports { Used, Ignored };

    explicit SummaryIndex(Reader reader, ChangeReports changeReports = ChangeReports::Used,
                          const QString &storeName = QString());
    ~SummaryIndex();
    SummaryIndex(const SummaryIndex &) = delete;
    SummaryIndex &operator=(const SummaryIndex &) = delete;

    // Brings the index up to date with the folder at dirPath and calls visit for every
    // accepted summary, in listing order (file name ignoring case). Rejected files are read
    // again on every call, so their reasons are logged again, in listing order. Returns the
    // number of rejected files, or -1 when the folder does not exist.
    int visit(const QString &dirPath, const std::function<void(IndexedSummary &)> &visit);

    // For a quick first screen: at the index's first call for the folder, when its lasting
    // store holds summaries, calls visit for the newest of them by creation time (and every
    // one made at the same time as the last of them), or for every one when newest is 0, as
    // the store kept them, in listing order, without looking at the folder, and returns true.
    // The next call that brings the index up to date takes the other kept summaries and
    // compares every file's stamp: both, and what changed while the index was closed, come
    // out of changesSince like any change. Otherwise hands out nothing and returns false: the
    // caller visits.
    bool visitKept(const QString &dirPath, int newest, const std::function<void(IndexedSummary &)> &visit);

    // Whether a first visitKept found the lasting store empty (new, or made again from a
    // damaged or older one) before anything listed the folder: every file is still to be read.
    bool awaitsBuild() const;
    // Reads every summary file of the folder at dirPath into the lasting store storeName
    // beside it, through an index of its own whose connection is opened, used and closed in
    // the calling thread (a worker thread, so that a first start keeps the window live). An
    // index opened on the store afterwards takes the rows kept and checks them like any start.
    static void build(Reader reader, const QString &dirPath, const QString &storeName);

    // The records of the accepted summaries that accepts takes (every one when it is null), in
    // listing order, brought up to date with the folder as visit does; kept between calls
    // under name (one per filter) and brought up to date by the changes since, so an
    // unchanged folder costs no pass over the index. Rejected files are read again on every
    // call, in listing order. Returns the number of rejected files, or -1 when the folder
    // does not exist.
    int listing(const QString &dirPath, const QString &name, const std::function<bool(const IndexedSummary &)> &accepts,
                QVariantList *records);
    // How many accepted summaries give text under textOf (empty texts are not counted): the
    // texts are kept like a listing under name, as digests, so an absent text costs no pass
    // and a present one is counted over the summaries; returns as listing does.
    int tally(const QString &dirPath, const QString &name, const std::function<QString(const IndexedSummary &)> &textOf,
              const QString &text, int *count);

    // For those who follow the index by its changes: the position of the last change now.
    quint64 changePosition() const;
    // Brings the index up to date with the folder at dirPath like visit, reading changed and
    // new files but not files rejected before whose stamp stayed, and hands out what changed
    // since position: the revisions of the summaries gone, then the summaries come (a summary
    // that came and went again is neither). Moves position to now. False, handing out
    // nothing, when the folder does not exist or the index no longer remembers that far back:
    // the follower then visits the whole index and takes the position afresh.
    bool changesSince(const QString &dirPath, quint64 *position, const std::function<void(quint64 revision)> &gone,
                      const std::function<void(const IndexedSummary &)> &came);

    // The store's own writes: the file fileName in dirPath now holds summary, or is gone.
    void saved(const QString &dirPath, const QString &fileName, const IndexedSummary &summary);
    void removed(const QString &dirPath, const QString &fileName);

    // The revisions of the accepted summaries whose texts hold every word of text as the
    // start of a word, letter case and accents ignored, brought up to date with the folder as
    // visit does. False when there is no full-text search (no lasting store, or no word in
    // text): the caller then searches what it has.
    bool search(const QString &dirPath, const QString &text, QSet<quint64> *revisions);
    // Writes what changed since the last call to the lasting store. The rows wait in memory
    // until a search, the index's end, a batch of a thousand, or this call.
    void flush();
    bool hasUnstoredRows() const;
    // Whether the index has a lasting store open, and whether it searches full text.
    bool lasting() const;
    bool searchesFullText() const;
    // The version of the lasting store's layout; a store of another version is made again.
    static const int kStoreVersion;

    // Files read since construction, or by every index of the process, and whether change
    // reports are in use (for the benchmarks and tests).
    qint64 filesRead() const;
    static qint64 filesReadInProcess();
    bool watching() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif // SUMMARYINDEX_H

#include "ui/summarylistmodel.h"

#include "filemanager.h"
#include "store/narrationfiles.h"
#include "store/summaryindex.h"
#include "store/summaryrecord.h"

#include <QDateTime>
#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>
#include <QHash>
#include <QSet>

#include <algorithm>

bool SummaryListModel::Row::sameContent(const Row &other) const
{
    return id == other.id && title == other.title && source == other.source && status == other.status
        && createdAt == other.createdAt && language == other.language
        && translationLanguages == other.translationLanguages && narrationLanguages == other.narrationLanguages;
}

SummaryListModel::SummaryListModel(QObject *parent)
    : QAbstractListModel(parent)
{
    m_titleMatcher.setCaseSensitivity(Qt::CaseInsensitive);
}

SummaryListModel::~SummaryListModel() = default;

FileManager *SummaryListModel::fileManager() const
{
    return m_fileManager.data();
}

void SummaryListModel::setFileManager(FileManager *fileManager)
{
    if (m_fileManager == fileManager)
        return;
    if (m_fileManager)
        disconnect(m_fileManager.data(), nullptr, this, nullptr);
    m_fileManager = fileManager;
    m_rowsFollowSettings = false;
    m_cacheHoldsStore = false;
    if (fileManager) {
        connect(fileManager, &FileManager::summaryListChanged, this, [this]() { update(false); });
        connect(fileManager, &FileManager::audioCacheChanged, this, [this]() { update(true); });
        connect(fileManager, &QObject::destroyed, this, &SummaryListModel::clear);
        connect(fileManager, &FileManager::summaryIndexBuildingChanged, this, [this]() {
            emit busyChanged();
            if (!busy())
                update(true);
        });
    }
    emit fileManagerChanged();
    emit busyChanged();
    update(true);
}

void SummaryListModel::setStatusFilter(const QString &status)
{
    if (m_statusFilter == status)
        return;
    m_statusFilter = status;
    m_rowsFollowSettings = false;
    takeFilter();
    emit statusFilterChanged();
    update(false);
}

void SummaryListModel::setSearchText(const QString &text)
{
    if (m_searchText == text)
        return;
    m_searchText = text;
    m_rowsFollowSettings = false;
    takeFilter();
    emit searchTextChanged();
    update(false);
}

void SummaryListModel::setSortOrder(SortOrder order)
{
    if (m_sortOrder == order)
        return;
    m_sortOrder = order;
    m_rowsFollowSettings = false;
    m_orderedValid = false;
    emit sortOrderChanged();
    update(false);
}

int SummaryListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

QVariant SummaryListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.parent().isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return QVariant();
    const Listed &listed = m_rows.at(index.row());
    const Row &row = *listed.row;
    switch (role) {
    case SummaryIdRole:
        return row.id;
    case Qt::DisplayRole:
    case TitleRole:
        return row.title;
    case SourceRole:
        return row.source;
    case StatusRole:
        return row.status;
    case CreatedAtRole:
        return row.createdAt;
    case LanguageRole:
        return row.language;
    case TranslationLanguagesRole:
        return row.translationLanguages;
    case NarrationLanguagesRole:
        return row.narrationLanguages;
    case NarrationOnPhoneRole:
        return listed.narrationOnPhone;
    case HostRole:
        return SummaryRecord::hostOf(row.source);
    case LocalFileRole:
        return SummaryRecord::isLocalFile(row.source);
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> SummaryListModel::roleNames() const
{
    QHash<int, QByteArray> names;
    names.insert(SummaryIdRole, "summaryId");
    names.insert(TitleRole, "title");
    names.insert(SourceRole, "source");
    names.insert(StatusRole, "status");
    names.insert(CreatedAtRole, "createdAt");
    names.insert(LanguageRole, "language");
    names.insert(TranslationLanguagesRole, "translationLanguages");
    names.insert(NarrationLanguagesRole, "narrationLanguages");
    names.insert(NarrationOnPhoneRole, "narrationOnPhone");
    names.insert(HostRole, "host");
    names.insert(LocalFileRole, "localFile");
    return names;
}

int SummaryListModel::indexOfId(const QString &id) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).row->id == id)
            return i;
    }
    return -1;
}

void SummaryListModel::refresh()
{
    update(true);
}

// Brings the rows in line with the store. A record is turned into a row once, when the index
// hands it out with a revision not seen before. While the filter and the order stay, the rows
// follow the index's changes, applied where they fall in the order, so a save costs a search,
// not a pass over the library and a sort. Otherwise the whole index is visited.
void SummaryListModel::update(bool listNarrations)
{
    if (!m_fileManager) {
        clear();
        return;
    }
    // Rows of records gone from the store stay alive until the view has been told.
    std::vector<std::unique_ptr<Row>> stale;
    QVector<const Row *> fresh; // the records not seen before
    if (m_cacheHoldsStore && m_sharedIds == 0) {
        const bool followed = m_fileManager->summaryChangesSince(
            &m_changePosition,
            [this, &stale](quint64 revision) {
                const auto cached = m_cache.find(revision);
                if (cached != m_cache.end())
                    forgetRow(cached, &stale);
            },
            [this, &fresh](const IndexedSummary &summary) { fresh.append(rowFor(summary)); });
        // An id held by two files is listed once; choosing the one listed takes the whole list.
        if (followed && m_sharedIds == 0 && !m_rowsFollowSettings) {
            // The filter, the search or the order changed: the cache holds the whole store,
            // so the rows are chosen from it without a pass over the store.
            searchFullText();
            listNarrationsIfChanged(listNarrations);
            updateTo(acceptedInOrder());
            m_rowsFollowSettings = true;
            return;
        }
        if (followed && m_sharedIds == 0) {
            if (!fresh.isEmpty())
                searchFullText();
            const bool narrationsListed = listNarrationsIfChanged(listNarrations);
            if (fresh.isEmpty() && stale.empty() && !narrationsListed)
                return;
            QVector<const Row *> gone;
            gone.reserve(int(stale.size()));
            for (const std::unique_ptr<Row> &row : stale)
                gone.append(row.get());
            applyChanges(gone, fresh, narrationsListed);
            return;
        }
    }

    const quint64 serial = ++m_serial;
    QVector<const Row *> found; // every record in listing order
    found.reserve(int(m_cache.size()) + 1);
    const auto take = [this, serial, &found](const IndexedSummary &summary) {
        Row *row = rowFor(summary);
        row->seen = serial;
        found.append(row);
    };
    // A first fill shows the rows the index kept from the last run at once (in the default
    // order, unfiltered, only the newest, enough for a screen), and takes the others and checks
    // them against the folder once they are on the screen.
    const int newest = m_sortOrder == NewestFirst && m_status.isEmpty() && m_search.isEmpty() ? kFirstScreenRows : 0;
    const bool unchecked = m_cache.empty() && m_fileManager->visitKeptSummaries(newest, take);
    if (unchecked)
        checkWhenShown();
    else if (m_cache.empty() && m_fileManager->summaryIndexBuilding())
        return; // the rows come once the index is built
    else
        m_fileManager->visitIndexedSummaries(take);
    m_changePosition = m_fileManager->summaryChangePosition();
    searchFullText();
    forgetUnseenRows(int(m_cache.size()) - found.size(), &stale);
    listNarrationsIfChanged(listNarrations);
    updateTo(allRows(found));
    m_rowsFollowSettings = true;
    m_cacheHoldsStore = true;
}

// Brings the rows up to date with the folder once the window has shown its first frame: the
// first exposure of a window draws it, so the check waits for that (at once when a window is
// already on the screen or none is there to wait for).
void SummaryListModel::checkWhenShown()
{
    QTimer::singleShot(0, this, [this]() {
        if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
            for (QWindow *window : QGuiApplication::topLevelWindows()) {
                if (window->isVisible() && !window->isExposed()) {
                    m_shownWatch = window;
                    window->installEventFilter(this);
                    return;
                }
            }
        }
        update(false);
    });
}

bool SummaryListModel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_shownWatch && event->type() == QEvent::Expose && m_shownWatch->isExposed()) {
        m_shownWatch->removeEventFilter(this);
        m_shownWatch.clear();
        // After the window has handled its exposure, which draws the frame.
        QTimer::singleShot(0, this, [this]() { update(false); });
    }
    return QAbstractListModel::eventFilter(watched, event);
}

// The row of a record, made when its revision is new.
SummaryListModel::Row *SummaryListModel::rowFor(const IndexedSummary &summary)
{
    auto cached = m_cache.find(summary.revision);
    if (cached != m_cache.end())
        return cached->second.get();
    std::unique_ptr<Row> row(new Row);
    row->revision = summary.revision;
    row->id = summary.id;
    row->title = summary.title;
    row->source = summary.source;
    row->status = summary.status;
    row->createdAt = summary.createdAt;
    row->createdMs = summary.createdMs;
    row->language = summary.language;
    row->translationLanguages = summary.translationLanguages;
    row->narrationLanguages = summary.narrationLanguages;
    if (++m_rowsOfId[row->id] == 2)
        ++m_sharedIds;
    m_orderedValid = false;
    return m_cache.emplace(summary.revision, std::move(row)).first->second.get();
}

void SummaryListModel::forgetRow(std::unordered_map<quint64, std::unique_ptr<Row>>::iterator cached,
                                 std::vector<std::unique_ptr<Row>> *stale)
{
    const int left = --m_rowsOfId[cached->second->id];
    if (left == 1)
        --m_sharedIds;
    else if (left == 0)
        m_rowsOfId.remove(cached->second->id);
    cached->second->current = false;
    m_orderedValid = false;
    stale->push_back(std::move(cached->second));
    m_cache.erase(cached);
}

// Forgets the count rows the last visit did not find: those listed are found by a walk over
// the rows, the others (filtered out) by a walk over the cache when some remain.
void SummaryListModel::forgetUnseenRows(int count, std::vector<std::unique_ptr<Row>> *stale)
{
    if (count <= 0)
        return;
    for (const Listed &listed : std::as_const(m_rows)) {
        if (listed.row->current && listed.row->seen != m_serial) {
            forgetRow(m_cache.find(listed.row->revision), stale);
            --count;
        }
    }
    for (auto cached = m_cache.begin(); count > 0 && cached != m_cache.end();) {
        if (cached->second->seen != m_serial) {
            const auto next = std::next(cached);
            forgetRow(cached, stale);
            cached = next;
            --count;
        } else {
            ++cached;
        }
    }
}

// A search takes the summaries whose title holds the text, and those whose title, text or
// translations hold its words as starts of words (where the store searches full text).
bool SummaryListModel::accepts(const Row &row) const
{
    if (!m_status.isEmpty() && row.status != m_status)
        return false;
    return m_search.isEmpty() || m_matches.contains(row.revision) || m_titleMatcher.indexIn(row.title) >= 0;
}

// Takes the filter and the search text in the form accepts applies them.
void SummaryListModel::takeFilter()
{
    m_status = m_statusFilter.trimmed().toLower();
    m_search = m_searchText.trimmed();
    m_titleMatcher.setPattern(m_search);
}

// Asks the store which summaries the search text finds in full text.
void SummaryListModel::searchFullText()
{
    if (m_search.isEmpty() || !m_fileManager->searchSummaries(m_search, &m_matches))
        m_matches.clear();
}

// The rows of the cache that pass the filter, in the order; the cache's rows are sorted once
// while the cache and the order stay. Every id has one row here (no id is shared).
QVector<SummaryListModel::Listed> SummaryListModel::acceptedInOrder()
{
    if (!m_orderedValid) {
        m_ordered.clear();
        m_ordered.reserve(int(m_cache.size()));
        for (const auto &cached : m_cache)
            m_ordered.append(cached.second.get());
        std::sort(m_ordered.begin(), m_ordered.end(), [this](const Row *a, const Row *b) { return lessThan(*a, *b); });
        m_orderedValid = true;
    }
    QVector<Listed> rows;
    rows.reserve(m_ordered.size());
    for (const Row *row : std::as_const(m_ordered)) {
        if (accepts(*row))
            rows.append(listedOf(row));
    }
    return rows;
}

// Whether the narration files as last listed hold a file of the row's summary, looked up
// once per listing.
bool SummaryListModel::hasNarration(const Row *row) const
{
    if (row->narrationListing != m_narrationListing) {
        row->narrated = m_narrations.hasFilesOf(row->id);
        row->narrationListing = m_narrationListing;
    }
    return row->narrated;
}

// Ties (and unreadable times) fall back to the id, so the order never depends on the listing.
bool SummaryListModel::lessThan(const Row &a, const Row &b) const
{
    switch (m_sortOrder) {
    case OldestFirst:
        return a.createdMs != b.createdMs ? a.createdMs < b.createdMs : a.id < b.id;
    case TitleAscending: {
        const int order = QString::localeAwareCompare(a.title, b.title);
        return order != 0 ? order < 0 : a.id < b.id;
    }
    case NewestFirst:
    default:
        return a.createdMs != b.createdMs ? a.createdMs > b.createdMs : a.id < b.id;
    }
}

// Every record that passes the filter, one per id (the first in listing order), sorted.
QVector<SummaryListModel::Listed> SummaryListModel::allRows(const QVector<const Row *> &found) const
{
    QVector<Listed> rows;
    rows.reserve(found.size());
    QSet<QString> ids;
    for (const Row *row : found) {
        if (!accepts(*row))
            continue;
        if (m_sharedIds > 0) {
            if (ids.contains(row->id))
                continue;
            ids.insert(row->id);
        }
        rows.append(listedOf(row));
    }
    std::sort(rows.begin(), rows.end(), [this](const Listed &a, const Listed &b) { return lessThan(*a.row, *b.row); });
    return rows;
}

// The place of a listed row, found by its place in the order (or, should the order have
// changed under the rows, such as a title order when the locale changes, by a search).
int SummaryListModel::positionOf(const Row *row) const
{
    const auto at = std::lower_bound(m_rows.cbegin(), m_rows.cend(), row,
                                     [this](const Listed &listed, const Row *key) { return lessThan(*listed.row, *key); });
    if (at != m_rows.cend() && at->row == row)
        return int(at - m_rows.cbegin());
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).row == row)
            return i;
    }
    return -1;
}

// Where a row not listed would go: the number of listed rows before it in the order.
int SummaryListModel::placeOf(const Row *row) const
{
    return int(std::lower_bound(m_rows.cbegin(), m_rows.cend(), row,
                                [this](const Listed &listed, const Row *key) { return lessThan(*listed.row, *key); })
               - m_rows.cbegin());
}

// Applies what the index reported to the sorted rows in place: records gone are removed, a
// record replaced by one with the same id is changed where it stands or moved to its new
// place, new records are inserted in runs; rows whose content or narration changed are
// reported at their final places. Costs a search per change, not a pass over the rows.
void SummaryListModel::applyChanges(const QVector<const Row *> &gone, const QVector<const Row *> &fresh,
                                    bool narrationsListed)
{
    const int countBefore = m_rows.size();
    Changes changes = sortChanges(gone, fresh);
    removeListed(changes.removals);
    const QVector<const Row *> replaced = replaceListed(changes.replacements, &changes.inserts);
    insertInOrder(changes.inserts);
    QVector<int> changedAt;
    for (const Row *row : replaced)
        changedAt.append(positionOf(row));
    if (narrationsListed)
        changedAt += narrationChanges();
    reportChanged(changedAt);
    if (m_rows.size() != countBefore)
        emit countChanged();
}

// Sorts what the index reported by what it does to the listed rows: a listed record gone
// is removed; one replaced by a record with its id is replaced while the filter takes the
// new record, removed otherwise; a new record the filter takes is inserted.
SummaryListModel::Changes SummaryListModel::sortChanges(const QVector<const Row *> &gone,
                                                        const QVector<const Row *> &fresh) const
{
    Changes changes;
    QHash<QString, const Row *> goneById;
    for (const Row *row : gone)
        goneById.insert(row->id, row);
    for (const Row *row : fresh) {
        const Row *old = goneById.take(row->id);
        const bool wasListed = old && old->listed;
        if (wasListed && accepts(*row))
            changes.replacements.append(qMakePair(old, row));
        else if (wasListed)
            changes.removals.append(old);
        else if (accepts(*row))
            changes.inserts.append(row);
    }
    for (const Row *old : std::as_const(goneById)) {
        if (old->listed)
            changes.removals.append(old);
    }
    return changes;
}

// Removes listed rows, bottom up in runs.
void SummaryListModel::removeListed(const QVector<const Row *> &removals)
{
    QVector<int> removed;
    for (const Row *old : removals) {
        const int at = positionOf(old);
        if (at >= 0)
            removed.append(at);
        old->listed = false;
    }
    removeRowsAt(removed);
}

// Removes the rows at positions (any order, no repeats), bottom up in runs of neighbours.
void SummaryListModel::removeRowsAt(QVector<int> positions)
{
    std::sort(positions.begin(), positions.end());
    for (int last = positions.size() - 1; last >= 0;) {
        int first = last;
        while (first > 0 && positions.at(first - 1) == positions.at(first) - 1)
            --first;
        beginRemoveRows(QModelIndex(), positions.at(first), positions.at(last));
        m_rows.remove(positions.at(first), last - first + 1);
        endRemoveRows();
        last = first - 1;
    }
}

// Puts each new record in the place of the listed one it replaces: in place when it keeps
// that place in the order, else moved. A record whose predecessor is no longer listed goes
// to inserts. Returns the records put in place.
QVector<const SummaryListModel::Row *>
SummaryListModel::replaceListed(const QVector<QPair<const Row *, const Row *>> &replacements, QVector<const Row *> *inserts)
{
    QVector<const Row *> replaced;
    for (const auto &replacement : replacements) {
        const Row *row = replacement.second;
        const int from = positionOf(replacement.first);
        replacement.first->listed = false;
        if (from < 0) {
            inserts->append(row);
            continue;
        }
        const int before = placeOf(row); // counting the old row when it comes before
        row->listed = true;
        if (before == from || before == from + 1) {
            m_rows[from] = listedOf(row);
        } else {
            beginMoveRows(QModelIndex(), from, from, QModelIndex(), before);
            m_rows.remove(from);
            m_rows.insert(before > from ? before - 1 : before, listedOf(row));
            endMoveRows();
        }
        replaced.append(row);
    }
    return replaced;
}

// Inserts records into the sorted rows, in runs of new rows that go between the same two
// listed rows.
void SummaryListModel::insertInOrder(QVector<const Row *> inserts)
{
    const auto less = [this](const Row *a, const Row *b) { return lessThan(*a, *b); };
    std::sort(inserts.begin(), inserts.end(), less);
    QVector<int> places;
    places.reserve(inserts.size());
    for (const Row *row : std::as_const(inserts))
        places.append(placeOf(row));
    for (int first = 0, added = 0; first < inserts.size();) {
        int last = first;
        while (last + 1 < inserts.size() && places.at(last + 1) == places.at(first))
            ++last;
        const int at = places.at(first) + added;
        beginInsertRows(QModelIndex(), at, at + last - first);
        m_rows.insert(at, last - first + 1, Listed());
        for (int k = first; k <= last; ++k) {
            inserts.at(k)->listed = true;
            m_rows[at + k - first] = listedOf(inserts.at(k));
        }
        endInsertRows();
        added += last - first + 1;
        first = last + 1;
    }
}

// The rows whose narration came or went since the narrations were last listed, updated.
QVector<int> SummaryListModel::narrationChanges()
{
    QVector<int> changedAt;
    for (int i = 0; i < m_rows.size(); ++i) {
        const bool narrated = hasNarration(m_rows.at(i).row);
        if (narrated != m_rows.at(i).narrationOnPhone) {
            m_rows[i].narrationOnPhone = narrated;
            changedAt.append(i);
        }
    }
    return changedAt;
}

// Tells the views of changed rows (positions in any order, repeats allowed), in runs.
void SummaryListModel::reportChanged(QVector<int> positions)
{
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    for (int first = 0; first < positions.size();) {
        int last = first;
        while (last + 1 < positions.size() && positions.at(last + 1) == positions.at(last) + 1)
            ++last;
        emit dataChanged(index(positions.at(first)), index(positions.at(last)));
        first = last + 1;
    }
}

SummaryListModel::Listed SummaryListModel::listedOf(const Row *row) const
{
    Listed listed;
    listed.row = row;
    listed.narrationOnPhone = hasNarration(row);
    return listed;
}

// Lists the audio folder again when asked to, or when its stamp says a name may have come or
// gone since the last listing. True when it was listed.
bool SummaryListModel::listNarrationsIfChanged(bool always)
{
    if (!always && !m_narrations.mayHaveChanged())
        return false;
    m_narrations = NarrationFiles();
    ++m_narrationListing;
    return true;
}

// Removes every row (the store is gone) and forgets what was read.
void SummaryListModel::clear()
{
    if (!m_rows.isEmpty()) {
        beginRemoveRows(QModelIndex(), 0, m_rows.size() - 1);
        m_rows.clear();
        endRemoveRows();
        emit countChanged();
    }
    m_ordered.clear();
    m_orderedValid = false;
    m_cache.clear();
    m_rowsOfId.clear();
    m_sharedIds = 0;
    m_rowsFollowSettings = false;
    m_cacheHoldsStore = false;
}

// Brings the rows to wanted by id. The rows that already match at the start and at the end
// stay; among the others: removes first (bottom up, in runs), then moves the fewest rows
// (those outside a longest run already in order), then inserts (in runs), then reports
// changed rows (in runs).
void SummaryListModel::updateTo(const QVector<Listed> &wanted)
{
    const int countBefore = m_rows.size();
    if (m_rows.isEmpty()) {
        fillWith(wanted);
        return;
    }
    for (const Listed &listed : std::as_const(m_rows))
        listed.row->listed = false;
    const auto sameSummary = [](const Listed &a, const Listed &b) { return a.row == b.row || a.row->id == b.row->id; };
    int head = 0;
    while (head < m_rows.size() && head < wanted.size() && sameSummary(m_rows.at(head), wanted.at(head)))
        ++head;
    int end = m_rows.size(); // the rows [head, end) become the wanted rows [head, wantedEnd)
    int wantedEnd = wanted.size();
    while (end > head && wantedEnd > head && sameSummary(m_rows.at(end - 1), wanted.at(wantedEnd - 1))) {
        --end;
        --wantedEnd;
    }
    QHash<QString, int> wantedIndex;
    wantedIndex.reserve(wantedEnd - head);
    for (int i = head; i < wantedEnd; ++i)
        wantedIndex.insert(wanted.at(i).row->id, i);

    QVector<int> unwanted;
    for (int i = head; i < end; ++i) {
        if (!wantedIndex.contains(m_rows.at(i).row->id))
            unwanted.append(i);
    }
    removeRowsAt(unwanted);
    end -= unwanted.size();
    moveIntoOrder(head, end, wanted, wantedIndex);
    insertMissing(head, end, wantedEnd, wanted);
    replaceAll(wanted);

    if (m_rows.size() != countBefore)
        emit countChanged();
}

// The first fill (or one after an empty list): one run of inserts.
void SummaryListModel::fillWith(const QVector<Listed> &wanted)
{
    if (wanted.isEmpty())
        return;
    beginInsertRows(QModelIndex(), 0, wanted.size() - 1);
    m_rows = wanted;
    for (const Listed &listed : std::as_const(m_rows))
        listed.row->listed = true;
    endInsertRows();
    emit countChanged();
}

// Puts the rows [head, end), all of them wanted, in wanted order by moving the fewest: the
// rows whose wanted positions form a longest increasing run stay; every other row is placed
// right after the row that precedes it in wanted order.
void SummaryListModel::moveIntoOrder(int head, int end, const QVector<Listed> &wanted,
                                     const QHash<QString, int> &wantedIndex)
{
    const int kept = end - head;
    QVector<int> position(kept);
    for (int i = 0; i < kept; ++i)
        position[i] = wantedIndex.value(m_rows.at(head + i).row->id);
    const QSet<int> staying = longestIncreasingRun(position);
    if (staying.size() == kept)
        return;
    QVector<int> keptWanted = position; // wanted positions of the kept rows, in wanted order
    std::sort(keptWanted.begin(), keptWanted.end());
    const auto rowOf = [this, head, end](const QString &id) {
        for (int i = head; i < end; ++i) {
            if (m_rows.at(i).row->id == id)
                return i;
        }
        return -1;
    };
    for (int k = 0; k < keptWanted.size(); ++k) {
        if (staying.contains(keptWanted[k]))
            continue;
        const int from = rowOf(wanted.at(keptWanted[k]).row->id);
        const int after = k == 0 ? head - 1 : rowOf(wanted.at(keptWanted[k - 1]).row->id);
        if (from == after + 1)
            continue;
        beginMoveRows(QModelIndex(), from, from, QModelIndex(), after + 1);
        const Listed row = m_rows.at(from);
        m_rows.remove(from);
        m_rows.insert(after < from ? after + 1 : after, row);
        endMoveRows();
    }
}

// The values of one longest strictly increasing run (not necessarily of neighbours) in values.
QSet<int> SummaryListModel::longestIncreasingRun(const QVector<int> &values)
{
    QVector<int> tails; // indices into values: the last element of a run of each length
    QVector<int> before(values.size(), -1);
    for (int i = 0; i < values.size(); ++i) {
        int low = 0, high = tails.size();
        while (low < high) {
            const int middle = (low + high) / 2;
            if (values[tails[middle]] < values[i])
                low = middle + 1;
            else
                high = middle;
        }
        if (low > 0)
            before[i] = tails[low - 1];
        if (low == tails.size())
            tails.append(i);
        else
            tails[low] = i;
    }
    QSet<int> run;
    for (int i = tails.isEmpty() ? -1 : tails.last(); i >= 0; i = before[i])
        run.insert(values[i]);
    return run;
}

// Inserts the wanted rows [head, wantedEnd) missing among the rows [head, end), which are
// in wanted order, in runs that go on until the next row already there.
void SummaryListModel::insertMissing(int head, int end, int wantedEnd, const QVector<Listed> &wanted)
{
    for (int i = head; i < wantedEnd;) {
        if (i < end && m_rows.at(i).row->id == wanted.at(i).row->id) {
            ++i;
            continue;
        }
        const bool keptFollows = i < end;
        int last = i;
        while (last + 1 < wantedEnd && (!keptFollows || wanted.at(last + 1).row->id != m_rows.at(i).row->id))
            ++last;
        beginInsertRows(QModelIndex(), i, last);
        m_rows.insert(i, last - i + 1, Listed());
        for (int j = i; j <= last; ++j)
            m_rows[j] = wanted.at(j);
        endInsertRows();
        end += last - i + 1;
        i = last + 1;
    }
}

// Takes wanted, which lists the same ids in the same order as the rows, as the rows, and
// reports the rows whose content or narration differs. Rows of the same content may be new
// copies: the rows are those wanted from now on.
void SummaryListModel::replaceAll(const QVector<Listed> &wanted)
{
    QVector<int> changedAt;
    for (int i = 0; i < m_rows.size(); ++i) {
        const Listed &was = m_rows.at(i);
        const Listed &now = wanted.at(i);
        if (was.narrationOnPhone != now.narrationOnPhone || (was.row != now.row && !was.row->sameContent(*now.row)))
            changedAt.append(i);
    }
    m_rows = wanted;
    for (const Listed &listed : std::as_const(m_rows))
        listed.row->listed = true;
    reportChanged(changedAt);
}

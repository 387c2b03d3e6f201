#include "summarylistmodel.h"

#include "filemanager.h"

#include <QDateTime>
#include <QDirIterator>
#include <QHash>
#include <QSet>

#include <algorithm>

namespace {

// A list member of a record: a single string is a one-element list, a list is read element
// by element as text, anything else is empty.
QStringList listOf(const QVariant &value)
{
    QStringList result;
    if (value.type() == QVariant::String) {
        if (!value.toString().isEmpty())
            result.append(value.toString());
        return result;
    }
    const QVariantList list = value.toList();
    for (const QVariant &element : list) {
        const QString text = element.toString();
        if (!text.isEmpty())
            result.append(text);
    }
    return result;
}

// The languages a record holds a translation in: those listed, then those of the
// translations object not listed.
QStringList translationLanguagesOf(const QVariantMap &record)
{
    QStringList result = listOf(record.value(QStringLiteral("translation_languages")));
    const QVariant translations = record.value(QStringLiteral("translations"));
    if (translations.type() == QVariant::Map) {
        const QVariantMap map = translations.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (!result.contains(it.key()))
                result.append(it.key());
        }
    }
    return result;
}

// The ids that have at least one narration file (id + "_" + two characters + ".mp3") in the
// audio folder, from one listing.
QSet<QString> idsWithNarration()
{
    QSet<QString> ids;
    QDirIterator it(FileManager::summariesDirPath() + QLatin1String("/audio"), QDir::Files | QDir::Hidden);
    while (it.hasNext()) {
        it.next();
        const QString name = it.fileName();
        if (name.size() > 7 && name.endsWith(QLatin1String(".mp3")) && name.at(name.size() - 7) == QLatin1Char('_'))
            ids.insert(name.left(name.size() - 7));
    }
    return ids;
}

} // namespace

bool SummaryListModel::Row::operator==(const Row &other) const
{
    return id == other.id && title == other.title && source == other.source && status == other.status
        && createdAt == other.createdAt && language == other.language
        && translationLanguages == other.translationLanguages && audioLanguages == other.audioLanguages
        && narrationCached == other.narrationCached;
}

SummaryListModel::SummaryListModel(QObject *parent)
    : QAbstractListModel(parent)
{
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
    if (fileManager) {
        connect(fileManager, &FileManager::summaryListChanged, this, &SummaryListModel::refresh);
        connect(fileManager, &FileManager::audioCacheChanged, this, &SummaryListModel::refresh);
        connect(fileManager, &QObject::destroyed, this, [this]() { updateTo(QVector<Row>()); });
    }
    emit fileManagerChanged();
    refresh();
}

void SummaryListModel::setStatusFilter(const QString &status)
{
    if (m_statusFilter == status)
        return;
    m_statusFilter = status;
    emit statusFilterChanged();
    refresh();
}

void SummaryListModel::setSearchText(const QString &text)
{
    if (m_searchText == text)
        return;
    m_searchText = text;
    emit searchTextChanged();
    refresh();
}

void SummaryListModel::setSortOrder(SortOrder order)
{
    if (m_sortOrder == order)
        return;
    m_sortOrder = order;
    emit sortOrderChanged();
    refresh();
}

int SummaryListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

QVariant SummaryListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.parent().isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return QVariant();
    const Row &row = m_rows.at(index.row());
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
    case AudioLanguagesRole:
        return row.audioLanguages;
    case NarrationCachedRole:
        return row.narrationCached;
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
    names.insert(AudioLanguagesRole, "audioLanguages");
    names.insert(NarrationCachedRole, "narrationCached");
    return names;
}

int SummaryListModel::indexOfId(const QString &id) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).id == id)
            return i;
    }
    return -1;
}

void SummaryListModel::refresh()
{
    updateTo(wantedRows());
}

QVector<SummaryListModel::Row> SummaryListModel::wantedRows() const
{
    QVector<Row> rows;
    if (!m_fileManager)
        return rows;
    const QString status = m_statusFilter.trimmed().toLower();
    const QString search = m_searchText.trimmed();
    const QSet<QString> narrated = idsWithNarration();
    const QVariantList records = m_fileManager->loadSummaries();
    rows.reserve(records.size());
    for (const QVariant &value : records) {
        const QVariantMap record = value.toMap();
        Row row;
        row.status = record.value(QStringLiteral("status")).toString();
        if (!status.isEmpty() && row.status != status)
            continue;
        row.title = record.value(QStringLiteral("title")).toString();
        if (!search.isEmpty() && !row.title.contains(search, Qt::CaseInsensitive))
            continue;
        row.id = record.value(QStringLiteral("id")).toString();
        row.source = record.value(QStringLiteral("source")).toString();
        row.createdAt = record.value(QStringLiteral("created_at")).toString();
        const QDateTime created = QDateTime::fromString(row.createdAt, Qt::ISODate);
        row.createdMs = created.isValid() ? created.toMSecsSinceEpoch() : 0;
        row.language = record.value(QStringLiteral("language")).toString();
        row.translationLanguages = translationLanguagesOf(record);
        row.audioLanguages = listOf(record.value(QStringLiteral("audio_languages")));
        row.narrationCached = narrated.contains(row.id);
        rows.append(row);
    }
    // Ties (and unreadable times) fall back to the id, so the order never depends on the listing.
    switch (m_sortOrder) {
    case NewestFirst:
        std::sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) {
            return a.createdMs != b.createdMs ? a.createdMs > b.createdMs : a.id < b.id;
        });
        break;
    case OldestFirst:
        std::sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) {
            return a.createdMs != b.createdMs ? a.createdMs < b.createdMs : a.id < b.id;
        });
        break;
    case TitleAscending:
        std::sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) {
            const int order = QString::localeAwareCompare(a.title, b.title);
            return order != 0 ? order < 0 : a.id < b.id;
        });
        break;
    }
    return rows;
}

// Brings the rows to wanted by id: removes first (bottom up, in runs), then moves the fewest
// rows (those outside a longest run already in order), then inserts (in runs), then reports
// changed rows (in runs).
void SummaryListModel::updateTo(const QVector<Row> &wanted)
{
    const int countBefore = m_rows.size();
    QHash<QString, int> wantedIndex;
    wantedIndex.reserve(wanted.size());
    for (int i = 0; i < wanted.size(); ++i)
        wantedIndex.insert(wanted.at(i).id, i);

    // Removes.
    for (int end = m_rows.size() - 1; end >= 0;) {
        if (wantedIndex.contains(m_rows.at(end).id)) {
            --end;
            continue;
        }
        int first = end;
        while (first > 0 && !wantedIndex.contains(m_rows.at(first - 1).id))
            --first;
        beginRemoveRows(QModelIndex(), first, end);
        m_rows.remove(first, end - first + 1);
        endRemoveRows();
        end = first - 1;
    }

    // Moves: the kept rows whose wanted positions form a longest increasing run stay; every
    // other kept row is placed right after the row that precedes it among the kept rows.
    const int kept = m_rows.size();
    QVector<int> position(kept);
    for (int i = 0; i < kept; ++i)
        position[i] = wantedIndex.value(m_rows.at(i).id);
    QVector<int> tails;        // indices into position: the last element of a run of each length
    QVector<int> before(kept, -1);
    for (int i = 0; i < kept; ++i) {
        int low = 0, high = tails.size();
        while (low < high) {
            const int middle = (low + high) / 2;
            if (position[tails[middle]] < position[i])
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
    QSet<int> staying; // wanted positions of the rows that stay
    for (int i = tails.isEmpty() ? -1 : tails.last(); i >= 0; i = before[i])
        staying.insert(position[i]);
    if (staying.size() != kept) {
        QVector<int> keptWanted = position; // wanted positions of the kept rows, in wanted order
        std::sort(keptWanted.begin(), keptWanted.end());
        auto rowOf = [this](const QString &id) {
            for (int i = 0; i < m_rows.size(); ++i) {
                if (m_rows.at(i).id == id)
                    return i;
            }
            return -1;
        };
        for (int k = 0; k < keptWanted.size(); ++k) {
            if (staying.contains(keptWanted[k]))
                continue;
            const int from = rowOf(wanted.at(keptWanted[k]).id);
            const int after = k == 0 ? -1 : rowOf(wanted.at(keptWanted[k - 1]).id);
            if (after < from) {
                if (from == after + 1)
                    continue;
                beginMoveRows(QModelIndex(), from, from, QModelIndex(), after + 1);
                const Row row = m_rows.at(from);
                m_rows.remove(from);
                m_rows.insert(after + 1, row);
                endMoveRows();
            } else {
                beginMoveRows(QModelIndex(), from, from, QModelIndex(), after + 1);
                const Row row = m_rows.at(from);
                m_rows.remove(from);
                m_rows.insert(after, row);
                endMoveRows();
            }
        }
    }

    // Inserts: the kept rows are now in wanted order.
    for (int i = 0; i < wanted.size();) {
        if (i < m_rows.size() && m_rows.at(i).id == wanted.at(i).id) {
            ++i;
            continue;
        }
        // A run goes on until the next kept row.
        const bool keptFollows = i < m_rows.size();
        int last = i;
        while (last + 1 < wanted.size() && (!keptFollows || wanted.at(last + 1).id != m_rows.at(i).id))
            ++last;
        beginInsertRows(QModelIndex(), i, last);
        m_rows.insert(i, last - i + 1, Row());
        for (int j = i; j <= last; ++j)
            m_rows[j] = wanted.at(j);
        endInsertRows();
        i = last + 1;
    }

    // Changes.
    for (int i = 0; i < m_rows.size();) {
        if (m_rows.at(i) == wanted.at(i)) {
            ++i;
            continue;
        }
        int last = i;
        while (last + 1 < m_rows.size() && m_rows.at(last + 1) != wanted.at(last + 1))
            ++last;
        for (int j = i; j <= last; ++j)
            m_rows[j] = wanted.at(j);
        emit dataChanged(index(i), index(last));
        i = last + 1;
    }
    // The sort key is kept with the row even where nothing shown changed.
    for (int i = 0; i < m_rows.size(); ++i)
        m_rows[i].createdMs = wanted.at(i).createdMs;

    if (m_rows.size() != countBefore)
        emit countChanged();
}

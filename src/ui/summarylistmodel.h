#ifndef SUMMARYLISTMODEL_H
#define SUMMARYLISTMODEL_H

#include <QAbstractListModel>
#include <QHash>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringMatcher>
#include <QVector>
#include <QWindow>

#include <memory>
#include <unordered_map>
#include <vector>

#include "filemanager.h"
#include "store/narrationfiles.h"

struct IndexedSummary;

// The library as a list for views: per summary only what a list shows, never the text. It
// follows the store by id (row inserts, removes, moves and data changes, never a reset), so
// a view keeps its scroll position and current item when the library changes.
class SummaryListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(FileManager *fileManager READ fileManager WRITE setFileManager NOTIFY fileManagerChanged)
    Q_PROPERTY(QString statusFilter READ statusFilter WRITE setStatusFilter NOTIFY statusFilterChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(SortOrder sortOrder READ sortOrder WRITE setSortOrder NOTIFY sortOrderChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // True while the store builds its index of a large library on first start: the rows
    // come when it is done.
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    enum Roles {
        SummaryIdRole = Qt::UserRole + 1,
        TitleRole,
        SourceRole,
        StatusRole,
        CreatedAtRole,
        LanguageRole,
        TranslationLanguagesRole,
        NarrationLanguagesRole,
        NarrationOnPhoneRole,
        HostRole,     // the host of the source address (see SummaryRecord::hostOf)
        LocalFileRole // whether it was made from a file of the reading folder
    };
    Q_ENUM(Roles)

    enum SortOrder { NewestFirst, OldestFirst, TitleAscending };
    Q_ENUM(SortOrder)

    explicit SummaryListModel(QObject *parent = nullptr);
    ~SummaryListModel() override;

    FileManager *fileManager() const;
    void setFileManager(FileManager *fileManager);
    QString statusFilter() const { return m_statusFilter; }
    void setStatusFilter(const QString &status);
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    SortOrder sortOrder() const { return m_sortOrder; }
    void setSortOrder(SortOrder order);
    int count() const { return m_rows.size(); }
    bool busy() const { return m_fileManager && m_fileManager->summaryIndexBuilding(); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE int indexOfId(const QString &id) const;
    // Reads the store again and updates the rows.
    Q_INVOKABLE void refresh();

signals:
    void fileManagerChanged();
    void statusFilterChanged();
    void searchTextChanged();
    void sortOrderChanged();
    void countChanged();
    void busyChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // What one row shows, read once from the index's record of a summary and shared by every
    // refresh while the record stays the same.
    struct Row
    {
        quint64 revision = 0;
        QString id;
        QString title;
        QString source;
        QString status;
        QString createdAt;
        qint64 createdMs = 0;
        QString language;
        QStringList translationLanguages;
        QStringList narrationLanguages;
        quint64 seen = 0;    // the last visit that found the record in the store
        bool current = true;         // false once the record has left the store
        mutable bool listed = false; // whether the rows show it
        // Whether the narration files as listed at narrationListing hold one of it.
        mutable bool narrated = false;
        mutable quint64 narrationListing = 0;

        bool sameContent(const Row &other) const;
    };
    struct Listed
    {
        const Row *row = nullptr;
        bool narrationOnPhone = false;
    };

    void update(bool listNarrations);
    void checkWhenShown();
    // The rows a first fill shows before the others: more than any screen holds.
    static const int kFirstScreenRows = 200;
    bool accepts(const Row &row) const;
    void takeFilter();
    void searchFullText();
    QVector<Listed> acceptedInOrder();
    bool hasNarration(const Row *row) const;
    bool lessThan(const Row &a, const Row &b) const;
    QVector<Listed> allRows(const QVector<const Row *> &found) const;
    int positionOf(const Row *row) const;
    int placeOf(const Row *row) const;
    // Following the index's changes.
    struct Changes
    {
        QVector<const Row *> removals;
        QVector<QPair<const Row *, const Row *>> replacements; // a listed row and its successor
        QVector<const Row *> inserts;
    };
    void applyChanges(const QVector<const Row *> &gone, const QVector<const Row *> &fresh, bool narrationsListed);
    Changes sortChanges(const QVector<const Row *> &gone, const QVector<const Row *> &fresh) const;
    void removeListed(const QVector<const Row *> &removals);
    QVector<const Row *> replaceListed(const QVector<QPair<const Row *, const Row *>> &replacements,
                                       QVector<const Row *> *inserts);
    void insertInOrder(QVector<const Row *> inserts);
    QVector<int> narrationChanges();
    Listed listedOf(const Row *row) const;
    // Going over to a new list of rows.
    void updateTo(const QVector<Listed> &wanted);
    void fillWith(const QVector<Listed> &wanted);
    void moveIntoOrder(int head, int end, const QVector<Listed> &wanted, const QHash<QString, int> &wantedIndex);
    static QSet<int> longestIncreasingRun(const QVector<int> &values);
    void insertMissing(int head, int end, int wantedEnd, const QVector<Listed> &wanted);
    void replaceAll(const QVector<Listed> &wanted);
    // Both.
    void removeRowsAt(QVector<int> positions);
    void reportChanged(QVector<int> positions);
    Row *rowFor(const IndexedSummary &summary);
    void forgetRow(std::unordered_map<quint64, std::unique_ptr<Row>>::iterator cached,
                   std::vector<std::unique_ptr<Row>> *stale);
    void forgetUnseenRows(int count, std::vector<std::unique_ptr<Row>> *stale);
    void clear();
    bool listNarrationsIfChanged(bool always);

    QPointer<FileManager> m_fileManager;
    QString m_statusFilter;
    QString m_searchText;
    SortOrder m_sortOrder = NewestFirst;
    QVector<Listed> m_rows;
    // The rows read so far by the revision of their record, and how many of them each id has.
    std::unordered_map<quint64, std::unique_ptr<Row>> m_cache;
    QHash<QString, int> m_rowsOfId;
    int m_sharedIds = 0; // ids with more than one record
    quint64 m_serial = 0;
    quint64 m_changePosition = 0; // where the rows stand in the index's changes
    bool m_rowsFollowSettings = false; // m_rows are the store's rows for the current filter and order
    bool m_cacheHoldsStore = false;    // m_cache holds every record of the store at m_changePosition
    NarrationFiles m_narrations;       // the narration files as last listed
    quint64 m_narrationListing = 1;    // counts the listings of the narrations folder
    QSet<quint64> m_matches;           // the revisions the search text finds in full text
    // The filter as accepts applies it: the status and the search text trimmed, and a
    // matcher of the search text in titles, letter case ignored.
    QString m_status;
    QString m_search;
    QStringMatcher m_titleMatcher;
    // Every row of the cache in the order, kept while the cache and the order stay, so a new
    // filter or search text takes rows in order rather than sorting them.
    QVector<const Row *> m_ordered;
    bool m_orderedValid = false;
    QPointer<QWindow> m_shownWatch; // the window whose first exposure the check waits for
};

#endif // SUMMARYLISTMODEL_H

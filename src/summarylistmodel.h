#ifndef SUMMARYLISTMODEL_H
#define SUMMARYLISTMODEL_H

#include <QAbstractListModel>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVector>

#include "filemanager.h"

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

public:
    enum Roles {
        SummaryIdRole = Qt::UserRole + 1,
        TitleRole,
        SourceRole,
        StatusRole,
        CreatedAtRole,
        LanguageRole,
        TranslationLanguagesRole,
        AudioLanguagesRole,
        NarrationCachedRole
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

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The row of a summary id, or -1 when it is not listed.
    Q_INVOKABLE int indexOfId(const QString &id) const;
    // Reads the store again and updates the rows.
    Q_INVOKABLE void refresh();

    // What one row holds.
    struct Row
    {
        QString id;
        QString title;
        QString source;
        QString status;
        QString createdAt;
        qint64 createdMs = 0;
        QString language;
        QStringList translationLanguages;
        QStringList audioLanguages;
        bool narrationCached = false;

        bool operator==(const Row &other) const;
        bool operator!=(const Row &other) const { return !(*this == other); }
    };

signals:
    void fileManagerChanged();
    void statusFilterChanged();
    void searchTextChanged();
    void sortOrderChanged();
    void countChanged();

private:
    QVector<Row> wantedRows() const;
    void updateTo(const QVector<Row> &wanted);

    QPointer<FileManager> m_fileManager;
    QString m_statusFilter;
    QString m_searchText;
    SortOrder m_sortOrder = NewestFirst;
    QVector<Row> m_rows;
};

#endif // SUMMARYLISTMODEL_H

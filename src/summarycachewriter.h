#ifndef SUMMARYCACHEWRITER_H
#define SUMMARYCACHEWRITER_H

#include "filemanager.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

// Saves a batch of summary records into a FileManager's store, one record per turn of the
// event loop, and refreshes the store's list once when the batch is done.
class SummaryCacheWriter : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    explicit SummaryCacheWriter(QObject *parent = nullptr);
    ~SummaryCacheWriter() override;

    bool busy() const { return m_busy; }

    // The store is not owned; the caller keeps it alive until saveAllFinished.
    Q_INVOKABLE void enqueue(FileManager *fileManager, const QVariantList &summaries);

signals:
    void busyChanged();
    void saveProgress(int completed, int total);
    void saveAllFinished();
    void saveError(const QString &message);

private slots:
    void saveNext();

private:
    void setBusy(bool busy);
    void scheduleNext();

    QVariantList m_queue;
    int m_index;
    int m_completed;
    int m_total;
    // Not owned. Guarded, so that a store destroyed during a batch ends the batch instead of
    // being used after its end.
    QPointer<FileManager> m_fileManager;
    bool m_busy;
};

#endif // SUMMARYCACHEWRITER_H

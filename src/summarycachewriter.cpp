#include "summarycachewriter.h"

#include "store/summaryrecord.h"

#include <QTimer>

SummaryCacheWriter::SummaryCacheWriter(QObject *parent)
    : QObject(parent)
    , m_index(0)
    , m_completed(0)
    , m_total(0)
    , m_fileManager(nullptr)
    , m_busy(false)
{
}

SummaryCacheWriter::~SummaryCacheWriter() = default;

void SummaryCacheWriter::enqueue(FileManager *fileManager, const QVariantList &summaries)
{
    if (!fileManager) {
        emit saveError(QStringLiteral("FileManager is null"));
        return;
    }
    if (summaries.isEmpty())
        return;
    if (m_busy) {
        if (fileManager != m_fileManager) {
            emit saveError(QStringLiteral("Cannot queue summaries for a different FileManager"));
            return;
        }
    } else {
        m_queue.clear();
        m_index = 0;
        m_completed = 0;
        m_total = 0;
        m_fileManager = fileManager;
        setBusy(true);
    }
    m_queue.append(summaries);
    m_total += summaries.size();
    emit saveProgress(m_completed, m_total);
    // Each enqueue starts a chain of its own; the chains share m_index, so every record is
    // still saved once, and the chain that finds the queue exhausted ends the batch.
    scheduleNext();
}

void SummaryCacheWriter::saveNext()
{
    if (!m_busy)
        return;
    if (!m_fileManager) {
        // The store went away during the batch: the records left cannot be saved anywhere.
        m_queue.clear();
        m_index = 0;
        setBusy(false);
        emit saveError(QStringLiteral("FileManager is null"));
        emit saveAllFinished();
        return;
    }
    if (m_index >= m_queue.size()) {
        m_fileManager->refreshSummaryList();
        setBusy(false);
        emit saveAllFinished();
        return;
    }
    const QVariantMap record = m_queue.at(m_index).toMap();
    const QString id = record.value(SummaryKey::id()).toString();
    if (!m_fileManager->saveSummaryWithoutRefresh(record))
        emit saveError(QStringLiteral("Failed to save summary %1").arg(id));
    ++m_index;
    ++m_completed;
    emit saveProgress(m_completed, m_total);
    scheduleNext();
}

void SummaryCacheWriter::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    emit busyChanged();
}

void SummaryCacheWriter::scheduleNext()
{
    QTimer::singleShot(0, this, &SummaryCacheWriter::saveNext);
}

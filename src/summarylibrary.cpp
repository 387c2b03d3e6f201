#include "summarylibrary.h"

#include "languageselection.h"
#include "narrationfiles.h"
#include "summaryindex.h"

#include <QSet>

#include <algorithm>
#include <vector>

namespace {

QString narrationLangOf(const IndexedSummary &summary, const QString &preferredLang)
{
    return LanguageSelection::audioTargetLang(summary.language, summary.translatedLanguages, summary.hasView,
                                              summary.audioLanguages, preferredLang);
}

} // namespace

SummaryLibrary::SummaryLibrary(QObject *parent)
    : QObject(parent)
{
}

void SummaryLibrary::setFileManager(FileManager *fileManager)
{
    if (m_fileManager == fileManager)
        return;
    m_fileManager = fileManager;
    emit fileManagerChanged();
}

QStringList SummaryLibrary::idsNotSeen(const QVariantMap &seen) const
{
    QStringList ids;
    if (!m_fileManager)
        return ids;
    QSet<QString> taken;
    m_fileManager->visitIndexedSummaries([&](const IndexedSummary &summary) {
        if (summary.source.startsWith(QLatin1String("local file")) || seen.value(summary.id).toBool()
            || taken.contains(summary.id))
            return;
        taken.insert(summary.id);
        ids.append(summary.id);
    });
    return ids;
}

QString SummaryLibrary::nextNarrated(const QString &id, const QString &preferredLang) const
{
    if (!m_fileManager)
        return QString();
    struct Entry
    {
        QString id;
        QString createdAt;
        QString lang; // the narration's language, empty when it has none
    };
    std::vector<Entry> entries;
    m_fileManager->visitIndexedSummaries([&](const IndexedSummary &summary) {
        entries.push_back(Entry{summary.id, summary.createdAt, narrationLangOf(summary, preferredLang)});
    });
    // Newest first by the time as written; equal times keep the listing order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry &a, const Entry &b) { return a.createdAt > b.createdAt; });
    const int count = int(entries.size());
    int start = -1;
    for (int i = 0; i < count; ++i) {
        if (entries[size_t(i)].id == id) {
            start = i;
            break;
        }
    }
    for (int step = 1; step <= count; ++step) {
        const Entry &entry = entries[size_t((start + step) % count)];
        if (entry.id != id && !entry.lang.isEmpty() && NarrationFiles::exists(entry.id, entry.lang))
            return entry.id;
    }
    return QString();
}

QVariantList SummaryLibrary::narrated(const QString &preferredLang) const
{
    QVariantList result;
    if (!m_fileManager)
        return result;
    m_fileManager->visitIndexedSummaries([&](const IndexedSummary &summary) {
        const QString lang = narrationLangOf(summary, preferredLang);
        if (lang.isEmpty())
            return;
        QVariantMap entry;
        entry.insert(QStringLiteral("id"), summary.id);
        entry.insert(QStringLiteral("title"), summary.title);
        entry.insert(QStringLiteral("local"), NarrationFiles::exists(summary.id, lang));
        result.append(entry);
    });
    return result;
}

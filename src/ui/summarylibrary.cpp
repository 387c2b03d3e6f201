#include "ui/summarylibrary.h"

#include "language/languageselection.h"
#include "store/narrationfiles.h"
#include "store/summaryindex.h"
#include "store/summaryrecord.h"

#include <QSet>

#include <algorithm>
#include <vector>

namespace {

QString narrationLangOf(const IndexedSummary &summary, const QString &preferredLang)
{
    return LanguageSelection::audioTargetLang(summary.language, summary.translatedLanguages, summary.hasView,
                                              summary.narrationLanguages, preferredLang);
}

// The language of the summary's narration to play from the phone: the one it is read in when
// that is here, otherwise the first of its other narration languages that is here; empty when
// none is. isHere tells whether the narration file of an id in a language is on the phone.
template <typename IsHere>
QString playableLangOf(const IndexedSummary &summary, const QString &preferredLang, const IsHere &isHere)
{
    if (summary.narrationLanguages.isEmpty())
        return QString();
    const QString lang = narrationLangOf(summary, preferredLang);
    if (!lang.isEmpty() && isHere(summary.id, lang))
        return lang;
    for (const QString &other : summary.narrationLanguages) {
        if (other != lang && isHere(summary.id, other))
            return other;
    }
    return QString();
}

// For questions about many summaries: the narrations folder listed once, not looked up per summary.
struct ListedNarrations
{
    NarrationFiles listing;
    bool operator()(const QString &id, const QString &lang) const { return listing.has(id, lang); }
};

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
        if (SummaryRecord::isLocalFile(summary.source) || seen.value(summary.id).toBool()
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
    // The summaries are copied (their texts are shared, not duplicated), so that the narration
    // files are looked at only for those the walk passes, not for the whole library.
    std::vector<IndexedSummary> entries;
    m_fileManager->visitIndexedSummaries([&](const IndexedSummary &summary) { entries.push_back(summary); });
    // The library list's order: newest first, those made at the same time by id.
    std::sort(entries.begin(), entries.end(), [](const IndexedSummary &a, const IndexedSummary &b) {
        return a.createdMs != b.createdMs ? a.createdMs > b.createdMs : a.id < b.id;
    });
    const int count = int(entries.size());
    int start = -1;
    for (int i = 0; i < count; ++i) {
        if (entries[size_t(i)].id == id) {
            start = i;
            break;
        }
    }
    for (int step = 1; step <= count; ++step) {
        const IndexedSummary &entry = entries[size_t((start + step) % count)];
        if (entry.id != id && !entry.narrationLanguages.isEmpty()
            && !playableLangOf(entry, preferredLang, &NarrationFiles::exists).isEmpty())
            return entry.id;
    }
    return QString();
}

QVariantList SummaryLibrary::narrated(const QString &preferredLang) const
{
    QVariantList result;
    if (!m_fileManager)
        return result;
    QVariantList others;
    const ListedNarrations narrations;
    m_fileManager->visitIndexedSummaries([&](const IndexedSummary &summary) {
        if (summary.narrationLanguages.isEmpty())
            return; // no narration, here or at the service
        const QString readLang = narrationLangOf(summary, preferredLang);
        const QString localLang = playableLangOf(summary, preferredLang, narrations);
        const QString lang = localLang.isEmpty() ? readLang : localLang;
        if (lang.isEmpty())
            return;
        QVariantMap entry;
        entry.insert(QStringLiteral("id"), summary.id);
        entry.insert(QStringLiteral("title"), summary.title);
        entry.insert(QStringLiteral("local"), !localLang.isEmpty());
        entry.insert(QStringLiteral("lang"), lang);
        entry.insert(QStringLiteral("preferred"), lang == readLang);
        (lang == readLang ? result : others).append(entry);
    });
    return result + others;
}

QString SummaryLibrary::playableLanguage(const QString &id, const QString &preferredLang) const
{
    QString lang;
    if (!m_fileManager)
        return lang;
    bool found = false;
    m_fileManager->visitIndexedSummaries([&](const IndexedSummary &summary) {
        if (found || summary.id != id)
            return;
        found = true;
        lang = playableLangOf(summary, preferredLang, &NarrationFiles::exists);
    });
    return lang;
}

QString SummaryLibrary::hostOf(const QString &source) const
{
    return SummaryRecord::hostOf(source);
}

bool SummaryLibrary::isLocalFile(const QString &source) const
{
    return SummaryRecord::isLocalFile(source);
}

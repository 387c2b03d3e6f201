#include "workers.h"

#include "api.h"
#include "extractor.h"
#include "narrator.h"
#include "summarizer.h"
#include "translator.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QSaveFile>
#include <QThread>
#include <QUuid>

namespace {

const char *kindName(Job::Kind kind)
{
    switch (kind) {
    case Job::Summarize: return "summarize";
    case Job::Translate: return "translate";
    case Job::Narrate: return "narrate";
    }
    return "?";
}

QJsonArray toArray(const QStringList &list)
{
    return QJsonArray::fromStringList(list);
}

} // namespace

Workers::Workers(Store &store, Translator &translator, Narrator &narrator, QString audioDir, FetchLimits limits)
    : m_store(store)
    , m_translator(translator)
    , m_narrator(narrator)
    , m_audioDir(std::move(audioDir))
    , m_limits(limits)
{
}

Workers::~Workers()
{
    stop();
}

void Workers::start(int count)
{
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<QThread> thread(QThread::create([this] { run(); }));
        thread->start();
        m_threads.push_back(std::move(thread));
    }
}

void Workers::stop()
{
    m_store.stop();
    for (auto &thread : m_threads)
        thread->wait();
    m_threads.clear();
}

void Workers::run()
{
    while (const auto job = m_store.takeJob()) {
        QString failure;
        switch (job->kind) {
        case Job::Summarize: failure = summarize(*job); break;
        case Job::Translate: failure = translate(*job); break;
        case Job::Narrate: failure = narrate(*job); break;
        }
        if (!failure.isEmpty()) {
            qWarning().noquote() << "[worker]" << kindName(job->kind) << "job" << job->id << "failed:" << failure;
            m_store.dropJob(job->id);
        }
    }
}

QString Workers::summarize(const Job &job)
{
    QString error;
    const auto page = fetchPage(job.source, m_limits, &error);
    if (!page)
        return QStringLiteral("cannot fetch %1: %2").arg(job.source, error);
    const Article article = extractArticle(page->body, page->contentType, page->finalUrl);
    if (article.paragraphs.isEmpty())
        return QStringLiteral("%1 holds no article text").arg(job.source);
    const ExtractiveSummary extract = summarizeArticle(article);
    if (extract.body.isEmpty())
        return QStringLiteral("%1 holds no sentences to summarize").arg(job.source);

    SummaryRecord record;
    record.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    record.userId = job.userId;
    record.source = job.source;
    record.title = extract.title;
    record.markdown = extract.markdown;
    record.body = extract.body;
    record.appendix = extract.appendix;
    record.images = toArray(extract.images);
    record.links = toArray(extract.links);
    record.tags = toArray(extract.tags);
    record.language = article.language;
    record.createdAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);

    // A translation asked for with the page is made before the summary is stored, so that
    // both appear at once; a missing language pair leaves only the original.
    QString narrationLanguage = record.language;
    if (!job.language.isEmpty() && job.language != record.language) {
        if (m_translator.canTranslate(record.language, job.language)) {
            QString translationError;
            const auto title = m_translator.translate(record.title, record.language, job.language, &translationError);
            const auto body = title ? m_translator.translate(record.body, record.language, job.language, &translationError)
                                    : std::nullopt;
            if (body) {
                const QString t = title->trimmed();
                record.translations.insert(job.language,
                                           QJsonObject{{QStringLiteral("title"), t},
                                                       {QStringLiteral("body"), body->trimmed()},
                                                       {QStringLiteral("markdown"),
                                                        summaryMarkdown(t, body->trimmed(), record.appendix)}});
                narrationLanguage = job.language;
            } else {
                qWarning().noquote() << "[worker] Translation of" << job.source << "failed:" << translationError;
            }
        } else {
            qWarning().noquote() << "[worker] No language pair from" << record.language << "to" << job.language;
        }
    }
    std::optional<Job> followUp;
    if (job.narration && !narrationLanguage.isEmpty()) {
        Job narrate;
        narrate.kind = Job::Narrate;
        narrate.userId = job.userId;
        narrate.language = narrationLanguage;
        followUp = narrate;
    }
    if (!m_store.insertSummary(record, followUp, job.id))
        return QStringLiteral("cannot store the summary of %1").arg(job.source);
    qInfo().noquote() << "[worker] Summarized" << job.source << "as" << record.id;
    return QString();
}

QString Workers::translate(const Job &job)
{
    const auto summary = m_store.summaryBySeq(job.summarySeq);
    if (!summary)
        return QStringLiteral("the summary is gone");
    QString error;
    const auto title = m_translator.translate(summary->title, summary->language, job.language, &error);
    const auto body = title ? m_translator.translate(summary->body, summary->language, job.language, &error)
                            : std::nullopt;
    if (!body)
        return QStringLiteral("cannot translate %1 to %2: %3").arg(summary->id, job.language, error);
    const QString t = title->trimmed();
    const QJsonObject entry{{QStringLiteral("title"), t},
                            {QStringLiteral("body"), body->trimmed()},
                            {QStringLiteral("markdown"), summaryMarkdown(t, body->trimmed(), summary->appendix)}};
    if (!m_store.addTranslation(job.summarySeq, job.language, entry, job.id))
        return QStringLiteral("cannot store the translation of %1").arg(summary->id);
    qInfo().noquote() << "[worker] Translated" << summary->id << "to" << job.language;
    return QString();
}

QString Workers::narrate(const Job &job)
{
    const auto summary = m_store.summaryBySeq(job.summarySeq);
    if (!summary)
        return QStringLiteral("the summary is gone");
    QString title = summary->title;
    QString body = summary->body;
    if (job.language != summary->language) {
        const QJsonObject entry = summary->translations.value(job.language).toObject();
        if (entry.isEmpty())
            return QStringLiteral("%1 has no text in %2").arg(summary->id, job.language);
        title = entry.value(QStringLiteral("title")).toString();
        body = entry.value(QStringLiteral("body")).toString();
    }
    QString error;
    const auto audio = m_narrator.narrate(title + QStringLiteral(".\n\n") + body, job.language, &error);
    if (!audio)
        return QStringLiteral("cannot narrate %1 in %2: %3").arg(summary->id, job.language, error);
    // Written beside its final name and moved into place, so a listed narration is complete.
    QSaveFile file(audioFilePath(m_audioDir, summary->id, job.language));
    if (!file.open(QIODevice::WriteOnly) || file.write(audio->mp3) != audio->mp3.size() || !file.commit())
        return QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString());
    if (!m_store.addAudio(job.summarySeq, job.language, audio->durationMs(), job.id)) {
        QFile::remove(file.fileName());
        return QStringLiteral("cannot store the narration of %1").arg(summary->id);
    }
    qInfo().noquote() << "[worker] Narrated" << summary->id << "in" << (job.language + QLatin1Char(':')) << audio->frames
                      << "frames," << audio->durationMs() << "ms";
    return QString();
}

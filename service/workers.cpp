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
#include <QJsonDocument>
#include <QSaveFile>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace {

using Clock = std::chrono::steady_clock;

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

int capList(QList<ArticleLink> &list, int maxCount, int maxUrlBytes)
{
    const int before = list.size();
    QList<ArticleLink> kept;
    for (const ArticleLink &item : qAsConst(list)) {
        if (kept.size() == maxCount)
            break;
        if (item.url.size() <= maxUrlBytes && item.url.toUtf8().size() <= maxUrlBytes)
            kept.append(item);
    }
    list = kept;
    return before - kept.size();
}

qint64 jsonBytes(const SummaryRecord &record)
{
    return QJsonDocument(summaryJson(record)).toJson(QJsonDocument::Compact).size();
}

// The cause of a failed fetch in the words the app shows, and whether it may pass.
void describeFetchFailure(const FetchError &error, bool expired, QString *reason, bool *retry)
{
    *retry = false;
    if (expired) {
        *reason = QStringLiteral("timed_out");
        return;
    }
    switch (error.cause) {
    case FetchError::TimedOut:
        *reason = QStringLiteral("timed_out");
        break;
    case FetchError::NotHtml:
        *reason = QStringLiteral("not_a_web_page");
        break;
    case FetchError::TooLarge:
        *reason = QStringLiteral("too_large");
        break;
    case FetchError::HttpStatus:
        // A server error, a request time-out or a "too many requests" may pass; any other
        // answer says the page is not there for us.
        if (error.status >= 500 || error.status == 408 || error.status == 429) {
            *reason = QStringLiteral("unreachable");
            *retry = true;
        } else {
            *reason = QStringLiteral("not_found");
        }
        break;
    case FetchError::Refused:
    case FetchError::TooManyRedirects:
        *reason = QStringLiteral("unreachable");
        break;
    case FetchError::Network:
        // Lost connections and names that do not resolve may pass.
        *reason = QStringLiteral("unreachable");
        *retry = true;
        break;
    }
}

} // namespace

void SummaryLimits::capArticle(Article &article)
{
    droppedLinks += capList(article.links, maxLinks, maxUrlBytes);
    droppedImages += capList(article.images, maxImages, maxUrlBytes);
}

bool SummaryLimits::fitRecord(SummaryRecord &record)
{
    if (jsonBytes(record) <= maxJsonBytes)
        return true;
    droppedLinks += record.links.size();
    droppedImages += record.images.size();
    record.links = QJsonArray();
    record.images = QJsonArray();
    record.appendix.clear();
    record.markdown = summaryMarkdown(record.title, record.body, record.appendix);
    return jsonBytes(record) <= maxJsonBytes;
}

void SummaryLimits::report(qint64 jobId) const
{
    if (droppedLinks > 0 || droppedImages > 0)
        qWarning().noquote() << QStringLiteral("[worker] Job %1: dropped %2 links and %3 images to keep its summary "
                                               "within limits")
                                    .arg(jobId)
                                    .arg(droppedLinks)
                                    .arg(droppedImages);
}

Workers::Workers(Store &store, Translator &translator, Narrator &narrator, QString narrationDir, FetchLimits limits,
                 Options options)
    : m_store(store)
    , m_translator(translator)
    , m_narrator(narrator)
    , m_narrationDir(std::move(narrationDir))
    , m_limits(limits)
    , m_options(options)
{
}

Workers::~Workers()
{
    if (!stop()) {
        // Threads that did not end are left to the process's exit: destroying a running
        // QThread would abort.
        for (auto &thread : m_threads)
            if (thread->isRunning())
                thread.release();
    }
}

void Workers::start(int count)
{
    for (int i = 0; i < count; ++i) {
        m_slots.push_back(std::make_unique<Slot>());
        m_slots.back()->deadline = Clock::time_point::max();
        Slot *slot = m_slots.back().get();
        std::unique_ptr<QThread> thread(QThread::create([this, slot] { run(*slot); }));
        thread->start();
        m_threads.push_back(std::move(thread));
    }
    m_watchdog = std::thread([this] { watch(); });
}

bool Workers::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_stopping) {
            m_stopping = true;
            m_stopDeadline = Clock::now() + m_options.stopGrace;
        }
        for (auto &slot : m_slots)
            slot->stop = true;
    }
    m_wake.notify_all();
    m_store.stop();
    bool ended = true;
    for (auto &thread : m_threads) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_stopDeadline - Clock::now());
        if (!thread->wait(ulong(std::max<qint64>(0, left.count()))))
            ended = false;
    }
    if (m_watchdog.joinable())
        m_watchdog.join();
    if (ended)
        m_threads.clear();
    return ended;
}

void Workers::watch()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        auto next = Clock::time_point::max();
        const auto now = Clock::now();
        for (auto &slot : m_slots) {
            if (slot->deadline <= now) {
                slot->expired = true;
                slot->stop = true;
                slot->deadline = Clock::time_point::max();
            }
            next = std::min(next, slot->deadline);
        }
        if (next == Clock::time_point::max())
            m_wake.wait(lock);
        else
            m_wake.wait_until(lock, next);
    }
}

void Workers::setDeadline(Slot &slot, Clock::time_point deadline)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        slot.deadline = deadline;
    }
    m_wake.notify_all();
}

void Workers::run(Slot &slot)
{
    while (const auto job = m_store.takeJob()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            slot.expired = false;
            slot.stop = m_stopping;
        }
        Failure failure;
        Outcome outcome = Outcome::Done;
        switch (job->kind) {
        case Job::Summarize: outcome = summarize(*job, slot, &failure); break;
        case Job::Translate: outcome = translate(*job, &failure); break;
        case Job::Narrate: outcome = narrate(*job, slot, &failure); break;
        }
        setDeadline(slot, Clock::time_point::max());
        bool stopping = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            stopping = m_stopping;
        }
        if (outcome == Outcome::Interrupted && !stopping) {
            // Cut short while the service goes on (the budget ran out as the work ended): the
            // job must not stay marked running until the next start.
            outcome = Outcome::Failed;
            failure.reason = QStringLiteral("interrupted");
            failure.message = QStringLiteral("the work was cut short");
            failure.retry = true;
        }
        if (outcome == Outcome::Interrupted) {
            // Still marked running: it starts again at the next start, its attempt counted.
            qInfo().noquote() << "[worker]" << kindName(job->kind) << "job" << job->id << "interrupted by the stop";
        } else if (outcome == Outcome::Failed) {
            const bool again = m_store.failJob(*job, failure.reason, failure.message, failure.retry);
            qWarning().noquote() << "[worker]" << kindName(job->kind) << "job" << job->id
                                 << (again ? "failed, trying again:" : "failed:") << failure.message;
        }
    }
}

Workers::Outcome Workers::cutShort(const Job &job, const Slot &slot, Failure *failure) const
{
    if (slot.expired) {
        failure->reason = QStringLiteral("timed_out");
        failure->message = QStringLiteral("Reading %1 took longer than %2 s")
                               .arg(clipped(job.source))
                               .arg(m_options.jobBudget.count() / 1000.0);
        return Outcome::Failed;
    }
    return slot.stop ? Outcome::Interrupted : Outcome::Done;
}

Workers::Outcome Workers::summarize(const Job &job, Slot &slot, Failure *failure)
{
    const auto started = Clock::now();
    setDeadline(slot, started + m_options.jobBudget);
    // The fetch cannot watch the flag, so its own time limit is the job's budget.
    FetchLimits limits = m_limits;
    const double budgetSeconds = std::chrono::duration<double>(m_options.jobBudget).count();
    limits.timeoutSeconds = std::max(1L, std::min(limits.timeoutSeconds, long(std::ceil(budgetSeconds))));
    FetchError error;
    const auto page = fetchPage(job.source, limits, &error);
    if (slot.stop && !slot.expired)
        return Outcome::Interrupted;
    if (!page) {
        describeFetchFailure(error, slot.expired, &failure->reason, &failure->retry);
        failure->message = QStringLiteral("cannot fetch %1: %2").arg(clipped(job.source), error.message);
        return Outcome::Failed;
    }
    Article article = extractArticle(page->body, page->contentType, page->finalUrl, &slot.stop);
    if (const Outcome cut = cutShort(job, slot, failure); cut != Outcome::Done)
        return cut;
    if (article.paragraphs.isEmpty()) {
        failure->reason = QStringLiteral("no_article");
        failure->message = QStringLiteral("%1 holds no article text").arg(clipped(job.source));
        return Outcome::Failed;
    }
    SummaryLimits caps;
    caps.capArticle(article);
    const ExtractiveSummary extract = summarizeArticle(article, &slot.stop);
    if (const Outcome cut = cutShort(job, slot, failure); cut != Outcome::Done)
        return cut;
    // The budget covers reading the page; a translation asked for with it has its own limit.
    setDeadline(slot, Clock::time_point::max());
    if (extract.body.isEmpty()) {
        failure->reason = QStringLiteral("no_article");
        failure->message = QStringLiteral("%1 holds no sentences to summarize").arg(clipped(job.source));
        return Outcome::Failed;
    }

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
    const bool fits = caps.fitRecord(record);
    caps.report(job.id);
    if (!fits) {
        failure->reason = QStringLiteral("too_large");
        failure->message = QStringLiteral("the summary of %1 is larger than %2 bytes").arg(clipped(job.source)).arg(caps.maxJsonBytes);
        return Outcome::Failed;
    }

    // A translation asked for with the page is made before the summary is stored, so that
    // both appear at once; a missing language pair leaves only the original.
    QString narrationLanguage = record.language;
    if (!job.language.isEmpty() && job.language != record.language) {
        if (m_translator.canTranslate(record.language, job.language)) {
            QString translationError;
            const auto translated = m_translator.translateSummary(record.title, record.body, record.language,
                                                                  job.language, &translationError);
            if (translated) {
                record.translations.insert(job.language,
                                           QJsonObject{{QStringLiteral("title"), translated->title},
                                                       {QStringLiteral("body"), translated->body},
                                                       {QStringLiteral("markdown"),
                                                        summaryMarkdown(translated->title, translated->body,
                                                                        record.appendix)}});
                narrationLanguage = job.language;
            } else {
                qWarning().noquote() << "[worker] Translation of" << clipped(job.source) << "failed:" << translationError;
            }
        } else {
            qWarning().noquote() << "[worker] No language pair from" << record.language << "to" << job.language;
        }
    }
    if (slot.stop)
        return Outcome::Interrupted;
    std::optional<Job> followUp;
    if (job.narration && !narrationLanguage.isEmpty()) {
        Job narrate;
        narrate.kind = Job::Narrate;
        narrate.userId = job.userId;
        narrate.language = narrationLanguage;
        followUp = narrate;
    }
    if (!m_store.insertSummary(record, followUp, job.id)) {
        failure->reason = QStringLiteral("internal");
        failure->message = QStringLiteral("cannot store the summary of %1").arg(clipped(job.source));
        failure->retry = true;
        return Outcome::Failed;
    }
    qInfo().noquote() << "[worker] Summarized" << clipped(job.source) << "as" << record.id;
    return Outcome::Done;
}

Workers::Outcome Workers::translate(const Job &job, Failure *failure)
{
    const auto summary = m_store.summaryBySeq(job.summarySeq);
    if (!summary) {
        failure->reason = QStringLiteral("not_found");
        failure->message = QStringLiteral("the summary is gone");
        return Outcome::Failed;
    }
    if (!m_translator.canTranslate(summary->language, job.language)) {
        failure->reason = QStringLiteral("language_not_installed");
        failure->message = QStringLiteral("no translation from %1 to %2 is installed").arg(summary->language, job.language);
        return Outcome::Failed;
    }
    QString error;
    const auto translated = m_translator.translateSummary(summary->title, summary->body, summary->language,
                                                          job.language, &error);
    if (!translated) {
        failure->reason = QStringLiteral("internal");
        failure->message = QStringLiteral("cannot translate %1 to %2: %3").arg(summary->id, job.language, error);
        failure->retry = true;
        return Outcome::Failed;
    }
    const QJsonObject entry{{QStringLiteral("title"), translated->title},
                            {QStringLiteral("body"), translated->body},
                            {QStringLiteral("markdown"),
                             summaryMarkdown(translated->title, translated->body, summary->appendix)}};
    if (!m_store.addTranslation(job.summarySeq, job.language, entry, job.id)) {
        failure->reason = QStringLiteral("internal");
        failure->message = QStringLiteral("cannot store the translation of %1").arg(summary->id);
        failure->retry = true;
        return Outcome::Failed;
    }
    qInfo().noquote() << "[worker] Translated" << summary->id << "to" << job.language;
    return Outcome::Done;
}

Workers::Outcome Workers::narrate(const Job &job, Slot &slot, Failure *failure)
{
    const auto summary = m_store.summaryBySeq(job.summarySeq);
    if (!summary) {
        failure->reason = QStringLiteral("not_found");
        failure->message = QStringLiteral("the summary is gone");
        return Outcome::Failed;
    }
    QString title = summary->title;
    QString body = summary->body;
    if (job.language != summary->language) {
        const QJsonObject entry = summary->translations.value(job.language).toObject();
        if (entry.isEmpty()) {
            failure->reason = QStringLiteral("not_found");
            failure->message = QStringLiteral("%1 has no text in %2").arg(summary->id, job.language);
            return Outcome::Failed;
        }
        title = entry.value(QStringLiteral("title")).toString();
        body = entry.value(QStringLiteral("body")).toString();
    }
    const QString text = title + QStringLiteral(".\n\n") + body;
    const QString tooLong = Narrator::lengthProblem(text);
    if (!tooLong.isEmpty()) {
        failure->reason = QStringLiteral("too_long");
        failure->message = tooLong;
        return Outcome::Failed;
    }
    if (!m_narrator.hasVoice(job.language)) {
        failure->reason = QStringLiteral("language_not_installed");
        failure->message = QStringLiteral("no voice for %1 is installed").arg(job.language);
        return Outcome::Failed;
    }
    // Encoded into a file beside its final name as it is spoken, and moved into place, so a
    // listed narration is complete.
    QSaveFile file(narrationFilePath(m_narrationDir, summary->id, job.language));
    if (!file.open(QIODevice::WriteOnly)) {
        failure->reason = QStringLiteral("internal");
        failure->message = QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString());
        return Outcome::Failed;
    }
    QString error;
    const auto narration = m_narrator.narrate(text, job.language, file, &slot.stop, &error);
    if (slot.stop)
        return Outcome::Interrupted;
    if (!narration) {
        failure->reason = QStringLiteral("internal");
        failure->message = QStringLiteral("cannot narrate %1 in %2: %3").arg(summary->id, job.language, error);
        failure->retry = true;
        return Outcome::Failed;
    }
    if (!file.commit()) {
        failure->reason = QStringLiteral("internal");
        failure->message = QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString());
        failure->retry = true;
        return Outcome::Failed;
    }
    if (!m_store.addNarration(job.summarySeq, job.language, narration->durationMs(), job.id)) {
        QFile::remove(file.fileName());
        failure->reason = QStringLiteral("internal");
        failure->message = QStringLiteral("cannot store the narration of %1").arg(summary->id);
        failure->retry = true;
        return Outcome::Failed;
    }
    qInfo().noquote() << "[worker] Narrated" << summary->id << "in" << (job.language + QLatin1Char(':')) << narration->frames
                      << "frames," << narration->durationMs() << "ms";
    return Outcome::Done;
}

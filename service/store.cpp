/*
 * Builds the JSON the app receives for a summary, names jobs so that equal work can be recognised,
 * and runs the waiting side of the job queue. takeJob() alternates between the engine's claimJob()
 * and a timed wait, which jobsQueued() and stop() cut short. The stop flag, the announcement count
 * and the wait interval are shared between threads under m_jobMutex.
 */
#include "store.h"

#include <QDebug>

#include <chrono>

QJsonObject summaryJson(const SummaryRecord &s, const QString &viewLanguage)
{
    // Only title and markdown are copied from each translation; its body stays in the service.
    QJsonObject translations;
    QJsonArray translationLanguages;
    for (auto it = s.translations.constBegin(); it != s.translations.constEnd(); ++it) {
        const QJsonObject entry = it.value().toObject();
        translations.insert(it.key(), QJsonObject{{QStringLiteral("title"), entry.value(QStringLiteral("title"))},
                                                  {QStringLiteral("markdown"), entry.value(QStringLiteral("markdown"))}});
        translationLanguages.append(it.key());
    }
    QJsonObject o{{QStringLiteral("id"), s.id},
                  {QStringLiteral("title"), s.title},
                  {QStringLiteral("markdown_summary"), s.markdown},
                  {QStringLiteral("source"), s.source},
                  {QStringLiteral("images"), s.images},
                  {QStringLiteral("links"), s.links},
                  {QStringLiteral("tags"), s.tags},
                  {QStringLiteral("status"), s.status},
                  {QStringLiteral("created_at"), s.createdAt},
                  {QStringLiteral("version"), s.version},
                  {QStringLiteral("language"), s.language},
                  {QStringLiteral("translations"), translations},
                  {QStringLiteral("translation_languages"), translationLanguages},
                  {QStringLiteral("audio_languages"), s.narrationLanguages},
                  {QStringLiteral("audio_durations_ms"), s.narrationDurations}};
    // Optional keys are left out rather than sent as null. A progress of 0 is a set value and is
    // sent.
    if (s.progress)
        o.insert(QStringLiteral("progress"), *s.progress);
    if (!s.readStyle.isEmpty())
        o.insert(QStringLiteral("read_style"), s.readStyle);
    if (!viewLanguage.isEmpty() && s.translations.contains(viewLanguage))
        o.insert(QStringLiteral("markdown_summary_view"),
                 s.translations.value(viewLanguage).toObject().value(QStringLiteral("markdown")));
    return o;
}


// Summary 12 into "de" gives "t:12:de" to translate and "n:12:de" to narrate, so the two never
// collide. A summarize key leaves out language and narration: requests differing only in those
// share one key. The source is filled in last, so a "%20" in it is not taken for a placeholder.
QString jobKey(const Job &job)
{
    switch (job.kind) {
    case Job::Summarize:
        return QStringLiteral("s:%1:%2").arg(job.userId).arg(job.source);
    case Job::Translate:
        return QStringLiteral("t:%1:%2").arg(job.summarySeq).arg(job.language);
    case Job::Narrate:
        return QStringLiteral("n:%1:%2").arg(job.summarySeq).arg(job.language);
    }
    return QString();
}

std::optional<Job> Store::takeJob()
{
    watchQueue();
    for (;;) {
        quint64 seen = 0;
        {
            std::unique_lock<std::mutex> lock(m_jobMutex);
            if (m_stopping)
                return std::nullopt;
            // Read before the claim: if the count goes from 4 to 5 while claimJob() looks, the
            // wait below ends at once.
            seen = m_queuedCount;
        }
        std::optional<Job> job;
        if (claimJob(&job) && job)
            return job;
        std::unique_lock<std::mutex> lock(m_jobMutex);
        // Work queued while this claim looked is claimed at once, not after the wait. The
        // wait is also how work is found that no one announced: a job whose lease ran out.
        m_jobReady.wait_for(lock, m_idleCheck,
                            [this, seen] { return m_stopping || m_queuedCount != seen; });
        if (m_stopping)
            return std::nullopt;
    }
}

void Store::setIdleCheck(std::chrono::milliseconds interval)
{
    // A wait already under way keeps its old deadline; the next one uses the new interval.
    std::lock_guard<std::mutex> lock(m_jobMutex);
    m_idleCheck = interval;
}

void Store::jobsQueued()
{
    {
        std::lock_guard<std::mutex> lock(m_jobMutex);
        // A count, not a flag: each worker compares it with the value it saw, so nobody has to
        // reset it.
        ++m_queuedCount;
    }
    m_jobReady.notify_all();
}

void Store::stop()
{
    std::lock_guard<std::mutex> lock(m_jobMutex);
    // Nothing here clears the flag, so later takeJob() calls return empty without claiming.
    m_stopping = true;
    m_jobReady.notify_all();
}

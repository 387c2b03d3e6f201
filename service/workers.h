#ifndef SORVANE_SERVICE_WORKERS_H
#define SORVANE_SERVICE_WORKERS_H

#include "pagefetcher.h"
#include "store.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class Narrator;
class QThread;
class Translator;
struct Article;

// What a stored summary keeps at most, whatever the page held; the rest is dropped and told
// in one log line.
struct SummaryLimits
{
    int maxLinks = 300;
    int maxImages = 300;
    int maxUrlBytes = 4096;
    int maxJsonBytes = 1024 * 1024;

    int droppedLinks = 0;
    int droppedImages = 0;

    // Leaves out of an article, before it is summarized, the links and images past the count
    // or with an address over the length.
    void capArticle(Article &article);
    // When the summary's JSON is over its size, its links and images go (the lists and their
    // Markdown). Returns false when it is still over.
    bool fitRecord(SummaryRecord &record);
    // The one log line of what was dropped for a job, when anything was.
    void report(qint64 jobId) const;
};

// How long a page may take to read, and how long a stop waits for the workers.
struct WorkerOptions
{
    std::chrono::milliseconds jobBudget{std::chrono::seconds(20)};
    std::chrono::milliseconds stopGrace{1500};
};

// Threads that take queued work from the store: summarize a page, translate a summary,
// narrate a summary. A job's result is stored in one transaction that also marks the job done,
// so a job that dies midway leaves nothing behind and runs again after a restart, a bounded
// number of times. A job that fails is retried when the cause may pass (the site could not be
// reached) and otherwise marked failed with its reason, which its owner can ask for.
//
// A summary job has a time budget (fetch, extraction and summary); when it runs out, the job's
// stop flag is set and the job fails as timed out. stop() sets every job's flag and waits a
// short grace for the threads; a thread still busy then (in a call that cannot be cut short)
// is left to the process's exit, its job still marked running, so it runs again at the next
// start with the attempt counted.
class Workers
{
public:
    using Options = WorkerOptions;

    Workers(Store &store, Translator &translator, Narrator &narrator, QString narrationDir, FetchLimits limits,
            Options options = Options());
    ~Workers();

    void start(int count);
    // Returns whether every thread ended within the grace; the grace is counted from the
    // first call.
    bool stop();

private:
    struct Slot
    {
        std::atomic<bool> stop{false};
        std::atomic<bool> expired{false};
        std::chrono::steady_clock::time_point deadline; // guarded by m_mutex; max: none
    };
    struct Failure
    {
        QString reason;
        QString message;
        bool retry = false;
    };
    enum class Outcome { Done, Failed, Interrupted };

    void run(Slot &slot);
    void watch();
    void setDeadline(Slot &slot, std::chrono::steady_clock::time_point deadline);
    Outcome summarize(const Job &job, Slot &slot, Failure *failure);
    Outcome translate(const Job &job, Failure *failure);
    Outcome narrate(const Job &job, Slot &slot, Failure *failure);
    // After work that honours the stop flag: whether the job ended early, and why.
    Outcome cutShort(const Job &job, const Slot &slot, Failure *failure) const;

    Store &m_store;
    Translator &m_translator;
    Narrator &m_narrator;
    QString m_narrationDir;
    FetchLimits m_limits;
    Options m_options;
    std::vector<std::unique_ptr<Slot>> m_slots;
    std::vector<std::unique_ptr<QThread>> m_threads;
    std::thread m_watchdog;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::chrono::steady_clock::time_point m_stopDeadline;
};

#endif

#ifndef SORVANE_SERVICE_WORKERS_H
#define SORVANE_SERVICE_WORKERS_H

#include "pagefetcher.h"
#include "store.h"

#include <QString>

#include <memory>
#include <vector>

class Narrator;
class QThread;
class Translator;

// Threads that take queued work from the store: summarize a page, translate a summary,
// narrate a summary. A job's result is stored in one transaction that also removes the job,
// so a job that dies midway leaves nothing behind and runs again after a restart. A job that
// fails is dropped with its reason in the log.
class Workers
{
public:
    Workers(Store &store, Translator &translator, Narrator &narrator, QString audioDir, FetchLimits limits);
    ~Workers();

    void start(int count);
    void stop();

private:
    void run();
    QString summarize(const Job &job);
    QString translate(const Job &job);
    QString narrate(const Job &job);

    Store &m_store;
    Translator &m_translator;
    Narrator &m_narrator;
    QString m_audioDir;
    FetchLimits m_limits;
    std::vector<std::unique_ptr<QThread>> m_threads;
};

#endif

#ifndef REQUESTKINDS_H
#define REQUESTKINDS_H

#include "summarizerclient.h"

#include <QMetaType>

#include <tuple>

class ServiceQueue;

// The kinds of call the service queue runs, one at a time. Count is not a kind.
enum class RequestKind {
    Register,
    Login,
    Summarize,
    GetSummaries,
    PostStatus,
    Hello,
    UpdatePreferences,
    Translate,
    Narrate,
    Delete,
    Unread,
    Count
};
Q_DECLARE_METATYPE(RequestKind)

// One outcome signal of a kind: the signal and whether it tells of success.
template <typename Signal>
struct Outcome
{
    Signal signal;
    bool ok;
};

template <typename Signal>
constexpr Outcome<Signal> succeeded(Signal signal)
{
    return {signal, true};
}

template <typename Signal>
constexpr Outcome<Signal> failed(Signal signal)
{
    return {signal, false};
}

// The table of outcome signals, one row per kind. A call ends with exactly one of its row's
// signals; the queue starts the next call then. There is no general row: a kind without its
// own row does not compile (see ServiceQueue::connectOutcomes), so a new kind cannot leave the
// queue waiting for a signal that never comes.
template <RequestKind Kind>
struct OutcomeSignals;

#define SORVANE_OUTCOMES(kind, ...)                                                  \
    template <>                                                                      \
    struct OutcomeSignals<RequestKind::kind>                                         \
    {                                                                                \
        static constexpr auto all() { return std::make_tuple(__VA_ARGS__); }         \
    }

SORVANE_OUTCOMES(Register, succeeded(&SummarizerClient::registrationSuccess),
                 failed(&SummarizerClient::registrationError));
SORVANE_OUTCOMES(Login, succeeded(&SummarizerClient::loginSuccess), failed(&SummarizerClient::loginError));
SORVANE_OUTCOMES(Summarize, succeeded(&SummarizerClient::summarizeSuccess),
                 succeeded(&SummarizerClient::summarizeStarted), failed(&SummarizerClient::summarizeError));
// A sync's pages arrive one by one; the one without a next cursor ends it.
SORVANE_OUTCOMES(GetSummaries, succeeded(&SummarizerClient::summariesReceived),
                 failed(&SummarizerClient::getSummariesError));
SORVANE_OUTCOMES(PostStatus, succeeded(&SummarizerClient::statusUpdateSuccess),
                 failed(&SummarizerClient::statusUpdateError));
SORVANE_OUTCOMES(Hello, succeeded(&SummarizerClient::helloSuccess), failed(&SummarizerClient::helloUnauthorized),
                 failed(&SummarizerClient::helloError));
SORVANE_OUTCOMES(UpdatePreferences, succeeded(&SummarizerClient::preferencesUpdateSuccess),
                 failed(&SummarizerClient::preferencesUpdateError));
SORVANE_OUTCOMES(Translate, succeeded(&SummarizerClient::translateSummarySuccess),
                 succeeded(&SummarizerClient::translateSummaryStarted),
                 failed(&SummarizerClient::translateSummaryError));
SORVANE_OUTCOMES(Narrate, succeeded(&SummarizerClient::requestNarrationStarted),
                 failed(&SummarizerClient::requestNarrationError));
// The queue sends deletions and "unread" decisions (which the client does not send) itself;
// their outcomes are its own signals (defined in servicequeue.h, which completes ServiceQueue).
template <>
struct OutcomeSignals<RequestKind::Delete>
{
    static constexpr auto all();
};
template <>
struct OutcomeSignals<RequestKind::Unread>
{
    static constexpr auto all();
};

#undef SORVANE_OUTCOMES

#endif // REQUESTKINDS_H

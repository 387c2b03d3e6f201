#ifndef SORVANE_SERVICE_LOGINGUARD_H
#define SORVANE_SERVICE_LOGINGUARD_H

#include <QHash>
#include <QString>

#include <chrono>
#include <mutex>

struct LoginLimits
{
    // Failed logins allowed in a row, and how long it takes to earn one more back, for one
    // handle and for one client address.
    int handleFailures = 5;
    int handleRefillSeconds = 30;
    int addressFailures = 20;
    int addressRefillSeconds = 3;
    // Logins being checked or waiting to be; more are answered "busy" at once, so logins never
    // hold more than this many of the threads other requests need.
    int atOnce = 8;
};

// Keeps password guessing slow and bursts of logins small: failed logins are counted per
// handle and per client address, each in a bucket that refills with time.
class LoginGuard
{
public:
    explicit LoginGuard(const LoginLimits &limits);

    // Takes one attempt from the handle's and the address's buckets. Returns 0 when it may go
    // ahead, or the seconds until it may when either bucket is empty (nothing is taken then).
    int reserve(const QString &handle, const QString &address);
    // Gives back a reserved attempt that did not fail (a success, or a check not made).
    void refund(const QString &handle, const QString &address);

    // A place among the logins at once, or false when all are taken.
    bool enter();
    void leave();

private:
    using Clock = std::chrono::steady_clock;
    struct Bucket
    {
        double attempts = 0;
        Clock::time_point updated;
    };
    struct Kind
    {
        int capacity;
        double refillSeconds;
        QHash<QString, Bucket> buckets;
    };

    static void refill(const Kind &kind, Bucket &bucket, Clock::time_point now);
    void prune(Kind &kind, Clock::time_point now);

    const LoginLimits m_limits;
    std::mutex m_mutex;
    Kind m_handles;
    Kind m_addresses;
    int m_inProgress = 0;
};

// The handle as the limits count it: one bucket for every spelling of the same handle.
QString loginKey(const QString &handle);

#endif

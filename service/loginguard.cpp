#include "loginguard.h"

#include "userhandle.h"

#include <cmath>

namespace {

// Above this many remembered buckets, full ones are forgotten.
const int kPruneAbove = 10000;

} // namespace

LoginGuard::LoginGuard(const LoginLimits &limits)
    : m_limits(limits)
    , m_handles{std::max(1, limits.handleFailures), double(std::max(1, limits.handleRefillSeconds)), {}}
    , m_addresses{std::max(1, limits.addressFailures), double(std::max(1, limits.addressRefillSeconds)), {}}
{
}

void LoginGuard::refill(const Kind &kind, Bucket &bucket, Clock::time_point now)
{
    const double elapsed = std::chrono::duration<double>(now - bucket.updated).count();
    bucket.attempts = std::min(double(kind.capacity), bucket.attempts + elapsed / kind.refillSeconds);
    bucket.updated = now;
}

void LoginGuard::prune(Kind &kind, Clock::time_point now)
{
    if (kind.buckets.size() <= kPruneAbove)
        return;
    for (auto it = kind.buckets.begin(); it != kind.buckets.end();) {
        refill(kind, it.value(), now);
        if (it.value().attempts >= kind.capacity)
            it = kind.buckets.erase(it);
        else
            ++it;
    }
}

int LoginGuard::reserve(const QString &handle, const QString &address)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Clock::time_point now = Clock::now();
    double wait = 0;
    Bucket *taken[2] = {nullptr, nullptr};
    Kind *kinds[2] = {&m_handles, &m_addresses};
    const QString keys[2] = {loginKey(handle), address};
    for (int i = 0; i < 2; ++i) {
        Kind &kind = *kinds[i];
        prune(kind, now);
        auto it = kind.buckets.find(keys[i]);
        if (it == kind.buckets.end())
            it = kind.buckets.insert(keys[i], Bucket{double(kind.capacity), now});
        refill(kind, it.value(), now);
        if (it.value().attempts < 1)
            wait = std::max(wait, (1 - it.value().attempts) * kind.refillSeconds);
        taken[i] = &it.value();
    }
    if (wait > 0)
        return std::max(1, int(std::ceil(wait)));
    for (Bucket *bucket : taken)
        bucket->attempts -= 1;
    return 0;
}

void LoginGuard::refund(const QString &handle, const QString &address)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Clock::time_point now = Clock::now();
    Kind *kinds[2] = {&m_handles, &m_addresses};
    const QString keys[2] = {loginKey(handle), address};
    for (int i = 0; i < 2; ++i) {
        const auto it = kinds[i]->buckets.find(keys[i]);
        if (it == kinds[i]->buckets.end())
            continue;
        refill(*kinds[i], it.value(), now);
        it.value().attempts = std::min(double(kinds[i]->capacity), it.value().attempts + 1);
    }
}

bool LoginGuard::enter()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_limits.atOnce > 0 && m_inProgress >= m_limits.atOnce)
        return false;
    ++m_inProgress;
    return true;
}

void LoginGuard::leave()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_inProgress;
}

QString loginKey(const QString &handle)
{
    return UserHandle::key(handle);
}

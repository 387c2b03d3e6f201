#include "credentials.h"

#include <sodium.h>

#include <condition_variable>
#include <mutex>

namespace {

class HashGate
{
public:
    void enter()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_free.wait(lock, [this] { return m_running < kAtOnce; });
        ++m_running;
    }
    void leave()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_running;
        m_free.notify_one();
    }

private:
    static constexpr int kAtOnce = 2;
    std::mutex m_mutex;
    std::condition_variable m_free;
    int m_running = 0;
};

HashGate &gate()
{
    static HashGate instance;
    return instance;
}

struct GateHold
{
    GateHold() { gate().enter(); }
    ~GateHold() { gate().leave(); }
};

QByteArray dummyHash()
{
    static const QByteArray hash = Credentials::hashPassword(QByteArrayLiteral("no such user"));
    return hash;
}

} // namespace

namespace Credentials {

bool initialize()
{
    return sodium_init() >= 0;
}

QByteArray hashPassword(const QByteArray &password)
{
    GateHold hold;
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.constData(), static_cast<unsigned long long>(password.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return QByteArray();
    return QByteArray(out);
}

bool verifyPassword(const QByteArray &storedHash, const QByteArray &password)
{
    GateHold hold;
    return crypto_pwhash_str_verify(storedHash.constData(), password.constData(),
                                    static_cast<unsigned long long>(password.size())) == 0;
}

void verifyAgainstDummy(const QByteArray &password)
{
    verifyPassword(dummyHash(), password);
}

Verification verifyPasswordWhileWanted(const QByteArray &storedHash, const QByteArray &password,
                                       const std::function<bool()> &stillWanted)
{
    const QByteArray hash = storedHash.isEmpty() ? dummyHash() : storedHash;
    GateHold hold;
    if (stillWanted && !stillWanted())
        return Verification::Abandoned;
    const bool match = crypto_pwhash_str_verify(hash.constData(), password.constData(),
                                                static_cast<unsigned long long>(password.size())) == 0;
    return match && !storedHash.isEmpty() ? Verification::Match : Verification::Mismatch;
}

QByteArray newToken()
{
    unsigned char raw[32];
    randombytes_buf(raw, sizeof raw);
    char text[sodium_base64_ENCODED_LEN(sizeof raw, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
    sodium_bin2base64(text, sizeof text, raw, sizeof raw, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    sodium_memzero(raw, sizeof raw);
    return QByteArray(text);
}

QByteArray tokenHash(const QByteArray &token)
{
    unsigned char hash[crypto_generichash_BYTES];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char *>(token.constData()),
                       static_cast<unsigned long long>(token.size()), nullptr, 0);
    return QByteArray(reinterpret_cast<const char *>(hash), sizeof hash);
}

bool secretMatches(const QByteArray &expected, const QByteArray &given)
{
    if (expected.isEmpty())
        return false;
    // Equal-length digests, so the comparison time does not depend on where or whether the
    // lengths differ.
    const QByteArray a = tokenHash(expected);
    const QByteArray b = tokenHash(given);
    return sodium_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}

QByteArray newSecret()
{
    unsigned char raw[32];
    randombytes_buf(raw, sizeof raw);
    char text[sizeof raw * 2 + 1];
    sodium_bin2hex(text, sizeof text, raw, sizeof raw);
    return QByteArray(text);
}

} // namespace Credentials

#ifndef SORVANE_SERVICE_CREDENTIALS_H
#define SORVANE_SERVICE_CREDENTIALS_H

#include <QByteArray>
#include <QString>

#include <functional>

// Passwords, session tokens and the client secret, all through libsodium. Nothing here logs
// a password, a token or the secret.
namespace Credentials {

bool initialize();

// Argon2id (crypto_pwhash_str) at the interactive limits. At most two hashes are computed at
// once, so a burst of logins cannot take more than twice the memory limit.
QByteArray hashPassword(const QByteArray &password);
bool verifyPassword(const QByteArray &storedHash, const QByteArray &password);
// Runs a verification against a fixed hash, so an unknown handle costs as much as a known one.
void verifyAgainstDummy(const QByteArray &password);

enum class Verification { Match, Mismatch, Abandoned };
// As verifyPassword (or verifyAgainstDummy with an empty stored hash, which never matches),
// but asks stillWanted once a hashing slot is free: a check nobody waits for any more is
// not computed.
Verification verifyPasswordWhileWanted(const QByteArray &storedHash, const QByteArray &password,
                                       const std::function<bool()> &stillWanted);

// A random 256-bit token in URL-safe base64, and the hash under which it is stored.
QByteArray newToken();
QByteArray tokenHash(const QByteArray &token);

// Compares in constant time, whatever the lengths.
bool secretMatches(const QByteArray &expected, const QByteArray &given);

// A random client secret: 32 bytes as 64 hexadecimal characters.
QByteArray newSecret();

} // namespace Credentials

#endif

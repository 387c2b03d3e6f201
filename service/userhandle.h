#ifndef SORVANE_SERVICE_USERHANDLE_H
#define SORVANE_SERVICE_USERHANDLE_H

#include <QString>

// User handles as people read them: two handles that look the same name one account.
namespace UserHandle {

// Why a handle cannot be registered (a message for the client), or empty when it can: 1 to 64
// characters without surrounding spaces, every one visible (no control, format, unassigned
// or invisible filler characters).
QString problem(const QString &handle);

// The form in which handles are compared: Unicode NFKC with case folding ("Alice", "ALICE",
// "Ａｌｉｃｅ" and a composed or decomposed "Zoë" are one), then Unicode's confusable skeleton
// (a Cyrillic "а" in a Latin name reads as the Latin "a"). Two handles with the same key are
// the same account.
QString key(const QString &handle);

} // namespace UserHandle

#endif

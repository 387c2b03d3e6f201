#ifndef LANGCODE_H
#define LANGCODE_H

#include <QString>

// A language code is compared in one form everywhere: trimmed, lower case, and cut to its
// first two characters (en-US and EN both become en). No list of languages is consulted.
inline QString normalizedSummaryLangCode(const QString &code)
{
    QString normalized = code.trimmed().toLower();
    if (normalized.size() > 2)
        normalized.truncate(2);
    return normalized;
}

#endif // LANGCODE_H

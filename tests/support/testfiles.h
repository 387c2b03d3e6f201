#ifndef TESTFILES_H
#define TESTFILES_H

#include <QByteArray>
#include <QDateTime>
#include <QString>

// File helpers shared by the tests. They report what happened instead of failing inside: a
// QVERIFY in a helper would only leave the helper, and the calling test would go on.

// Writes the bytes to the file, replacing it; with a valid modified time, sets that as the
// file's modification time. True when every step succeeded.
bool writeFile(const QString &path, const QByteArray &bytes, const QDateTime &modified = QDateTime());
// The file's bytes, or an empty array when it cannot be read.
QByteArray readFile(const QString &path);
// A string as Qt's debug stream prints it: in double quotes, with its escaping.
QString quoted(const QString &text);

#endif // TESTFILES_H

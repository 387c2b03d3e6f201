#ifndef SUMMARYFILES_H
#define SUMMARYFILES_H

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

// The summary files of the library, one JSON object per summary in the summaries folder:
// the record's normalisation, reading and listing the files, comparing source addresses,
// and the names of the files that ids and language codes make, narrations included.
namespace SummaryFiles {

// The data directory + "/summaries"; computed afresh on every call.
QString dirPath();

// Whether an id may name a file as it stands: no "/" and no control character.
bool isFileNameSafe(const QString &id);
// Whether a normalised language code may go into a file name: two letters a-z.
bool isFileNameLangCode(const QString &code);
// The narration file of a summary in a language, or empty when none can be named.
QString audioFilePath(const QString &summaryId, const QString &langCode);

// The reading state of a stored or incoming object: read, keep, pick or unread.
QString normalizedStatus(const QJsonObject &object);
void normalizeStatus(QJsonObject &object);
// A record as every reader returns it: status normalised and a version present.
QVariantMap recordFromObject(const QJsonObject &object);

// Reads and checks one summary file, with the warnings of a rejected one; missingIdWarning
// is the caller's text for a file without a usable id.
bool readSummaryObject(const QString &path, const char *missingIdWarning, QJsonObject *object);
// The summary file names of a folder in listing order.
QStringList summaryFileNames(const QString &dirPath);
// Reads every summary file in listing order and hands each accepted object to visit;
// rejected files are reported once at the end.
void visitSummaryFiles(const std::function<void(const QJsonObject &)> &visit);

// A source address in a form that compares equal for the same page.
QString normalizedSourceUrl(const QString &text);

// Checks and writes one record whole or not at all; false, with a warning, when it was refused or not written.
// written, when given, receives the bytes written.
bool save(const QVariantMap &summary, QByteArray *written = nullptr);

} // namespace SummaryFiles

#endif // SUMMARYFILES_H

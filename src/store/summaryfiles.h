#ifndef SUMMARYFILES_H
#define SUMMARYFILES_H

#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include "store/summaryindex.h"

#include <functional>

// The summary files of the library, one JSON object per summary in the summaries folder:
// the record's normalisation, reading, writing and removing the files, the listings' view of
// them through a SummaryIndex, comparing source addresses, and the names of the files that
// ids and language codes make, narrations included.
namespace SummaryFiles {

// The data directory + "/summaries"; computed afresh on every call.
QString dirPath();

// Whether an id may name a file as it stands: no "/" and no control character.
bool isFileNameSafe(const QString &id);
// Whether a normalised language code may go into a file name: two letters a-z.
bool isFileNameLangCode(const QString &code);
// The narration file of a summary in a language, or empty when none can be named.
QString narrationFilePath(const QString &summaryId, const QString &langCode);

// The reading state of a stored or incoming object: read, keep, pick or unread.
QString normalizedStatus(const QJsonObject &object);
void normalizeStatus(QJsonObject &object);
// A record as every reader returns it: status normalised and a version present.
QVariantMap recordFromObject(const QJsonObject &object);

// Reads and checks one summary file, with the warnings of a rejected one; missingIdWarning
// is the caller's text for a file without a usable id.
bool readSummaryObject(const QString &path, const char *missingIdWarning, QJsonObject *object);
// The stored record of an id as every reader returns it; the empty map when there is none.
QVariantMap recordOf(const QString &id);

// A source address in a form that compares equal for the same page.
QString normalizedSourceUrl(const QString &text);

// The name of the library index's lasting store, beside the summaries folder.
extern const char kIndexStoreName[];
// The reader of the library's index: one summary file as the listings keep it.
bool readIndexed(const QString &path, IndexedSummary *summary);
// Brings the index up to date with the summaries folder and hands each accepted summary to
// visit in listing order; rejected files are reported one by one and counted once at the end.
void visitIndexed(SummaryIndex &index, const std::function<void(IndexedSummary &)> &visit);
// The summaries as the index's lasting store kept them, unchecked (see SummaryIndex::visitKept).
bool visitKept(SummaryIndex &index, int newest, const std::function<void(IndexedSummary &)> &visit);
// Whether a normalised status is one a stored summary can have: unread, read, keep or pick.
bool isStoredStatus(const QString &status);
// The records of the accepted summaries, or of those with a normalised status, in listing
// order, each read whole from its file; reports like visitIndexed.
QVariantList listIndexed(SummaryIndex &index, const QString &status = QString());
// The revisions of the summaries whose texts hold every word of text as a word's start (see
// SummaryIndex::search); false when the index has no full-text search.
bool search(SummaryIndex &index, const QString &text, QSet<quint64> *revisions);
// Whether an accepted summary comes from the page of an address normalizedSourceUrl gave,
// letter case ignored; reports like visitIndexed.
bool hasSource(SummaryIndex &index, const QString &normalizedSource);
// The index's changes in the summaries folder since position (see SummaryIndex::changesSince).
bool changesSince(SummaryIndex &index, quint64 *position, const std::function<void(quint64 revision)> &gone,
                  const std::function<void(const IndexedSummary &)> &came);

// Checks and writes one record whole or not at all, then tells the index; false, with a
// warning, when it was refused or not written.
bool save(const QVariantMap &summary, SummaryIndex &index);
// Removes the summary file of an id, then tells the index; false, with a warning, when it
// was refused or failed.
bool remove(const QString &id, SummaryIndex &index);

} // namespace SummaryFiles

#endif // SUMMARYFILES_H

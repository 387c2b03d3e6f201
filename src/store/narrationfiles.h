#ifndef NARRATIONFILES_H
#define NARRATIONFILES_H

#include <QDir>
#include <QHash>
#include <QString>
#include <QStringList>

#include "store/filestamp.h"

// The narration files: the MP3 files of the summaries' narrations folder ("audio"), one per
// summary and language (id + "_" + a two-letter code + ".mp3"), and local narration files
// named by a path or a file URL.
class NarrationFiles
{
public:
    // Lists the narrations folder once, by the id each file belongs to (an id may hold wildcard
    // characters, so no name filter).
    NarrationFiles();

    // Whether a file may have come or gone in the narrations folder since this listing: its stamp
    // moved, or the listing was made too soon after the folder's last change to vouch for it.
    bool mayHaveChanged() const;
    bool hasFilesOf(const QString &id) const { return m_byId.contains(id); }
    // Whether the listing holds the narration file of a summary in a language.
    bool has(const QString &summaryId, const QString &langCode) const;
    void removeFilesOf(const QString &id);

    // Whether the narration file of a summary in a language is on disk.
    static bool exists(const QString &summaryId, const QString &langCode);
    // The playing time of a local MP3 named by a path or a file URL; -1 when there is no file.
    static qint64 durationMs(const QString &pathOrUrl);
    // Removes seek tags at the start of a local MP3 that would mislead a player; true when
    // the file changed.
    static bool repair(const QString &pathOrUrl);

private:
    QDir m_dir;
    QHash<QString, QStringList> m_byId;
    bool m_folderThere = false;
    FileStamp m_folderStamp; // taken before the listing
    qint64 m_listedAt = 0;
};

#endif // NARRATIONFILES_H

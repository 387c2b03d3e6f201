#ifndef SUMMARYLIBRARY_H
#define SUMMARYLIBRARY_H

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include "filemanager.h"

// Questions about the whole library that the list fields of the store's index answer, so no
// summary file is read: what a sync leaves behind, the next narration to play, and the
// narrated summaries. It keeps nothing between calls.
class SummaryLibrary : public QObject
{
    Q_OBJECT
    Q_PROPERTY(FileManager *fileManager READ fileManager WRITE setFileManager NOTIFY fileManagerChanged)

public:
    explicit SummaryLibrary(QObject *parent = nullptr);

    FileManager *fileManager() const { return m_fileManager.data(); }
    void setFileManager(FileManager *fileManager);

    // The ids of the stored summaries that seen does not hold (as a key with a true value),
    // leaving out those made from the reading folder's files, which live only on the phone.
    Q_INVOKABLE QStringList idsNotSeen(const QVariantMap &seen) const;
    // The id of the first summary after id, in the library's order (newest first, going round),
    // whose narration in the language it is read in is on the phone; empty when none is.
    Q_INVOKABLE QString nextNarrated(const QString &id, const QString &preferredLang) const;
    // The summaries with a narration in the language each is read in, in listing order, as
    // objects with "id", "title" and "local" (whether the narration is on the phone).
    Q_INVOKABLE QVariantList narrated(const QString &preferredLang) const;

signals:
    void fileManagerChanged();

private:
    QPointer<FileManager> m_fileManager;
};

#endif // SUMMARYLIBRARY_H

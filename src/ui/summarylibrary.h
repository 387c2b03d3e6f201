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
    // with a narration on the phone (see playableLanguage); empty when none is.
    Q_INVOKABLE QString nextNarrated(const QString &id, const QString &preferredLang) const;
    // The summaries with a narration, as objects with "id", "title", "local" (whether the
    // narration is on the phone), "lang" (its language) and "preferred" (whether that is the
    // language the summary is read in). A summary whose narration in its reading language is
    // not on the phone but one in another language is, is listed with that one. Those in
    // their reading language come first, each group in listing order.
    Q_INVOKABLE QVariantList narrated(const QString &preferredLang) const;
    // The language of the summary's narration to play from the phone: the one in the language
    // it is read in when that is here, otherwise the first of its other narration languages
    // that is here; empty when none is or there is no such summary.
    Q_INVOKABLE QString playableLanguage(const QString &id, const QString &preferredLang) const;

    // What the summary record makes of a source address (see SummaryRecord): its host without
    // "www.", empty for anything but an absolute address; whether it names a reading-folder file.
    Q_INVOKABLE QString hostOf(const QString &source) const;
    Q_INVOKABLE bool isLocalFile(const QString &source) const;

signals:
    void fileManagerChanged();

private:
    QPointer<FileManager> m_fileManager;
};

#endif // SUMMARYLIBRARY_H

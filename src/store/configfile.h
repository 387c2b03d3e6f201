#ifndef CONFIGFILE_H
#define CONFIGFILE_H

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <functional>

// The configuration file config.json in the data directory: where it is, how it is read and
// the one way it is written; its keys are declared in the settings table. Shared by the local
// store, the settings object, the service client (the token) and the narration fetcher. Paths
// are computed afresh on every call; nothing is cached.
namespace ConfigFile {

QString dataDirPath();
QString filePath();

// The stored object; the empty object when the file is missing, unreadable, damaged, too
// large or not an object. Logs nothing.
QJsonObject readObject();
// Replaces the file whole with the indented object, private to its owner; on any failure
// the previous file stays as it was. False when it could not be written. A written file is
// announced by the notifier's written().
bool writeObject(const QJsonObject &object);
// Reads the stored object, lets edit set or remove its keys and writes it back: every key
// the edit leaves alone survives. A damaged file counts as the empty object.
bool update(const std::function<void(QJsonObject &)> &edit);

QJsonArray namesArray(const QSet<QString> &names);

// The settings loadConfig returns: the defaults of the settings table, with the stored values
// applied. The stored readFiles, when there are any, replace *readFiles. Warns about a file
// that cannot be read.
QVariantMap loadSettings(const QString &defaultFolderPath, QSet<QString> *readFiles);
// The whole object saveConfig writes: the given settings and read files, and every key the
// table keeps, taken from existing (loadSettings' result) or else from the stored object.
QJsonObject settingsObject(const QVariantMap &existing, int wordsPerMinute, int fontSize, const QString &folderPath,
                           const QString &preferredSummaryLanguage, const QSet<QString> &readFiles);

// Stores the state of a library sync, keeping every other key. An empty time keeps the stored
// one; an empty cursor keeps it during a sync and removes it after; an empty error removes it.
bool updateSyncState(const QString &lastSyncTime, const QString &lastCursor, bool syncInProgress,
                     const QString &syncError);
// The sync state loadSyncState returns, from loadSettings' result.
QVariantMap syncState(const QVariantMap &settings);

// Tells everyone in the process who shows what the file holds that it has been written, by
// whichever writer: the settings object follows a saveConfig made elsewhere.
class Notifier : public QObject
{
    Q_OBJECT

public:
    static Notifier *instance();

signals:
    void written();
};

} // namespace ConfigFile

#endif // CONFIGFILE_H

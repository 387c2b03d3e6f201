#ifndef MPRISSERVICE_H
#define MPRISSERVICE_H

#include <QObject>
#include <QString>
#include <QStringList>

// Publishes the narration player to the phone's media controls as an MPRIS 2 player on the
// session bus. The user interface owns playback: it mirrors its state into the properties
// and receives the media-key requests as signals. Nothing is played here.
class MprisService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool available READ available WRITE setAvailable NOTIFY availableChanged)
    Q_PROPERTY(bool playing READ playing WRITE setPlaying NOTIFY playingChanged)
    Q_PROPERTY(qlonglong position READ position WRITE setPosition NOTIFY positionChanged)
    Q_PROPERTY(qlonglong duration READ duration WRITE setDuration NOTIFY durationChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QString artist READ artist WRITE setArtist NOTIFY artistChanged)
    Q_PROPERTY(QString trackId READ trackId WRITE setTrackId NOTIFY trackIdChanged)

public:
    explicit MprisService(QObject *parent = nullptr);

    bool available() const { return m_available; }
    bool playing() const { return m_playing; }
    // Microseconds, the MPRIS unit.
    qlonglong position() const { return m_position; }
    qlonglong duration() const { return m_duration; }
    QString title() const { return m_title; }
    QString artist() const { return m_artist; }
    QString trackId() const { return m_trackId; }

    void setAvailable(bool available);
    void setPlaying(bool playing);
    void setPosition(qlonglong position);
    void setDuration(qlonglong duration);
    void setTitle(const QString &title);
    void setArtist(const QString &artist);
    void setTrackId(const QString &trackId);

signals:
    void availableChanged();
    void playingChanged();
    void positionChanged();
    void durationChanged();
    void titleChanged();
    void artistChanged();
    void trackIdChanged();

    // Requests from the bus (media keys, lock screen).
    void playRequested();
    void pauseRequested();
    void playPauseRequested();
    void nextRequested();

private:
    void publishPlayerProperties(const QStringList &properties);

    bool m_available;
    bool m_playing;
    qlonglong m_position;
    qlonglong m_duration;
    QString m_title;
    QString m_artist;
    QString m_trackId;
};

#endif // MPRISSERVICE_H

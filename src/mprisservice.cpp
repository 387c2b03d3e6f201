#include "mprisservice.h"

#include "mprisadaptors.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDebug>

namespace {
const QString MPRIS_SERVICE = QStringLiteral("org.mpris.MediaPlayer2.harbour-sorvane");
const QString MPRIS_PATH = QStringLiteral("/org/mpris/MediaPlayer2");
const QString MPRIS_PLAYER_INTERFACE = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kDefaultTrackId = QStringLiteral("/org/mpris/MediaPlayer2/Track/0");
// Texts on the bus stay far below its message limit, which a long title would pass.
const int kMaxBusTextBytes = 4096;

// The D-Bus object path grammar: "/", or "/"-separated non-empty elements of [A-Za-z0-9_].
bool isValidObjectPath(const QString &path)
{
    if (path == QLatin1String("/"))
        return true;
    if (!path.startsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('/')))
        return false;
    QChar previous;
    for (const QChar c : path) {
        const ushort u = c.unicode();
        if (u == '/') {
            if (previous == QLatin1Char('/'))
                return false;
        } else if (!((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_')) {
            return false;
        }
        previous = c;
    }
    return true;
}

// A track id that cannot be marshalled would make the whole Metadata reply fail.
QString publishedTrackId(const QString &trackId)
{
    return isValidObjectPath(trackId) ? trackId : kDefaultTrackId;
}

// The text cut to at most kMaxBusTextBytes of UTF-8, never inside a character.
QString busText(const QString &text)
{
    if (qint64(text.size()) * 3 <= kMaxBusTextBytes)
        return text;
    int bytes = 0;
    int i = 0;
    while (i < text.size()) {
        const ushort u = text.at(i).unicode();
        const bool pair = QChar::isHighSurrogate(u) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const int length = pair ? 4 : u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
        if (bytes + length > kMaxBusTextBytes)
            break;
        bytes += length;
        i += pair ? 2 : 1;
    }
    return text.left(i);
}

// Whether this process's connection already holds the name (another MprisService of this
// process registered it earlier).
bool connectionOwnsName(QDBusConnection &bus, const QString &name)
{
    QDBusConnectionInterface *daemon = bus.interface();
    if (!daemon || !daemon->isServiceRegistered(name).value())
        return false;
    return daemon->serviceOwner(name).value() == bus.baseService();
}
} // namespace

MprisService::MprisService(QObject *parent)
    : QObject(parent)
    , m_available(false)
    , m_playing(false)
    , m_position(0)
    , m_duration(0)
    , m_trackId(kDefaultTrackId)
{
    new MprisRootAdaptor(this);
    new MprisPlayerAdaptor(this);

    QDBusConnection bus = QDBusConnection::sessionBus();
    const bool nameWasOurs = connectionOwnsName(bus, MPRIS_SERVICE);
    if (!bus.registerService(MPRIS_SERVICE)) {
        qWarning() << "MPRIS service registration failed:" << bus.lastError().message();
        return;
    }
    if (!bus.registerObject(MPRIS_PATH, this, QDBusConnection::ExportAdaptors)) {
        qWarning() << "MPRIS object registration failed:" << bus.lastError().message();
        // Give the name back only when this object took it: when another player of this
        // process holds it, releasing it would take that player off the bus.
        if (!nameWasOurs)
            bus.unregisterService(MPRIS_SERVICE);
    }
}

void MprisService::setAvailable(bool available)
{
    if (available == m_available)
        return;
    m_available = available;
    emit availableChanged();
    publishPlayerProperties(QStringList()
                            << QStringLiteral("PlaybackStatus") << QStringLiteral("Metadata")
                            << QStringLiteral("CanGoNext") << QStringLiteral("CanPlay")
                            << QStringLiteral("CanPause") << QStringLiteral("CanControl"));
}

void MprisService::setPlaying(bool playing)
{
    if (playing == m_playing)
        return;
    m_playing = playing;
    emit playingChanged();
    publishPlayerProperties(QStringList() << QStringLiteral("PlaybackStatus"));
}

void MprisService::setPosition(qlonglong position)
{
    const qlonglong value = qMax<qlonglong>(position, 0);
    if (value == m_position)
        return;
    m_position = value;
    emit positionChanged();
    // Clients read Position when they need it; it is never published.
}

void MprisService::setDuration(qlonglong duration)
{
    const qlonglong value = qMax<qlonglong>(duration, 0);
    if (value == m_duration)
        return;
    m_duration = value;
    emit durationChanged();
    publishPlayerProperties(QStringList() << QStringLiteral("Metadata"));
}

void MprisService::setTitle(const QString &title)
{
    if (title == m_title)
        return;
    m_title = title;
    emit titleChanged();
    publishPlayerProperties(QStringList() << QStringLiteral("Metadata"));
}

void MprisService::setArtist(const QString &artist)
{
    if (artist == m_artist)
        return;
    m_artist = artist;
    emit artistChanged();
    publishPlayerProperties(QStringList() << QStringLiteral("Metadata"));
}

void MprisService::setTrackId(const QString &trackId)
{
    if (trackId == m_trackId)
        return;
    m_trackId = trackId;
    if (!isValidObjectPath(trackId))
        qWarning() << "MPRIS track id is not a valid D-Bus object path, publishing" << kDefaultTrackId << "instead:"
                   << trackId;
    emit trackIdChanged();
    publishPlayerProperties(QStringList() << QStringLiteral("Metadata"));
}

void MprisService::publishPlayerProperties(const QStringList &properties)
{
    const MprisPlayerAdaptor *player = findChild<MprisPlayerAdaptor *>();
    if (!player)
        return;

    static const char *const publishable[] = {
        "PlaybackStatus", "Metadata", "CanGoNext", "CanPlay", "CanPause", "CanControl",
    };
    QVariantMap changed;
    for (const char *name : publishable) {
        const QString key = QLatin1String(name);
        if (properties.contains(key))
            changed.insert(key, player->property(name));
    }

    QDBusMessage signal = QDBusMessage::createSignal(
        MPRIS_PATH, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"));
    signal << MPRIS_PLAYER_INTERFACE << changed << QStringList();
    QDBusConnection::sessionBus().send(signal);
}

MprisRootAdaptor::MprisRootAdaptor(MprisService *service)
    : QDBusAbstractAdaptor(service)
{
}

MprisRootAdaptor::~MprisRootAdaptor() = default;

MprisPlayerAdaptor::MprisPlayerAdaptor(MprisService *service)
    : QDBusAbstractAdaptor(service)
    , m_service(service)
{
}

MprisPlayerAdaptor::~MprisPlayerAdaptor() = default;

QString MprisPlayerAdaptor::playbackStatus() const
{
    if (!m_service->available())
        return QStringLiteral("Stopped");
    return m_service->playing() ? QStringLiteral("Playing") : QStringLiteral("Paused");
}

QVariantMap MprisPlayerAdaptor::metadata() const
{
    QVariantMap map;
    if (!m_service->available())
        return map;
    map.insert(QStringLiteral("mpris:trackid"),
               QVariant::fromValue(QDBusObjectPath(publishedTrackId(m_service->trackId()))));
    map.insert(QStringLiteral("xesam:title"), busText(m_service->title()));
    map.insert(QStringLiteral("xesam:artist"), QStringList(busText(m_service->artist())));
    map.insert(QStringLiteral("mpris:length"), m_service->duration());
    return map;
}

qlonglong MprisPlayerAdaptor::position() const
{
    return m_service->available() ? m_service->position() : 0;
}

bool MprisPlayerAdaptor::canGoNext() const { return m_service->available(); }
bool MprisPlayerAdaptor::canPlay() const { return m_service->available(); }
bool MprisPlayerAdaptor::canPause() const { return m_service->available(); }
bool MprisPlayerAdaptor::canControl() const { return m_service->available(); }

void MprisPlayerAdaptor::Next() { emit m_service->nextRequested(); }
void MprisPlayerAdaptor::Pause() { emit m_service->pauseRequested(); }
void MprisPlayerAdaptor::PlayPause() { emit m_service->playPauseRequested(); }
// Stopping only pauses: the user interface keeps its place in the narration.
void MprisPlayerAdaptor::Stop() { emit m_service->pauseRequested(); }
void MprisPlayerAdaptor::Play() { emit m_service->playRequested(); }

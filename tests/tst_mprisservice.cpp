/*
 * Drives MprisService over a real session bus and checks what its clients see. A test creates the
 * service on the shared sessionBus() connection and calls it through the separate m_client
 * connection or by running playerctl; both ways keep this thread's event loop turning, because the
 * service answers from the same thread. PropertiesChanged signals gather in m_recorder until
 * takePublished drains them, so a test that must see one step alone drains them first. Tests that
 * occupy the bus name or object path themselves give it back at the end, as later tests need both.
 */
#include "logrecorder.h"
#include "mprisservice.h"

#include <QByteArrayList>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

// The service is checked from the outside, as the phone's media controls see it: through a
// second connection to the test's own session bus (so every value really crosses the bus
// with its D-Bus type) and through playerctl.

namespace {
// The last part of the service name is also the name by which playerctl knows the player.
const QString SERVICE = QStringLiteral("org.mpris.MediaPlayer2.harbour-sorvane");
const QString PATH = QStringLiteral("/org/mpris/MediaPlayer2");
const QString ROOT = QStringLiteral("org.mpris.MediaPlayer2");
const QString PLAYER = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString PROPERTIES = QStringLiteral("org.freedesktop.DBus.Properties");
// Stands in the place of the interface name in a PropertiesChanged signal; it must differ from
// PLAYER, which the service's own signals carry there.
const QString MARKER = QStringLiteral("test.marker");

QVariantMap toMap(const QVariant &value)
{
    // A map inside a message arrives still marshalled, as a QDBusArgument, and has to be cast. An
    // invalid value turns into an empty map, so a caller for whom emptiness matters checks the
    // type first.
    if (value.userType() == qMetaTypeId<QDBusArgument>())
        return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
    return value.toMap();
}

// Appends the name of every play, pause, play-pause and next request the service raises.
void recordRequests(MprisService *service, QByteArrayList *requests)
{
    // The service is the context object, so the connections end with it. The list is held by
    // pointer and has to outlive the service, which is why callers declare it first.
    QObject::connect(service, &MprisService::playRequested, service, [requests] { requests->append("playRequested"); });
    QObject::connect(service, &MprisService::pauseRequested, service,
                     [requests] { requests->append("pauseRequested"); });
    QObject::connect(service, &MprisService::playPauseRequested, service,
                     [requests] { requests->append("playPauseRequested"); });
    QObject::connect(service, &MprisService::nextRequested, service, [requests] { requests->append("nextRequested"); });
}
} // namespace

// Records the PropertiesChanged signals that reach the client connection.
class ChangeRecorder : public QObject
{
    Q_OBJECT
public:
    // Keeps growing across test functions until takePublished empties it.
    QList<QDBusMessage> messages;
signals:
    void markerSeen();
public slots:
    void record(const QDBusMessage &message)
    {
        // The first argument is the interface name. A marker is announced and not stored, so it
        // never shows up among the published maps.
        if (message.arguments().value(0).toString() == MARKER)
            emit markerSeen();
        else
            messages.append(message);
    }
};

class TestMprisService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void freshServiceShowsStoppedPlayer();
    void fixedProperties_data();
    void fixedProperties();
    void availableServicePublishesMetadataWithBusTypes();
    void settersPublish_data();
    void settersPublish();
    void busCallsRaiseRequests_data();
    void busCallsRaiseRequests();
    void playerctlReadsPlayer();
    void playerctlCommands_data();
    void playerctlCommands();
    void secondInstanceLeavesFirstOnBus();
    void takenObjectPathReleasesName();
    void nameOwnedElsewhere();
    void invalidTrackIdIsPublishedAsDefault();
    void longTextsAreCutForTheBus();

private:
    QDBusMessage callPlayer(const QString &interface, const QString &method,
                            const QVariantList &arguments = QVariantList());
    QVariant busProperty(const QString &interface, const QString &name);
    // The player maps published since the last call, in order.
    bool takePublished(QList<QVariantMap> *maps);
    bool runPlayerctl(const QStringList &arguments, QString *output);

    // QDBusConnection has no default constructor; an unknown name gives an unconnected object
    // until initTestCase replaces it.
    QDBusConnection m_client = QDBusConnection(QStringLiteral("unset"));
    ChangeRecorder m_recorder;
};

void TestMprisService::initTestCase()
{
    // QSignalSpy stores signal arguments as QVariant, so the exit status carried by
    // QProcess::finished has to be a registered type.
    qRegisterMetaType<QProcess::ExitStatus>();
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "needs a session bus (dbus-run-session)");
    // A connection with its own unique bus name. Calls made on sessionBus() itself would reach an
    // object of the same connection without passing through the bus daemon.
    m_client = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("client"));
    QVERIFY(m_client.isConnected());
    // An empty service name accepts signals from any sender. The slot takes the whole message, so
    // that takePublished can check its signature.
    QVERIFY(m_client.connect(QString(), PATH, PROPERTIES, QStringLiteral("PropertiesChanged"),
                             &m_recorder, SLOT(record(QDBusMessage))));
}

void TestMprisService::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
}

QDBusMessage TestMprisService::callPlayer(const QString &interface, const QString &method,
                                          const QVariantList &arguments)
{
    // Waiting without an event loop would keep the service from answering, and the call would run
    // into its 10-second timeout. A failure comes back as a message of type ErrorMessage.
    QDBusMessage call = QDBusMessage::createMethodCall(SERVICE, PATH, interface, method);
    call.setArguments(arguments);
    // The service answers from this thread's event loop.
    return m_client.call(call, QDBus::BlockWithGui, 10000);
}

QVariant TestMprisService::busProperty(const QString &interface, const QString &name)
{
    // Get returns the value wrapped in a D-Bus variant, hence the extra unwrapping at the end. A
    // failed call logs a warning and gives an invalid QVariant.
    const QDBusMessage reply = callPlayer(PROPERTIES, QStringLiteral("Get"),
                                          QVariantList() << interface << name);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qWarning() << "Get" << name << "failed:" << reply.errorMessage();
        return QVariant();
    }
    return reply.arguments().value(0).value<QDBusVariant>().variant();
}

bool TestMprisService::takePublished(QList<QVariantMap> *maps)
{
    // Signals from one connection arrive in order: once the marker sent after the service's
    // signals is here, everything the service sent before it is here too.
    QSignalSpy marker(&m_recorder, &ChangeRecorder::markerSeen);
    // Sent from sessionBus(), the connection the service uses; from m_client the order would not
    // be guaranteed. The empty map and list give the marker the same signature as a real signal.
    QDBusMessage signal = QDBusMessage::createSignal(PATH, PROPERTIES, QStringLiteral("PropertiesChanged"));
    signal << MARKER << QVariantMap() << QStringList();
    // Waiting runs the event loop, and that is when the pending signals reach m_recorder. Without
    // the marker the wait gives up after 10 seconds.
    if (!QDBusConnection::sessionBus().send(signal) || !marker.wait(10000))
        return false;
    maps->clear();
    for (const QDBusMessage &message : qAsConst(m_recorder.messages)) {
        // The signature stands for interface name, changed values and invalidated names. The last
        // list has to be empty: the service is expected to send the new values along, not just to
        // tell that old ones are outdated.
        if (message.signature() != QLatin1String("sa{sv}as")
            || message.arguments().at(0).toString() != PLAYER
            || !message.arguments().at(2).toStringList().isEmpty()) {
            qWarning() << "unexpected PropertiesChanged:" << message;
            return false;
        }
        maps->append(toMap(message.arguments().at(1)));
    }
    m_recorder.messages.clear();
    return true;
}

bool TestMprisService::runPlayerctl(const QStringList &arguments, QString *output)
{
    // Waits in the event loop: playerctl's calls are answered from this thread.
    QProcess playerctl;
    playerctl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The spy is in place before the start, so a quick exit is not missed. If the program cannot
    // be started, finished is never emitted and the wait ends after 20 seconds.
    QSignalSpy finished(&playerctl, SIGNAL(finished(int, QProcess::ExitStatus)));
    playerctl.start(QStringLiteral(PLAYERCTL_PATH), arguments);
    if (!finished.wait(20000))
        return false;
    *output = QString::fromUtf8(playerctl.readAllStandardOutput()).trimmed();
    // A crash and a non-zero exit code both count as failure; output has been filled by then in
    // either case.
    return playerctl.exitStatus() == QProcess::NormalExit && playerctl.exitCode() == 0;
}

void TestMprisService::freshServiceShowsStoppedPlayer()
{
    MprisService service;
    // Set while the player is unavailable: the getter returns it, but the bus has to show 0 below.
    service.setPosition(5000000);
    QCOMPARE(service.position(), 5000000LL);
    QCOMPARE(service.trackId(), QStringLiteral("/org/mpris/MediaPlayer2/Track/0"));

    QCOMPARE(busProperty(PLAYER, QStringLiteral("PlaybackStatus")), QVariant(QStringLiteral("Stopped")));
    const QVariant metadata = busProperty(PLAYER, QStringLiteral("Metadata"));
    // Checked before the contents, because toMap would turn a failed read into an empty map too.
    // The signature has to be right even with no entries.
    QCOMPARE(metadata.userType(), qMetaTypeId<QDBusArgument>());
    QCOMPARE(metadata.value<QDBusArgument>().currentSignature(), QStringLiteral("a{sv}"));
    QCOMPARE(toMap(metadata), QVariantMap());
    for (const char *name : {"CanPlay", "CanPause", "CanGoNext", "CanControl"})
        QCOMPARE(busProperty(PLAYER, QLatin1String(name)), QVariant(false));
    const QVariant position = busProperty(PLAYER, QStringLiteral("Position"));
    // MPRIS defines Position as a 64-bit integer; toLongLong alone would accept a narrower type.
    QCOMPARE(position.userType(), int(QMetaType::LongLong));
    QCOMPARE(position.toLongLong(), 0LL);
}

void TestMprisService::fixedProperties_data()
{
    QTest::addColumn<QString>("interface");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("value");

    // These values do not depend on the player's state. Rate, MinimumRate and MaximumRate of 1.0
    // together say that the speed is fixed.
    QTest::addRow("CanQuit") << ROOT << "CanQuit" << QVariant(false);
    QTest::addRow("CanRaise") << ROOT << "CanRaise" << QVariant(false);
    QTest::addRow("HasTrackList") << ROOT << "HasTrackList" << QVariant(false);
    QTest::addRow("Identity") << ROOT << "Identity" << QVariant(QStringLiteral("Sorvane Reader"));
    QTest::addRow("DesktopEntry") << ROOT << "DesktopEntry" << QVariant(QStringLiteral("harbour-sorvane"));
    QTest::addRow("SupportedUriSchemes") << ROOT << "SupportedUriSchemes" << QVariant(QStringList());
    QTest::addRow("SupportedMimeTypes") << ROOT << "SupportedMimeTypes" << QVariant(QStringList());
    QTest::addRow("LoopStatus") << PLAYER << "LoopStatus" << QVariant(QStringLiteral("None"));
    QTest::addRow("Rate") << PLAYER << "Rate" << QVariant(1.0);
    QTest::addRow("Shuffle") << PLAYER << "Shuffle" << QVariant(false);
    QTest::addRow("Volume") << PLAYER << "Volume" << QVariant(1.0);
    QTest::addRow("MinimumRate") << PLAYER << "MinimumRate" << QVariant(1.0);
    QTest::addRow("MaximumRate") << PLAYER << "MaximumRate" << QVariant(1.0);
    QTest::addRow("CanGoPrevious") << PLAYER << "CanGoPrevious" << QVariant(false);
    QTest::addRow("CanSeek") << PLAYER << "CanSeek" << QVariant(false);
}

void TestMprisService::fixedProperties()
{
    QFETCH(QString, interface);
    QFETCH(QString, name);
    QFETCH(QVariant, value);

    MprisService service;
    // Available on purpose: CanGoPrevious and CanSeek have to stay false when the other Can flags
    // turn true.
    service.setAvailable(true);
    const QVariant read = busProperty(interface, name);
    // QVariant comparison may convert between types, so an int 1 could pass for 1.0. The type is
    // therefore compared on its own.
    QCOMPARE(read.userType(), value.userType());
    QCOMPARE(read, value);

    // Read-only for clients.
    const QDBusMessage set = callPlayer(PROPERTIES, QStringLiteral("Set"),
                                        QVariantList() << interface << name
                                                       << QVariant::fromValue(QDBusVariant(value)));
    QCOMPARE(set.type(), QDBusMessage::ErrorMessage);
}

void TestMprisService::availableServicePublishesMetadataWithBusTypes()
{
    MprisService service;
    service.setTitle(QStringLiteral("Morning notes"));
    // MPRIS counts in microseconds: the track is 90 s long and stands at 1.5 s.
    service.setDuration(90000000);
    service.setPosition(1500000);
    // Throws away the signals of the setters above, so that the next takePublished holds those of
    // setAvailable alone.
    QList<QVariantMap> published;
    QVERIFY(takePublished(&published));

    service.setAvailable(true);
    QVERIFY(takePublished(&published));
    QCOMPARE(published.size(), 1);
    const QVariantMap changed = published.first();
    // keys() is sorted, which fixes the order of the expected list. Position is absent: it is not
    // announced, and clients read it when they need it, as done further down.
    QCOMPARE(changed.keys(), QStringList() << "CanControl" << "CanGoNext" << "CanPause"
                                           << "CanPlay" << "Metadata" << "PlaybackStatus");
    QCOMPARE(changed.value("PlaybackStatus"), QVariant(QStringLiteral("Paused")));
    for (const char *name : {"CanControl", "CanGoNext", "CanPause", "CanPlay"})
        QCOMPARE(changed.value(QLatin1String(name)), QVariant(true));

    // The same metadata as published and as read; the artist is a one-element list even
    // when empty.
    const QVariantMap signalled = toMap(changed.value("Metadata"));
    const QVariantMap read = toMap(busProperty(PLAYER, QStringLiteral("Metadata")));
    for (const QVariantMap &metadata : {signalled, read}) {
        QCOMPARE(metadata.size(), 4);
        const QVariant trackId = metadata.value("mpris:trackid");
        QCOMPARE(trackId.userType(), qMetaTypeId<QDBusObjectPath>());
        QCOMPARE(trackId.value<QDBusObjectPath>().path(), QStringLiteral("/org/mpris/MediaPlayer2/Track/0"));
        QCOMPARE(metadata.value("xesam:title"), QVariant(QStringLiteral("Morning notes")));
        QCOMPARE(metadata.value("xesam:artist").userType(), int(QMetaType::QStringList));
        QCOMPARE(metadata.value("xesam:artist").toStringList(), QStringList() << QString());
        QCOMPARE(metadata.value("mpris:length").userType(), int(QMetaType::LongLong));
        QCOMPARE(metadata.value("mpris:length").toLongLong(), 90000000LL);
    }
    QCOMPARE(busProperty(PLAYER, QStringLiteral("Position")), QVariant(1500000LL));

    // Setting the same value again publishes nothing.
    service.setAvailable(true);
    QVERIFY(takePublished(&published));
    QCOMPARE(published, QList<QVariantMap>());
}

void TestMprisService::settersPublish_data()
{
    // A row sets available, then before if that is valid, then value. stored is what the getter
    // returns afterwards, notified whether the property's change signal fires, published the
    // sorted keys of the single bus signal expected, and status the PlaybackStatus in it; an empty
    // status is not checked.
    QTest::addColumn<bool>("available");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("before");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("notified");
    QTest::addColumn<QStringList>("published");
    QTest::addColumn<QString>("status");

    // A change of availability affects these six, so they go out together in one signal.
    const QStringList all = QStringList() << "CanControl" << "CanGoNext" << "CanPause"
                                          << "CanPlay" << "Metadata" << "PlaybackStatus";
    const QStringList status = QStringList() << "PlaybackStatus";
    const QStringList metadata = QStringList() << "Metadata";
    const QStringList nothing;
    const QVariant none;

    QTest::addRow("available on") << false << QByteArray("available") << none << QVariant(true)
                                  << QVariant(true) << true << all << "Paused";
    QTest::addRow("available off") << true << QByteArray("available") << none << QVariant(false)
                                   << QVariant(false) << true << all << "Stopped";
    QTest::addRow("available unchanged") << true << QByteArray("available") << none << QVariant(true)
                                         << QVariant(true) << false << nothing << "";
    QTest::addRow("playing") << true << QByteArray("playing") << none << QVariant(true)
                             << QVariant(true) << true << status << "Playing";
    // The flag is stored and notified, but the bus goes on showing Stopped while the player is
    // unavailable.
    QTest::addRow("playing while unavailable") << false << QByteArray("playing") << none << QVariant(true)
                                               << QVariant(true) << true << status << "Stopped";
    QTest::addRow("title") << true << QByteArray("title") << none << QVariant("Tea")
                           << QVariant("Tea") << true << metadata << "";
    QTest::addRow("title unchanged") << true << QByteArray("title") << QVariant("Tea") << QVariant("Tea")
                                     << QVariant("Tea") << false << nothing << "";
    QTest::addRow("artist") << true << QByteArray("artist") << none << QVariant("Ann")
                            << QVariant("Ann") << true << metadata << "";
    QTest::addRow("trackId") << true << QByteArray("trackId") << none
                             << QVariant("/org/mpris/MediaPlayer2/Track/7")
                             << QVariant("/org/mpris/MediaPlayer2/Track/7") << true << metadata << "";
    // Metadata is published here as well, but as an empty map.
    QTest::addRow("title while unavailable") << false << QByteArray("title") << none << QVariant("Tea")
                                             << QVariant("Tea") << true << metadata << "";
    QTest::addRow("duration") << true << QByteArray("duration") << none << QVariant(7000000LL)
                              << QVariant(7000000LL) << true << metadata << "";
    // 5 is replaced by -5, which is stored as 0: a change, so it is notified and published. In the
    // next row 0 is already stored, the clamped value equals it and nothing happens.
    QTest::addRow("negative duration clamped") << true << QByteArray("duration") << QVariant(5LL)
                                               << QVariant(-5LL) << QVariant(0LL) << true << metadata << "";
    QTest::addRow("negative duration at zero") << true << QByteArray("duration") << none << QVariant(-5LL)
                                               << QVariant(0LL) << false << nothing << "";
    // A new position raises the local signal alone; nothing goes out on the bus.
    QTest::addRow("position") << true << QByteArray("position") << none << QVariant(1234LL)
                              << QVariant(1234LL) << true << nothing << "";
    QTest::addRow("negative position clamped") << true << QByteArray("position") << QVariant(1234LL)
                                               << QVariant(-1LL) << QVariant(0LL) << true << nothing << "";
}

void TestMprisService::settersPublish()
{
    QFETCH(bool, available);
    QFETCH(QByteArray, property);
    QFETCH(QVariant, before);
    QFETCH(QVariant, value);
    QFETCH(QVariant, stored);
    QFETCH(bool, notified);
    QFETCH(QStringList, published);
    QFETCH(QString, status);

    MprisService service;
    service.setAvailable(available);
    if (before.isValid())
        QVERIFY(service.setProperty(property.constData(), before));
    QList<QVariantMap> maps;
    QVERIFY(takePublished(&maps));

    // The notify signal is looked up by property name, so one test body serves every row. The
    // leading 2 is the code that the SIGNAL() macro puts before a signature and that QSignalSpy
    // expects.
    const QMetaProperty meta = service.metaObject()->property(
        service.metaObject()->indexOfProperty(property.constData()));
    QVERIFY(meta.hasNotifySignal());
    QSignalSpy notify(&service, QByteArray("2" + meta.notifySignal().methodSignature()).constData());

    QVERIFY(service.setProperty(property.constData(), value));
    // setProperty reports whether the property could be written, not whether the value was kept,
    // hence the separate look at the stored one.
    QCOMPARE(service.property(property.constData()), stored);
    QCOMPARE(notify.count(), notified ? 1 : 0);

    QVERIFY(takePublished(&maps));
    if (published.isEmpty()) {
        QCOMPARE(maps, QList<QVariantMap>());
        return;
    }
    QCOMPARE(maps.size(), 1);
    QCOMPARE(maps.first().keys(), published);
    if (!status.isEmpty())
        QCOMPARE(maps.first().value("PlaybackStatus"), QVariant(status));
    // The state after the change counts: the row that switches available off takes the second
    // branch, where the map has to be empty. With an available player the map has to agree with
    // the getters.
    if (published.contains("Metadata") && service.available()) {
        const QVariantMap metadata = toMap(maps.first().value("Metadata"));
        QCOMPARE(metadata.value("mpris:trackid").value<QDBusObjectPath>().path(), service.trackId());
        QCOMPARE(metadata.value("xesam:title").toString(), service.title());
        QCOMPARE(metadata.value("xesam:artist").toStringList(), QStringList(service.artist()));
        QCOMPARE(metadata.value("mpris:length").toLongLong(), service.duration());
    } else if (published.contains("Metadata")) {
        QCOMPARE(toMap(maps.first().value("Metadata")), QVariantMap());
    }
}

void TestMprisService::busCallsRaiseRequests_data()
{
    QTest::addColumn<QString>("interface");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<QByteArray>("request");

    // An empty request means that the call has to be answered normally without raising any of the
    // recorded signals. Stop arrives as a pause request.
    const QVariantList noArguments;
    QTest::addRow("Play") << PLAYER << "Play" << noArguments << QByteArray("playRequested");
    QTest::addRow("Pause") << PLAYER << "Pause" << noArguments << QByteArray("pauseRequested");
    QTest::addRow("Stop") << PLAYER << "Stop" << noArguments << QByteArray("pauseRequested");
    QTest::addRow("PlayPause") << PLAYER << "PlayPause" << noArguments << QByteArray("playPauseRequested");
    QTest::addRow("Next") << PLAYER << "Next" << noArguments << QByteArray("nextRequested");
    QTest::addRow("Previous") << PLAYER << "Previous" << noArguments << QByteArray();
    // LL makes the argument a 64-bit integer, the type Seek takes; a plain int would not match the
    // method's signature.
    QTest::addRow("Seek") << PLAYER << "Seek" << (QVariantList() << QVariant(-5000000LL)) << QByteArray();
    QTest::addRow("SetPosition") << PLAYER << "SetPosition"
                                 << (QVariantList()
                                     << QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/mpris/MediaPlayer2/Track/0")))
                                     << QVariant(1000000LL))
                                 << QByteArray();
    QTest::addRow("OpenUri") << PLAYER << "OpenUri" << (QVariantList() << QVariant("file:///tmp/a.mp3"))
                             << QByteArray();
    QTest::addRow("Raise") << ROOT << "Raise" << noArguments << QByteArray();
    QTest::addRow("Quit") << ROOT << "Quit" << noArguments << QByteArray();
}

void TestMprisService::busCallsRaiseRequests()
{
    QFETCH(QString, interface);
    QFETCH(QString, method);
    QFETCH(QVariantList, arguments);
    QFETCH(QByteArray, request);

    // Declared before the service and so destroyed after it, as recordRequests needs.
    QByteArrayList requests;
    MprisService service;
    service.setAvailable(true);
    recordRequests(&service, &requests);
    QList<QVariantMap> published;
    QVERIFY(takePublished(&published));

    const QDBusMessage reply = callPlayer(interface, method, arguments);
    QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
    // No waiting here: the request has to be raised by the time the reply arrives.
    QCOMPARE(requests, request.isEmpty() ? QByteArrayList() : QByteArrayList{request});

    // No D-Bus signal of its own (no Seeked either).
    QVERIFY(takePublished(&published));
    // A request leaves the published state alone; that changes through the setters.
    QCOMPARE(published, QList<QVariantMap>());
}

void TestMprisService::playerctlReadsPlayer()
{
    MprisService service;
    QString output;
    // The name is on the bus from construction, before the player becomes available. It is
    // searched for among the lines, since other players may be listed too.
    QVERIFY(runPlayerctl(QStringList() << "--list-all", &output));
    QVERIFY2(output.split('\n').contains(QStringLiteral("harbour-sorvane")), qPrintable(output));

    const QStringList status = QStringList() << "--player=harbour-sorvane" << "status";
    QVERIFY(runPlayerctl(status, &output));
    QCOMPARE(output, QStringLiteral("Stopped"));
    // The three states follow from two flags: unavailable shows Stopped, available shows Paused,
    // and available with playing set shows Playing.
    service.setAvailable(true);
    QVERIFY(runPlayerctl(status, &output));
    QCOMPARE(output, QStringLiteral("Paused"));
    service.setPlaying(true);
    QVERIFY(runPlayerctl(status, &output));
    QCOMPARE(output, QStringLiteral("Playing"));

    service.setTitle(QStringLiteral("Morning notes"));
    service.setArtist(QStringLiteral("Sorvane"));
    service.setDuration(90000000);
    service.setTrackId(QStringLiteral("/org/mpris/MediaPlayer2/Track/3"));
    QVERIFY(runPlayerctl(QStringList() << "--player=harbour-sorvane" << "metadata" << "--format"
                                       << "{{mpris:trackid}}|{{xesam:title}}|{{xesam:artist}}|{{mpris:length}}",
                         &output));
    // playerctl prints the object path in its GVariant form.
    QCOMPARE(output, QStringLiteral("'/org/mpris/MediaPlayer2/Track/3'|Morning notes|Sorvane|90000000"));
}

void TestMprisService::playerctlCommands_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("request");

    QTest::addRow("play") << "play" << QByteArray("playRequested");
    QTest::addRow("pause") << "pause" << QByteArray("pauseRequested");
    QTest::addRow("play-pause") << "play-pause" << QByteArray("playPauseRequested");
    QTest::addRow("next") << "next" << QByteArray("nextRequested");
    QTest::addRow("stop") << "stop" << QByteArray("pauseRequested");
}

void TestMprisService::playerctlCommands()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, request);

    QByteArrayList requests;
    MprisService service;
    // Turns on CanPlay, CanPause, CanGoNext and CanControl, from which clients learn that the
    // commands are possible.
    service.setAvailable(true);
    recordRequests(&service, &requests);

    QString output;
    QVERIFY(runPlayerctl(QStringList() << "--player=harbour-sorvane" << command, &output));
    // playerctl may exit before its call has been handled here, so the count is polled; the
    // comparison after it checks the name.
    QTRY_COMPARE(requests.size(), 1);
    QCOMPARE(requests, QByteArrayList{request});
}

void TestMprisService::secondInstanceLeavesFirstOnBus()
{
    MprisService first;
    first.setAvailable(true);

    LogRecorder log;
    {
        MprisService second;
        // Both services share the sessionBus() connection, where a path can hold one object. The
        // refusal happens inside QtDBus without an error from the bus, hence the empty text at the
        // end of the message.
        QCOMPARE(log.lines(QtWarningMsg), QStringList() << QStringLiteral("MPRIS object registration failed: \"\""));
        // If this reached the bus, the status read below would be Playing. The block ends before
        // that read, so the second service's destructor has to leave the first one's name and
        // object alone as well.
        second.setPlaying(true);
    }

    // The first player is still on the bus under the name, with its own state.
    QVERIFY(m_client.interface()->isServiceRegistered(SERVICE));
    QCOMPARE(busProperty(PLAYER, QStringLiteral("PlaybackStatus")), QVariant(QStringLiteral("Paused")));
    QString output;
    QVERIFY(runPlayerctl(QStringList() << "--player=harbour-sorvane" << "status", &output));
    QCOMPARE(output, QStringLiteral("Paused"));
}

void TestMprisService::takenObjectPathReleasesName()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Makes sure that the name is free, so that finding it unregistered later says something about
    // the service.
    bus.unregisterService(SERVICE);
    QVERIFY(!m_client.interface()->isServiceRegistered(SERVICE));
    QObject squatter;
    // Paths are registered per connection, so the plain object has to sit on sessionBus() to be in
    // the service's way.
    QVERIFY(bus.registerObject(PATH, &squatter));

    LogRecorder log;
    {
        MprisService service;
        QCOMPARE(log.lines(QtWarningMsg), QStringList() << QStringLiteral("MPRIS object registration failed: \"\""));
        // A name with no player object behind it would show clients a player that cannot answer,
        // so the service has to give it up again.
        QVERIFY(!m_client.interface()->isServiceRegistered(SERVICE));
    }
    bus.unregisterObject(PATH);
}

void TestMprisService::nameOwnedElsewhere()
{
    QDBusConnection::sessionBus().unregisterService(SERVICE);
    // With the name owned by another connection, the service's own registration fails.
    QVERIFY(m_client.registerService(SERVICE));

    LogRecorder log;
    {
        MprisService service;
        QCOMPARE(log.lines(QtWarningMsg), QStringList() << QStringLiteral("MPRIS service registration failed: \"\""));
        // Still works locally.
        QSignalSpy changed(&service, &MprisService::titleChanged);
        service.setTitle(QStringLiteral("Local"));
        QCOMPARE(changed.count(), 1);
    }
    // The service is destroyed by now and m_client still owns the name, so the destructor has not
    // taken it away.
    QCOMPARE(m_client.interface()->serviceOwner(SERVICE).value(), m_client.baseService());
    QVERIFY(m_client.unregisterService(SERVICE));
}

// A track id that is no object path would fail to marshal and take the app off the bus at
// the first query; the default path is published in its place.
void TestMprisService::invalidTrackIdIsPublishedAsDefault()
{
    MprisService service;
    service.setAvailable(true);
    QList<QVariantMap> published;
    QVERIFY(takePublished(&published));

    // Elements of an object path may hold letters, digits and underscores; the hyphen makes this
    // one invalid.
    const QString invalid = QStringLiteral("/org/mpris/Track/abc-123");
    LogRecorder log;
    service.setTrackId(invalid);
    QCOMPARE(log.lines(), QStringList(QStringLiteral("warning: MPRIS track id is not a valid D-Bus object path, publishing "
                                                     "\"/org/mpris/MediaPlayer2/Track/0\" instead: \"%1\"").arg(invalid)));
    // The property keeps the text as given; the replacement happens on the way to the bus.
    QCOMPARE(service.trackId(), invalid);

    QVERIFY(takePublished(&published));
    QCOMPARE(published.size(), 1);
    const QVariantMap read = toMap(busProperty(PLAYER, QStringLiteral("Metadata")));
    for (const QVariantMap &metadata : {toMap(published.first().value("Metadata")), read})
        QCOMPARE(metadata.value("mpris:trackid").value<QDBusObjectPath>().path(), QStringLiteral("/org/mpris/MediaPlayer2/Track/0"));
    // Still on the bus and answering.
    QCOMPARE(busProperty(PLAYER, QStringLiteral("PlaybackStatus")), QVariant(QStringLiteral("Paused")));
    // The bus daemon still names the test's own connection as owner, so that connection has not
    // been dropped.
    QCOMPARE(QDBusConnection::sessionBus().interface()->serviceOwner(SERVICE).value(),
             QDBusConnection::sessionBus().baseService());

    // A valid one is published as it is.
    service.setTrackId(QStringLiteral("/org/mpris/Track/abc_123"));
    QCOMPARE(toMap(busProperty(PLAYER, QStringLiteral("Metadata"))).value("mpris:trackid").value<QDBusObjectPath>().path(),
             QStringLiteral("/org/mpris/Track/abc_123"));
    QCOMPARE(log.lines().size(), 1);
}

// Title and artist go on the bus cut to 4 KiB of UTF-8, never inside a character, so that no
// message passes the bus's size limit; the properties keep the whole texts.
void TestMprisService::longTextsAreCutForTheBus()
{
    MprisService service;
    // A two-byte letter and a four-byte emoji that would each end past the 4096th byte.
    const QString title = QString(4095, QLatin1Char('a')) + QString::fromUtf8("\xc3\xa9") + QString(2 * 1024 * 1024, QLatin1Char('t'));
    // The title's letter would end at byte 4097 and the artist's emoji at 4098, so the cuts fall
    // at 4095 and 4094. The title's tail alone adds 2 MiB.
    const QString artist = QString(4094, QLatin1Char('b')) + QString::fromUtf8("\xf0\x9f\x98\x80") + QStringLiteral("rest");
    service.setTitle(title);
    service.setArtist(artist);
    service.setAvailable(true);
    QList<QVariantMap> published;
    QVERIFY(takePublished(&published));
    QCOMPARE(service.title(), title);
    QCOMPARE(service.artist(), artist);

    const QVariantMap read = toMap(busProperty(PLAYER, QStringLiteral("Metadata")));
    QCOMPARE(read.value("xesam:title").toString(), QString(4095, QLatin1Char('a')));
    QCOMPARE(read.value("xesam:artist").toStringList(), QStringList(QString(4094, QLatin1Char('b'))));
    // The setters published too while the player was unavailable, with empty metadata; the last
    // signal is the one from setAvailable.
    QCOMPARE(toMap(published.last().value("Metadata")).value("xesam:title").toString(), QString(4095, QLatin1Char('a')));

    // Exactly 4096 bytes pass whole.
    const QString exact = QString(4092, QLatin1Char('c')) + QString::fromUtf8("\xf0\x9f\x98\x80");
    // 4092 one-byte letters and a four-byte emoji: the limit itself is still allowed.
    service.setTitle(exact);
    QCOMPARE(toMap(busProperty(PLAYER, QStringLiteral("Metadata"))).value("xesam:title").toString(), exact);
    QCOMPARE(QDBusConnection::sessionBus().interface()->serviceOwner(SERVICE).value(),
             QDBusConnection::sessionBus().baseService());
}

// Starts a QCoreApplication, whose event loop D-Bus delivery depends on; no display is needed.
QTEST_GUILESS_MAIN(TestMprisService)
#include "tst_mprisservice.moc"

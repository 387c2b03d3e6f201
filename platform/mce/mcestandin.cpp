// A stand-in for the phone's mode-control service (MCE), for machines without one. It owns
// "com.nokia.mce" on the system bus (or on the bus given with --address) and serves, at
// "/com/nokia/mce/request", the two display-blanking requests the phone's MCE has:
//   req_display_blanking_pause         pauses blanking; the pause lapses after 60 s unless
//                                      it is renewed by another pause request
//   req_display_cancel_blanking_pause  ends a pause
// Any other method is answered with D-Bus's unknown-method error, as on the phone.
// --pause-lapse <ms> shortens the lapse, so that tests need not wait a minute.
//
// A control object at "/standin" (interface "org.sorvane.MceStandin") lets a test choose
// between ordinary and error replies and look at what happened:
//   SetErrorReply(s name, s message)  answer every later request with this error; an empty
//                                     name goes back to ordinary replies
//   TakeCalls() -> as                 the request names received since the last TakeCalls
//   BlankingPaused() -> b             whether a pause is in force now
//   LapsedPauses() -> i               how many pauses have lapsed for want of a renewal
// Prints "ready" on standard output once it owns the name.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QObject>
#include <QStringList>
#include <QTextStream>
#include <QTimer>

namespace {

// The phone's MCE documents a renewal once every 60 seconds.
const int kDefaultPauseLapse = 60000;

struct StandinState
{
    QStringList calls;
    QString errorName;
    QString errorMessage;
    QTimer lapse;
    int lapsedPauses = 0;
};

} // namespace

class MceRequest : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.nokia.mce.request")

public:
    explicit MceRequest(StandinState *state, QObject *parent = nullptr)
        : QObject(parent)
        , m_state(state)
    {
    }

public slots:
    void req_display_blanking_pause()
    {
        if (answer(QStringLiteral("req_display_blanking_pause")))
            m_state->lapse.start();
    }

    void req_display_cancel_blanking_pause()
    {
        if (answer(QStringLiteral("req_display_cancel_blanking_pause")))
            m_state->lapse.stop();
    }

private:
    // Records the call; false when it is answered with the chosen error.
    bool answer(const QString &method)
    {
        m_state->calls.append(method);
        if (m_state->errorName.isEmpty())
            return true;
        sendErrorReply(m_state->errorName, m_state->errorMessage);
        return false;
    }

    StandinState *m_state;
};

class StandinControl : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.sorvane.MceStandin")

public:
    explicit StandinControl(StandinState *state, QObject *parent = nullptr)
        : QObject(parent)
        , m_state(state)
    {
    }

public slots:
    void SetErrorReply(const QString &name, const QString &message)
    {
        m_state->errorName = name;
        m_state->errorMessage = message;
    }

    QStringList TakeCalls()
    {
        const QStringList calls = m_state->calls;
        m_state->calls.clear();
        return calls;
    }

    bool BlankingPaused() const { return m_state->lapse.isActive(); }
    int LapsedPauses() const { return m_state->lapsedPauses; }

private:
    StandinState *m_state;
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);

    QString address;
    int pauseLapse = kDefaultPauseLapse;
    const QStringList arguments = app.arguments();
    for (int i = 1; i < arguments.size(); ++i) {
        bool ok = true;
        if (arguments.at(i) == QLatin1String("--address") && i + 1 < arguments.size()) {
            address = arguments.at(++i);
        } else if (arguments.at(i) == QLatin1String("--pause-lapse") && i + 1 < arguments.size()) {
            pauseLapse = arguments.at(++i).toInt(&ok);
            ok = ok && pauseLapse > 0;
        } else {
            ok = false;
        }
        if (!ok) {
            err << "usage: mce-standin [--address <bus address>] [--pause-lapse <milliseconds>]\n";
            return 2;
        }
    }

    QDBusConnection bus = address.isEmpty()
        ? QDBusConnection::systemBus()
        : QDBusConnection::connectToBus(address, QStringLiteral("mce-standin"));
    if (!bus.isConnected()) {
        err << "mce-standin: cannot connect to the bus: " << bus.lastError().message() << '\n';
        return 1;
    }

    StandinState state;
    state.lapse.setSingleShot(true);
    state.lapse.setInterval(pauseLapse);
    QObject::connect(&state.lapse, &QTimer::timeout, &app, [&state] { ++state.lapsedPauses; });

    MceRequest request(&state);
    StandinControl control(&state);
    if (!bus.registerObject(QStringLiteral("/com/nokia/mce/request"), &request,
                            QDBusConnection::ExportAllSlots)
        || !bus.registerObject(QStringLiteral("/standin"), &control,
                               QDBusConnection::ExportAllSlots)) {
        err << "mce-standin: cannot register the objects\n";
        return 1;
    }
    if (!bus.registerService(QStringLiteral("com.nokia.mce"))) {
        err << "mce-standin: cannot own com.nokia.mce: " << bus.lastError().message() << '\n';
        return 1;
    }

    QTextStream out(stdout);
    out << "ready\n";
    out.flush();
    return app.exec();
}

#include "mcestandin.moc"

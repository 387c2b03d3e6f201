// A stand-in for the phone's mode-control service (MCE), for machines without one. It owns
// "com.nokia.mce" on the system bus (or on the bus given with --address) and serves the two
// display-blanking requests at "/com/nokia/mce/request". A control object at "/standin"
// (interface "org.sorvane.MceStandin") lets a test choose between ordinary and error replies
// and collect the requests received so far:
//   SetErrorReply(s name, s message)  answer every later request with this error; an empty
//                                     name goes back to ordinary replies
//   TakeCalls() -> as                 the request names received since the last TakeCalls
// Prints "ready" on standard output once it owns the name.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QObject>
#include <QStringList>
#include <QTextStream>

namespace {

struct StandinState
{
    QStringList calls;
    QString errorName;
    QString errorMessage;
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
    void req_display_blanking_pause() { answer(QStringLiteral("req_display_blanking_pause")); }
    void req_display_blanking_resume() { answer(QStringLiteral("req_display_blanking_resume")); }

private:
    void answer(const QString &method)
    {
        m_state->calls.append(method);
        if (!m_state->errorName.isEmpty())
            sendErrorReply(m_state->errorName, m_state->errorMessage);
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

private:
    StandinState *m_state;
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);

    QString address;
    const QStringList arguments = app.arguments();
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("--address") && i + 1 < arguments.size()) {
            address = arguments.at(++i);
        } else {
            err << "usage: mce-standin [--address <bus address>]\n";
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

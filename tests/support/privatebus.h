#ifndef PRIVATEBUS_H
#define PRIVATEBUS_H

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A D-Bus daemon of the test's own, listening on a socket in a temporary folder, that anyone
// on this machine's user may use and own names on. Stands in for the system bus: point
// DBUS_SYSTEM_BUS_ADDRESS at address() before the first use of QDBusConnection::systemBus().
// The daemon is stopped when the object is destroyed.
class PrivateBus
{
public:
    PrivateBus();
    ~PrivateBus();

    // Starts the daemon and waits until it prints its address; false on failure.
    bool start(const QString &daemonProgram = QStringLiteral("dbus-daemon"));
    QString address() const { return m_address; }
    QString errorString() const { return m_error; }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QString m_error;
};

#endif // PRIVATEBUS_H

#include "screensaver.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>
#include <QTimer>

namespace {
const char kMceService[] = "com.nokia.mce";
const char kMceRequestPath[] = "/com/nokia/mce/request";
const char kMceRequestInterface[] = "com.nokia.mce.request";
const char kPauseMethod[] = "req_display_blanking_pause";
const char kCancelMethod[] = "req_display_cancel_blanking_pause";
} // namespace

ScreenSaver::ScreenSaver(QObject *parent)
    : QObject(parent)
    , m_screenSaverEnabled(true)
    , m_renewalTimer(new QTimer(this))
{
    m_renewalTimer->setInterval(DefaultRenewalInterval);
    connect(m_renewalTimer, &QTimer::timeout, this, &ScreenSaver::renewPause);
}

void ScreenSaver::setScreenSaverEnabled(bool enabled)
{
    if (enabled == m_screenSaverEnabled)
        return;
    m_screenSaverEnabled = enabled;

    // Renewals go on even after a failed pause: MCE may be back by the next one.
    if (enabled)
        m_renewalTimer->stop();
    else
        m_renewalTimer->start();

    QDBusInterface mce(QLatin1String(kMceService), QLatin1String(kMceRequestPath),
                       QLatin1String(kMceRequestInterface), QDBusConnection::systemBus());
    if (!mce.isValid()) {
        qWarning() << "Cannot connect to MCE D-Bus service for screen saver control";
    } else {
        const QDBusMessage reply = mce.call(QLatin1String(enabled ? kCancelMethod : kPauseMethod));
        if (reply.type() == QDBusMessage::ErrorMessage) {
            if (enabled)
                qWarning() << "Failed to resume screen blanking:" << reply.errorMessage();
            else
                qWarning() << "Failed to pause screen blanking:" << reply.errorMessage();
        }
    }

    emit screenSaverEnabledChanged();
}

int ScreenSaver::renewalInterval() const
{
    return m_renewalTimer->interval();
}

void ScreenSaver::setRenewalInterval(int milliseconds)
{
    m_renewalTimer->setInterval(milliseconds);
}

void ScreenSaver::renewPause()
{
    // Asynchronous, unlike a change of the property: a renewal comes while the user reads,
    // and a slow MCE must not stall the speed reader.
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QLatin1String(kMceService), QLatin1String(kMceRequestPath), QLatin1String(kMceRequestInterface),
        QLatin1String(kPauseMethod));
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::systemBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [](QDBusPendingCallWatcher *finished) {
        const QDBusPendingReply<> reply = *finished;
        if (reply.isError())
            qWarning() << "Failed to pause screen blanking:" << reply.error().message();
        finished->deleteLater();
    });
}

#include "screensaver.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDebug>

ScreenSaver::ScreenSaver(QObject *parent)
    : QObject(parent)
    , m_screenSaverEnabled(true)
{
}

void ScreenSaver::setScreenSaverEnabled(bool enabled)
{
    if (enabled == m_screenSaverEnabled)
        return;
    m_screenSaverEnabled = enabled;

    QDBusInterface mce(QStringLiteral("com.nokia.mce"), QStringLiteral("/com/nokia/mce/request"),
                       QStringLiteral("com.nokia.mce.request"), QDBusConnection::systemBus());
    if (!mce.isValid()) {
        qWarning() << "Cannot connect to MCE D-Bus service for screen saver control";
    } else {
        const QDBusMessage reply = mce.call(enabled ? QStringLiteral("req_display_blanking_resume")
                                                    : QStringLiteral("req_display_blanking_pause"));
        if (reply.type() == QDBusMessage::ErrorMessage) {
            if (enabled)
                qWarning() << "Failed to resume screen blanking:" << reply.errorMessage();
            else
                qWarning() << "Failed to pause screen blanking:" << reply.errorMessage();
        }
    }

    emit screenSaverEnabledChanged();
}

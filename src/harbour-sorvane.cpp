#include "ui/qmltypes.h"

#include <sailfishapp.h>

#include <QDBusConnection>
#include <QDBusError>
#include <QDebug>
#include <QGuiApplication>
#include <QQuickView>
#include <QScopedPointer>
#include <QtQml>

// Exported: the phone's launcher booster loads the program as a library and calls main.
Q_DECL_EXPORT int main(int argc, char *argv[])
{
    QScopedPointer<QGuiApplication> app(SailfishApp::application(argc, argv));
    QScopedPointer<QQuickView> view(SailfishApp::createView());

    registerSorvaneQmlTypes();

    QDBusConnection sessionBus = QDBusConnection::sessionBus();
    if (!sessionBus.registerService(QStringLiteral("org.sorvane.harbour-sorvane")))
        qWarning() << "DBus service registration failed:" << sessionBus.lastError().message();

    view->setSource(SailfishApp::pathToMainQml());
    view->show();
    return app->exec();
}

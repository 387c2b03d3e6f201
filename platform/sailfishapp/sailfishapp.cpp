#include "sailfishapp.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickView>

namespace {
const char kAppName[] = "harbour-sorvane";
const char kOrganizationName[] = "org.sorvane";
}

namespace SailfishApp {

QGuiApplication *application(int &argc, char **argv)
{
    // The names of the .desktop file's sandbox section, which the phone's library uses: the
    // data directory is <data home>/org.sorvane/harbour-sorvane on the phone and here.
    QCoreApplication::setApplicationName(QLatin1String(kAppName));
    QCoreApplication::setOrganizationName(QLatin1String(kOrganizationName));
    return new QGuiApplication(argc, argv);
}

QQuickView *createView()
{
    QQuickView *view = new QQuickView;
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->setTitle(QStringLiteral("Sorvane Reader"));
    // Qt.quit() and Qt.exit(code) in the user interface end the event loop, also when they
    // are called while the main QML file is still loading.
    QObject::connect(view->engine(), &QQmlEngine::quit, QCoreApplication::instance(), &QCoreApplication::quit,
                     Qt::QueuedConnection);
    QObject::connect(view->engine(), &QQmlEngine::exit, QCoreApplication::instance(), &QCoreApplication::exit,
                     Qt::QueuedConnection);
    return view;
}

QUrl pathToMainQml()
{
    const QString appDir = QCoreApplication::applicationDirPath();
    const QString mainFile = QLatin1String(kAppName) + QLatin1String(".qml");
    const QString buildTree = appDir + QLatin1String("/qml/") + mainFile;
    if (QFileInfo(buildTree).isFile())
        return QUrl::fromLocalFile(buildTree);
    const QString installed = QDir::cleanPath(appDir + QLatin1String("/../share/") + QLatin1String(kAppName)
                                              + QLatin1String("/qml/") + mainFile);
    return QUrl::fromLocalFile(installed);
}

} // namespace SailfishApp

#include "sailfishapp.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QQmlEngine>
#include <QQuickView>
#include <QTranslator>

namespace {
const char kAppName[] = "harbour-sorvane";
const char kOrganizationName[] = "org.sorvane";

// A folder of the installation: beside the binary when it runs from the build tree,
// otherwise <prefix>/share/<app>/<folder>.
QString installedPath(const QString &folder)
{
    const QString appDir = QCoreApplication::applicationDirPath();
    const QString buildTree = appDir + QLatin1Char('/') + folder;
    if (QFileInfo(buildTree).isDir())
        return buildTree;
    return QDir::cleanPath(appDir + QLatin1String("/../share/") + QLatin1String(kAppName) + QLatin1Char('/') + folder);
}

} // namespace

namespace SailfishApp {

QGuiApplication *application(int &argc, char **argv)
{
    // The names of the .desktop file's sandbox section, which the phone's library uses: the
    // data directory is <data home>/org.sorvane/harbour-sorvane on the phone and here.
    QCoreApplication::setApplicationName(QLatin1String(kAppName));
    QCoreApplication::setOrganizationName(QLatin1String(kOrganizationName));
    QGuiApplication *app = new QGuiApplication(argc, argv);

    // As the phone's library does: the translation for the user's language, when the
    // installation has one (<app>-<language>.qm), over the texts as written.
    QTranslator *translator = new QTranslator(app);
    if (translator->load(QLocale(), QLatin1String(kAppName), QLatin1String("-"), installedPath(QStringLiteral("translations"))))
        app->installTranslator(translator);
    else
        delete translator;
    return app;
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
    return QUrl::fromLocalFile(installedPath(QStringLiteral("qml")) + QLatin1Char('/') + QLatin1String(kAppName)
                               + QLatin1String(".qml"));
}

} // namespace SailfishApp

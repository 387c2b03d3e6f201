#include "filemanager.h"
#include "filereader.h"
#include "markdownparser.h"
#include "mprisservice.h"
#include "screensaver.h"
#include "summarizerclient.h"
#include "summaryaudiocachefetcher.h"
#include "summarycachewriter.h"
#include "summarylistmodel.h"
#include "urlopener.h"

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

    const char uri[] = "harbour.sorvane";
    qmlRegisterType<FileReader>(uri, 1, 0, "FileReader");
    qmlRegisterType<FileManager>(uri, 1, 0, "FileManager");
    qmlRegisterType<ScreenSaver>(uri, 1, 0, "ScreenSaver");
    qmlRegisterType<MarkdownParser>(uri, 1, 0, "MarkdownParser");
    qmlRegisterType<UrlOpener>(uri, 1, 0, "UrlOpener");
    qmlRegisterType<MprisService>(uri, 1, 0, "MprisService");
    qmlRegisterType<SummarizerClient>(uri, 1, 0, "SummarizerClient");
    qmlRegisterType<SummaryAudioCacheFetcher>(uri, 1, 0, "SummaryAudioCacheFetcher");
    qmlRegisterType<SummaryCacheWriter>(uri, 1, 0, "SummaryCacheWriter");
    qmlRegisterType<SummaryListModel>(uri, 1, 0, "SummaryListModel");

    QDBusConnection sessionBus = QDBusConnection::sessionBus();
    if (!sessionBus.registerService(QStringLiteral("org.sorvane.harbour-sorvane")))
        qWarning() << "DBus service registration failed:" << sessionBus.lastError().message();

    view->setSource(SailfishApp::pathToMainQml());
    view->show();
    return app->exec();
}

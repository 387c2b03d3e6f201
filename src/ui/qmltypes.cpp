#include "ui/qmltypes.h"

#include "filemanager.h"
#include "filereader.h"
#include "markdownparser.h"
#include "mprisservice.h"
#include "net/serviceinfo.h"
#include "screensaver.h"
#include "store/settings.h"
#include "summarizerclient.h"
#include "summaryaudiocachefetcher.h"
#include "sync/jobwatcher.h"
#include "summarycachewriter.h"
#include "sync/librarysyncer.h"
#include "sync/servicequeue.h"
#include "ui/summarylibrary.h"
#include "ui/summarylistmodel.h"
#include "urlopener.h"

#include <QtQml>

void registerSorvaneQmlTypes()
{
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
    qmlRegisterType<SummaryLibrary>(uri, 1, 0, "SummaryLibrary");
    qmlRegisterType<SummaryListModel>(uri, 1, 0, "SummaryListModel");
    qmlRegisterType<JobWatcher>(uri, 1, 0, "JobWatcher");
    qmlRegisterType<ServiceQueue>(uri, 1, 0, "ServiceQueue");
    qmlRegisterType<LibrarySyncer>(uri, 1, 0, "LibrarySyncer");
    qmlRegisterType<Settings>(uri, 1, 0, "Settings");
    qmlRegisterType<ServiceInfo>(uri, 1, 0, "ServiceInfo");
}

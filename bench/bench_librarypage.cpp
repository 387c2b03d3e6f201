// The library page with 5,000 summaries: the time from loading the interface to the first
// frame that shows the list, and the frames of a scroll from the top to the bottom.

#include "filemanager.h"
#include "qmltypes.h"
#include "testhome.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTextStream>
#include <QTimer>
#include <QtQml>
#include <algorithm>

namespace {
const int kSummaries = 5000;

void writeLibrary(const QString &dataDir)
{
    FileManager store;
    for (int i = 0; i < kSummaries; ++i) {
        QVariantMap record;
        record.insert(QStringLiteral("id"), QStringLiteral("bench-%1").arg(i, 5, 10, QLatin1Char('0')));
        record.insert(QStringLiteral("title"), QStringLiteral("A summary about topic number %1 and what follows from it").arg(i));
        record.insert(QStringLiteral("markdown_summary"), QStringLiteral("# Topic %1\n\nSome text of the summary.").arg(i));
        record.insert(QStringLiteral("source"), QStringLiteral("https://news%1.example.org/articles/%2").arg(i % 40).arg(i));
        record.insert(QStringLiteral("created_at"),
                      QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC).addSecs(i * 600).toString(Qt::ISODate));
        record.insert(QStringLiteral("status"), i % 3 == 0 ? QStringLiteral("read") : QStringLiteral("unread"));
        record.insert(QStringLiteral("language"), QStringLiteral("en"));
        store.saveSummaryWithoutRefresh(record);
    }
    QFile config(dataDir + QStringLiteral("/config.json"));
    if (config.open(QIODevice::WriteOnly))
        config.write("{\"token\": \"bench-token\", \"localFilesMigrated\": true}");
}
}

int main(int argc, char *argv[])
{
    TestHome home;
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("harbour-sorvane"));
    QCoreApplication::setOrganizationName(QStringLiteral("harbour-sorvane"));
    QDir().mkpath(home.dataDir());
    writeLibrary(home.dataDir());

    registerSorvaneQmlTypes();

    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(540, 960);

    QElapsedTimer clock;
    QQuickItem *list = nullptr;
    qint64 firstShown = -1;
    qint64 lastFrame = -1;
    QVector<qint64> frames;
    bool scrolling = false;
    const qreal step = 120; // pixels a frame: a brisk fling

    QObject::connect(&view, &QQuickWindow::frameSwapped, &app, [&]() {
        const qint64 now = clock.nsecsElapsed();
        if (!list && view.rootObject())
            list = view.rootObject()->findChild<QQuickItem *>(QStringLiteral("summaryList"));
        if (firstShown < 0) {
            if (list && list->property("count").toInt() == kSummaries) {
                firstShown = now;
                lastFrame = now;
                scrolling = true;
                QTimer::singleShot(0, list, [&]() { list->setProperty("contentY", step); });
            }
            return;
        }
        if (!scrolling)
            return;
        frames.append(now - lastFrame);
        lastFrame = now;
        if (list->property("atYEnd").toBool()) {
            scrolling = false;
            QTimer::singleShot(0, &app, &QCoreApplication::quit);
            return;
        }
        QTimer::singleShot(0, list, [&]() {
            list->setProperty("contentY", list->property("contentY").toReal() + step);
        });
    });
    QTimer::singleShot(300000, &app, [&]() {
        QTextStream(stderr) << "bench_librarypage: gave up after 300 s\n";
        app.exit(1);
    });

    clock.start();
    view.setSource(QUrl::fromLocalFile(QStringLiteral(SORVANE_QML_DIR "/harbour-sorvane.qml")));
    view.show();
    const int result = app.exec();
    if (result != 0 || frames.isEmpty())
        return 1;

    std::sort(frames.begin(), frames.end());
    const auto ms = [](qint64 ns) { return QString::number(ns / 1e6, 'f', 1); };
    QTextStream out(stdout);
    out << "library page, " << kSummaries << " summaries (" << QGuiApplication::platformName() << ")\n"
        << "  time to first show: " << ms(firstShown) << " ms\n"
        << "  scroll to the bottom: " << frames.size() << " frames, median " << ms(frames.at(frames.size() / 2))
        << " ms, 99th percentile " << ms(frames.at(frames.size() * 99 / 100)) << " ms, slowest "
        << ms(frames.last()) << " ms\n";
    return 0;
}

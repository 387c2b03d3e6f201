// The application's start with its library page, each run a process of its own: the time from
// the start of main to the first frame whose list shows rows of the library, and to the first
// frame whose list holds every row, the resident memory then and the processor time, for an empty library and for libraries of 20,000 and 80,000
// summaries of about 5.5 KB with translations (the index kept from an earlier run, as on a
// phone); a start after 100 summaries were rewritten behind the application's back against
// one with none; and the frames of a scroll from the top to the bottom of 20,000 rows. Where
// no OpenGL context can be made, the scene graph's software renderer draws. Run in a release
// build.

#include "benchlibrary.h"
#include "filemanager.h"
#include "processfigures.h"
#include "ui/qmltypes.h"
#include "testhome.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QOpenGLContext>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QtQml>

#include <algorithm>
#include <vector>

#include <sys/resource.h>

using namespace BenchLibrary;

namespace {

const int kRuns = 3;

void setApplicationNames()
{
    QCoreApplication::setApplicationName(QStringLiteral("harbour-sorvane"));
    QCoreApplication::setOrganizationName(QStringLiteral("harbour-sorvane"));
}

double cpuMs()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// The application in a window: prints "shown <ms> <resident kB> <cpu ms>" at the first frame
// whose list has rows (or, for an empty library, shows the empty list), "complete <ms> <resident
// kB> <cpu ms>" at the first frame whose list holds the expected rows, then, when asked, scrolls to the
// bottom and prints the frame times.
int runApplication(int argc, char *argv[], int expected, bool scroll, const QElapsedTimer &clock)
{
    setApplicationNames();
    QGuiApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) {
        QOpenGLContext context;
        if (!context.create())
            QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    }
    registerSorvaneQmlTypes();

    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(540, 960);

    QTextStream out(stdout);
    QQuickItem *list = nullptr;
    bool shown = false;
    bool complete = false;
    qint64 lastFrame = -1;
    QVector<qint64> frames;
    const qreal step = 120; // pixels a frame: a brisk fling

    QObject::connect(&view, &QQuickWindow::frameSwapped, &app, [&]() {
        const qint64 now = clock.nsecsElapsed();
        if (!list && view.rootObject()) {
            list = view.rootObject()->findChild<QQuickItem *>(QStringLiteral("summaryList"));
            // Rows that come after the first frame are drawn even where nothing else moves.
            if (list)
                QObject::connect(list, SIGNAL(countChanged()), &view, SLOT(update()));
        }
        if (!complete) {
            const int count = list && list->isVisible() ? list->property("count").toInt() : -1;
            if (!shown && (expected == 0 ? count == 0 : count > 0)) {
                shown = true;
                out << "shown " << now / 1e6 << ' ' << statusKb("VmRSS") << ' ' << cpuMs() << '\n';
                out.flush();
            }
            if (count == expected) {
                complete = true;
                out << "complete " << now / 1e6 << ' ' << statusKb("VmRSS") << ' ' << cpuMs() << '\n';
                out.flush();
                if (!scroll || expected == 0) {
                    QTimer::singleShot(0, &app, &QCoreApplication::quit);
                    return;
                }
                lastFrame = now;
                QTimer::singleShot(0, list, [&]() { list->setProperty("contentY", step); });
            }
            return;
        }
        if (!scroll)
            return;
        frames.append(now - lastFrame);
        lastFrame = now;
        if (list->property("atYEnd").toBool()) {
            scroll = false;
            QTimer::singleShot(0, &app, &QCoreApplication::quit);
            return;
        }
        QTimer::singleShot(0, list, [&]() { list->setProperty("contentY", list->property("contentY").toReal() + step); });
    });
    QTimer::singleShot(600000, &app, [&]() { app.exit(1); });
    view.setSource(QUrl::fromLocalFile(QStringLiteral(SORVANE_QML_DIR "/harbour-sorvane.qml")));
    view.show();
    const int result = app.exec();
    if (result != 0 || !complete)
        return 1;
    if (!frames.isEmpty()) {
        std::sort(frames.begin(), frames.end());
        const auto ms = [](qint64 ns) { return QString::number(ns / 1e6, 'f', 1); };
        out << "frames " << frames.size() << " median " << ms(frames.at(frames.size() / 2)) << " ms, 99th percentile "
            << ms(frames.at(frames.size() * 99 / 100)) << " ms, slowest " << ms(frames.last()) << " ms ("
            << QGuiApplication::platformName() << ", " << QQuickWindow::sceneGraphBackend() << ")\n";
    }
    return 0;
}

struct Start
{
    double shownMs = 0;
    double residentMb = 0;
    double cpuMs = 0;
    // The first frame with every row.
    double completeMs = 0;
    double completeResidentMb = 0;
    double completeCpuMs = 0;
};

// A library in a data folder of its own.
struct Library
{
    QTemporaryDir home;
    int count = 0;

    QString dataDir() const { return home.path() + QStringLiteral("/harbour-sorvane/harbour-sorvane"); }
    QString summariesDir() const { return dataDir() + QStringLiteral("/summaries"); }

    void write(int summaries)
    {
        count = summaries;
        QDir().mkpath(summariesDir());
        writeLibrary(summariesDir(), count, QStringLiteral("5ab1"));
        QFile config(dataDir() + QStringLiteral("/config.json"));
        if (config.open(QIODevice::WriteOnly))
            config.write("{\"token\": \"bench-token\", \"localFilesMigrated\": true}");
    }

    // One start of the application on this library; false when it failed.
    bool start(Start *figures, QString *more = nullptr, bool scroll = false) const
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        QStringList arguments{QStringLiteral("--application"), QString::number(count)};
        if (scroll)
            arguments.append(QStringLiteral("--scroll"));
        process.start(QCoreApplication::applicationFilePath(), arguments);
        if (!process.waitForFinished(900000) || process.exitCode() != 0)
            return false;
        const QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'));
        for (const QString &line : lines) {
            const QStringList parts = line.split(QLatin1Char(' '));
            if (parts.size() == 4 && parts.at(0) == QLatin1String("shown")) {
                figures->shownMs = parts.at(1).toDouble();
                figures->residentMb = parts.at(2).toDouble() / 1024;
                figures->cpuMs = parts.at(3).toDouble();
            } else if (parts.size() == 4 && parts.at(0) == QLatin1String("complete")) {
                figures->completeMs = parts.at(1).toDouble();
                figures->completeResidentMb = parts.at(2).toDouble() / 1024;
                figures->completeCpuMs = parts.at(3).toDouble();
            } else if (more && line.startsWith(QLatin1String("frames"))) {
                *more = line;
            }
        }
        return figures->shownMs > 0 && figures->completeMs > 0;
    }

    // Rewrites n summaries as another program would (another title, same id), from the first.
    void rewrite(int first, int n) const
    {
        const QStringList names = QDir(summariesDir()).entryList(QStringList(QStringLiteral("*.json")), QDir::Files, QDir::Name);
        for (int k = 0; k < n; ++k) {
            QFile file(summariesDir() + QLatin1Char('/') + names.at((first + k * 97) % names.size()));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
            file.close();
            object.insert(QStringLiteral("title"), QStringLiteral("Rewritten %1").arg(first + k));
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                file.write(QJsonDocument(object).toJson());
        }
    }
};

Start medianOf(const std::vector<Start> &starts)
{
    std::vector<double> shown, resident, cpu, complete, completeResident, completeCpu;
    for (const Start &start : starts) {
        shown.push_back(start.shownMs);
        resident.push_back(start.residentMb);
        cpu.push_back(start.cpuMs);
        complete.push_back(start.completeMs);
        completeResident.push_back(start.completeResidentMb);
        completeCpu.push_back(start.completeCpuMs);
    }
    Start result;
    result.shownMs = median(shown);
    result.residentMb = median(resident);
    result.cpuMs = median(cpu);
    result.completeMs = median(complete);
    result.completeResidentMb = median(completeResident);
    result.completeCpuMs = median(completeCpu);
    return result;
}

QString describe(const Start &start)
{
    return QStringLiteral("first rows %1 ms, %2 MB resident, %3 ms processor; every row %4 ms, %5 MB resident, %6 ms processor")
        .arg(fixed(start.shownMs, 0), fixed(start.residentMb, 1), fixed(start.cpuMs, 0), fixed(start.completeMs, 0),
             fixed(start.completeResidentMb, 1), fixed(start.completeCpuMs, 0));
}

} // namespace

int main(int argc, char *argv[])
{
    QElapsedTimer clock;
    clock.start();
    if (argc >= 3 && qstrcmp(argv[1], "--application") == 0)
        return runApplication(argc, argv, QByteArray(argv[2]).toInt(), argc >= 4 && qstrcmp(argv[3], "--scroll") == 0, clock);

    setApplicationNames();
    QCoreApplication app(argc, argv);
    TestHome home;
    QTextStream out(stdout);
    bool ok = true;

    const int sizes[3] = {0, 20000, 80000};
    Start starts[3];
    Library libraries[3];
    for (int k = 0; k < 3; ++k) {
        Library &library = libraries[k];
        library.write(sizes[k]);
        Start first;
        if (!library.start(&first)) {
            out << "the application did not start on " << sizes[k] << " summaries\n";
            return 1;
        }
        out << sizes[k] << " summaries, first start (the index made from the files): " << describe(first) << "\n";
        out.flush();
        std::vector<Start> runs;
        for (int run = 0; run < kRuns; ++run) {
            Start start;
            if (!library.start(&start)) {
                out << "the application did not start on " << sizes[k] << " summaries\n";
                return 1;
            }
            runs.push_back(start);
        }
        starts[k] = medianOf(runs);
        out << sizes[k] << " summaries, later starts: " << describe(starts[k]) << "\n";
        out.flush();
    }

    // Starts after 100 summaries changed behind the application's back, against starts with
    // none changed, taking turns.
    std::vector<Start> unchanged, changed;
    const Library &library = libraries[1];
    for (int run = 0; run < kRuns; ++run) {
        Start start;
        ok = library.start(&start) && ok;
        unchanged.push_back(start);
        library.rewrite(run * 1000, 100);
        QThread::msleep(100);
        ok = library.start(&start) && ok;
        changed.push_back(start);
    }
    const Start unchangedStart = medianOf(unchanged);
    const Start changedStart = medianOf(changed);

    QString frames;
    Start scrolled;
    ok = library.start(&scrolled, &frames, true) && ok;

    // The machine these run on is shared: the wall clock waits for the processor as much as
    // for the work, so the processor time is the figure judged; the wall clock is shown.
    const double firstRowsWall = starts[1].shownMs / starts[0].shownMs;
    const double firstRows = starts[1].cpuMs / starts[0].cpuMs;
    const double everyRow = starts[1].completeCpuMs / starts[0].completeCpuMs;
    // The memory of the library whole, once every row is in.
    const double memory = starts[1].completeResidentMb - starts[0].completeResidentMb;
    const double startGrowth = starts[2].cpuMs / starts[1].cpuMs;
    const double startGrowthWall = starts[2].shownMs / starts[1].shownMs;
    const double everyRowGrowth = starts[2].completeCpuMs / starts[1].completeCpuMs;
    const double memoryGrowth = (starts[2].completeResidentMb - starts[0].completeResidentMb) / memory;
    // The changed files are read once every row is in, so that is where the two starts differ.
    const double changedRatio = changedStart.completeCpuMs / unchangedStart.completeCpuMs;
    const double changedRatioWall = changedStart.completeMs / unchangedStart.completeMs;
    out << "\nfirst rows, 20,000 summaries / empty library, processor time: " << fixed(firstRows, 2)
        << verdict(firstRows, 1.5) << " (wall clock " << fixed(firstRowsWall, 2) << "; every row "
        << fixed(everyRow, 2) << ")\n"
        << "resident memory with every row, 20,000 summaries minus empty: " << fixed(memory, 1) << " MB"
        << verdict(memory, 40) << "\n"
        << "growth 20,000 -> 80,000 of the first rows, processor time: " << fixed(startGrowth, 2) << "x"
        << verdict(startGrowth, 4.5) << " (wall clock " << fixed(startGrowthWall, 2) << "x); of every row "
        << fixed(everyRowGrowth, 2) << "x" << verdict(everyRowGrowth, 4.5) << "\n"
        << "growth 20,000 -> 80,000 of the memory over empty: " << fixed(memoryGrowth, 2) << "x"
        << verdict(memoryGrowth, 4.5) << "\n"
        << "start after 100 summaries changed outside: " << describe(changedStart) << "; none changed: "
        << describe(unchangedStart) << "; every row's processor time ratio " << fixed(changedRatio, 2)
        << verdict(changedRatio, 1.2) << " (wall clock " << fixed(changedRatioWall, 2) << ")\n"
        << "scroll through 20,000 rows: " << frames << "\n";
    ok = ok && firstRows <= 1.5 && memory <= 40 && startGrowth <= 4.5 && everyRowGrowth <= 4.5 && memoryGrowth <= 4.5
         && changedRatio <= 1.2;
    out << (ok ? "all within target\n" : "some figures over target\n");
    return ok ? 0 : 2;
}

// The first start of a library of 20,000 summaries of about 5.5 KB without a usable index
// (none yet, or one to be made again): the longest time the window's thread is held, from
// the model's first fill to its last row, against the same index built in the window's
// thread (a first listing of a new store, which is what a first fill cost before the index
// was built on a worker thread). Run in a release build.

#include "benchlibrary.h"
#include "filemanager.h"
#include "store/summaryfiles.h"
#include "ui/summarylistmodel.h"
#include "testhome.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <vector>

using namespace BenchLibrary;

namespace {

void removeIndex()
{
    const QString path = FileManager::dataDirPath() + QLatin1Char('/') + QLatin1String(SummaryFiles::kIndexStoreName);
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(suffix));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    qInstallMessageHandler(dropMessages);
    const int count = 20000;
    TestHome home;
    const QString dir = FileManager::summariesDirPath();
    QDir().mkpath(dir);
    const qint64 bytes = writeLibrary(dir, count, QStringLiteral("9c2a"));
    out << "== " << count << " summaries, " << bytes / count << " bytes each on average, no index at start\n";

    int sink = 0;
    std::vector<double> inThread, longest, total;
    for (int round = 0; round < 3; ++round) {
        removeIndex();
        {
            FileManager fm;
            inThread.push_back(timeMs([&] { sink += fm.loadSummaries().size(); }));
        }
        removeIndex();
        FileManager fm;
        SummaryListModel model;
        QElapsedTimer wall;
        wall.start();
        double held = timeMs([&] { model.setFileManager(&fm); });
        while (model.count() != count && wall.elapsed() < 120000) {
            held = std::max(held, timeMs([] { QCoreApplication::processEvents(); }));
            QThread::usleep(500);
        }
        total.push_back(double(wall.nsecsElapsed()) / 1e6);
        longest.push_back(held);
        if (model.count() != count) {
            out << "the model lists " << model.count() << " summaries, not " << count << "\n";
            return 2;
        }
        sink += model.count();
    }
    const double before = median(inThread);
    const double after = median(longest);
    out << "index built in the window's thread (the thread held throughout): " << fixed(before) << " ms\n";
    out << "index built on a worker thread: longest hold of the window's thread " << fixed(after)
        << " ms, last row after " << fixed(median(total)) << " ms\n";
    out << "longest hold, worker / window's thread: " << fixed(after / before, 3) << " (median of 3)\n";
    return sink > 0 ? 0 : 1;
}

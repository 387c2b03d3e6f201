// The summary store against the floors of its work, at 5,000 and 20,000 summaries of about
// 5.5 KB with translations. The listings that return whole records (summaryList,
// summaryListByStatus) read them from the files: against the fastest plain way to turn the
// same files into the same records (plain read calls, QJsonDocument, toVariantMap). The
// questions the index answers from what it keeps (hasSummaryForSource, the changes the library
// model follows) against the least work there is: a stat of the folder, one read of the
// change reports and a copy of the kept list, plus reading and parsing the one file when one
// changed. Also: the first call of a process, the memory of the index, full-text search as
// the user types against a linear scan of the same texts in memory, opening one summary
// against reading and parsing its file, a first sync through the batched writer with the
// library followed after every batch, deleteSummaries beside a large narration cache, and the
// batched writer against a plain loop of saves. Run in a release build.

#include "benchlibrary.h"
#include "filemanager.h"
#include "summarycachewriter.h"
#include "store/summaryindex.h"
#include "testhome.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTextStream>

#include <algorithm>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace BenchLibrary;

namespace {

const int kWriterRecords = 1000;
const int kRounds = 9;
const int kWriterRounds = 3;

// The floors of the earlier benchmark, for the comparison of old and new ratios.
int qfileParse(const QString &dir, bool plainCalls)
{
    int sink = 0;
    const QStringList names = QDir(dir).entryList(QStringList(QStringLiteral("*.json")), QDir::Files, QDir::Name);
    for (const QString &name : names) {
        const QString path = dir + QLatin1Char('/') + name;
        QByteArray data;
        if (plainCalls) {
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
            struct stat status;
            if (fd < 0 || ::fstat(fd, &status) != 0)
                continue;
            data = QByteArray(int(status.st_size), Qt::Uninitialized);
            const ssize_t got = ::read(fd, data.data(), size_t(data.size()));
            ::close(fd);
            data.resize(got > 0 ? int(got) : 0);
        } else {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            data = file.readAll();
        }
        sink += QJsonDocument::fromJson(data).object().size();
    }
    return sink;
}

// The least work of a question on an unchanged library: a stat of the folder, one read of
// its change reports and a copy of the kept list.
struct LeastWork
{
    explicit LeastWork(const QString &dir, int count)
        : path(QFile::encodeName(dir))
        , kept(size_t(count), nullptr)
    {
        fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ::inotify_add_watch(fd, path.constData(), IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM
                                                      | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF);
    }
    ~LeastWork() { ::close(fd); }
    int operator()()
    {
        struct stat status;
        ::stat(path.constData(), &status);
        alignas(struct inotify_event) char buffer[4096];
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
        const std::vector<const void *> copy = kept;
        return int(copy.size()) + int(status.st_nlink);
    }
    // The same after one change: the changed file read and parsed too.
    int withFile(const QString &file)
    {
        const int opened = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
        QByteArray data(64 * 1024, Qt::Uninitialized);
        const ssize_t got = ::read(opened, data.data(), size_t(data.size()));
        ::close(opened);
        data.resize(got > 0 ? int(got) : 0);
        return (*this)() + QJsonDocument::fromJson(data).object().size();
    }

    QByteArray path;
    std::vector<const void *> kept;
    int fd = -1;
};

// The searchable texts of every summary of dir, as the store indexes them: title, text,
// prepared view and translations.
QStringList searchableTexts(const QString &dir)
{
    QStringList texts;
    const QVariantList records = floorRead(dir);
    for (const QVariant &value : records) {
        const QVariantMap record = value.toMap();
        QString text = record.value(QStringLiteral("title")).toString() + QLatin1Char('\n')
                       + record.value(QStringLiteral("markdown_summary")).toString() + QLatin1Char('\n')
                       + record.value(QStringLiteral("markdown_summary_view")).toString();
        const QVariantMap translations = record.value(QStringLiteral("translations")).toMap();
        for (const QVariant &translation : translations)
            text += QLatin1Char('\n') + translation.toMap().value(QStringLiteral("markdown")).toString();
        texts.append(text);
    }
    return texts;
}

struct Figures
{
    double floorMs = 0;
    double coldRatio = 0;
    double unchanged[3] = {0, 0, 0};
    double changed[3] = {0, 0, 0};
    double unchangedMs[3] = {0, 0, 0};
    double changedMs[3] = {0, 0, 0};
    double coldMs = 0;
    double memoryRatio = 0;
    double syncReadRatio = 0;
    double syncReadMs = 0;
    double syncFilesRatio = 0;
    double deleteRatio = 0;
    double deleteMs = 0;
    double searchMs = 0;
    double openRatio = 0;
};

const char *const kQueryNames[3] = {"summaryList", "summaryListByStatus(\"read\")", "hasSummaryForSource (absent)"};

bool within(double value, double target)
{
    return value <= target;
}

Figures benchLibrary(int count, QTextStream &out, bool *ok)
{
    Figures f;
    TestHome home;
    const QString dir = FileManager::summariesDirPath();
    QDir().mkpath(dir);
    const qint64 bytes = writeLibrary(dir, count, QStringLiteral("3f2a"));
    out << "\n== " << count << " summaries, " << bytes / count << " bytes each on average\n";

    // Floors, alternating with nothing else yet.
    std::vector<double> floors, qfile, plain;
    int sink = 0;
    for (int round = 0; round < 5; ++round) {
        floors.push_back(timeMs([&] { sink += floorRead(dir).size(); }));
        qfile.push_back(timeMs([&] { sink += qfileParse(dir, false); }));
        plain.push_back(timeMs([&] { sink += qfileParse(dir, true); }));
    }
    f.floorMs = median(floors);
    out << "floor (plain read calls + QJsonDocument + toVariantMap): " << fixed(f.floorMs) << " ms; earlier floors: "
        << "QFile + parse " << fixed(median(qfile)) << " ms, plain read calls + parse " << fixed(median(plain)) << " ms\n";

    // Memory: one result of the old design against the index of a fresh store.
    {
        const qint64 before = heapInUse();
        QVariantList held = floorRead(dir);
        const qint64 resultBytes = heapInUse() - before;
        held.clear();
        // The store as the application keeps it: the listing and the count of sources it asks
        // for; then with every status listing kept as well.
        const qint64 beforeIndex = heapInUse();
        FileManager fresh;
        fresh.loadSummaries();
        fresh.hasSummaryForSource(QStringLiteral("https://example.org/absent"));
        const qint64 indexBytes = heapInUse() - beforeIndex;
        for (const char *status : {"unread", "read", "keep", "pick"})
            fresh.summaryListByStatus(QLatin1String(status));
        const qint64 allListingsBytes = heapInUse() - beforeIndex;
        f.memoryRatio = double(indexBytes) / double(resultBytes);
        out << "memory: one summaryList result of the old design " << resultBytes / 1024 << " KB, a store with its index "
            << indexBytes / 1024 << " KB, ratio " << fixed(f.memoryRatio, 3) << verdict(f.memoryRatio, 1.0)
            << "; with every status listing kept too " << allListingsBytes / 1024 << " KB, ratio "
            << fixed(double(allListingsBytes) / double(resultBytes), 3) << "\n";
        *ok = *ok && within(f.memoryRatio, 1.0);
    }

    // The first call of a process: a new store, its index empty.
    {
        std::vector<double> cold, coldFloor;
        for (int round = 0; round < 3; ++round) {
            coldFloor.push_back(timeMs([&] { sink += floorRead(dir).size(); }));
            FileManager fresh;
            cold.push_back(timeMs([&] { sink += fresh.summaryList().size(); }));
        }
        f.coldMs = median(cold);
        f.coldRatio = f.coldMs / median(coldFloor);
        out << "first summaryList of a new store: " << fixed(f.coldMs) << " ms, ratio " << fixed(f.coldRatio, 3)
            << verdict(f.coldRatio, 1.3) << "\n";
        *ok = *ok && within(f.coldRatio, 1.3);
    }

    FileManager fm;
    const QString absent = QStringLiteral("https://news.example.com/section/3/articles/not-there");
    const std::function<int()> queries[3] = {
        [&] { return fm.summaryList().size(); },
        [&] { return fm.summaryListByStatus(QStringLiteral("read")).size(); },
        [&] { return int(fm.hasSummaryForSource(absent)); },
    };
    if (queries[0]() != count || queries[1]() != count / 5 || queries[2]()
        || !fm.hasSummaryForSource(QStringLiteral("HTTPS://news.example.com/section/3/articles/story-3?ref=feed"))) {
        out << "the store does not see the library as expected\n";
        *ok = false;
        return f;
    }
    // A source that is there is confirmed against the summaries: one pass, paid when a page
    // the library holds is added again.
    const double presentMs = timeMs([&] {
        fm.hasSummaryForSource(QStringLiteral("https://news.example.com/section/5/articles/story-5?ref=feed"));
    });
    out << "hasSummaryForSource (present): " << fixed(presentMs, 2) << " ms, " << fixed(presentMs / f.floorMs, 4)
        << "x the floor\n";
    const QStringList names = QDir(dir).entryList(QStringList(QStringLiteral("*.json")), QDir::Files, QDir::Name);
    int changes = 0;
    LeastWork leastWork(dir, count);
    QString lastChanged;
    for (int q = 0; q < 3; ++q) {
        // The listings of whole records against a full read, the index's answer against the
        // least work.
        const bool whole = q < 2;
        std::vector<double> floorTimes, changedFloorTimes, unchanged, changed;
        for (int round = 0; round < kRounds; ++round) {
            if (whole)
                floorTimes.push_back(timeMs([&] { sink += floorRead(dir).size(); }));
            else
                floorTimes.push_back(timeMs([&] { sink += leastWork(); }));
            unchanged.push_back(timeMs([&] { sink += queries[q](); }));
            // One file rewritten behind the store's back (another title, same id).
            const QString path = dir + QLatin1Char('/') + names.at((changes++ * 7919) % names.size());
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
            file.close();
            object.insert(QStringLiteral("title"), QStringLiteral("Changed %1").arg(changes));
            file.open(QIODevice::WriteOnly | QIODevice::Truncate);
            file.write(QJsonDocument(object).toJson(QJsonDocument::Indented));
            file.close();
            changed.push_back(timeMs([&] { sink += queries[q](); }));
            if (!whole)
                changedFloorTimes.push_back(timeMs([&] { sink += leastWork.withFile(path); }));
        }
        const double floorMs = median(floorTimes);
        const double changedFloorMs = whole ? floorMs : median(changedFloorTimes);
        const double target = whole ? 1.3 : 3.0;
        f.unchangedMs[q] = median(unchanged);
        f.changedMs[q] = median(changed);
        f.unchanged[q] = f.unchangedMs[q] / floorMs;
        f.changed[q] = f.changedMs[q] / changedFloorMs;
        out << kQueryNames[q] << (whole ? " (against a full read)" : " (against the least work)") << ": unchanged "
            << fixed(f.unchangedMs[q], 3) << " ms, floor " << fixed(floorMs, 3) << " ms, ratio "
            << fixed(f.unchanged[q], 3) << verdict(f.unchanged[q], target) << "; after one change "
            << fixed(f.changedMs[q], 3) << " ms, floor " << fixed(changedFloorMs, 3) << " ms, ratio "
            << fixed(f.changed[q], 3) << verdict(f.changed[q], target) << "\n";
        *ok = *ok && within(f.unchanged[q], target) && within(f.changed[q], target);
    }

    // Full-text search as the user types a word, each keystroke against a linear scan of the
    // same texts in memory (case ignored, accents not folded: less work than the search does).
    {
        const QStringList texts = searchableTexts(dir);
        std::vector<double> searches, ratios;
        QSet<quint64> found;
        int scanned = 0;
        // A word of every summary, found early in each text by the scan, and a word of none.
        for (const QString &word : {QStringLiteral("figures"), QStringLiteral("mayer")}) {
            for (int length = 1; length <= word.size(); ++length) {
                const QString typed = word.left(length);
                std::vector<double> search, scan;
                for (int round = 0; round < 5; ++round) {
                    search.push_back(timeMs([&] { fm.searchSummaries(typed, &found); }));
                    scan.push_back(timeMs([&] {
                        scanned = 0;
                        for (const QString &text : texts)
                            scanned += text.contains(typed, Qt::CaseInsensitive);
                    }));
                }
                searches.push_back(median(search));
                ratios.push_back(median(search) / median(scan));
                out << "  search \"" << typed << "\": " << fixed(median(search), 2) << " ms, " << found.size()
                    << " found; linear scan " << fixed(median(scan), 2) << " ms, " << scanned << " found\n";
            }
        }
        // A word of one summary only, typed whole.
        const double rareMs = timeMs([&] { fm.searchSummaries(QStringLiteral("story-%1").arg(count / 2), &found); });
        f.searchMs = *std::max_element(searches.begin(), searches.end());
        const double worstRatio = *std::max_element(ratios.begin(), ratios.end());
        out << "full-text search, slowest keystroke: " << fixed(f.searchMs, 2) << " ms" << verdict(f.searchMs, 30)
            << "; largest ratio to the linear scan " << fixed(worstRatio, 3) << verdict(worstRatio, 0.1)
            << "; a word of one summary " << fixed(rareMs, 2) << " ms\n";
        *ok = *ok && within(f.searchMs, 30) && within(worstRatio, 0.1);
    }

    // Opening one summary against reading and parsing its file.
    {
        std::vector<double> opens, reads;
        for (int k = 0; k < 101; ++k) {
            const QString name = names.at((k * 193) % names.size());
            const QString id = name.left(name.size() - 5);
            reads.push_back(timeMs([&] {
                const int fd = ::open(QFile::encodeName(dir + QLatin1Char('/') + name).constData(), O_RDONLY | O_CLOEXEC);
                QByteArray data(64 * 1024, Qt::Uninitialized);
                const ssize_t got = ::read(fd, data.data(), size_t(data.size()));
                ::close(fd);
                data.resize(got > 0 ? int(got) : 0);
                sink += QJsonDocument::fromJson(data).object().toVariantMap().size();
            }));
            opens.push_back(timeMs([&] { sink += fm.getSummaryById(id).size(); }));
        }
        f.openRatio = median(opens) / median(reads);
        out << "opening one summary (getSummaryById): " << fixed(median(opens), 3) << " ms; reading and parsing its file "
            << fixed(median(reads), 3) << " ms; ratio " << fixed(f.openRatio, 2) << verdict(f.openRatio, 2.0) << "\n";
        *ok = *ok && within(f.openRatio, 2.0);
    }
    return f;
}

// A first sync into an empty library: pages of 100 through the writer, each followed by the
// library's changes, as the library model takes them on summaryListChanged.
void benchSync(int count, double floorMs, Figures *f, QTextStream &out, bool *ok)
{
    TestHome home;
    FileManager fm;
    const qint64 readBefore = SummaryIndex::filesReadInProcess();
    double readingMs = 0;
    int sink = 0;
    const int page = 100;
    quint64 position = fm.summaryChangePosition();
    syncInPages(&fm, count, page, [&] {
        readingMs += timeMs([&] {
            fm.summaryChangesSince(&position, [&](quint64) { --sink; }, [&](const IndexedSummary &) { ++sink; });
        });
    });
    const qint64 filesRead = SummaryIndex::filesReadInProcess() - readBefore;
    f->syncFilesRatio = double(filesRead) / count;
    f->syncReadMs = readingMs;
    f->syncReadRatio = readingMs / floorMs;
    out << "first sync of " << count << " in pages of " << page << " with the changes followed after each: " << filesRead
        << " files read, " << fixed(f->syncFilesRatio, 3) << "x the library" << verdict(f->syncFilesRatio, 2.0)
        << "; " << fixed(readingMs, 1) << " ms following, " << fixed(f->syncReadRatio, 3) << "x one full read"
        << verdict(f->syncReadRatio, 3.0) << " (" << sink % 2 << ")\n";
    *ok = *ok && within(f->syncFilesRatio, 2.0) && within(f->syncReadRatio, 3.0);
}

// deleteSummaries of 100 ids with 8,000 narration files in the cache against none.
void benchDelete(Figures *f, QTextStream &out, bool *ok)
{
    TestHome home;
    FileManager fm;
    const QString audio = FileManager::summariesDirPath() + QStringLiteral("/audio");
    QVariantList ids;
    QVector<QVariantMap> records;
    for (int i = 0; i < 100; ++i) {
        const QVariantMap record = makeSummary(i, QStringLiteral("de1e")).toVariantMap();
        records.append(record);
        ids.append(record.value(QStringLiteral("id")));
    }
    const auto timeDelete = [&] {
        for (const QVariantMap &record : std::as_const(records))
            fm.saveSummaryWithoutRefresh(record);
        return timeMs([&] { fm.deleteSummaries(ids); });
    };
    std::vector<double> without, with;
    for (int round = 0; round < 5; ++round)
        without.push_back(timeDelete());
    QDir().mkpath(audio);
    for (int i = 0; i < 8000; ++i) {
        QFile file(audio + QStringLiteral("/other-%1_%2.mp3").arg(i).arg(i % 2 ? QStringLiteral("en") : QStringLiteral("de")));
        file.open(QIODevice::WriteOnly);
    }
    for (int round = 0; round < 5; ++round)
        with.push_back(timeDelete());
    f->deleteMs = median(with);
    f->deleteRatio = median(with) / median(without);
    out << "deleteSummaries of 100 ids: " << fixed(median(without)) << " ms with no narration files, " << fixed(f->deleteMs)
        << " ms with 8,000, ratio " << fixed(f->deleteRatio, 3) << verdict(f->deleteRatio, 2.0) << "\n";
    *ok = *ok && within(f->deleteRatio, 2.0);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    // The store's log lines (skipped files, deletes) are not what is measured.
    qInstallMessageHandler(dropMessages);
    const int sizes[2] = {5000, 20000};
    bool ok = true;
    Figures figures[2];
    for (int k = 0; k < 2; ++k) {
        figures[k] = benchLibrary(sizes[k], out, &ok);
        benchSync(sizes[k], figures[k].floorMs, &figures[k], out, &ok);
        out.flush();
    }
    benchDelete(&figures[0], out, &ok);

    out << "\ngrowth 5,000 -> 20,000 (target at most 4.5x each):\n";
    const auto growth = [&](const QString &name, double small, double large) {
        ok = growthLine(out, name, small, large, 4.5) && ok;
    };
    growthLine(out, QStringLiteral("floor"), figures[0].floorMs, figures[1].floorMs, 4.5, false);
    growth(QStringLiteral("first summaryList"), figures[0].coldMs, figures[1].coldMs);
    for (int q = 0; q < 3; ++q) {
        growth(QString::fromLatin1(kQueryNames[q]) + QStringLiteral(" unchanged"), figures[0].unchangedMs[q],
               figures[1].unchangedMs[q]);
        growth(QString::fromLatin1(kQueryNames[q]) + QStringLiteral(" after one change"),
               figures[0].changedMs[q], figures[1].changedMs[q]);
    }
    growth(QStringLiteral("first sync, time following"), figures[0].syncReadMs, figures[1].syncReadMs);
    growth(QStringLiteral("full-text search, slowest keystroke"), figures[0].searchMs, figures[1].searchMs);
    out.flush();

    // The writer against a plain loop of the same saves. Every save replaces an existing file
    // (a first pass creates them) and ends in the file system's sync of the new file, which
    // dominates both figures and varies with the disk's other work; the two therefore take
    // turns in slices of 100 records, and the slices are summed.
    TestHome home;
    FileManager fm;
    int sink = 0;
    QVariantList records;
    for (int i = 0; i < kWriterRecords; ++i)
        records.append(makeSummary(i, QStringLiteral("77aa")).toVariantMap());
    SummaryCacheWriter writer;
    const int kSlice = 100;
    const auto plainLoop = [&](int from) {
        for (int i = from; i < from + kSlice; ++i)
            sink += fm.saveSummaryWithoutRefresh(records.at(i).toMap());
    };
    const auto batched = [&](int from) {
        QEventLoop loop;
        QObject::connect(&writer, &SummaryCacheWriter::saveAllFinished, &loop, &QEventLoop::quit);
        writer.enqueue(&fm, records.mid(from, kSlice));
        loop.exec();
    };
    for (int from = 0; from < kWriterRecords; from += kSlice)
        plainLoop(from);
    std::vector<double> loopTimes;
    std::vector<double> writerTimes;
    for (int round = 0; round < kWriterRounds; ++round) {
        double loopTotal = 0;
        double writerTotal = 0;
        for (int from = 0; from < kWriterRecords; from += kSlice) {
            if ((from / kSlice + round) % 2 == 0) {
                loopTotal += timeMs([&] { plainLoop(from); });
                writerTotal += timeMs([&] { batched(from); });
            } else {
                writerTotal += timeMs([&] { batched(from); });
                loopTotal += timeMs([&] { plainLoop(from); });
            }
        }
        loopTimes.push_back(loopTotal);
        writerTimes.push_back(writerTotal);
    }
    const double loopMs = median(loopTimes);
    const double writerMs = median(writerTimes);
    const double writerRatio = writerMs / loopMs;
    ok = ok && writerRatio <= 1.2;
    out << "saveSummaryWithoutRefresh x" << kWriterRecords << " in a loop: " << QString::number(loopMs, 'f', 1)
        << " ms (" << QString::number(loopMs / kWriterRecords, 'f', 2) << " ms per save)\n";
    out << "SummaryCacheWriter x" << kWriterRecords << ": " << QString::number(writerMs, 'f', 1) << " ms, ratio "
        << QString::number(writerRatio, 'f', 3) << (writerRatio <= 1.2 ? " (within 1.2)" : " (OVER 1.2)") << "\n";
    out << "(checksum " << sink << ")\n" << (ok ? "all within target\n" : "some figures over target\n");
    return ok ? 0 : 2;
}

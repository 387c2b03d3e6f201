// The summary store reads every file afresh on each query. This measures the queries against
// the floor of that design, a loop that only reads the same files and parses them with
// QJsonDocument, and the batched writer against a plain loop of saves. Run in a release build.

#include "filemanager.h"
#include "summarycachewriter.h"
#include "testhome.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <algorithm>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int kSummaries = 2000;
const int kWriterRecords = 1000;
const int kRounds = 15;
const int kWriterRounds = 3;

QJsonObject makeSummary(int i, const QString &prefix)
{
    const QString id = QStringLiteral("%1-%2-4c1f-9e2a-7d3b5c8e%3").arg(prefix).arg(i, 6, 10, QLatin1Char('0')).arg(i % 9973, 4, 16, QLatin1Char('0'));
    QString markdown = QStringLiteral("# Summary %1\n\n").arg(i);
    while (markdown.size() < 1250)
        markdown += QStringLiteral("The article explains point %1 in some detail, with figures and quotes. ").arg(markdown.size());
    static const char *const statuses[] = {"unread", "read", "keep", "unread", "pick"};
    QJsonObject object;
    object.insert(QStringLiteral("id"), id);
    object.insert(QStringLiteral("title"), QStringLiteral("An interesting article about topic number %1").arg(i));
    object.insert(QStringLiteral("markdown_summary"), markdown);
    object.insert(QStringLiteral("source"), QStringLiteral("https://news.example.com/section/%1/articles/story-%2?ref=feed").arg(i % 17).arg(i));
    object.insert(QStringLiteral("images"), QJsonArray({QStringLiteral("https://cdn.example.com/img/%1-a.jpg").arg(i),
                                                        QStringLiteral("https://cdn.example.com/img/%1-b.jpg").arg(i)}));
    object.insert(QStringLiteral("links"), QJsonArray({QStringLiteral("https://example.org/ref/%1").arg(i),
                                                       QStringLiteral("https://example.net/more/%1").arg(i)}));
    object.insert(QStringLiteral("tags"), QJsonArray({QStringLiteral("science"), QStringLiteral("tech"), QStringLiteral("long read")}));
    object.insert(QStringLiteral("status"), QLatin1String(statuses[i % 5]));
    object.insert(QStringLiteral("created_at"), QStringLiteral("2024-03-01T09:15:00Z"));
    object.insert(QStringLiteral("version"), 3);
    object.insert(QStringLiteral("language"), QStringLiteral("en"));
    object.insert(QStringLiteral("translation_languages"), QJsonArray({QStringLiteral("de"), QStringLiteral("fr")}));
    object.insert(QStringLiteral("audio_languages"), QJsonArray({QStringLiteral("en")}));
    return object;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double minimum(const std::vector<double> &values)
{
    return *std::min_element(values.begin(), values.end());
}

double timeMs(const std::function<void()> &run)
{
    QElapsedTimer timer;
    timer.start();
    run();
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    TestHome home;
    FileManager fm;
    const QString dir = FileManager::summariesDirPath();

    qint64 bytes = 0;
    for (int i = 0; i < kSummaries; ++i) {
        const QJsonObject object = makeSummary(i, QStringLiteral("3f2a"));
        QFile file(dir + QLatin1Char('/') + object.value(QStringLiteral("id")).toString() + QStringLiteral(".json"));
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        bytes += file.write(QJsonDocument(object).toJson(QJsonDocument::Indented));
    }
    out << kSummaries << " summaries, " << bytes / kSummaries << " bytes each on average\n";

    // The floor: the same files, read and parsed, nothing else.
    QStringList paths;
    const QStringList names = QDir(dir).entryList(QStringList(QStringLiteral("*.json")), QDir::Files, QDir::Name);
    for (const QString &name : names)
        paths.append(dir + QLatin1Char('/') + name);
    int sink = 0;
    const auto baseline = [&] {
        for (const QString &path : qAsConst(paths)) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                sink += QJsonDocument::fromJson(file.readAll()).object().size();
        }
    };

    // For reference only: the same floor with the files read by plain system calls, as the
    // store reads them.
    const auto rawBaseline = [&] {
        for (const QString &path : qAsConst(paths)) {
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
            struct stat status;
            if (fd < 0 || ::fstat(fd, &status) != 0)
                continue;
            QByteArray data(int(status.st_size), Qt::Uninitialized);
            const ssize_t got = ::read(fd, data.data(), size_t(data.size()));
            ::close(fd);
            data.resize(got > 0 ? int(got) : 0);
            sink += QJsonDocument::fromJson(data).object().size();
        }
    };

    const QString absent = QStringLiteral("https://news.example.com/section/3/articles/not-there");
    struct Query { const char *name; std::function<void()> run; };
    const std::vector<Query> queries = {
        {"loadSummaries", [&] { sink += fm.loadSummaries().size(); }},
        {"summaryListByStatus(\"read\")", [&] { sink += fm.summaryListByStatus(QStringLiteral("read")).size(); }},
        {"hasSummaryForSource (absent)", [&] { sink += fm.hasSummaryForSource(absent); }},
    };
    if (fm.loadSummaries().size() != kSummaries || fm.summaryListByStatus(QStringLiteral("read")).size() != kSummaries / 5
        || fm.hasSummaryForSource(absent)
        || !fm.hasSummaryForSource(QStringLiteral("HTTPS://news.example.com/section/3/articles/story-3?ref=feed"))) {
        out << "the store does not see the library as expected\n";
        return 1;
    }

    baseline();
    std::vector<double> base;
    std::vector<double> rawBase;
    std::vector<std::vector<double>> times(queries.size());
    for (int round = 0; round < kRounds; ++round) {
        base.push_back(timeMs(baseline));
        rawBase.push_back(timeMs(rawBaseline));
        for (size_t q = 0; q < queries.size(); ++q)
            times[q].push_back(timeMs(queries[q].run));
    }
    // Rounds alternate between the baseline and the queries, so that a busy machine slows
    // both alike; the judgement uses the medians, the minimums are printed beside them.
    const double baseMs = median(base);
    out << "baseline (read + QJsonDocument parse of every file): " << QString::number(baseMs, 'f', 2)
        << " ms per pass (min " << QString::number(minimum(base), 'f', 2) << ")\n";
    const double rawBaseMs = median(rawBase);
    out << "reference floor (plain read calls + QJsonDocument parse): " << QString::number(rawBaseMs, 'f', 2)
        << " ms per pass\n";
    bool ok = true;
    for (size_t q = 0; q < queries.size(); ++q) {
        const double ms = median(times[q]);
        const double ratio = ms / baseMs;
        ok = ok && ratio <= 1.3;
        out << queries[q].name << ": " << QString::number(ms, 'f', 2) << " ms per call, ratio "
            << QString::number(ratio, 'f', 3) << (ratio <= 1.3 ? " (within 1.3)" : " (OVER 1.3)") << "; min "
            << QString::number(minimum(times[q]), 'f', 2) << " ms, ratio of minimums "
            << QString::number(minimum(times[q]) / minimum(base), 'f', 3) << "; against the reference floor "
            << QString::number(ms / rawBaseMs, 'f', 3) << "\n";
    }
    out.flush();

    // The writer against a plain loop of the same saves. Every save replaces an existing file
    // (a first pass creates them) and ends in the file system's sync of the new file, which
    // dominates both figures and varies with the disk's other work; the two therefore take
    // turns in slices of 100 records, and the slices are summed.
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

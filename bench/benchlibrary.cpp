/*
 * Builds test summaries from an index and a prefix alone, so that two runs work on the same data.
 * The same generated object takes one of two ways: straight to disk as a JSON file, or as a
 * variant map through SummaryCacheWriter, page by page. A plain read loop turns such a folder back
 * into records as a lower bound for timings. The remaining helpers time a run, condense the
 * figures and word them against a target; they keep no state between calls.
 */
#include "benchlibrary.h"

#include "filemanager.h"
#include "summarycachewriter.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <malloc.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BenchLibrary {

QJsonObject makeSummary(int i, const QString &prefix)
{
    // The zero-padded index keeps ids unique within a prefix and makes name order match index
    // order below one million. The hex tail repeats every 9973 summaries: i = 10000 with prefix
    // 5b0c gives 5b0c-010000-4c1f-9e2a-7d3b5c8e001b.
    const QString id = QStringLiteral("%1-%2-4c1f-9e2a-7d3b5c8e%3").arg(prefix).arg(i, 6, 10, QLatin1Char('0')).arg(i % 9973, 4, 16, QLatin1Char('0'));
    QString markdown = QStringLiteral("# Summary %1\n\n").arg(i);
    // Each sentence carries the text's length so far, so no two are equal: for i = 0 the first
    // names point 13, the next point 84.
    while (markdown.size() < 1250)
        markdown += QStringLiteral("The article explains point %1 in some detail, with figures and quotes. ").arg(markdown.size());
    static const char *const statuses[] = {"unread", "read", "keep", "unread", "pick"};
    static const QDateTime start(QDate(2024, 3, 1), QTime(9, 15), Qt::UTC);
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
    // Counted from a fixed UTC start, not from the clock: i = 100 is 6000 seconds later, 10:55 on
    // the same day.
    object.insert(QStringLiteral("created_at"), start.addSecs(60 * i).toString(Qt::ISODate));
    object.insert(QStringLiteral("version"), 3);
    object.insert(QStringLiteral("language"), QStringLiteral("en"));
    object.insert(QStringLiteral("translation_languages"), QJsonArray({QStringLiteral("de"), QStringLiteral("fr")}));
    object.insert(QStringLiteral("audio_languages"), QJsonArray({QStringLiteral("en")}));
    // Two translations, as a library synced with a reader's language holds them.
    QJsonObject translations;
    // replace() edits the string it is called on, so each translation works on a copy; the French
    // text and the shortened view still need the original wording.
    translations.insert(QStringLiteral("de"), QJsonObject({{QStringLiteral("markdown"), QString(markdown).replace(QStringLiteral("The article"), QStringLiteral("Der Artikel"))}}));
    translations.insert(QStringLiteral("fr"), QJsonObject({{QStringLiteral("markdown"), QString(markdown).replace(QStringLiteral("The article"), QStringLiteral("L'article"))}}));
    object.insert(QStringLiteral("translations"), translations);
    object.insert(QStringLiteral("markdown_summary_view"), markdown.left(400));
    return object;
}

// dir must exist, as QFile creates no folders. A file that cannot be opened is skipped and adds
// nothing to the sum; a second call with the same prefix overwrites the same names.
qint64 writeLibrary(const QString &dir, int count, const QString &prefix)
{
    qint64 bytes = 0;
    for (int i = 0; i < count; ++i) {
        const QJsonObject object = makeSummary(i, prefix);
        QFile file(dir + QLatin1Char('/') + object.value(QStringLiteral("id")).toString() + QStringLiteral(".json"));
        if (file.open(QIODevice::WriteOnly))
            bytes += file.write(QJsonDocument(object).toJson(QJsonDocument::Indented));
    }
    return bytes;
}

QVariantList floorRead(const QString &dir)
{
    QVariantList records;
    const QStringList names = QDir(dir).entryList(QStringList(QStringLiteral("*.json")), QDir::Files, QDir::Name);
    for (const QString &name : names) {
        const int fd = ::open(QFile::encodeName(dir + QLatin1Char('/') + name).constData(), O_RDONLY | O_CLOEXEC);
        struct stat status;
        // A file that cannot be opened or measured gives no record. If only fstat failed, the
        // descriptor is still open and has to be closed before moving on.
        if (fd < 0 || ::fstat(fd, &status) != 0) {
            if (fd >= 0)
                ::close(fd);
            continue;
        }
        QByteArray data(int(status.st_size), Qt::Uninitialized);
        const ssize_t got = ::read(fd, data.data(), size_t(data.size()));
        ::close(fd);
        // Cuts the buffer to what was really read, so no uninitialized bytes reach the parser. A
        // failed read leaves it empty and still appends a record, an empty map.
        data.resize(got > 0 ? int(got) : 0);
        records.append(QJsonDocument::fromJson(data).object().toVariantMap());
    }
    return records;
}

void syncInPages(FileManager *fm, int count, int page, const std::function<void()> &afterPage)
{
    SummaryCacheWriter writer;
    // page must be above 0, or from would never advance. The last page may be short: 250 summaries
    // in pages of 100 go out as 100, 100 and 50.
    for (int from = 0; from < count; from += page) {
        QVariantList records;
        for (int i = from; i < from + page && i < count; ++i)
            records.append(makeSummary(i, QStringLiteral("5b0c")).toVariantMap());
        // A new loop for each page, also used as the context of both connections: they end with
        // it, so afterPage does not pile up on the shared writer.
        QEventLoop loop;
        QObject::connect(&writer, &SummaryCacheWriter::saveAllFinished, &loop, &QEventLoop::quit);
        QObject::connect(&writer, &SummaryCacheWriter::saveAllFinished, &loop, afterPage);
        writer.enqueue(fm, records);
        loop.exec();
    }
}

bool growthLine(QTextStream &out, const QString &name, double small, double large, double target, bool judged)
{
    // With small at 0 and large above it the growth is infinite, which misses any finite target.
    const double growth = large / small;
    const bool within = !judged || growth <= target;
    out << "  " << name << ": " << fixed(growth) << "x" << (!judged ? " (baseline)" : within ? "" : " MISSED") << "\n";
    return within;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // values must not be empty. For an even count this is the upper of the two middle values: 1,
    // 2, 3, 4 gives 3.
    return values[values.size() / 2];
}

double timeMs(const std::function<void()> &run)
{
    QElapsedTimer timer;
    timer.start();
    run();
    return timer.nsecsElapsed() / 1e6;
}

qint64 heapInUse()
{
    // Blocks that malloc maps separately, usually the very large ones, are not part of this
    // figure.
    return qint64(mallinfo2().uordblks);
}

QString fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

QString verdict(double value, double target)
{
    // A value equal to the target counts as met.
    return value <= target ? QStringLiteral(" (target %1: met)").arg(target) : QStringLiteral(" (target %1: MISSED)").arg(target);
}

void dropMessages(QtMsgType, const QMessageLogContext &, const QString &)
{
}

} // namespace BenchLibrary

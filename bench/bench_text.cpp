// Reading text: the word splitter against a plain whitespace split, the Markdown link and image
// replacement, and the first FileManager construction that migrates a folder of text files.

#include "filemanager.h"
#include "filereader.h"
#include "markdownparser.h"
#include "markdownreference.h"
#include "testhome.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>

namespace {

const int kRepeats = 5;

// Best of several runs, in milliseconds.
double bestMs(const std::function<void()> &run, int repeats = kRepeats)
{
    double best = 1e300;
    for (int i = 0; i < repeats; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        best = std::min(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
}

// Mixed-language prose with Markdown marks, numbers, punctuation and an emoji now and then,
// until its UTF-8 form holds the given number of bytes.
QString mixedText(int utf8Bytes)
{
    static const char *const sentences[] = {
        "The quick brown fox jumps over the lazy dog, and it is not at all tired (really!). ",
        "Die Straße führt über die Brücke nach Zürich; dort gibt es Käse und Schokolade. ",
        "Съешь же ещё этих мягких французских булок, да выпей чаю — сказал он. ",
        "Η γρήγορη καφέ αλεπού πηδά πάνω από τον τεμπέλη σκύλο στις 5 μ.μ. ",
        "我们 在 2024 年 3 月 1 日 读 了 一本 书。 ",
        "**Note:** see the *docs* at a/b_c or call 555-0100 \xf0\x9f\x98\x80 now.\n",
        "C'est la vie: l'été est arrivé, n'est-ce pas? Oui, à 10 h 30.\n\n",
        "# Heading for a new part\n",
    };
    QString text;
    int bytes = 0;
    int i = 0;
    while (bytes < utf8Bytes) {
        const char *sentence = sentences[i++ % (sizeof sentences / sizeof *sentences)];
        text += QString::fromUtf8(sentence);
        bytes += int(qstrlen(sentence));
    }
    return text;
}

// Times one split; the list is freed after the clock stops.
double timeSplit(const std::function<QStringList()> &split, int *count)
{
    QElapsedTimer timer;
    timer.start();
    const QStringList result = split();
    const double ms = timer.nsecsElapsed() / 1e6;
    *count = result.size();
    return ms;
}

void benchSplitter()
{
    // The baseline is the splitter's plain mode, a bare split at whitespace into a QStringList:
    // the floor for any splitter that returns a list.
    // The machine may be shared: the splitter and the baseline run alternately, and the best
    // run of each counts.
    const int repeats = 15;
    FileReader reader;
    std::printf("splitByWhitespace (cleaning mode), best of %d alternating runs\n", repeats);
    double splitterMs[2] = {1e300, 1e300};
    const int sizes[2] = {1 << 20, 8 << 20};
    for (int k = 0; k < 2; ++k) {
        const QString text = mixedText(sizes[k]);
        const double mb = text.toUtf8().size() / double(1 << 20);
        int units = 0;
        int words = 0;
        double baseMs = 1e300;
        for (int r = 0; r < repeats; ++r) {
            splitterMs[k] = std::min(splitterMs[k], timeSplit([&] { return reader.splitByWhitespace(text); }, &units));
            baseMs = std::min(baseMs, timeSplit([&] { return reader.splitByWhitespace(text, false); }, &words));
        }
        std::printf("  %4.1f MB (UTF-8): splitter %8.1f ms = %6.1f MB/s (%d units); baseline split %8.1f ms = "
                    "%6.1f MB/s (%d words); splitter/baseline %.2f\n",
                    mb, splitterMs[k], mb / (splitterMs[k] / 1000), units, baseMs, mb / (baseMs / 1000), words,
                    splitterMs[k] / baseMs);
    }
    std::printf("  growth 8 MB / 1 MB: %.2fx\n\n", splitterMs[1] / splitterMs[0]);
}

// About 200 KB of text holding the given number of links (one in ten an image).
QString markdownWithLinks(int links, bool strayBracket)
{
    const int target = 200 * 1024;
    const QString filler = QStringLiteral("Plain words of the article go here and there. ");
    QString text;
    text.reserve(target + 4096);
    for (int i = 0; i < links; ++i) {
        const QString n = QString::number(i);
        if (i % 10 == 9)
            text += QStringLiteral("![figure %1](https://img.example.org/%1.png) ").arg(n);
        else
            text += QStringLiteral("[link number %1](https://example.org/articles/%1) ").arg(n);
        const int fillTo = int(qint64(target) * (i + 1) / links);
        while (text.size() < fillTo)
            text += filler;
    }
    if (strayBracket)
        text += QStringLiteral(" [an unclosed bracket");
    return text;
}

void benchMarkdown()
{
    MarkdownParser parser;
    std::printf("parseMarkdown on about 200 KB, best of %d runs\n", kRepeats);
    for (const bool stray : {false, true}) {
        double ms[2] = {0, 0};
        const int counts[2] = {1000, 2000};
        for (int k = 0; k < 2; ++k) {
            const QString text = markdownWithLinks(counts[k], stray);
            QString result;
            ms[k] = bestMs([&] { result = parser.parseMarkdown(text); });
            const bool exact = result == referenceParseMarkdown(text);
            std::printf("  %s, %d links, %d KB: %8.2f ms, output %s\n",
                        stray ? "with a stray \"[\" (replacement by scanning)" : "links only (single pass)",
                        counts[k], int(text.size() / 1024), ms[k], exact ? "equals the literal rule" : "DIFFERS");
        }
        std::printf("  growth 1000 -> 2000 links: %.2fx\n", ms[1] / ms[0]);
    }
    std::printf("\n");
}

void dropMessages(QtMsgType, const QMessageLogContext &, const QString &)
{
}

void benchMigration()
{
    TestHome home;
    const QString folder = home.dataDir() + QStringLiteral("/harbour-sorvane-reader-texts");
    QDir().mkpath(folder);
    const int files = 1000;
    for (int i = 0; i < files; ++i) {
        QFile file(folder + QStringLiteral("/note %1.md").arg(i));
        file.open(QIODevice::WriteOnly);
        file.write(QStringLiteral("# Note %1\nSome text with a [link](https://example.org/%1) and Grüße.\n")
                       .arg(i)
                       .repeated(8)
                       .toUtf8());
    }
    // The log lines (several per file) are dropped, so that the console does not count.
    const QtMessageHandler previous = qInstallMessageHandler(dropMessages);
    QElapsedTimer timer;
    timer.start();
    const std::clock_t cpuStart = std::clock();
    int summaries = 0;
    {
        FileManager manager;
        const double ms = timer.nsecsElapsed() / 1e6;
        const double cpuMs = (std::clock() - cpuStart) * 1000.0 / CLOCKS_PER_SEC;
        summaries = QDir(FileManager::summariesDirPath()).entryList(QStringList(QStringLiteral("*.json")), QDir::Files).size();
        const int left = manager.fileList().size();
        qInstallMessageHandler(previous);
        std::printf("first FileManager construction migrating %d files: %.1f ms (%.3f ms per file), "
                    "%.1f ms of it on the CPU; %d summaries written, %d files left\n",
                    files, ms, ms / files, cpuMs, summaries, left);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    benchSplitter();
    benchMarkdown();
    benchMigration();
    return 0;
}

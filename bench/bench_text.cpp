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

// Prose with a link about every 200 characters (one in ten an image), up to the given size.
QString proseWithLinks(int size)
{
    const QString filler = QStringLiteral("Plain words of the article go here and there, with numbers like 3.5 too. ");
    QString text;
    text.reserve(size + 256);
    for (int i = 0; text.size() < size; ++i) {
        const QString n = QString::number(i);
        if (i % 10 == 9)
            text += QStringLiteral("![figure %1](https://img.example.org/%1.png) ").arg(n);
        else
            text += QStringLiteral("[link number %1](https://example.org/articles/%1) ").arg(n);
        text += filler;
        text += filler;
    }
    text.truncate(size);
    return text;
}

QString repeatedTo(const QString &unit, int size)
{
    QString text;
    text.reserve(size + unit.size());
    while (text.size() < size)
        text += unit;
    text.truncate(size);
    return text;
}

// The texts that made the pattern-based helpers quadratic, each built up to the given size.
struct Family
{
    const char *name;
    QString (*build)(int size);
};

const Family kFamilies[] = {
    {"half-open intervals among links",
     [](int size) {
         QString text;
         for (int i = 0; text.size() < size; ++i)
             text += QStringLiteral("values in [0, %1) and [%1, %2) are kept; see [note %1](https://example.org/%1). "
                                    "Plain words of the article go here and there, more words follow them. ")
                         .arg(i).arg(i + 1);
         text.truncate(size);
         return text;
     }},
    {"half-open intervals, no link",
     [](int size) { return repeatedTo(QStringLiteral("the range [0, 1) holds it, "), size); }},
    {"open brackets, then ]x)",
     [](int size) { return repeatedTo(QStringLiteral("["), size - 3) + QStringLiteral("]x)"); }},
    {"open brackets, then a link end",
     [](int size) { return repeatedTo(QStringLiteral("["), size - 8) + QStringLiteral("a](u.org)"); }},
    {"links with a stray [ at the start",
     [](int size) { return QStringLiteral("[ ") + proseWithLinks(size - 2); }},
    {"links with a stray [ in the middle",
     [](int size) {
         const QString prose = proseWithLinks(size - 1);
         return prose.left(prose.size() / 2) + QStringLiteral("[") + prose.mid(prose.size() / 2);
     }},
    {"links with a stray [ at the end",
     [](int size) { return proseWithLinks(size - 1) + QStringLiteral("["); }},
    {"one repeated link after a stray [",
     [](int size) { return QStringLiteral("[") + repeatedTo(QStringLiteral("[a](u) Plain words of the article go here and there, "
                                                                               "with numbers like 3.5 too, and more words. "
                                                                               "Plain words of the article go here and "
                                                                               "there, with numbers like 3.5 too. "),
                                                                size - 1); }},
    {"links whose texts hold a [",
     [](int size) {
         QString text;
         for (int i = 0; text.size() < size; ++i)
             text += QStringLiteral("[see [part %1](https://example.org/%1) words of the article go here and there, "
                                    "with numbers like 3.5 too. Plain words of the article go here and there. ")
                         .arg(i);
         text.truncate(size);
         return text;
     }},
    {"open image brackets, then an image end",
     [](int size) { return repeatedTo(QStringLiteral("!["), size - 8) + QStringLiteral("a](u.png)"); }},
};

struct Helper
{
    const char *name;
    int (*run)(const MarkdownParser &, const QString &);
};

const Helper kHelpers[] = {
    {"parseMarkdown", [](const MarkdownParser &p, const QString &t) { return p.parseMarkdown(t).size(); }},
    {"extractLinks", [](const MarkdownParser &p, const QString &t) { return p.extractLinks(t).size(); }},
    {"extractImages", [](const MarkdownParser &p, const QString &t) { return p.extractImages(t).size(); }},
};

// Every helper on each family at 256 K and 1 M characters against the same helper on prose
// with links of the same size. The machine may be shared: family and prose runs alternate
// and the best run of each counts. The reading text is checked against the literal rule once
// per family at 256 K characters (the literal rule itself is what used to take minutes at
// 1 M).
void benchMarkdown()
{
    const int repeats = 7;
    MarkdownParser parser;
    const int sizes[2] = {256 * 1024, 1024 * 1024};
    std::printf("Markdown helpers, best of %d alternating runs: ms at 256 K and 1 M characters, the same helper on "
                "prose with links at 1 M, ratio to it, growth 256 K -> 1 M\n", repeats);
    const QString prose[2] = {proseWithLinks(sizes[0]), proseWithLinks(sizes[1])};
    double worstRatio = 0;
    double worstGrowth = 0;
    for (const Family &family : kFamilies) {
        const QString texts[2] = {family.build(sizes[0]), family.build(sizes[1])};
        const bool exact = parser.parseMarkdown(texts[0]) == referenceParseMarkdown(texts[0]);
        for (int h = 0; h < 3; ++h) {
            double ms[2] = {1e300, 1e300};
            double proseMs[2] = {1e300, 1e300};
            for (int r = 0; r < repeats; ++r) {
                // Each turn runs its text three times in a row and keeps the best, so that a
                // turn does not pay for the caches and fresh pages the other text left behind.
                for (int k = 0; k < 2; ++k) {
                    ms[k] = std::min(ms[k], bestMs([&] { kHelpers[h].run(parser, texts[k]); }, 3));
                    proseMs[k] = std::min(proseMs[k], bestMs([&] { kHelpers[h].run(parser, prose[k]); }, 3));
                }
            }
            const double ratio = ms[1] / proseMs[1];
            const double growth = ms[1] / ms[0];
            worstRatio = std::max(worstRatio, ratio);
            worstGrowth = std::max(worstGrowth, growth);
            std::printf("  %-40s %-14s %7.2f %7.2f  prose %6.2f  ratio %5.2f  growth %.2fx (prose %.2fx)%s\n",
                        h == 0 ? family.name : "", kHelpers[h].name, ms[0], ms[1], proseMs[1], ratio, growth,
                        proseMs[1] / proseMs[0],
                        h == 0 ? (exact ? "  equals the literal rule" : "  DIFFERS from the literal rule") : "");
        }
    }
    std::printf("  worst ratio to prose %.2f (target at most 3), worst growth %.2fx (target at most 4.5)\n\n",
                worstRatio, worstGrowth);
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

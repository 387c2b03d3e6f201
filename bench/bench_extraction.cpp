// The article extractor and the summarizer over a development set of real pages with marked
// article text (a folder with pages/NAME.html, truth/NAME.txt, index.json and score.py):
// precision, recall and F1 of the extracted text as score.py measures them, the time of an
// extraction against gumbo's parse of the same page alone (median of the per-page ratios), the
// memory an extraction adds, and figures of the summaries: sentences, fragments, boilerplate
// sentences, and ROUGE-2 recall against the page's own description beside the article's first
// sentences at the same length; last, pages nested tens of thousands of levels deep against
// gumbo's parse of a flat page of the same size.
//   bench_extraction [DEVSET FOLDER]   (default: $SORVANE_DEVSET, else ../shared/extraction-devset)
// Run in a release build (scripts/bench.sh).

#include "extractor.h"
#include "processfigures.h"
#include "summarizer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTextStream>

#include <gumbo.h>
#include <malloc.h>

#include <algorithm>
#include <vector>

namespace {

const int kRounds = 5;

QTextStream out(stdout);

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The best of a few runs, in nanoseconds.
template<typename Work>
double bestTime(Work work)
{
    double best = 1e18;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, double(timer.nsecsElapsed()));
    }
    return best;
}

// The page's own description (meta description or og:description), a stand-in reference
// summary.
QString description(const QByteArray &html)
{
    GumboOutput *output = gumbo_parse_with_options(&kGumboDefaultOptions, html.constData(), size_t(html.size()));
    QString found;
    std::vector<const GumboNode *> pending{output->root};
    while (!pending.empty() && found.isEmpty()) {
        const GumboNode *n = pending.back();
        pending.pop_back();
        if (n->type != GUMBO_NODE_ELEMENT)
            continue;
        if (n->v.element.tag == GUMBO_TAG_META) {
            const GumboAttribute *name = gumbo_get_attribute(&n->v.element.attributes, "name");
            const GumboAttribute *property = gumbo_get_attribute(&n->v.element.attributes, "property");
            const GumboAttribute *content = gumbo_get_attribute(&n->v.element.attributes, "content");
            const QString key = QString::fromUtf8(name ? name->value : property ? property->value : "").toLower();
            if (content && (key == QLatin1String("description") || key == QLatin1String("og:description")))
                found = QString::fromUtf8(content->value).simplified();
        }
        const GumboVector &children = n->v.element.children;
        for (unsigned i = children.length; i > 0; --i)
            pending.push_back(static_cast<const GumboNode *>(children.data[i - 1]));
    }
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return found;
}

QStringList tokens(const QString &text)
{
    static const QRegularExpression word(QStringLiteral("\\w+"), QRegularExpression::UseUnicodePropertiesOption);
    QStringList result;
    auto it = word.globalMatch(text.toLower());
    while (it.hasNext())
        result.append(it.next().captured());
    return result;
}

// ROUGE-2 recall: the share of the reference's word pairs found in the candidate.
double rouge2Recall(const QString &candidate, const QString &reference)
{
    auto bigrams = [](const QStringList &t) {
        QHash<QString, int> counts;
        for (int i = 0; i + 1 < t.size(); ++i)
            ++counts[t.at(i) + QLatin1Char(' ') + t.at(i + 1)];
        return counts;
    };
    const QHash<QString, int> ref = bigrams(tokens(reference));
    QHash<QString, int> got = bigrams(tokens(candidate));
    int total = 0;
    int common = 0;
    for (auto it = ref.cbegin(); it != ref.cend(); ++it) {
        total += it.value();
        common += std::min(it.value(), got.value(it.key()));
    }
    return total ? double(common) / total : 0;
}

// A summary sentence that is not a whole sentence: cut after an abbreviation or an initial,
// begun in lower case where the article's paragraph does not, or with its quotation marks
// unbalanced. "etc." ends sentences as often as not, and a quotation mark named in parentheses,
// as in ("), opens nothing.
bool isFragment(const QString &sentence, const QSet<QString> &paragraphOpenings)
{
    static const QRegularExpression cutAfter(
        QStringLiteral("(\\b(Mr|Mrs|Ms|Dr|Prof|Gov|Sen|Rep|Gen|Lt|Col|Sgt|St|Jr|Sr|Inc|Corp|Co|Ltd|vs|No|Jan|Feb|Mar|Apr|Jun|Jul|Aug|Sep|Sept|Oct|Nov|Dec)\\.|\\b[A-Z]\\.|\\b(U\\.S|U\\.K|D\\.C)\\.,?)$"));
    const QString s = sentence.trimmed();
    if (s.isEmpty())
        return false;
    if (s.at(0).isLower() && !paragraphOpenings.contains(s))
        return true;
    if (cutAfter.match(s).hasMatch())
        return true;
    QString quotes = s;
    quotes.remove(QStringLiteral("(\")"));
    if (quotes.count(QChar(0x201c)) != quotes.count(QChar(0x201d)) || quotes.count(QLatin1Char('"')) % 2)
        return true;
    return false;
}

bool isBoilerplate(const QString &sentence)
{
    static const QRegularExpression phrases(
        QStringLiteral("\\b(subscribe|click here|sign up|newsletter|follow us|share this|all rights reserved|"
                       "cookies?|advertisement|read more|related articles?|log in|sign in)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    return phrases.match(sentence).hasMatch();
}

} // namespace

// Pages anyone can publish that once cost the extractor time with the square of their depth or
// overflowed its stack, timed against gumbo's parse of a flat page of the same size (the same
// number of elements side by side instead of nested).
void hostilePages()
{
    struct Case
    {
        const char *name;
        QByteArray open;
        QByteArray close;
        int depth;
    };
    const Case cases[] = {
        {"nested <div>", "<div>", "</div>", 40000},
        {"nested <div>", "<div>", "</div>", 100000},
        {"nested <q>", "<q>", "</q>", 200000},
    };
    for (const Case &c : cases) {
        const QByteArray text = "<p>Deep text.</p>";
        const QByteArray nested = "<html><body>" + c.open.repeated(c.depth) + text + c.close.repeated(c.depth) + "</body></html>";
        const QByteArray flat = "<html><body>" + (c.open + c.close).repeated(c.depth) + text + "</body></html>";
        const double parse = bestTime([&] {
            GumboOutput *output = gumbo_parse_with_options(&kGumboDefaultOptions, flat.constData(), size_t(flat.size()));
            gumbo_destroy_output(&kGumboDefaultOptions, output);
        });
        Article article;
        const double extract = bestTime([&] { article = extractArticle(nested, "text/html", QStringLiteral("https://example.org/")); });
        out << QStringLiteral("hostile page: %1 x %2 (%3 KB): extraction %4 ms, gumbo's parse of a flat page of the same size %5 ms, ratio %6x, text kept: %7\n")
                   .arg(QString::fromLatin1(c.name))
                   .arg(c.depth)
                   .arg(nested.size() / 1024)
                   .arg(extract / 1e6, 0, 'f', 1)
                   .arg(parse / 1e6, 0, 'f', 1)
                   .arg(extract / parse, 0, 'f', 2)
                   .arg(article.paragraphs.join(QLatin1Char(' ')).contains(QLatin1String("Deep text.")) ? "yes" : "no");
    }
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QString folder = app.arguments().value(1);
    if (folder.isEmpty())
        folder = qEnvironmentVariable("SORVANE_DEVSET");
    if (folder.isEmpty())
        folder = QStringLiteral(SORVANE_SOURCE_DIR "/../shared/extraction-devset");
    QFile indexFile(folder + QStringLiteral("/index.json"));
    if (!indexFile.open(QIODevice::ReadOnly)) {
        out << "No development set at " << folder << " (give its folder as the first argument)\n";
        return 1;
    }
    const QJsonObject index = QJsonDocument::fromJson(indexFile.readAll()).object();

    QJsonObject extracted;
    std::vector<double> ratios;
    qint64 totalExtract = 0;
    qint64 totalParse = 0;
    qint64 worstMemoryKb = 0;
    QString worstMemoryPage;
    int summaries = 0;
    int sentencesTotal = 0;
    int fragments = 0;
    int boilerplate = 0;
    int startsWithLead = 0;
    double shareTotal = 0;
    int withDescription = 0;
    double rougeSummary = 0;
    double rougeLead = 0;
    QStringList fragmentSamples;
    QStringList boilerplateSamples;

    // The extractor's notes on pages with many links would repeat at every round.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type != QtInfoMsg)
            QTextStream(stderr) << message << '\n';
    });
    const QString only = qEnvironmentVariable("SORVANE_DEVSET_PAGE");
    for (auto it = index.constBegin(); it != index.constEnd(); ++it) {
        const QString name = it.key();
        if (!only.isEmpty() && name != only)
            continue;
        QFile pageFile(folder + QStringLiteral("/pages/") + name + QStringLiteral(".html"));
        if (!pageFile.open(QIODevice::ReadOnly))
            continue;
        const QByteArray html = pageFile.readAll();
        const QString url = QStringLiteral("https://example.org/") + name;

        const double parse = bestTime([&] {
            GumboOutput *output = gumbo_parse_with_options(&kGumboDefaultOptions, html.constData(), size_t(html.size()));
            gumbo_destroy_output(&kGumboDefaultOptions, output);
        });
        Article article;
        const double extract = bestTime([&] { article = extractArticle(html, "text/html", url); });
        ratios.push_back(extract / parse);
        totalExtract += qint64(extract);
        totalParse += qint64(parse);

        // The timed rounds left the heap grown to this page's needs: freed memory is handed
        // back first, or the extraction would reuse it and seem to add nothing.
        malloc_trim(0);
        const qint64 before = statusKb("VmRSS");
        resetPeakMemory();
        { const Article again = extractArticle(html, "text/html", url); Q_UNUSED(again) }
        const qint64 grown = statusKb("VmHWM") - before;
        if (grown > worstMemoryKb) {
            worstMemoryKb = grown;
            worstMemoryPage = name;
        }

        extracted.insert(name, article.paragraphs.join(QLatin1Char('\n')));

        if (article.paragraphs.isEmpty())
            continue;
        const ExtractiveSummary summary = summarizeArticle(article);
        const QStringList chosen = splitSentences(summary.body);
        // The article's sentences: headings are none, list and quotation marks are not read.
        QStringList prose;
        for (const QString &paragraph : qAsConst(article.paragraphs)) {
            if (paragraph.startsWith(QLatin1Char('#')))
                continue;
            prose.append(paragraph.startsWith(QLatin1String("- ")) || paragraph.startsWith(QLatin1String("> "))
                             ? paragraph.mid(2)
                             : paragraph);
        }
        const QStringList all = splitSentences(prose.join(QLatin1Char('\n')));
        QSet<QString> openings;
        for (const QString &paragraph : qAsConst(prose)) {
            const QStringList first = splitSentences(paragraph);
            if (!first.isEmpty())
                openings.insert(first.first());
        }
        if (chosen.isEmpty() || all.isEmpty())
            continue;
        ++summaries;
        sentencesTotal += chosen.size();
        for (const QString &s : chosen) {
            if (isFragment(s, openings)) {
                ++fragments;
                if (fragmentSamples.size() < 8)
                    fragmentSamples.append(name + QStringLiteral(": ") + s.left(100));
            }
            if (isBoilerplate(s)) {
                ++boilerplate;
                if (boilerplateSamples.size() < 8)
                    boilerplateSamples.append(name + QStringLiteral(": ") + s.left(100));
            }
        }
        if (chosen.first() == all.first())
            ++startsWithLead;
        shareTotal += double(summary.body.size()) / std::max(1, article.paragraphs.join(QLatin1Char(' ')).size());
        const QString reference = description(html);
        if (!reference.isEmpty()) {
            ++withDescription;
            rougeSummary += rouge2Recall(summary.body, reference);
            rougeLead += rouge2Recall(QStringList(all.mid(0, chosen.size())).join(QLatin1Char(' ')), reference);
        }
    }

    QTemporaryDir dir;
    const QString outputPath = dir.filePath(QStringLiteral("output.json"));
    QFile output(outputPath);
    if (!output.open(QIODevice::WriteOnly) || output.write(QJsonDocument(extracted).toJson()) < 0)
        return 1;
    output.close();

    out << "Extraction over " << index.size() << " pages of " << folder << "\n";
    QProcess score;
    score.setProcessChannelMode(QProcess::MergedChannels);
    score.start(QStringLiteral("python3"), {folder + QStringLiteral("/score.py"), outputPath, QStringLiteral("--worst"),
                                            qEnvironmentVariable("SORVANE_DEVSET_WORST", QStringLiteral("10"))});
    score.waitForFinished(120000);
    out << score.readAll();
    if (qEnvironmentVariableIsSet("SORVANE_DEVSET_OUTPUT"))
        QFile::copy(outputPath, qEnvironmentVariable("SORVANE_DEVSET_OUTPUT"));

    out << QStringLiteral("time: extraction / gumbo's parse alone, median over pages %1x (all pages: %2 ms against %3 ms)\n")
               .arg(median(ratios), 0, 'f', 2)
               .arg(double(totalExtract) / 1e6, 0, 'f', 1)
               .arg(double(totalParse) / 1e6, 0, 'f', 1);
    out << QStringLiteral("memory: at most +%1 MB resident during one extraction (%2)\n")
               .arg(double(worstMemoryKb) / 1024, 0, 'f', 1)
               .arg(worstMemoryPage);
    out << QStringLiteral("summaries: %1, %2 sentences (%3 a summary), %4 fragments, %5 boilerplate sentences, "
                          "%6 start with the article's first sentence, length %7 % of the article\n")
               .arg(summaries)
               .arg(sentencesTotal)
               .arg(summaries ? double(sentencesTotal) / summaries : 0, 0, 'f', 1)
               .arg(fragments)
               .arg(boilerplate)
               .arg(startsWithLead)
               .arg(summaries ? 100 * shareTotal / summaries : 0, 0, 'f', 0);
    out << QStringLiteral("ROUGE-2 recall against the page's description (%1 pages): summary %2, first sentences %3\n")
               .arg(withDescription)
               .arg(withDescription ? rougeSummary / withDescription : 0, 0, 'f', 3)
               .arg(withDescription ? rougeLead / withDescription : 0, 0, 'f', 3);
    for (const QString &s : qAsConst(fragmentSamples))
        out << "  fragment: " << s << "\n";
    for (const QString &s : qAsConst(boilerplateSamples))
        out << "  boilerplate: " << s << "\n";
    hostilePages();
    return 0;
}

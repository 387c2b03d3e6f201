#include "summarizer.h"

#include <QHash>
#include <QSet>
#include <QTextBoundaryFinder>
#include <QVector>

#include <algorithm>
#include <cmath>

namespace {

const int kMinSentences = 3;
const int kMaxSentences = 8;
const int kTags = 5;
const int kMinTagLength = 5;
const double kTitleWeight = 2.0;
// Sentences read between two looks at the stop flag.
const int kStopCheckInterval = 256;

QStringList words(const QString &sentence)
{
    QStringList result;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, sentence);
    int start = 0;
    while (finder.toNextBoundary() >= 0) {
        const int end = finder.position();
        if (finder.boundaryReasons() & QTextBoundaryFinder::EndOfItem) {
            const QString word = sentence.mid(start, end - start).toLower();
            if (std::any_of(word.cbegin(), word.cend(), [](QChar c) { return c.isLetter(); }))
                result.append(word);
        }
        start = end;
    }
    return result;
}

struct Sentence
{
    int paragraph = 0;
    QString text;
    QStringList words;
    double score = 0;
};

// Link text and addresses in the forms the app's Markdown reader recognises.
QString linkText(const QString &text)
{
    QString t = text.simplified();
    t.remove(QLatin1Char('[')).remove(QLatin1Char(']'));
    return t;
}

QString linkTarget(const QString &url)
{
    QString u = url;
    u.replace(QLatin1Char('('), QStringLiteral("%28")).replace(QLatin1Char(')'), QStringLiteral("%29"));
    return u;
}

} // namespace

QStringList splitSentences(const QString &text)
{
    QStringList result;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Sentence, text);
    int start = 0;
    while (finder.toNextBoundary() >= 0) {
        const int end = finder.position();
        const QString sentence = text.mid(start, end - start).trimmed();
        if (!sentence.isEmpty())
            result.append(sentence);
        start = end;
    }
    return result;
}

QString summaryMarkdown(const QString &title, const QString &body, const QString &appendix)
{
    return QStringLiteral("# ") + title + QStringLiteral("\n\n") + body + QLatin1Char('\n') + appendix;
}

ExtractiveSummary summarizeArticle(const Article &article, const std::atomic<bool> *stop)
{
    ExtractiveSummary summary;
    summary.title = article.title.isEmpty() ? QStringLiteral("Untitled page") : article.title;

    // Reading the sentences is the work that grows with the article: it ends when stop is set,
    // and the summary is made of what was read.
    QVector<Sentence> sentences;
    bool stopped = false;
    for (int p = 0; p < article.paragraphs.size() && !stopped; ++p) {
        for (const QString &text : splitSentences(article.paragraphs.at(p))) {
            if (stop && sentences.size() % kStopCheckInterval == 0 && stop->load()) {
                stopped = true;
                break;
            }
            Sentence s;
            s.paragraph = p;
            s.text = text;
            s.words = words(text);
            if (!s.words.isEmpty())
                sentences.append(s);
        }
    }

    // Term frequency over the article, document frequency over its sentences.
    QHash<QString, int> termFrequency;
    QHash<QString, int> sentenceFrequency;
    for (const Sentence &s : qAsConst(sentences)) {
        for (const QString &w : s.words)
            ++termFrequency[w];
        const QSet<QString> distinct(s.words.cbegin(), s.words.cend());
        for (const QString &w : distinct)
            ++sentenceFrequency[w];
    }
    const double n = sentences.size();
    QHash<QString, double> weight;
    for (auto it = termFrequency.cbegin(); it != termFrequency.cend(); ++it)
        weight.insert(it.key(), it.value() * std::log((n + 1) / (sentenceFrequency.value(it.key()) + 0.5)));

    for (Sentence &s : sentences) {
        const QSet<QString> distinct(s.words.cbegin(), s.words.cend());
        double total = 0;
        for (const QString &w : distinct)
            total += weight.value(w);
        // Long sentences are not preferred only for being long.
        s.score = total / std::sqrt(double(s.words.size()));
    }

    const int wanted = std::min<int>(sentences.size(),
                                     std::clamp(int(std::lround(n * 0.3)), kMinSentences, kMaxSentences));
    QVector<int> order(sentences.size());
    for (int i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return sentences.at(a).score > sentences.at(b).score; });
    order.resize(wanted);
    std::sort(order.begin(), order.end());

    QStringList paragraphs;
    int lastParagraph = -1;
    for (int i : qAsConst(order)) {
        const Sentence &s = sentences.at(i);
        if (s.paragraph != lastParagraph || paragraphs.isEmpty())
            paragraphs.append(s.text);
        else
            paragraphs.last() += QLatin1Char(' ') + s.text;
        lastParagraph = s.paragraph;
    }
    summary.body = paragraphs.join(QStringLiteral("\n\n"));

    // Tags: the heaviest words, long enough to be more than function words; a word of the
    // title counts double. The weight favours frequency here: a keyword is often in many
    // sentences.
    const QStringList titleWords = words(summary.title);
    QVector<QPair<double, QString>> candidates;
    for (auto it = termFrequency.cbegin(); it != termFrequency.cend(); ++it) {
        if (it.key().size() < kMinTagLength || it.value() < 2)
            continue;
        double w = it.value() * std::log(1 + n / sentenceFrequency.value(it.key()));
        if (titleWords.contains(it.key()))
            w *= kTitleWeight;
        candidates.append({w, it.key()});
    }
    std::sort(candidates.begin(), candidates.end(), [](const auto &a, const auto &b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    for (int i = 0; i < candidates.size() && summary.tags.size() < kTags; ++i)
        summary.tags.append(candidates.at(i).second);

    QString appendix;
    if (!article.links.isEmpty()) {
        appendix += QStringLiteral("\n## Links\n\n");
        for (const ArticleLink &link : article.links) {
            const QString text = linkText(link.text);
            if (text.isEmpty())
                continue;
            appendix += QStringLiteral("- [%1](%2)\n").arg(text, linkTarget(link.url));
            summary.links.append(link.url);
        }
    }
    if (!article.images.isEmpty()) {
        appendix += QStringLiteral("\n## Images\n\n");
        for (const ArticleLink &image : article.images) {
            appendix += QStringLiteral("![%1](%2)\n").arg(linkText(image.text), linkTarget(image.url));
            summary.images.append(image.url);
        }
    }
    summary.appendix = appendix;
    summary.markdown = summaryMarkdown(summary.title, summary.body, summary.appendix);
    return summary;
}

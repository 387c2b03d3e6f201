#include "summarizer.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTextBoundaryFinder>
#include <QVector>

#include <algorithm>
#include <cmath>

namespace {

const int kMinSentences = 3;
const int kMaxSentences = 10;
// The share of the article's sentences a summary keeps, within the bounds above.
const double kSummaryShare = 0.2;
// Sentences shorter than this are not chosen: captions, datelines, asides.
const int kMinSentenceWords = 3;
// The parts of a sentence's score: its place (falling with each sentence before it), its words'
// weight in the article, and the share of the title's words it holds.
const double kLeadWeight = 0.8;
const double kLeadDecay = 1.0;
const double kContentWeight = 0.1;
const double kTitleShareWeight = 0.1;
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
    int position = 0;
    bool candidate = true; // may be chosen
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

// Words that end in a full stop without ending the sentence: titles, months and the like.
// Words that often end a sentence too ("Inc.", "etc.") are not among them.
bool isAbbreviation(const QString &word)
{
    static const QSet<QString> abbreviations = [] {
        QSet<QString> set;
        for (const char *w : {"mr", "mrs", "ms", "messrs", "dr", "prof", "gov", "sen", "rep", "reps", "gen", "lt",
                              "col", "sgt", "capt", "cmdr", "adm", "maj", "st", "rev", "hon", "pres", "supt", "atty",
                              "jan", "feb", "mar", "apr", "jun", "jul", "aug", "sep", "sept", "oct", "nov", "dec",
                              "no", "nos", "vs", "v", "fig", "figs", "e.g", "i.e", "cf", "al", "approx", "ca",
                              "mt", "ft", "ave", "blvd", "vol", "pp", "ed", "eds", "op", "ph.d", "sr", "jr"})
            set.insert(QString::fromLatin1(w));
        return set;
    }();
    return abbreviations.contains(word.toLower());
}

bool opensQuotation(const QString &text)
{
    return text.count(QChar(0x201c)) > text.count(QChar(0x201d)) || text.count(QLatin1Char('"')) % 2 == 1
        || text.count(QChar(0x00ab)) > text.count(QChar(0x00bb));
}

// Whether a piece the boundary rules cut off belongs to the sentence before it: the one
// before ends in an abbreviation or an initial ("Mr.", "U.S.", "J."), the piece goes on in
// lower case, or a quotation opened before is still open.
bool continuesSentence(const QString &before, const QString &piece)
{
    static const QRegularExpression lastWord(QStringLiteral("([\\w.]+)\\.[,;:]?[\\x{201d}\\x{2019}\"')]*$"),
                                             QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression initials(QStringLiteral("^(\\w\\.)*\\w$"), QRegularExpression::UseUnicodePropertiesOption);
    if (before.size() > 2000)
        return false;
    const QChar first = piece.at(0);
    if (first.isLower())
        return true;
    const QRegularExpressionMatch m = lastWord.match(before);
    if (m.hasMatch()) {
        const QString word = m.captured(1);
        if (isAbbreviation(word))
            return true;
        // One letter ("J."), or letters with full stops ("U.S.", "D.C.").
        if (initials.match(word).hasMatch() && word.size() <= 5 && word.at(0).isUpper())
            return true;
    }
    return opensQuotation(before) && piece.size() < 400;
}

// Sentences that are the page talking about itself, not the article.
bool isBoilerplate(const QString &sentence)
{
    static const QRegularExpression phrases(
        QStringLiteral("\\b(subscribe|subscribing|click here|sign up|newsletter|follow us|follow me|share this|"
                       "all rights reserved|cookies?|advertisement|read more|download (our|the) app|"
                       "sponsored|log in|sign in|terms of (use|service)|privacy policy)\\b|\\x{00a9}"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return phrases.match(sentence).hasMatch();
}

// Reading the sentences is the work that grows with the article: it ends when stop is set,
// and the summary is made of what was read.
QVector<Sentence> readSentences(const Article &article, const std::atomic<bool> *stop)
{
    QVector<Sentence> sentences;
    for (int p = 0; p < article.paragraphs.size(); ++p) {
        // Headings are no sentences; list items and quotations are read without their marks.
        QString paragraph = article.paragraphs.at(p);
        if (paragraph.startsWith(QLatin1Char('#')))
            continue;
        if (paragraph.startsWith(QLatin1String("- ")) || paragraph.startsWith(QLatin1String("> ")))
            paragraph = paragraph.mid(2);
        for (const QString &text : splitSentences(paragraph)) {
            if (stop && sentences.size() % kStopCheckInterval == 0 && stop->load())
                return sentences;
            Sentence s;
            s.paragraph = p;
            s.text = text;
            s.words = words(text);
            s.position = sentences.size();
            s.candidate = s.words.size() >= kMinSentenceWords && !isBoilerplate(text);
            if (!s.words.isEmpty())
                sentences.append(s);
        }
    }
    return sentences;
}

// Term frequency over the article, document frequency over its sentences.
struct TermCounts
{
    QHash<QString, int> termFrequency;
    QHash<QString, int> sentenceFrequency;
};

TermCounts countTerms(const QVector<Sentence> &sentences)
{
    TermCounts counts;
    for (const Sentence &s : sentences) {
        for (const QString &w : s.words)
            ++counts.termFrequency[w];
        const QSet<QString> distinct(s.words.cbegin(), s.words.cend());
        for (const QString &w : distinct)
            ++counts.sentenceFrequency[w];
    }
    return counts;
}

// Each sentence's score: the TF-IDF weight of its words.
void weighContent(QVector<Sentence> *sentences, const TermCounts &counts)
{
    const double n = sentences->size();
    QHash<QString, double> weight;
    for (auto it = counts.termFrequency.cbegin(); it != counts.termFrequency.cend(); ++it)
        weight.insert(it.key(), it.value() * std::log((n + 1) / (counts.sentenceFrequency.value(it.key()) + 0.5)));

    for (Sentence &s : *sentences) {
        const QSet<QString> distinct(s.words.cbegin(), s.words.cend());
        double total = 0;
        for (const QString &w : distinct)
            total += weight.value(w);
        // Long sentences are not preferred only for being long.
        s.score = total / std::sqrt(double(s.words.size()));
    }
}

// An article says what it is about first and in its title: the score weighs the sentence's
// place and the title's words beside its own weight.
void weighPlaceAndTitle(QVector<Sentence> *sentences, const QString &title)
{
    double heaviest = 0;
    for (const Sentence &s : qAsConst(*sentences))
        heaviest = std::max(heaviest, s.score);
    QSet<QString> headlineWords;
    for (const QString &w : words(title))
        if (w.size() >= 4)
            headlineWords.insert(w);
    for (Sentence &s : *sentences) {
        const double lead = 1.0 / (1.0 + kLeadDecay * s.position);
        int shared = 0;
        for (const QString &w : QSet<QString>(s.words.cbegin(), s.words.cend()))
            shared += headlineWords.contains(w);
        const double titleShare = headlineWords.isEmpty() ? 0 : double(shared) / headlineWords.size();
        s.score = kLeadWeight * lead + kContentWeight * (heaviest > 0 ? s.score / heaviest : 0)
            + kTitleShareWeight * titleShare;
    }
}

// The summary's length and choice: the best-scored sentences that may be chosen, about a
// fifth of them within the bounds, the first that may be chosen always, in the article's order.
QVector<int> chooseSentences(const QVector<Sentence> &sentences)
{
    const int choosable = int(std::count_if(sentences.cbegin(), sentences.cend(),
                                            [](const Sentence &s) { return s.candidate; }));
    const double n = sentences.size();
    const int wanted = std::min<int>(choosable, std::clamp(int(std::lround(n * kSummaryShare)), kMinSentences,
                                                            kMaxSentences));
    QVector<int> order;
    for (int i = 0; i < sentences.size(); ++i)
        if (sentences.at(i).candidate)
            order.append(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return sentences.at(a).score > sentences.at(b).score; });
    order.resize(wanted);
    // The article's first sentence that may be chosen opens the summary.
    for (int i = 0; i < sentences.size() && wanted > 0; ++i) {
        if (sentences.at(i).candidate) {
            if (!order.contains(i))
                order.last() = i;
            break;
        }
    }
    std::sort(order.begin(), order.end());
    return order;
}

// The chosen sentences, those of one paragraph of the article joined into one paragraph.
QString bodyOf(const QVector<Sentence> &sentences, const QVector<int> &chosen)
{
    QStringList paragraphs;
    int lastParagraph = -1;
    for (int i : chosen) {
        const Sentence &s = sentences.at(i);
        if (s.paragraph != lastParagraph || paragraphs.isEmpty())
            paragraphs.append(s.text);
        else
            paragraphs.last() += QLatin1Char(' ') + s.text;
        lastParagraph = s.paragraph;
    }
    return paragraphs.join(QStringLiteral("\n\n"));
}

// Tags: the heaviest words, long enough to be more than function words; a word of the
// title counts double. The weight favours frequency here: a keyword is often in many
// sentences.
QStringList tagsOf(const TermCounts &counts, int sentenceCount, const QString &title)
{
    const double n = sentenceCount;
    const QStringList titleWords = words(title);
    QVector<QPair<double, QString>> candidates;
    for (auto it = counts.termFrequency.cbegin(); it != counts.termFrequency.cend(); ++it) {
        if (it.key().size() < kMinTagLength || it.value() < 2)
            continue;
        double w = it.value() * std::log(1 + n / counts.sentenceFrequency.value(it.key()));
        if (titleWords.contains(it.key()))
            w *= kTitleWeight;
        candidates.append({w, it.key()});
    }
    std::sort(candidates.begin(), candidates.end(), [](const auto &a, const auto &b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    QStringList tags;
    for (int i = 0; i < candidates.size() && tags.size() < kTags; ++i)
        tags.append(candidates.at(i).second);
    return tags;
}

// The Markdown of the article's links and images, and their addresses.
QString appendixOf(const Article &article, QStringList *links, QStringList *images)
{
    QString appendix;
    if (!article.links.isEmpty()) {
        appendix += QStringLiteral("\n## Links\n\n");
        for (const ArticleLink &link : article.links) {
            const QString text = linkText(link.text);
            if (text.isEmpty())
                continue;
            appendix += QStringLiteral("- [%1](%2)\n").arg(text, linkTarget(link.url));
            links->append(link.url);
        }
    }
    if (!article.images.isEmpty()) {
        appendix += QStringLiteral("\n## Images\n\n");
        for (const ArticleLink &image : article.images) {
            appendix += QStringLiteral("![%1](%2)\n").arg(linkText(image.text), linkTarget(image.url));
            images->append(image.url);
        }
    }
    return appendix;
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
        if (!sentence.isEmpty()) {
            if (!result.isEmpty() && continuesSentence(result.last(), sentence))
                result.last() += QLatin1Char(' ') + sentence;
            else
                result.append(sentence);
        }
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
    QVector<Sentence> sentences = readSentences(article, stop);
    const TermCounts counts = countTerms(sentences);
    weighContent(&sentences, counts);
    weighPlaceAndTitle(&sentences, summary.title);
    summary.body = bodyOf(sentences, chooseSentences(sentences));
    summary.tags = tagsOf(counts, sentences.size(), summary.title);
    summary.appendix = appendixOf(article, &summary.links, &summary.images);
    summary.markdown = summaryMarkdown(summary.title, summary.body, summary.appendix);
    return summary;
}

#include "markdownparser.h"

#include <QHash>
#include <QRegularExpression>
#include <QVariantMap>

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

namespace {

// The patterns work on UTF-16 without Unicode properties, so "\s" is ASCII whitespace only.
const QRegularExpression &titlePattern()
{
    static const QRegularExpression pattern(QStringLiteral("^#{1,6}\\s+(.+)$"),
                                            QRegularExpression::MultilineOption);
    return pattern;
}

const QRegularExpression &whitespaceRunPattern()
{
    static const QRegularExpression pattern(QStringLiteral("\\s+"));
    return pattern;
}

QString imageAltText(const QString &altText)
{
    return altText.isEmpty() ? QStringLiteral("Image") : altText;
}

// ---------------------------------------------------------------------------------------
// Finding inline links and images
// ---------------------------------------------------------------------------------------

// The link pattern (?<!!)\[([^\]]+)\]\(([^\)]+)\) and the image pattern
// !\[([^\]]*)\]\(([^\)]+)\) leave no choice once the opening is fixed: the text runs to the
// first "]" after it, which must be followed by "(", and the URL runs to the first ")" after
// that. So the matches of a global match iteration come out of one forward pass whose two
// searches only ever move forward, however many brackets stay open; a regular expression
// engine instead rescans the rest of the text from every bracket that finds no match.
enum class MarkupKind { Link, Image };

struct Markup
{
    int start;     // the "[" of a link, the "!" of an image
    int end;       // one past the closing ")"
    int textStart; // the bracketed text
    int textEnd;   // its closing "]"; the URL runs from textEnd + 2 to end - 1
};

std::vector<Markup> findMarkup(const QString &content, MarkupKind kind)
{
    std::vector<Markup> found;
    const ushort *d = content.utf16();
    const int n = content.size();
    const int textOffset = kind == MarkupKind::Link ? 1 : 2;
    const int minText = kind == MarkupKind::Link ? 1 : 0;
    int close = -1; // the first "]" at or after the last search start, n when none
    int paren = -1; // the same for ")"
    const auto firstFrom = [d, n](int *cached, int from, ushort c) {
        if (*cached < from) {
            *cached = from;
            while (*cached < n && d[*cached] != c)
                ++*cached;
        }
        return *cached;
    };
    for (int i = 0; i < n; ++i) {
        if (kind == MarkupKind::Link) {
            if (d[i] != '[' || (i > 0 && d[i - 1] == '!'))
                continue;
        } else if (d[i] != '!' || i + 1 >= n || d[i + 1] != '[') {
            continue;
        }
        const int textStart = i + textOffset;
        const int j = firstFrom(&close, textStart, ']');
        if (j >= n)
            break; // no "]" left for any later opening either
        if (j - textStart < minText || j + 1 >= n || d[j + 1] != '(')
            continue;
        const int k = firstFrom(&paren, j + 2, ')');
        if (k >= n)
            break; // no ")" left for any later opening either
        if (k == j + 2)
            continue;
        found.push_back(Markup{i, k + 1, textStart, j});
        i = k;
    }
    return found;
}

bool hasEmptyText(const Markup &m)
{
    return m.textStart == m.textEnd; // only an image can have one; it reads "Image"
}

// Results of OnePassCheck's searches besides a position.
constexpr int kNone = -1;
constexpr int kCapExceeded = -2;
constexpr int kExhausted = -3;
// Base of the polynomial hash (modulo 2^64) by which the check compares texts: equal texts
// always hash alike, so a collision can only send a text to the literal rule.
constexpr quint64 kBase = 0x9e3779b97f4a7c15ull;

QString replacementOf(const QString &content, const Markup &m)
{
    return hasEmptyText(m) ? QStringLiteral("Image") : content.mid(m.textStart, m.textEnd - m.textStart);
}

// ---------------------------------------------------------------------------------------
// Replacing them
// ---------------------------------------------------------------------------------------

// The reading-text rule replaces, for each match of the original text in turn, every
// occurrence of the match's whole text in a working copy. A replacement only deletes the
// markup around a text (or puts "Image" in place of an empty one): no bracket, "!", "]" or
// ")" is ever created. An occurrence of a match text starts at an opening ("[" for links,
// "!" for images) and is fixed by what follows it, as the match was. So as long as every
// occurrence found is one of the original matches, the working copy after any number of
// steps is the original text with the matches replaced so far replaced where they stand, and
// the result is that of a single pass. OnePassCheck follows every opening that does not
// start a match through those intermediate copies and answers whether it ever forms the text
// of a match still to come; when it might, or when following costs more than a few passes
// over the text, the rule is applied literally.
class OnePassCheck
{
public:
    OnePassCheck(const QString &content, const std::vector<Markup> &matches, MarkupKind kind)
        : m_d(content.utf16())
        , m_n(content.size())
        , m_matches(matches)
        , m_kind(kind)
        , m_opener(kind == MarkupKind::Link ? '[' : '!')
        , m_budget(16 * qint64(content.size()) + 4096)
    {
    }

    bool onePassIsExact()
    {
        const std::vector<int> openings = foreignOpenings();
        if (openings.empty())
            return true;
        if (!prepare())
            return false;
        for (const int p : openings) {
            if (!followOpening(p))
                return false;
        }
        return true;
    }

private:
    // Where reading of an intermediate copy stands: inside the kept text of a replaced match
    // (limit >= 0, reading resumes at resume after it) or in the original text.
    struct Cursor
    {
        int x;
        int limit;
        int resume;
    };

    // A text read from an intermediate copy, as ranges of the original text; a range with
    // from < 0 stands for "Image".
    struct Segment
    {
        int from;
        int to;
    };

    enum class Outcome { Gone, Dead, Incomplete, Shape, Exhausted };

    // Openings that start no match and that could ever start an occurrence.
    std::vector<int> foreignOpenings() const
    {
        int lastClose = m_n - 1;
        while (lastClose >= 0 && m_d[lastClose] != ']')
            --lastClose;
        std::vector<int> openings;
        size_t next = 0; // the first match not yet passed
        for (int p = 0; p < lastClose; ++p) {
            if (m_d[p] != m_opener)
                continue;
            while (next < m_matches.size() && m_matches[next].end <= p)
                ++next;
            const bool inMatch = next < m_matches.size() && m_matches[next].start <= p;
            if (inMatch && m_matches[next].start == p)
                continue;
            // An "!" in plain text not followed by "[" (nor by a match whose text could begin
            // with one) never opens an image.
            if (m_kind == MarkupKind::Image && !inMatch && m_d[p + 1] != '['
                && !(next < m_matches.size() && m_matches[next].start == p + 1))
                continue;
            openings.push_back(p);
        }
        return openings;
    }

    quint64 hashOf(const Segment *segments, size_t count)
    {
        quint64 hash = 0;
        for (size_t i = 0; i < count; ++i) {
            const Segment &segment = segments[i];
            if (segment.from < 0) {
                for (const char c : {'I', 'm', 'a', 'g', 'e'})
                    hash = hash * kBase + ushort(c) + 1;
                continue;
            }
            m_budget -= segment.to - segment.from;
            for (int x = segment.from; x < segment.to; ++x)
                hash = hash * kBase + m_d[x] + 1;
        }
        return hash;
    }

    bool prepare()
    {
        const int m = int(m_matches.size());
        // The positions of every "]" and ")", kept as short lists rather than a table per
        // character, so that long texts stay within the caches.
        for (int i = 0; i < m_n; ++i) {
            if (m_d[i] == ']')
                m_closes.push_back(i);
            else if (m_d[i] == ')')
                m_parens.push_back(i);
        }

        // A match is replaced at the step of the first match with the same text. Steps count
        // from 1; a copy at time t has the matches of steps up to t replaced.
        m_step.resize(size_t(m));
        QHash<quint64, int> firstWithHash;
        int longest = 0;
        for (const Markup &match : m_matches)
            longest = std::max(longest, match.end - match.start);
        m_textLengths.assign(size_t(longest) + 1, false);
        for (int i = 0; i < m; ++i) {
            const Markup &match = m_matches[size_t(i)];
            const Segment whole{match.start, match.end};
            const quint64 hash = hashOf(&whole, 1);
            m_textLengths[size_t(match.end - match.start)] = true;
            const auto first = firstWithHash.constFind(hash);
            if (first == firstWithHash.constEnd()) {
                firstWithHash.insert(hash, i);
                m_step[size_t(i)] = i + 1;
            } else {
                const Markup &other = m_matches[size_t(*first)];
                const int length = match.end - match.start;
                if (length != other.end - other.start
                    || !std::equal(m_d + match.start, m_d + match.end, m_d + other.start))
                    return false; // two texts share a hash: not worth telling apart
                m_step[size_t(i)] = *first + 1;
            }
            m_stepsOfHash[hash].push_back(i + 1);
        }
        // The "]" of the original text from the last one back, with the step that deletes
        // each (a "]" or ")" of a match goes with it), up to the first that stays for good.
        for (int x = m_n - 1; x >= 0; --x) {
            if (m_d[x] != ']')
                continue;
            const int i = matchFrom(x);
            const bool deletable = i < m && m_matches[size_t(i)].textEnd <= x;
            const int deleted = deletable ? m_step[size_t(i)] : INT_MAX;
            m_lastCloses.push_back(x);
            m_closeKept.push_back(m_closeKept.empty() ? deleted : std::max(m_closeKept.back(), deleted));
            if (deleted == INT_MAX)
                break;
        }
        m_suffixMaxText.assign(size_t(m) + 1, -1);
        for (int i = m - 1; i >= 0; --i) {
            const Markup &match = m_matches[size_t(i)];
            m_suffixMaxText[size_t(i)] = std::max(m_suffixMaxText[size_t(i) + 1], match.textEnd - match.textStart);
        }
        return m_budget >= 0;
    }

    void appendText(int from, int to)
    {
        if (to <= from)
            return;
        if (!m_shape.empty() && m_shape.back().from >= 0 && m_shape.back().to == from)
            m_shape.back().to = to;
        else
            m_shape.push_back(Segment{from, to});
    }

    // The first of positions at or after x; the text's length when there is none.
    int nextOf(const std::vector<int> &positions, int x) const
    {
        const auto at = std::lower_bound(positions.cbegin(), positions.cend(), x);
        return at == positions.cend() ? m_n : *at;
    }

    // The match that holds x, or else the next one (the number of matches when none).
    int matchFrom(int x) const
    {
        return int(std::upper_bound(m_matches.cbegin(), m_matches.cend(), x,
                                    [](int position, const Markup &match) { return position < match.end; })
                   - m_matches.cbegin());
    }

    bool replacedAt(int match, int time) const
    {
        return m_step[size_t(match)] <= time;
    }

    // The first match that starts at or after x.
    int firstMatchFrom(int x) const
    {
        const int i = matchFrom(x);
        return i < int(m_matches.size()) && m_matches[size_t(i)].start < x ? i + 1 : i;
    }

    void advance(Cursor *cursor) const
    {
        ++cursor->x;
        if (cursor->limit >= 0 && cursor->x >= cursor->limit) {
            cursor->x = cursor->resume;
            cursor->limit = -1;
        }
    }

    // The character at the cursor in the copy at the given time; -1 at the end. *at receives
    // the position in the original text that was read.
    int peek(Cursor *cursor, int time, int *at) const
    {
        if (cursor->limit >= 0) {
            *at = cursor->x;
            return m_d[cursor->x];
        }
        if (cursor->x >= m_n) {
            *at = m_n - 1;
            return -1;
        }
        *at = cursor->x;
        const int i = firstMatchFrom(cursor->x);
        if (i < int(m_matches.size()) && m_matches[size_t(i)].start == cursor->x && replacedAt(i, time)) {
            const Markup &match = m_matches[size_t(i)];
            if (hasEmptyText(match))
                return 'I';
            *cursor = Cursor{match.textStart, match.textEnd, match.end};
            *at = cursor->x;
        }
        return m_d[cursor->x];
    }

    // Moves the cursor to the next c (a "]" or ")") of the copy at the given time, adding the
    // characters passed to the shape and to *length. Returns the position of c in the
    // original text, kNone when there is none, kCapExceeded when *length passed cap.
    int find(ushort c, Cursor *cursor, int time, qint64 *length, qint64 cap)
    {
        const std::vector<int> &positions = c == ']' ? m_closes : m_parens;
        for (;;) {
            if (--m_budget < 0)
                return kExhausted;
            if (cursor->limit >= 0) {
                const int y = nextOf(positions, cursor->x);
                if (y < cursor->limit) {
                    appendText(cursor->x, y);
                    *length += y - cursor->x;
                    cursor->x = y;
                    return *length > cap ? kCapExceeded : y;
                }
                appendText(cursor->x, cursor->limit);
                *length += cursor->limit - cursor->x;
                cursor->x = cursor->resume;
                cursor->limit = -1;
            } else {
                const int y = nextOf(positions, cursor->x);
                // At most one match starts before y: each holds a "]" and a ")" of its own.
                const int i = firstMatchFrom(cursor->x);
                if (i < int(m_matches.size()) && m_matches[size_t(i)].start < y && replacedAt(i, time)) {
                    const Markup &match = m_matches[size_t(i)];
                    appendText(cursor->x, match.start);
                    *length += match.start - cursor->x;
                    if (hasEmptyText(match)) {
                        m_shape.push_back(Segment{-1, -1});
                        *length += 5;
                        cursor->x = match.end;
                    } else {
                        *cursor = Cursor{match.textStart, match.textEnd, match.end};
                    }
                } else {
                    if (y >= m_n)
                        return kNone;
                    appendText(cursor->x, y);
                    *length += y - cursor->x;
                    cursor->x = y;
                    return *length > cap ? kCapExceeded : y;
                }
            }
            if (*length > cap)
                return kCapExceeded;
        }
    }

    // Reads the copy at the given time from the opening at p into m_shape: whether it holds a
    // complete link (or image) there, and how far the answer depends on the original text.
    Outcome walk(int p, int time, int *reach)
    {
        Cursor cursor{p, -1, 0};
        const int i = matchFrom(p);
        if (i < int(m_matches.size()) && m_matches[size_t(i)].start <= p && replacedAt(i, time)) {
            const Markup &match = m_matches[size_t(i)];
            if (p < match.textStart || p >= match.textEnd)
                return Outcome::Gone;
            cursor = Cursor{p, match.textEnd, match.end};
        }
        *reach = p;
        appendText(p, p + 1);
        advance(&cursor);
        int at = p;
        if (m_kind == MarkupKind::Image) {
            const int c = peek(&cursor, time, &at);
            *reach = std::max(*reach, at);
            if (c != '[')
                return Outcome::Incomplete;
            appendText(at, at + 1);
            advance(&cursor);
        }
        // The text between the brackets never shrinks by more than two characters in later
        // copies, so one longer than every text still to come by more is out for good.
        qint64 textLength = 0;
        const int close = find(']', &cursor, time, &textLength, qint64(m_suffixMaxText[size_t(time)]) + 2);
        if (close == kExhausted)
            return Outcome::Exhausted;
        if (close == kNone || close == kCapExceeded)
            return Outcome::Dead; // no "]" is ever created
        *reach = std::max(*reach, close);
        if (textLength < (m_kind == MarkupKind::Link ? 1 : 0))
            return Outcome::Incomplete;
        appendText(close, close + 1);
        advance(&cursor);
        const int c = peek(&cursor, time, &at);
        *reach = std::max(*reach, at);
        if (c != '(')
            return Outcome::Incomplete;
        appendText(at, at + 1);
        advance(&cursor);
        qint64 urlLength = 0;
        const int paren = find(')', &cursor, time, &urlLength, LLONG_MAX);
        if (paren == kExhausted)
            return Outcome::Exhausted;
        if (paren == kNone)
            return Outcome::Dead; // no ")" is ever created
        *reach = std::max(*reach, paren);
        if (urlLength < 1)
            return Outcome::Incomplete;
        appendText(paren, paren + 1);
        return Outcome::Shape;
    }

    // Whether the copy at the given time holds a "]" after p.
    bool closeAfter(int p, int time) const
    {
        const auto it = std::upper_bound(m_closeKept.begin(), m_closeKept.end(), time);
        return it != m_closeKept.end() && m_lastCloses[size_t(it - m_closeKept.begin())] > p;
    }

    // The first step after the given time that replaces a match overlapping [p, reach].
    int nextChange(int p, int reach, int time)
    {
        int best = INT_MAX;
        for (int i = matchFrom(p); i < int(m_matches.size()) && m_matches[size_t(i)].start <= reach; ++i) {
            --m_budget;
            if (!replacedAt(i, time))
                best = std::min(best, m_step[size_t(i)]);
        }
        return best;
    }

    // Whether a step in [from, to] looks for the text now in m_shape.
    bool shapeSearchedBetween(int from, int to)
    {
        qint64 length = 0;
        for (const Segment &segment : m_shape)
            length += segment.from < 0 ? 5 : segment.to - segment.from;
        if (length >= qint64(m_textLengths.size()) || !m_textLengths[size_t(length)])
            return false;
        const auto steps = m_stepsOfHash.constFind(hashOf(m_shape.data(), m_shape.size()));
        if (steps == m_stepsOfHash.constEnd())
            return false;
        const auto it = std::lower_bound(steps->begin(), steps->end(), from);
        return it != steps->end() && *it <= to;
    }

    bool followOpening(int p)
    {
        const int last = int(m_matches.size());
        int time = 0;
        for (;;) {
            m_shape.clear();
            int reach = p;
            Outcome outcome;
            const int i = matchFrom(p);
            const Markup *holder = i < last && m_matches[size_t(i)].start < p ? &m_matches[size_t(i)] : nullptr;
            if (holder && p < holder->textEnd && !replacedAt(i, time)) {
                // Inside the text of a match still in place, an opening can only form the
                // tail of that match, until the match is replaced.
                const bool complete = m_kind == MarkupKind::Link ? p + 1 < holder->textEnd
                                                                 : p + 1 < holder->textEnd && m_d[p + 1] == '[';
                outcome = complete ? Outcome::Shape : Outcome::Incomplete;
                if (complete)
                    appendText(p, holder->end);
                reach = holder->end - 1;
            } else if (!closeAfter(p, time)) {
                return true; // no "]" is ever created
            } else {
                outcome = walk(p, time, &reach);
            }
            if (outcome == Outcome::Exhausted || m_budget < 0)
                return false;
            if (outcome == Outcome::Gone || outcome == Outcome::Dead)
                return true;
            const int change = nextChange(p, reach, time);
            if (outcome == Outcome::Shape && shapeSearchedBetween(time + 1, std::min(change, last)))
                return false;
            if (m_budget < 0)
                return false;
            if (change == INT_MAX)
                return true;
            time = change;
        }
    }

    const ushort *m_d;
    const int m_n;
    const std::vector<Markup> &m_matches;
    const MarkupKind m_kind;
    const ushort m_opener;
    qint64 m_budget;
    std::vector<int> m_closes; // positions of "]"
    std::vector<int> m_parens; // positions of ")"
    std::vector<int> m_step;
    std::vector<int> m_suffixMaxText;
    std::vector<bool> m_textLengths; // which lengths the match texts have
    std::vector<int> m_lastCloses;   // "]" positions from the last one back
    std::vector<int> m_closeKept;    // the last step up to which one of them is still there
    QHash<quint64, std::vector<int>> m_stepsOfHash;
    std::vector<Segment> m_shape;
};

QString replaceEveryMatch(const QString &content, MarkupKind kind)
{
    const std::vector<Markup> matches = findMarkup(content, kind);
    if (matches.empty())
        return content;
    if (OnePassCheck(content, matches, kind).onePassIsExact()) {
        QString result;
        result.reserve(content.size());
        int from = 0;
        for (const Markup &match : matches) {
            result.append(content.midRef(from, match.start - from));
            if (hasEmptyText(match))
                result.append(QLatin1String("Image"));
            else
                result.append(content.midRef(match.textStart, match.textEnd - match.textStart));
            from = match.end;
        }
        result.append(content.midRef(from));
        return result;
    }
    // A match text turns up where no match was: the rule taken literally, one scan of the
    // working copy per match.
    QString working = content;
    for (const Markup &match : matches)
        working.replace(content.mid(match.start, match.end - match.start), replacementOf(content, match),
                        Qt::CaseSensitive);
    return working;
}

QList<MarkdownParser::LinkInfo> findAll(const QString &content, MarkupKind kind)
{
    QList<MarkdownParser::LinkInfo> found;
    for (const Markup &match : findMarkup(content, kind))
        found.append(MarkdownParser::LinkInfo{content.mid(match.textStart, match.textEnd - match.textStart),
                                              content.mid(match.textEnd + 2, match.end - 1 - (match.textEnd + 2)),
                                              match.start});
    return found;
}

QVariantMap linkMap(const QString &altText, const QString &url)
{
    QVariantMap map;
    map.insert(QStringLiteral("altText"), altText);
    map.insert(QStringLiteral("url"), url);
    return map;
}

} // namespace

MarkdownParser::MarkdownParser(QObject *parent)
    : QObject(parent)
{
}

QString MarkdownParser::parseMarkdown(const QString &content) const
{
    // Images first: their markup holds a bracketed text that would otherwise read as a link.
    return processMarkdownLinks(processMarkdownImages(content));
}

QString MarkdownParser::processMarkdownImages(const QString &content) const
{
    return replaceEveryMatch(content, MarkupKind::Image);
}

QString MarkdownParser::processMarkdownLinks(const QString &content) const
{
    return replaceEveryMatch(content, MarkupKind::Link);
}

QList<MarkdownParser::LinkInfo> MarkdownParser::findMarkdownLinks(const QString &content) const
{
    return findAll(content, MarkupKind::Link);
}

QList<MarkdownParser::LinkInfo> MarkdownParser::findMarkdownImages(const QString &content) const
{
    return findAll(content, MarkupKind::Image);
}
QVariantList MarkdownParser::extractLinks(const QString &content) const
{
    QVariantList links;
    const QList<LinkInfo> found = findMarkdownLinks(content);
    for (const LinkInfo &link : found)
        links.append(linkMap(link.altText, link.url));
    return links;
}

QVariantList MarkdownParser::extractImages(const QString &content) const
{
    QVariantList images;
    const QList<LinkInfo> found = findMarkdownImages(content);
    for (const LinkInfo &image : found)
        images.append(linkMap(imageAltText(image.altText), image.url));
    return images;
}

QString MarkdownParser::extractTitle(const QString &content, const QString &defaultTitle) const
{
    const QRegularExpressionMatch match = titlePattern().match(content);
    if (!match.hasMatch())
        return defaultTitle;
    return match.captured(1).trimmed();
}

QString MarkdownParser::cleanText(const QString &text) const
{
    QString cleaned;
    cleaned.reserve(text.size());
    for (const QChar c : text)
        cleaned.append(keepsCharacter(c) ? c : QChar(QLatin1Char(' ')));
    cleaned.replace(whitespaceRunPattern(), QStringLiteral(" "));
    return cleaned.trimmed();
}

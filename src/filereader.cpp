#include "filereader.h"

#include "markdownparser.h"
#include "store/wholefilereader.h"

#include <QDebug>
#include <QTextCodec>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace {

// Joins a short word to the next word inside one display unit.
const ushort thinSpace = 0x2009;
// A unit with at least this many characters (thin spaces not counted) stands alone.
const int minWordLength = 3;
// Gluing is refused when the joined unit would have more characters than this.
const int maxGluedLength = 12;

// The marks trimmed from both ends of a unit; all of them are ASCII. Built once.
const std::array<bool, 128> &punctuationTable()
{
    static const std::array<bool, 128> table = [] {
        std::array<bool, 128> marks{};
        for (const char c : {'.', ',', '!', '?', ';', ':', '\'', '"', '-', '(', ')', '[', ']', '{', '}'})
            marks[static_cast<unsigned char>(c)] = true;
        return marks;
    }();
    return table;
}

inline bool isPunctuation(QChar c, const std::array<bool, 128> &table)
{
    return c.unicode() < 128 && table[c.unicode()];
}

// Which ASCII code units belong to a word after cleaning: kept and not whitespace. Built once.
const std::array<bool, 128> &asciiWordTable()
{
    static const std::array<bool, 128> table = [] {
        std::array<bool, 128> word{};
        for (ushort u = 0; u < 128; ++u) {
            const QChar c(u);
            word[u] = MarkdownParser::keepsCharacter(c) && !c.isSpace();
        }
        return word;
    }();
    return table;
}

// Glues short words forward to the next word. Works on the words' lengths and calls
// emitUnit(first, last) for every display unit, a unit being the words first..last joined by
// thin spaces: a unit of at least minWordLength characters (thin spaces not counted) stands
// alone, gluing stops before a unit would pass maxGluedLength, and the last word ends the
// pending unit whatever its length.
template <typename LengthOf, typename EmitUnit>
void glueShortWords(int count, LengthOf lengthOf, EmitUnit emitUnit)
{
    int first = 0;
    int accumulatedLength = 0;
    bool accumulatedEmpty = true;
    for (int i = 0; i < count; ++i) {
        const int length = lengthOf(i);
        if (accumulatedEmpty) {
            first = i;
            accumulatedLength = length;
            accumulatedEmpty = false;
        } else if (accumulatedLength + length > maxGluedLength) {
            emitUnit(first, i - 1);
            first = i;
            accumulatedLength = length;
        } else {
            accumulatedLength += length;
        }
        if (accumulatedLength >= minWordLength || i == count - 1) {
            emitUnit(first, i);
            accumulatedLength = 0;
            accumulatedEmpty = true;
        }
    }
}

struct WordSpan
{
    int start;
    int length;
};

} // namespace

FileReader::FileReader(QObject *parent)
    : QObject(parent)
{
}

QString FileReader::decodeText(const QByteArray &bytes, bool *lossless)
{
    // A byte-order mark names UTF-8, UTF-16 or UTF-32; the codec consumes it.
    QTextCodec *marked = QTextCodec::codecForUtfText(bytes, nullptr);
    QTextCodec *codec = marked ? marked : QTextCodec::codecForName("UTF-8");
    QTextCodec::ConverterState state;
    QString text = codec->toUnicode(bytes.constData(), bytes.size(), &state);
    const bool complete = state.invalidChars == 0 && state.remainingChars == 0;
    if (!complete && !marked) {
        // Unmarked text that is not UTF-8 comes from an older editor: windows-1252, the
        // superset of Latin-1 those wrote, gives every byte a character.
        text = QTextCodec::codecForName("windows-1252")->toUnicode(bytes);
    } else if (state.remainingChars != 0) {
        // A sequence cut short at the end: decode again so that it shows as U+FFFD.
        text = codec->toUnicode(bytes);
    }
    if (lossless)
        *lossless = complete;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return text;
}

bool FileReader::loadFile(const QString &filePath)
{
    QString path = filePath;
    if (path.startsWith(QLatin1String("file://")))
        path = QUrl(path, QUrl::TolerantMode).toLocalFile();

    // Only a regular file of a sane size: a FIFO would block for ever, a device such as
    // /dev/zero would fill the memory.
    QByteArray bytes;
    if (!WholeFileReader().readOrWarn(path, &bytes, "File too large to read:", "Cannot open file:"))
        return false;
    const QString content = decodeText(bytes);

    QString plainText;
    QVariantList links;
    {
        MarkdownParser parser;
        plainText = parser.parseMarkdown(content);
        links = parser.extractLinks(content);
        links.append(parser.extractImages(content));
    }

    m_links = links;
    m_words = splitByWhitespace(plainText, true);
    emit wordsChanged();
    emit linksChanged();
    return true;
}

QStringList FileReader::splitByWhitespace(const QString &content, bool cleanSpecialChars) const
{
    QStringList units;
    const QChar *data = content.constData();
    const int size = content.size();

    if (!cleanSpecialChars) {
        int i = 0;
        while (i < size) {
            while (i < size && data[i].isSpace())
                ++i;
            const int start = i;
            while (i < size && !data[i].isSpace())
                ++i;
            if (i > start)
                units.append(QString(data + start, i - start));
        }
        return units;
    }

    // Cleaning turns every code unit outside the kept set into a space, so the words are the
    // runs of kept, non-space code units of the text itself: they are found in place, without
    // building the cleaned copy or a list of words.
    const std::array<bool, 128> &asciiWord = asciiWordTable();
    std::vector<WordSpan> words;
    words.reserve(static_cast<size_t>(size / 6 + 1));
    int i = 0;
    while (i < size) {
        while (i < size) {
            const ushort u = data[i].unicode();
            if (u < 128 ? asciiWord[u] : data[i].isLetterOrNumber())
                break;
            ++i;
        }
        const int start = i;
        while (i < size) {
            const ushort u = data[i].unicode();
            if (!(u < 128 ? asciiWord[u] : data[i].isLetterOrNumber()))
                break;
            ++i;
        }
        if (i > start)
            words.push_back(WordSpan{start, i - start});
    }

    const int count = static_cast<int>(words.size());
    units.reserve(count);
    glueShortWords(
        count, [&](int k) { return words[static_cast<size_t>(k)].length; },
        [&](int first, int last) {
            int length = last - first; // the thin spaces
            for (int k = first; k <= last; ++k)
                length += words[static_cast<size_t>(k)].length;
            QString unit(length, Qt::Uninitialized);
            QChar *out = unit.data();
            for (int k = first; k <= last; ++k) {
                if (k > first)
                    *out++ = QChar(thinSpace);
                const WordSpan &word = words[static_cast<size_t>(k)];
                std::copy(data + word.start, data + word.start + word.length, out);
                out += word.length;
            }
            unit = stripPunctuation(std::move(unit));
            if (!unit.isEmpty())
                units.append(unit);
        });
    return units;
}

QString FileReader::stripPunctuation(QString word) const
{
    const std::array<bool, 128> &marks = punctuationTable();
    int start = 0;
    while (start < word.size() && isPunctuation(word.at(start), marks))
        ++start;
    int end = word.size();
    while (end > start && isPunctuation(word.at(end - 1), marks))
        --end;
    if (end < word.size())
        word.truncate(end);
    if (start > 0)
        word.remove(0, start);
    return word;
}

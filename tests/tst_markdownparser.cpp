#include "markdownparser.h"
#include "markdownreference.h"

#include <QtTest>

#include <random>

namespace {

// The parser's functions from text to text.
enum class TextFunction { ReadingText, Title, CleanText };

const char *functionName(TextFunction function)
{
    switch (function) {
    case TextFunction::ReadingText:
        return "parseMarkdown";
    case TextFunction::Title:
        return "extractTitle";
    case TextFunction::CleanText:
        break;
    }
    return "cleanText";
}

QString applied(TextFunction function, const QString &input)
{
    MarkdownParser parser;
    switch (function) {
    case TextFunction::ReadingText:
        return parser.parseMarkdown(input);
    case TextFunction::Title:
        return parser.extractTitle(input, QStringLiteral("D"));
    case TextFunction::CleanText:
        break;
    }
    return parser.cleanText(input);
}

// Texts of up to maxPieces pieces each, picked at random; the same texts for the same seed.
class RandomTexts
{
public:
    RandomTexts(const QStringList &pieces, int maxPieces, unsigned seed)
        : m_pieces(pieces), m_random(seed), m_pick(0, pieces.size() - 1), m_length(0, maxPieces)
    {
    }

    QString next()
    {
        QString text;
        const int n = m_length(m_random);
        for (int i = 0; i < n; ++i)
            text.append(m_pieces.at(m_pick(m_random)));
        return text;
    }

private:
    QStringList m_pieces;
    std::mt19937 m_random;
    std::uniform_int_distribution<int> m_pick;
    std::uniform_int_distribution<int> m_length;
};

} // namespace

Q_DECLARE_METATYPE(TextFunction)

class TestMarkdownParser : public QObject
{
    Q_OBJECT

private slots:
    void textFunctionsGiveTheirText_data();
    void textFunctionsGiveTheirText();
    void parseMarkdownTakesLongTextsOnBothPaths();
    void parseMarkdownFollowsSequentialReplacement();
    void helpersAgreeWithPatternsOnAdversarialTexts_data();
    void helpersAgreeWithPatternsOnAdversarialTexts();
    void extractsLinksAndImagesInTextOrder_data();
    void extractsLinksAndImagesInTextOrder();
};

void TestMarkdownParser::textFunctionsGiveTheirText_data()
{
    QTest::addColumn<TextFunction>("function");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    const auto row = [](TextFunction function, const char *name) -> QTestData & {
        return QTest::addRow("%s: %s", functionName(function), name) << function;
    };

    // The reading text: images replaced by their text, then links by theirs.
    row(TextFunction::ReadingText, "links and images")
        << "See [the docs](docs/a.html) and ![a cat](c.png) or ![](d.png)." << "See the docs and a cat or Image.";
    row(TextFunction::ReadingText, "repeated link") << "[a](u) then [a](u)" << "a then a";
    row(TextFunction::ReadingText, "empty link text") << "[](u)" << "[](u)";
    row(TextFunction::ReadingText, "url stops at first parenthesis") << "[t](a(b))" << "t)";
    row(TextFunction::ReadingText, "plain text") << "Nothing to see here." << "Nothing to see here.";
    row(TextFunction::ReadingText, "empty") << "" << "";
    row(TextFunction::ReadingText, "emphasis and headings stay") << "# Head\n*bold* [x](y)" << "# Head\n*bold* x";
    // Every occurrence of a matched text is replaced, also where it is no match of its own:
    // the image's replacement leaves "![t](u)", whose bracket follows "!" and is no link,
    // yet the text of the later link covers it.
    row(TextFunction::ReadingText, "replacement reaches a non-match") << "![!](a)[t](u) [t](u)" << "!t t";
    // A bracket that opens no link leaves the sequential replacement to do the work: the
    // first link's replacement creates the text of the second link, which is then replaced.
    row(TextFunction::ReadingText, "replacement creates a later match") << "[[a](u)](v) [a](v)" << "a a";
    row(TextFunction::ReadingText, "image alt inside brackets") << "[![logo](l.png)](home)" << "logo";
    row(TextFunction::ReadingText, "image text created by a replacement") << "![![x](a)](b) ![x](b)" << "x x";
    row(TextFunction::ReadingText, "non-ascii") << "Ссылка [здесь](https://пример.рф) — ok" << "Ссылка здесь — ok";

    // The title: the first heading's text, else the default given ("D").
    row(TextFunction::Title, "first heading wins") << "intro\n## Sub\n# Main" << "Sub";
    row(TextFunction::Title, "hash needs whitespace") << "#hashtag" << "D";
    row(TextFunction::Title, "seven hashes") << "####### Seven" << "D";
    row(TextFunction::Title, "whitespace may hold the line end") << "#\nHello" << "Hello";
    row(TextFunction::Title, "carriage return trimmed") << "# Title  \r\nbody" << "Title";
    row(TextFunction::Title, "closing hashes stay") << "## Title ##" << "Title ##";
    row(TextFunction::Title, "no heading") << "just text" << "D";
    row(TextFunction::Title, "empty") << "" << "D";
    row(TextFunction::Title, "heading not at line start") << "text # Not\n###### Six" << "Six";

    // The clean text: letters and ten marks kept.
    row(TextFunction::CleanText, "symbols and runs") << "  Hello,   (big) world!  " << "Hello, big world!";
    row(TextFunction::CleanText, "no-break spaces survive")
        << QString::fromUtf8("a\u00a0\u00a0b") << QString::fromUtf8("a\u00a0\u00a0b");
    row(TextFunction::CleanText, "ten kept marks") << "!,-./:;?\\_" << "!,-./:;?\\_";
    row(TextFunction::CleanText, "other ascii symbols") << "a#b*c&d=e+f|g~h`i'j\"k" << "a b c d e f g h i j k";
    row(TextFunction::CleanText, "emoji halves") << QString::fromUtf8("hi \U0001F600 there") << "hi there";
    row(TextFunction::CleanText, "letters outside ascii")
        << QString::fromUtf8("naïve café «Ελλάδα»") << QString::fromUtf8("naïve café Ελλάδα");
    row(TextFunction::CleanText, "tabs and newlines collapse") << "a\t\n\r b" << "a b";
    row(TextFunction::CleanText, "empty") << "" << "";
}

void TestMarkdownParser::textFunctionsGiveTheirText()
{
    QFETCH(TextFunction, function);
    QFETCH(QString, input);
    QTEST(applied(function, input), "expected");
}

void TestMarkdownParser::parseMarkdownTakesLongTextsOnBothPaths()
{
    // Many links: once with nothing but links (the single pass applies), once with a stray
    // bracket (every replacement scans the text). Both give the same reading text.
    QString markdown;
    QString expected;
    for (int i = 0; i < 300; ++i) {
        const QString n = QString::number(i % 40);
        markdown += QStringLiteral("word [link %1](http://h/%1) ![pic %1](p%1.png) ").arg(n);
        expected += QStringLiteral("word link %1 pic %1 ").arg(n);
    }
    MarkdownParser parser;
    QCOMPARE(parser.parseMarkdown(markdown), expected);
    QCOMPARE(parser.parseMarkdown(markdown + QStringLiteral("[")), expected + QStringLiteral("["));
    QCOMPARE(parser.parseMarkdown(QStringLiteral("![]") + markdown), QStringLiteral("![]") + expected);
}

void TestMarkdownParser::parseMarkdownFollowsSequentialReplacement()
{
    // Random texts made of markup pieces and whole links and images, compared with the rule
    // applied literally.
    const QStringList pieces = {"[", "]", "(", ")", "!", "a", "b", " ", "[a](b)", "[b](a)", "![a](b)",
                                "![](a)", "[a](a)", "![b](b)"};
    RandomTexts texts(pieces, 16, 20240301);
    MarkdownParser parser;
    for (int round = 0; round < 20000; ++round) {
        const QString text = texts.next();
        const QString expected = referenceParseMarkdown(text);
        if (parser.parseMarkdown(text) != expected)
            QCOMPARE(parser.parseMarkdown(text), expected); // shows the failing text
    }
}

namespace {

QStringList flattenMaps(const QVariantList &maps)
{
    QStringList out;
    for (const QVariant &entry : maps) {
        const QVariantMap map = entry.toMap();
        if (map.keys() != QStringList({"altText", "url"}))
            return QStringList{"unexpected keys"};
        out.append(map.value("altText").toString() + '|' + map.value("url").toString());
    }
    return out;
}

QStringList withImageDefault(QStringList images)
{
    for (QString &image : images) {
        if (image.startsWith('|'))
            image.prepend("Image");
    }
    return images;
}

} // namespace

void TestMarkdownParser::helpersAgreeWithPatternsOnAdversarialTexts_data()
{
    // Pieces of the texts that defeat a regular expression engine or a single replacement
    // pass: half-open intervals, runs of unclosed brackets, stray brackets among links,
    // link texts that hold other links, images whose alternative text opens a link.
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<int>("maxPieces");
    QTest::addColumn<int>("rounds");

    const QStringList markup = {"[", "]", "(", ")", "!", "![", "](", "]x)", "a", "b", " ", "\n"};
    const QStringList links = {"[a](u)", "[b](u)", "[a](v)", "![a](u)", "![](u)", "[a", "](u)", "[[a](u)](v)",
                               "![[a](u)](v)", "[!", "[a](u", "(u)"};
    QTest::addRow("markup and links, short") << markup + links << 24 << 3000;
    QTest::addRow("markup and links, long") << markup + links << 200 << 300;
    QTest::addRow("half-open intervals among links")
        << QStringList{"[0, 1)", "[2, 3]", " and ", "[a](u)", "[b](v)", "![c](w)", " x ", "[0, 1) [a](u)"} << 120 << 400;
    QTest::addRow("open brackets then a closing")
        << QStringList{"[", "[", "[", "]x)", "](u)", "[a](u)", "a", "!"} << 150 << 400;
    QTest::addRow("stray brackets among repeated links")
        << QStringList{"[a](u) ", "[a](u) ", "[b](u) ", "[", "![a](u) ", "text ", "[a](u)[a](u)"} << 150 << 400;
}

void TestMarkdownParser::helpersAgreeWithPatternsOnAdversarialTexts()
{
    QFETCH(QStringList, pieces);
    QFETCH(int, maxPieces);
    QFETCH(int, rounds);
    RandomTexts texts(pieces, maxPieces, 20240317);
    MarkdownParser parser;
    for (int round = 0; round < rounds; ++round) {
        const QString text = texts.next();
        // Compared first without QCOMPARE, which would count 60,000 checks.
        const QString expected = referenceParseMarkdown(text);
        if (parser.parseMarkdown(text) != expected)
            QCOMPARE(parser.parseMarkdown(text), expected);
        const QStringList links = referenceFindLinks(text);
        if (flattenMaps(parser.extractLinks(text)) != links)
            QCOMPARE(flattenMaps(parser.extractLinks(text)), links);
        const QStringList images = withImageDefault(referenceFindImages(text));
        if (flattenMaps(parser.extractImages(text)) != images)
            QCOMPARE(flattenMaps(parser.extractImages(text)), images);
    }
}

void TestMarkdownParser::extractsLinksAndImagesInTextOrder_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QStringList>("links");  // altText|url
    QTest::addColumn<QStringList>("images"); // altText|url

    QTest::addRow("image is no link") << "![i](p.png) [t](u) [t](u)" << QStringList{"t|u", "t|u"}
                                      << QStringList{"i|p.png"};
    QTest::addRow("image without alt text") << "![](p.png)" << QStringList() << QStringList{"Image|p.png"};
    QTest::addRow("url with title") << "[t](http://x.org/a \"A title\")"
                                    << QStringList{"t|http://x.org/a \"A title\""} << QStringList();
    QTest::addRow("order") << "[b](2) ![y](9) [a](1) ![x](8)" << QStringList{"b|2", "a|1"}
                           << QStringList{"y|9", "x|8"};
    QTest::addRow("nothing") << "plain [text] (here)" << QStringList() << QStringList();
}

void TestMarkdownParser::extractsLinksAndImagesInTextOrder()
{
    QFETCH(QString, input);
    QFETCH(QStringList, links);
    QFETCH(QStringList, images);
    MarkdownParser parser;
    QCOMPARE(flattenMaps(parser.extractLinks(input)), links);
    QCOMPARE(flattenMaps(parser.extractImages(input)), images);
}

QTEST_GUILESS_MAIN(TestMarkdownParser)
#include "tst_markdownparser.moc"

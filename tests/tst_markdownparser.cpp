#include "markdownparser.h"
#include "markdownreference.h"

#include <QtTest>

#include <random>

class TestMarkdownParser : public QObject
{
    Q_OBJECT

private slots:
    void parseMarkdownReplacesImagesThenLinks_data();
    void parseMarkdownReplacesImagesThenLinks();
    void parseMarkdownTakesLongTextsOnBothPaths();
    void parseMarkdownFollowsSequentialReplacement();
    void helpersAgreeWithPatternsOnAdversarialTexts_data();
    void helpersAgreeWithPatternsOnAdversarialTexts();
    void extractsLinksAndImagesInTextOrder_data();
    void extractsLinksAndImagesInTextOrder();
    void extractTitleFindsFirstHeading_data();
    void extractTitleFindsFirstHeading();
    void cleanTextKeepsLettersAndTenMarks_data();
    void cleanTextKeepsLettersAndTenMarks();
};

void TestMarkdownParser::parseMarkdownReplacesImagesThenLinks_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    QTest::addRow("links and images") << "See [the docs](docs/a.html) and ![a cat](c.png) or ![](d.png)."
                                      << "See the docs and a cat or Image.";
    QTest::addRow("repeated link") << "[a](u) then [a](u)" << "a then a";
    QTest::addRow("empty link text") << "[](u)" << "[](u)";
    QTest::addRow("url stops at first parenthesis") << "[t](a(b))" << "t)";
    QTest::addRow("plain text") << "Nothing to see here." << "Nothing to see here.";
    QTest::addRow("empty") << "" << "";
    QTest::addRow("emphasis and headings stay") << "# Head\n*bold* [x](y)" << "# Head\n*bold* x";
    // Every occurrence of a matched text is replaced, also where it is no match of its own:
    // the image's replacement leaves "![t](u)", whose bracket follows "!" and is no link,
    // yet the text of the later link covers it.
    QTest::addRow("replacement reaches a non-match") << "![!](a)[t](u) [t](u)" << "!t t";
    // A bracket that opens no link leaves the sequential replacement to do the work: the
    // first link's replacement creates the text of the second link, which is then replaced.
    QTest::addRow("replacement creates a later match") << "[[a](u)](v) [a](v)" << "a a";
    QTest::addRow("image alt inside brackets") << "[![logo](l.png)](home)" << "logo";
    QTest::addRow("image text created by a replacement") << "![![x](a)](b) ![x](b)" << "x x";
    QTest::addRow("non-ascii") << "Ссылка [здесь](https://пример.рф) — ok" << "Ссылка здесь — ok";
}

void TestMarkdownParser::parseMarkdownReplacesImagesThenLinks()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    MarkdownParser parser;
    QCOMPARE(parser.parseMarkdown(input), expected);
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
    std::mt19937 random(20240301);
    std::uniform_int_distribution<int> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(0, 16);
    MarkdownParser parser;
    for (int round = 0; round < 20000; ++round) {
        QString text;
        const int n = length(random);
        for (int i = 0; i < n; ++i)
            text.append(pieces.at(pick(random)));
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
    std::mt19937 random(20240317);
    std::uniform_int_distribution<int> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(0, maxPieces);
    MarkdownParser parser;
    for (int round = 0; round < rounds; ++round) {
        QString text;
        const int n = length(random);
        for (int i = 0; i < n; ++i)
            text.append(pieces.at(pick(random)));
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

void TestMarkdownParser::extractTitleFindsFirstHeading_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    QTest::addRow("first heading wins") << "intro\n## Sub\n# Main" << "Sub";
    QTest::addRow("hash needs whitespace") << "#hashtag" << "D";
    QTest::addRow("seven hashes") << "####### Seven" << "D";
    QTest::addRow("whitespace may hold the line end") << "#\nHello" << "Hello";
    QTest::addRow("carriage return trimmed") << "# Title  \r\nbody" << "Title";
    QTest::addRow("closing hashes stay") << "## Title ##" << "Title ##";
    QTest::addRow("no heading") << "just text" << "D";
    QTest::addRow("empty") << "" << "D";
    QTest::addRow("heading not at line start") << "text # Not\n###### Six" << "Six";
}

void TestMarkdownParser::extractTitleFindsFirstHeading()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    MarkdownParser parser;
    QCOMPARE(parser.extractTitle(input, QStringLiteral("D")), expected);
}

void TestMarkdownParser::cleanTextKeepsLettersAndTenMarks_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    QTest::addRow("symbols and runs") << "  Hello,   (big) world!  " << "Hello, big world!";
    QTest::addRow("no-break spaces survive") << QString::fromUtf8("a\u00a0\u00a0b") << QString::fromUtf8("a\u00a0\u00a0b");
    QTest::addRow("ten kept marks") << "!,-./:;?\\_" << "!,-./:;?\\_";
    QTest::addRow("other ascii symbols") << "a#b*c&d=e+f|g~h`i'j\"k" << "a b c d e f g h i j k";
    QTest::addRow("emoji halves") << QString::fromUtf8("hi \U0001F600 there") << "hi there";
    QTest::addRow("letters outside ascii") << QString::fromUtf8("naïve café «Ελλάδα»")
                                           << QString::fromUtf8("naïve café Ελλάδα");
    QTest::addRow("tabs and newlines collapse") << "a\t\n\r b" << "a b";
    QTest::addRow("empty") << "" << "";
}

void TestMarkdownParser::cleanTextKeepsLettersAndTenMarks()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    MarkdownParser parser;
    QCOMPARE(parser.cleanText(input), expected);
}

QTEST_GUILESS_MAIN(TestMarkdownParser)
#include "tst_markdownparser.moc"

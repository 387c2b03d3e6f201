// The service's reading of article pages and its extractive summaries, on the small pages
// kept in tests/data/articles.
#include "extractor.h"
#include "api.h"
#include "markdownparser.h"
#include "recordlists.h"
#include "summarizer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

namespace {

QByteArray page(const QString &name)
{
    QFile file(QStringLiteral(SORVANE_TEST_DATA_DIR "/articles/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList urls(const QVariantList &maps)
{
    return memberOfEach(maps, QStringLiteral("url"));
}

} // namespace

class TestServiceExtraction : public QObject
{
    Q_OBJECT
private slots:
    void readsArticle_data();
    void readsArticle();
    void summaryKeepsSentenceOrderAndMarkdownForms_data();
    void summaryKeepsSentenceOrderAndMarkdownForms();
    void keepsTheWholeArticle_data();
    void keepsTheWholeArticle();
    void pageWithoutTextGivesNoParagraphs();
    void decodesDeclaredCharset();
    void decodesAsBrowsersDo_data();
    void decodesAsBrowsersDo();
    void titleFallsBackToFirstHeading();
    void headlineAndLanguage_data();
    void headlineAndLanguage();
    void languageCodes_data();
    void languageCodes();
    void splitsSentences_data();
    void splitsSentences();
    void summaryLeadsAndLeavesOutBoilerplate();
    void summaryKeepsShortLeadAndOpening();
    void survivesDeepNesting_data();
    void survivesDeepNesting();
    void capsLinksAndImages();
    void endsEarlyWhenStopped();
};

void TestServiceExtraction::readsArticle_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("inText");
    QTest::addColumn<QStringList>("notInText");
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<QStringList>("images");
    QTest::addColumn<QStringList>("someTags");

    QTest::addRow("ordinary") << "ordinary.html" << "The last lighthouse keepers of the northern coast" << "en"
                              << QStringList{"Ida Marsk", "barometer", "swallows of spring"}
                              << QStringList{"tracking", "margin"}
                              << QStringList{"https://museum.example.org/logbooks",
                                             "https://news.example.org/history/keepers.html"}
                              << QStringList{"https://news.example.org/images/kessa-point.jpg",
                                             "https://cdn.example.org/photos/logbook.png"}
                              << QStringList{"logbooks", "keepers", "lighthouse"};
    QTest::addRow("navigation and comments") << "cluttered.html" << "Why sourdough needs patience" << "en"
                                             << QStringList{"wild yeast", "refrigerator", "flour guide"}
                                             << QStringList{"Subscribe", "Trending", "Advertisement", "Great article",
                                                            "First!", "Copyright", "Log in"}
                                             << QStringList{"https://flour.example.org/guide"} << QStringList{}
                                             << QStringList{"starter", "bread"};
    QTest::addRow("spanish") << "spanish.html" << "El mercado de los jueves" << "es"
                             << QStringList{"agricultores", "techo de madera"} << QStringList{}
                             << QStringList{"https://ayuntamiento.example.org/mercado"} << QStringList{}
                             << QStringList{"mercado"};
}

void TestServiceExtraction::readsArticle()
{
    QFETCH(QString, file);
    QFETCH(QString, title);
    QFETCH(QString, language);
    QFETCH(QStringList, inText);
    QFETCH(QStringList, notInText);
    QFETCH(QStringList, links);
    QFETCH(QStringList, images);
    QFETCH(QStringList, someTags);

    const Article article = extractArticle(page(file), "text/html", QStringLiteral("https://news.example.org/articles/today.html"));
    QCOMPARE(article.title, title);
    QCOMPARE(article.language, language);
    const QString text = article.paragraphs.join(QLatin1Char('\n'));
    for (const QString &part : inText)
        QVERIFY2(text.contains(part), qPrintable(part));
    for (const QString &part : notInText)
        QVERIFY2(!text.contains(part), qPrintable(part));
    QStringList linkUrls;
    for (const ArticleLink &link : article.links)
        linkUrls.append(link.url);
    QCOMPARE(linkUrls, links);
    QStringList imageUrls;
    for (const ArticleLink &image : article.images)
        imageUrls.append(image.url);
    QCOMPARE(imageUrls, images);

    const ExtractiveSummary summary = summarizeArticle(article);
    QCOMPARE(summary.links, links);
    QCOMPARE(summary.images, images);
    QVERIFY(summary.tags.size() >= someTags.size() && summary.tags.size() <= 5);
    for (const QString &tag : someTags)
        QVERIFY2(summary.tags.contains(tag), qPrintable(summary.tags.join(QLatin1Char(','))));
}

void TestServiceExtraction::summaryKeepsSentenceOrderAndMarkdownForms_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("ordinary") << "ordinary.html";
    QTest::newRow("navigation and comments") << "cluttered.html";
    QTest::newRow("spanish") << "spanish.html";
}

void TestServiceExtraction::summaryKeepsSentenceOrderAndMarkdownForms()
{
    QFETCH(QString, file);
    const Article article = extractArticle(page(file), "text/html; charset=utf-8",
                                           QStringLiteral("https://news.example.org/articles/today.html"));
    const ExtractiveSummary summary = summarizeArticle(article);

    // Every chosen sentence is one of the article's, in the article's order.
    const QStringList all = splitSentences(article.paragraphs.join(QLatin1Char('\n')));
    const QStringList chosen = splitSentences(summary.body.simplified());
    QVERIFY(chosen.size() >= 3);
    QVERIFY(chosen.size() <= 10);
    QVERIFY(chosen.size() < all.size());
    int last = -1;
    for (const QString &sentence : chosen) {
        const int at = all.indexOf(sentence);
        QVERIFY2(at > last, qPrintable(sentence));
        last = at;
    }

    // The app's Markdown helpers find the title, the links and the images.
    MarkdownParser parser;
    QVERIFY(summary.markdown.startsWith(QStringLiteral("# ") + summary.title + QStringLiteral("\n\n")));
    QCOMPARE(parser.extractTitle(summary.markdown, QStringLiteral("none")), summary.title);
    QCOMPARE(urls(parser.extractLinks(summary.markdown)), summary.links);
    QCOMPARE(urls(parser.extractImages(summary.markdown)), summary.images);
    QVERIFY(parser.parseMarkdown(summary.markdown).contains(chosen.first()));
}

void TestServiceExtraction::keepsTheWholeArticle_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("paragraphs"); // in this order, among the article's
    QTest::addColumn<QStringList>("notInText");
    QTest::addRow("body split over sibling blocks")
        << "split-body.html"
        << QStringList{"The river pilots of Ostmark have guided barges through the narrow bends of the lower river for "
                       "three hundred years, and the guild still keeps a record of every passage.",
                       "The youngest pilot this year is nineteen, and she says that the river at night is the most "
                       "beautiful place she knows.",
                       "The guild's records, kept since the first charter, are to be shown in the town hall for the "
                       "first time this summer."}
        << QStringList{"Advertisement", "Home"};
    QTest::addRow("text separated by line breaks")
        << "line-breaks.html"
        << QStringList{"The first frost came early this year, and the last of the beans had to be picked in a hurry "
                       "before the night.",
                       "Next door, the old gardener has covered his cabbages with fleece, as he has done every October "
                       "for forty years. He says the trick is to do it a week before you think you need to."}
        << QStringList{"Lovely post"};
    QTest::addRow("list items")
        << "list-body.html"
        << QStringList{"A winter hike asks for more than a summer one, and these are the things we never leave behind.",
                       "- A warm hat, because most of the heat you lose on a cold day leaves through your head.",
                       "- A map and a compass, because the phone's battery does not like the cold either."}
        << QStringList{};
    QTest::addRow("headings and quotations")
        << "headings.html"
        << QStringList{"## The foundations", "## The arches",
                       "> The bridge will stand as long as the river keeps its course, wrote the engineer in his last report."}
        << QStringList{"# How the bridge was built"};
    QTest::addRow("page inside a form")
        << "form-page.html"
        << QStringList{"The harbour council voted on Tuesday to build a new quay on the eastern side of the bay, after "
                       "two years of debate.",
                       "Work is to begin in the spring, and the council expects the quay to be open before the summer "
                       "season of the following year."}
        << QStringList{};
    QTest::addRow("table cells")
        << "table-body.html"
        << QStringList{"The first letter came in March, written in pencil on the back of a tide table, and it asked only "
                       "for news of home.",
                       "By the autumn the letters were longer, and they began to describe the ships that passed, one by "
                       "one, with their names."}
        << QStringList{"Letters", "About"};
    QTest::addRow("captions, credits, related, comments, cookies")
        << "extra-text.html"
        << QStringList{"The old orchard behind the school had not given a single apple in twenty years when the pupils "
                       "decided to bring it back.",
                       "This autumn the trees gave four hundred kilos of apples, most of which became juice for the "
                       "school's own kitchen."}
        << QStringList{"cookies", "in bloom", "Photograph", "Related", "Bees return", "wonderful"};
    QTest::addRow("a gallery of captioned photographs inside the article")
        << "gallery.html"
        << QStringList{"When the fish market of Vellen was to close last spring, the fishermen bought it themselves, and "
                       "it has opened every morning since.",
                       "The market now sells more fish than it did before the closure was announced, and two young "
                       "crews have joined the fleet."}
        << QStringList{"herring", "lifeboat", "Photograph", "Sunday"};
    QTest::addRow("items led by headings beside a page header")
        << "header-and-items.html"
        << QStringList{"## The island ferry of Holm, which still carries the post and the milk",
                       "It leaves at seven, calls at four jetties, and is back by noon.",
                       "It takes six cars, a tractor, and the crossing lasts four minutes."}
        << QStringList{"slow crossings"};
}

void TestServiceExtraction::keepsTheWholeArticle()
{
    QFETCH(QString, file);
    QFETCH(QStringList, paragraphs);
    QFETCH(QStringList, notInText);
    const Article article = extractArticle(page(file), "text/html", QStringLiteral("https://example.org/story"));
    int last = -1;
    for (const QString &paragraph : paragraphs) {
        const int at = article.paragraphs.indexOf(paragraph);
        QVERIFY2(at > last, qPrintable(paragraph + QStringLiteral("\n in: ") + article.paragraphs.join(QLatin1Char('|'))));
        last = at;
    }
    const QString text = article.paragraphs.join(QLatin1Char('\n'));
    for (const QString &part : notInText)
        QVERIFY2(!text.contains(part), qPrintable(part));
}

void TestServiceExtraction::pageWithoutTextGivesNoParagraphs()
{
    const Article article = extractArticle(page(QStringLiteral("empty.html")), "text/html",
                                           QStringLiteral("https://example.org/gallery"));
    QCOMPARE(article.title, QStringLiteral("Gallery"));
    QVERIFY(article.paragraphs.isEmpty());
    QVERIFY(article.links.isEmpty());
}

void TestServiceExtraction::decodesDeclaredCharset()
{
    const QByteArray latin1 = "<html lang=\"fr\"><head><title>Caf\xe9</title></head><body><div>"
                              "<p>Le caf\xe9 est ouvert. Il ferme \xe0 midi. On y parle fran\xe7" "ais.</p></div></body></html>";
    const Article fromHeader = extractArticle(latin1, "text/html; charset=ISO-8859-1", QStringLiteral("https://example.org/"));
    QCOMPARE(fromHeader.title, QStringLiteral("Caf\u00e9"));
    QVERIFY(fromHeader.paragraphs.value(0).contains(QStringLiteral("fran\u00e7ais")));

    const QByteArray withMeta = "<html><head><meta charset=\"iso-8859-1\"><title>Caf\xe9</title></head></html>";
    QCOMPARE(extractArticle(withMeta, "text/html", QStringLiteral("https://example.org/")).title, QStringLiteral("Caf\u00e9"));
}

void TestServiceExtraction::decodesAsBrowsersDo_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QString>("title");
    const QString cyrillic = QStringLiteral("\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440");
    // windows-1251, its <meta> beyond the first 1,024 bytes.
    QTest::newRow("late meta") << "charset-late-meta.html" << QByteArray("text/html") << cyrillic;
    QTest::newRow("latin-1 read as windows-1252") << "charset-latin1.html" << QByteArray("text/html; charset=iso-8859-1")
                                                  << QStringLiteral("\u201cQuoted\u201d \u2013 dash");
    QTest::newRow("byte-order mark over header") << "charset-bom.html" << QByteArray("text/html; charset=windows-1252")
                                                 << QStringLiteral("Caf\u00e9");
    QTest::newRow("wrong meta on a UTF-8 page") << "charset-wrong-meta.html" << QByteArray("text/html")
                                                << QStringLiteral("Caf\u00e9 cr\u00e8me br\u00fbl\u00e9" "e");
    QTest::newRow("undeclared legacy page") << "charset-undeclared.html" << QByteArray("text/html") << cyrillic;
}

void TestServiceExtraction::decodesAsBrowsersDo()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, contentType);
    QFETCH(QString, title);
    const QByteArray html = page(file);
    QVERIFY(!html.isEmpty());
    QCOMPARE(extractArticle(html, contentType, QStringLiteral("https://example.org/")).title, title);
}

void TestServiceExtraction::titleFallsBackToFirstHeading()
{
    const QByteArray html = "<html><body><h2>Second</h2><h1>First <em>heading</em></h1><div><p>Text.</p></div></body></html>";
    QCOMPARE(extractArticle(html, "text/html", QStringLiteral("https://example.org/")).title, QStringLiteral("First heading"));
}

void TestServiceExtraction::headlineAndLanguage_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("language");
    QTest::newRow("site name after the headline") << "title-site-after.html" << "Harbour ferry returns" << "";
    QTest::newRow("site name before the headline") << "title-site-before.html" << "Why sourdough needs patience" << "";
    QTest::newRow("h1 named by the title, og:title worded otherwise")
        << "title-headline.html" << "The quay is voted through" << "";
    QTest::newRow("og:locale") << "language-og-locale.html" << "Le port" << "fr";
    QTest::newRow("content-language") << "language-content-language.html" << "Der Hafen" << "de";
    QTest::newRow("undeclared") << "language-undeclared.html" << "El mercado" << "es";
    QTest::newRow("text contradicts the page's og:locale") << "language-wrong-locale.html" << "El mercado" << "es";
    QTest::newRow("text contradicts the page's lang") << "language-wrong-lang.html" << "El mercado" << "es";
}

void TestServiceExtraction::headlineAndLanguage()
{
    QFETCH(QString, file);
    QFETCH(QString, title);
    QFETCH(QString, language);
    const QByteArray html = page(file);
    QVERIFY(!html.isEmpty());
    const Article article = extractArticle(html, "text/html; charset=utf-8", QStringLiteral("https://example.org/"));
    QCOMPARE(article.title, title);
    QCOMPARE(article.language, language);
}

void TestServiceExtraction::languageCodes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("code");
    QTest::newRow("upper case") << "ES" << "es";
    QTest::newRow("region") << " en-GB " << "";
    QTest::newRow("one letter") << "e" << "";
    QTest::newRow("digits") << "12" << "";
    QTest::newRow("empty") << "" << "";
}

void TestServiceExtraction::languageCodes()
{
    QFETCH(QString, text);
    QFETCH(QString, code);
    QCOMPARE(languageCode(text), code);
}

void TestServiceExtraction::splitsSentences_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("sentences");
    QTest::newRow("titles") << "Mr. Smith met Dr. Jones at noon. Gov. Lee was late."
                            << QStringList{"Mr. Smith met Dr. Jones at noon.", "Gov. Lee was late."};
    QTest::newRow("initials") << "The U.S. Senate met in Washington, D.C., on Monday. J. R. Hartley spoke first."
                              << QStringList{"The U.S. Senate met in Washington, D.C., on Monday.",
                                             "J. R. Hartley spoke first."};
    QTest::newRow("quotation") << "\u201cStop. Wait for me,\u201d she said. He did not wait."
                               << QStringList{"\u201cStop. Wait for me,\u201d she said.", "He did not wait."};
    QTest::newRow("plain") << "The ferry left. It came back! Did it sink?"
                           << QStringList{"The ferry left.", "It came back!", "Did it sink?"};
}

void TestServiceExtraction::splitsSentences()
{
    QFETCH(QString, text);
    QFETCH(QStringList, sentences);
    QCOMPARE(splitSentences(text), sentences);
}

void TestServiceExtraction::summaryLeadsAndLeavesOutBoilerplate()
{
    Article article;
    article.title = QStringLiteral("Harbour ferry returns after the winter storms");
    article.paragraphs << QStringLiteral("## The return")
                       << QStringLiteral("The harbour ferry returned to service on Monday after the winter storms.");
    for (int i = 0; i < 40; ++i)
        article.paragraphs << QStringLiteral("Passengers counted %1 crossings with the ferry captain and the harbour master "
                                             "during week %1 of the season.").arg(i);
    article.paragraphs << QStringLiteral("Subscribe to our newsletter for more harbour ferry news every week.")
                       << QStringLiteral("Click here to read more about the harbour ferry and its captain.");
    const ExtractiveSummary summary = summarizeArticle(article);
    const QStringList chosen = splitSentences(summary.body);
    // A fifth of 43 sentences.
    QCOMPARE(chosen.size(), 9);
    QCOMPARE(chosen.first(), article.paragraphs.at(1));
    QVERIFY(!summary.body.contains(QLatin1String("Subscribe")));
    QVERIFY(!summary.body.contains(QLatin1String("Click here")));
    QVERIFY(!summary.body.contains(QLatin1String("The return")));
}

void TestServiceExtraction::summaryKeepsShortLeadAndOpening()
{
    // A short opening sentence is the lead, and the sentences after it come before heavier
    // ones further down.
    Article article;
    article.title = QStringLiteral("Harbour ferry back");
    article.paragraphs << QStringLiteral("The ferry is back.")
                       << QStringLiteral("It sails from the old quay at six. The captain is new.");
    for (int i = 0; i < 20; ++i)
        article.paragraphs << QStringLiteral("Engineers replaced turbine %1 and generator %1 and tested pumps %1 and "
                                             "valves %1 and winches %1 in dock %1.").arg(i);
    const ExtractiveSummary summary = summarizeArticle(article);
    const QStringList chosen = splitSentences(summary.body);
    QCOMPARE(chosen.size(), 5); // a fifth of 23 sentences
    QCOMPARE(chosen.mid(0, 3), QStringList({QStringLiteral("The ferry is back."),
                                            QStringLiteral("It sails from the old quay at six."),
                                            QStringLiteral("The captain is new.")}));
}

void TestServiceExtraction::survivesDeepNesting_data()
{
    QTest::addColumn<QByteArray>("tag");
    QTest::addColumn<int>("levels");
    // Nesting this deep overflowed the stack of a recursive walk; deep <div>s cost the parser
    // time that grew with the square of the depth.
    QTest::newRow("quotations") << QByteArray("q") << 200000;
    QTest::newRow("divisions") << QByteArray("div") << 100000;
    QTest::newRow("list items") << QByteArray("ul><li") << 50000;
}

void TestServiceExtraction::survivesDeepNesting()
{
    QFETCH(QByteArray, tag);
    QFETCH(int, levels);
    QByteArray html = "<html><head><title>Deep</title></head><body><article><p>The keeper wrote every night.</p>"
                      "<p>The lamp was lit at dusk.</p></article>";
    html.reserve(html.size() + levels * (tag.size() + 2) + 100);
    for (int i = 0; i < levels; ++i)
        html += '<' + tag + '>';
    html += "the bottom</body></html>";
    QElapsedTimer timer;
    timer.start();
    const Article article = extractArticle(html, "text/html", QStringLiteral("https://example.org/"));
    // 100,000 nested <div>s once took two minutes; now well under a second.
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QStringLiteral("%1 ms").arg(timer.elapsed())));
    QCOMPARE(article.title, QStringLiteral("Deep"));
    QCOMPARE(article.paragraphs.value(0), QStringLiteral("The keeper wrote every night."));
    QCOMPARE(article.paragraphs.value(1), QStringLiteral("The lamp was lit at dusk."));
}

void TestServiceExtraction::capsLinksAndImages()
{
    // Relative addresses against a long base: each grows by the base's length.
    const QByteArray base = "https://example.org/" + QByteArray(2000, 'b') + '/';
    QByteArray html = "<html><head><base href=\"" + base + "\"><title>Links</title></head><body><div>"
                      "<p>The page has a paragraph of its own, long enough to be read as the article, before "
                      "the paragraph of links.</p><p>";
    for (int i = 0; i < 1000; ++i)
        html += "The record of the year " + QByteArray::number(i) + " is on <a href=\"" + QByteArray::number(i)
            + "\">page " + QByteArray::number(i) + "</a> of the harbour museum's logbooks. ";
    for (int i = 0; i < 5; ++i)
        html += "<img src=\"" + QByteArray(2200, 'i') + QByteArray::number(i) + "\">";
    html += "<img src=\"small.png\">Text of the page.</p></div></body></html>";

    QTest::ignoreMessage(QtInfoMsg, "[extract] Left out 700 links and 5 images (at most 300 of each are kept, "
                                    "with addresses of at most 4096 characters)");
    const Article article = extractArticle(html, "text/html", QStringLiteral("https://example.org/"));
    QCOMPARE(article.links.size(), 300);
    QCOMPARE(article.links.first().url, QString::fromLatin1(base + '0'));
    QCOMPARE(article.links.last().url, QString::fromLatin1(base + "299"));
    QCOMPARE(article.images.size(), 1);
    QCOMPARE(article.images.first().url, QString::fromLatin1(base + "small.png"));
    const ExtractiveSummary summary = summarizeArticle(article);
    QCOMPARE(summary.links.size(), 300);
    QVERIFY(summary.markdown.size() < 300 * 2200);
}

void TestServiceExtraction::endsEarlyWhenStopped()
{
    QByteArray html = "<html><head><title>Long</title></head><body><div>";
    for (int i = 0; i < 20000; ++i)
        html += "<p>Sentence number " + QByteArray::number(i) + " of the page. Another one follows here.</p>";
    html += "</div></body></html>";

    std::atomic<bool> stop{false};
    const Article article = extractArticle(html, "text/html", QStringLiteral("https://example.org/"), &stop);
    QCOMPARE(article.paragraphs.size(), 20000);
    QVERIFY(!summarizeArticle(article, &stop).body.isEmpty());

    stop = true;
    QVERIFY(extractArticle(html, "text/html", QStringLiteral("https://example.org/"), &stop).paragraphs.isEmpty());
    QVERIFY(summarizeArticle(article, &stop).body.isEmpty());
}

QTEST_GUILESS_MAIN(TestServiceExtraction)
#include "tst_service_extraction.moc"

#include "filemanager.h"
#include "language/langcode.h"
#include "language/languageselection.h"
#include "testhome.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

QVariantMap summaryFrom(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad test record: %s", json.constData());
    return document.object().toVariantMap();
}

} // namespace

// The decisions are pure functions of the record handed in; FileManager's invokables forward
// to them.
class TestLanguageSelection : public QObject
{
    Q_OBJECT

private slots:
    void codeNormalisation_data();
    void codeNormalisation();
    void markdownForDisplay_data();
    void markdownForDisplay();
    void summaryHasTranslation_data();
    void summaryHasTranslation();
    void effectiveReadingLang_data();
    void effectiveReadingLang();
    void audioTargetLang_data();
    void audioTargetLang();
    void narrationLanguagesContains_data();
    void narrationLanguagesContains();
    void acceptsRecordsBuiltInQml();
    void fileManagerForwardsAndTtsListIsFixed();
};

void TestLanguageSelection::codeNormalisation_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("normalized");
    QTest::addRow("upper case") << "EN" << "en";
    QTest::addRow("spaces") << "  en " << "en";
    QTest::addRow("region") << "en-US" << "en";
    QTest::addRow("underscore region") << "pt_BR" << "pt";
    QTest::addRow("script") << "zh-Hant" << "zh";
    QTest::addRow("one letter") << "e" << "e";
    QTest::addRow("empty") << "" << "";
    QTest::addRow("any two characters") << "Q9" << "q9";
}

void TestLanguageSelection::codeNormalisation()
{
    QFETCH(QString, code);
    QFETCH(QString, normalized);
    QCOMPARE(normalizedSummaryLangCode(code), normalized);
}

void TestLanguageSelection::markdownForDisplay_data()
{
    QTest::addColumn<QByteArray>("summary");
    QTest::addColumn<QString>("preferred");
    QTest::addColumn<QString>("shown");

    const QByteArray full = R"({"markdown_summary": "orig", "markdown_summary_view": "view",
                                "translations": {"de": {"markdown": "deutsch"}, "fr": "français"}})";
    QTest::addRow("no preference shows the original") << full << "" << "orig";
    QTest::addRow("one character is no preference") << full << "d" << "orig";
    QTest::addRow("object entry, region code") << full << "DE-at" << "deutsch";
    QTest::addRow("plain entry") << full << " fr" << "français";
    QTest::addRow("no entry falls to the view") << full << "es" << "view";
    QTest::addRow("translations as an array are ignored")
        << QByteArray(R"({"markdown_summary": "orig", "markdown_summary_view": "view", "translations": ["de"]})")
        << "de" << "view";
    QTest::addRow("empty entry falls to the view")
        << QByteArray(R"({"markdown_summary": "orig", "markdown_summary_view": "view", "translations": {"de": ""}})")
        << "de" << "view";
    QTest::addRow("empty entry and no view fall to the original")
        << QByteArray(R"({"markdown_summary": "orig", "translations": {"de": {"markdown": ""}}})") << "de" << "orig";
    QTest::addRow("whitespace translation is shown as it is")
        << QByteArray(R"({"markdown_summary": "orig", "translations": {"fr": "  "}})") << "fr" << "  ";
    QTest::addRow("number entry is text") << QByteArray(R"({"markdown_summary": "orig", "translations": {"fr": 5}})")
                                          << "fr" << "5";
    QTest::addRow("keys match exactly") << QByteArray(R"({"markdown_summary": "orig", "translations": {"DE": "x"}})")
                                        << "de" << "orig";
    QTest::addRow("nothing at all") << QByteArray("{}") << "de" << "";
}

void TestLanguageSelection::markdownForDisplay()
{
    QFETCH(QByteArray, summary);
    QFETCH(QString, preferred);
    QFETCH(QString, shown);
    QCOMPARE(LanguageSelection::markdownForDisplay(summaryFrom(summary), preferred), shown);
}

void TestLanguageSelection::summaryHasTranslation_data()
{
    QTest::addColumn<QByteArray>("summary");
    QTest::addColumn<QString>("preferred");
    QTest::addColumn<bool>("has");

    const QByteArray english = R"({"language": "en", "markdown_summary": "x"})";
    QTest::addRow("no preference") << english << "" << false;
    QTest::addRow("one character") << english << "e" << false;
    QTest::addRow("already in that language") << english << "EN-gb" << true;
    QTest::addRow("other language, nothing known") << english << "fr" << false;
    QTest::addRow("listed by the service only")
        << QByteArray(R"({"language": "en", "translation_languages": ["de", "FR-ca"]})") << "fr" << true;
    QTest::addRow("single string is not split")
        << QByteArray(R"({"language": "en", "translation_languages": "fr,de"})") << "de" << false;
    QTest::addRow("single string matches its start")
        << QByteArray(R"({"language": "en", "translation_languages": "fr,de"})") << "fr" << true;
    QTest::addRow("object entry") << QByteArray(R"({"translations": {"de": {"markdown": "x"}}})") << "de" << true;
    QTest::addRow("whitespace entry") << QByteArray(R"({"translations": {"fr": " \n "}})") << "fr" << false;
    QTest::addRow("view alone is no translation") << QByteArray(R"({"markdown_summary_view": "v"})") << "fr" << false;
}

void TestLanguageSelection::summaryHasTranslation()
{
    QFETCH(QByteArray, summary);
    QFETCH(QString, preferred);
    QFETCH(bool, has);
    QCOMPARE(LanguageSelection::summaryHasTranslation(summaryFrom(summary), preferred), has);
}

void TestLanguageSelection::effectiveReadingLang_data()
{
    QTest::addColumn<QByteArray>("summary");
    QTest::addColumn<QString>("preferred");
    QTest::addColumn<QString>("reading");

    QTest::addRow("no preference gives the original") << QByteArray(R"({"language": "EN-us", "markdown_summary_view": "v"})")
                                                      << "" << "en";
    QTest::addRow("no preference, no original") << QByteArray(R"({"markdown_summary": "x"})") << "" << "";
    QTest::addRow("one character is no preference") << QByteArray(R"({"language": "fr", "translations": {"d": "x"}})")
                                                    << "d" << "fr";
    QTest::addRow("same language") << QByteArray(R"({"language": "en"})") << "en" << "en";
    QTest::addRow("translation entry") << QByteArray(R"({"language": "en", "translations": {"de": {"markdown": "x"}}})")
                                       << "DE-at" << "de";
    QTest::addRow("listed translation without entry")
        << QByteArray(R"({"language": "en", "translation_languages": ["fr"]})") << "fr" << "en";
    QTest::addRow("view") << QByteArray(R"({"language": "en", "markdown_summary_view": "vue"})") << "fr" << "fr";
    QTest::addRow("whitespace view") << QByteArray(R"({"language": "en", "markdown_summary_view": "  "})") << "fr" << "en";
    QTest::addRow("whitespace translation") << QByteArray(R"({"language": "en", "translations": {"fr": " "}})") << "fr" << "en";
    QTest::addRow("unknown original") << QByteArray(R"({"translations": {"fr": "x"}})") << "es" << "";
}

void TestLanguageSelection::effectiveReadingLang()
{
    QFETCH(QByteArray, summary);
    QFETCH(QString, preferred);
    QFETCH(QString, reading);
    QCOMPARE(LanguageSelection::effectiveReadingLang(summaryFrom(summary), preferred), reading);
}

void TestLanguageSelection::audioTargetLang_data()
{
    QTest::addColumn<QByteArray>("summary");
    QTest::addColumn<QString>("preferred");
    QTest::addColumn<QString>("target");

    const QByteArray french = R"({"language": "fr", "translations": {"de": "x"}, "audio_languages": ["fr"]})";
    QTest::addRow("translation without narration has no fallback") << french << "de" << "";
    QTest::addRow("no preference reads and hears the original") << french << "" << "fr";
    QTest::addRow("narration of the translation")
        << QByteArray(R"({"language": "fr", "translations": {"de": "x"}, "audio_languages": ["fr", "DE"]})") << "de-AT"
        << "de";
    QTest::addRow("no translation: the original's narration")
        << QByteArray(R"({"language": "en", "audio_languages": ["en"]})") << "de" << "en";
    QTest::addRow("no language at all") << QByteArray(R"({"audio_languages": ["en"]})") << "" << "";
    QTest::addRow("single string list") << QByteArray(R"({"language": "en", "audio_languages": "en,fr"})") << "" << "en";
    QTest::addRow("single string list, second code")
        << QByteArray(R"({"language": "fr", "audio_languages": "en,fr"})") << "" << "";
}

void TestLanguageSelection::audioTargetLang()
{
    QFETCH(QByteArray, summary);
    QFETCH(QString, preferred);
    QFETCH(QString, target);
    QCOMPARE(LanguageSelection::audioTargetLang(summaryFrom(summary), preferred), target);
}

void TestLanguageSelection::narrationLanguagesContains_data()
{
    QTest::addColumn<QByteArray>("summary");
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("contains");

    const QByteArray list = R"({"audio_languages": ["en", "DE-at", 7]})";
    QTest::addRow("listed") << list << "en" << true;
    QTest::addRow("normalised element") << list << "de" << true;
    QTest::addRow("normalised argument") << list << " EN-us" << true;
    QTest::addRow("not listed") << list << "fr" << false;
    QTest::addRow("one character") << list << "e" << false;
    QTest::addRow("empty") << list << "" << false;
    QTest::addRow("absent") << QByteArray("{}") << "en" << false;
    QTest::addRow("object is no list") << QByteArray(R"({"audio_languages": {"en": true}})") << "en" << false;
}

void TestLanguageSelection::narrationLanguagesContains()
{
    QFETCH(QByteArray, summary);
    QFETCH(QString, code);
    QFETCH(bool, contains);
    QCOMPARE(LanguageSelection::narrationLanguagesContains(summaryFrom(summary), code), contains);
}

void TestLanguageSelection::acceptsRecordsBuiltInQml()
{
    // QML hands over string lists and hashes as well as JSON-converted lists and maps.
    QVariantHash translation;
    translation.insert(QStringLiteral("markdown"), QStringLiteral("hallo"));
    QVariantHash translations;
    translations.insert(QStringLiteral("de"), translation);
    QVariantMap summary;
    summary.insert(QStringLiteral("language"), QStringLiteral("en"));
    summary.insert(QStringLiteral("translations"), translations);
    summary.insert(QStringLiteral("audio_languages"), QStringList({QStringLiteral("de")}));
    QCOMPARE(LanguageSelection::markdownForDisplay(summary, QStringLiteral("de")), QStringLiteral("hallo"));
    QCOMPARE(LanguageSelection::audioTargetLang(summary, QStringLiteral("de")), QStringLiteral("de"));
}

void TestLanguageSelection::fileManagerForwardsAndTtsListIsFixed()
{
    TestHome home;
    FileManager fm;
    const QVariantMap summary = summaryFrom(R"({"language": "fr", "markdown_summary": "bonjour",
        "translations": {"de": "hallo"}, "translation_languages": ["es"], "audio_languages": ["de", "fr"]})");
    for (const char *preferred : {"", "de", "ES", "fr-CA", "x"}) {
        const QString lang = QLatin1String(preferred);
        QCOMPARE(fm.markdownForDisplay(summary, lang), LanguageSelection::markdownForDisplay(summary, lang));
        QCOMPARE(fm.summaryHasTranslation(summary, lang), LanguageSelection::summaryHasTranslation(summary, lang));
        QCOMPARE(fm.effectiveReadingLang(summary, lang), LanguageSelection::effectiveReadingLang(summary, lang));
        QCOMPARE(fm.audioTargetLang(summary, lang), LanguageSelection::audioTargetLang(summary, lang));
        QCOMPARE(fm.summaryAudioLanguagesContains(summary, lang), LanguageSelection::narrationLanguagesContains(summary, lang));
    }
    QCOMPARE(fm.audioTargetLang(summary, QStringLiteral("de")), QStringLiteral("de"));

    // The built-in list, whatever the configuration holds.
    QVERIFY(fm.saveConfigValue(QStringLiteral("sorvane_tts_allowed_languages"), QStringLiteral("en")));
    QCOMPARE(fm.ttsAllowedLanguages(), QStringLiteral("en,es,fr,hi,it,ja,pt,zh,de,ru"));
}

QTEST_GUILESS_MAIN(TestLanguageSelection)
#include "tst_languageselection.moc"

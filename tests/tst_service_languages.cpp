// The service's translations (Apertium) and narrations (espeak-ng and LAME): stored with the
// summary, one Apertium run per translation, an error the app can show for a missing language
// pair or voice, MP3 files whose length the app's own scanner measures as the encoder counted
// it, and language codes read strictly.
#include "api.h"
#include "articleserver.h"
#include "mp3durationscanner.h"
#include "narrator.h"
#include "serviceprocess.h"
#include "translator.h"

#include <QBuffer>
#include <QJsonArray>
#include <QStandardPaths>
#include <QtTest>

namespace {

const QString kPassword = QStringLiteral("correct horse battery");

// One MPEG-2 Layer III frame at the encoder's 22050 Hz, in milliseconds, rounded up.
const qint64 kFrameMs = (576 * 1000 + 22049) / 22050;

// A missing member reads as an empty array, so this is false both before the member exists and
// while the language is absent from it. That lets it serve as the condition of a wait.
bool listed(const QJsonObject &summary, const char *member, const QString &language)
{
    return summary.value(QLatin1String(member)).toArray().contains(language);
}

// Measures from the MP3 bytes alone, with no file and no figure from the encoder, so the result
// can be held against the encoder's own count.
qint64 scannedMs(const QByteArray &mp3)
{
    // QBuffer wants a pointer to an array it may write to. The copy shares its data with the
    // original, and being declared first it outlives the buffer.
    QByteArray copy = mp3;
    QBuffer buffer(&copy);
    return Mp3DurationScanner::durationMsFromDevice(&buffer);
}

// An "apertium" that notes each translation it runs in a file, then runs the real one.
class CountingApertium
{
public:
    // Looks up the real program by name and writes its full path into the script. This has to run
    // before the folder goes on the path: afterwards the search would find the script, which would
    // then start itself for ever. False when no Apertium is installed or the script can't be
    // written.
    bool create()
    {
        const QString real = QStandardPaths::findExecutable(QStringLiteral("apertium"));
        QFile script(program());
        if (real.isEmpty() || !script.open(QIODevice::WriteOnly))
            return false;
        // A call whose first argument is -l only lists modes and is not noted. Any other call
        // appends its arguments as one line. The exec then puts the real program in the shell's
        // place, so input, output and exit status pass through untouched.
        script.write("#!/bin/sh\n[ \"$1\" = -l ] || echo \"$*\" >> '" + runsFile().toUtf8() + "'\nexec '" + real.toUtf8()
                     + "' \"$@\"\n");
        // Closing writes out what is still buffered, and must come before the first run: the
        // system can refuse to execute a file that is still open for writing.
        script.close();
        return script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QString folder() const { return m_dir.path(); }
    QString program() const { return m_dir.path() + QStringLiteral("/apertium"); }
    // One noted run is one line, so the newlines are counted. With no file yet nothing has run,
    // which gives 0. The count grows over the whole test program, so callers compare a reading
    // before with one after.
    int runs() const
    {
        QFile file(runsFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
    }

private:
    QString runsFile() const { return m_dir.path() + QStringLiteral("/runs"); }
    // The folder, with the script and the notes in it, is deleted along with this object, so it
    // has to outlive whatever runs the script.
    QTemporaryDir m_dir;
};

} // namespace

// Qt Test runs the slots in the order they are declared, and the later ones build on the earlier.
// translatesWithInstalledPair stores the English summary and its Spanish translation;
// missingPairOrVoiceIsAnErrorToShow needs that summary while it has no narration;
// narratesAndServesAudio then narrates both languages. The Spanish page comes last because the
// checks before it count on a library of one summary.
class TestServiceLanguages : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void languageCodes_data();
    void languageCodes();
    void narratorMatchesScanner_data();
    void narratorMatchesScanner();
    void titleAndBodyInOneRun_data();
    void titleAndBodyInOneRun();
    void translatesWithInstalledPair();
    void missingPairOrVoiceIsAnErrorToShow();
    void listedPairsAreThoseThatTranslate();
    void languagesRoute();
    void narratesAndServesAudio();
    void summarizeWithTranslationAndNarration();

private:
    QString summarizeAndWait(const QString &page);

    // Declared before the service, so it is destroyed after it and the script stays in place as
    // long as the service may call it.
    CountingApertium m_apertium;
    ArticleServer m_pages;
    ServiceProcess m_service{QStringLiteral(SORVANE_SERVICE_PATH)};
    std::unique_ptr<ServiceHttp> m_http;
    QByteArray m_token;
    // Id of the summary of /ordinary.html, set by translatesWithInstalledPair. The tests that need
    // it check first that it isn't empty, so run on their own they fail at once.
    QString m_englishId;
};

void TestServiceLanguages::initTestCase()
{
    QVERIFY(m_pages.start());
    // The service finds the counting Apertium first on its path.
    QVERIFY(m_apertium.create());
    // Set before the service starts, because a process gets its environment at its start. The old
    // path stays behind the new folder so that other programs are still found.
    qputenv("PATH", QFile::encodeName(m_apertium.folder()) + ':' + qgetenv("PATH"));
    QVERIFY2(m_service.start(), qPrintable(m_service.log()));
    // Made here and not with the other members because the base address is asked of the service
    // once it is running.
    m_http = std::make_unique<ServiceHttp>(m_service.baseUrl());
    m_token = m_http->account(QStringLiteral("polyglot"), kPassword, m_service.secret());
    QVERIFY(!m_token.isEmpty());
}

void TestServiceLanguages::cleanupTestCase()
{
    QVERIFY2(m_service.stop(), qPrintable(m_service.log()));
}

// Gives an empty string both when the request isn't accepted with 202 and when the wait ends
// without a summary, so callers have one thing to check.
QString TestServiceLanguages::summarizeAndWait(const QString &page)
{
    const QString url = m_pages.url(page);
    if (m_http->post(QStringLiteral("/summarize"), {{QStringLiteral("url"), url}}, m_token).status != 202)
        return QString();
    return m_http->waitForSummary(m_token, url).value(QStringLiteral("id")).toString();
}

void TestServiceLanguages::narratorMatchesScanner_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("text");
    QTest::newRow("en") << "en" << "The keepers wound the clockwork and wrote the weather into a logbook.";
    QTest::newRow("es") << "es" << "Cada jueves, la plaza del pueblo se llena de puestos de fruta.";
    QTest::newRow("one word") << "en" << "Hello";
}

// Runs the narrator inside the test, without the service, and compares two independent measures of
// one MP3: the frames the encoder counted and the length the scanner reads from the bytes.
void TestServiceLanguages::narratorMatchesScanner()
{
    QFETCH(QString, language);
    QFETCH(QString, text);
    Narrator narrator;
    QVERIFY(narrator.hasVoice(language));
    QString error;
    const auto narration = narrator.narrate(text, language, &error);
    QVERIFY2(narration, qPrintable(error));
    // kFrameMs rests on this rate and the frame size below: 576 samples at 22050 Hz last 26.12 ms,
    // rounded up to 27. Should the encoder's settings change, the tolerance has to change with
    // them.
    QCOMPARE(narration->sampleRate, 22050);
    QCOMPARE(narration->samplesPerFrame, 576);
    QVERIFY(narration->frames >= 2);
    const qint64 measured = scannedMs(narration->mp3);
    QVERIFY2(qAbs(measured - narration->durationMs()) <= kFrameMs,
             qPrintable(QStringLiteral("scanner %1 ms, encoder %2 ms").arg(measured).arg(narration->durationMs())));
    // A well-formed code without a voice must be answered with no, not with some default voice.
    QVERIFY(!narrator.hasVoice(QStringLiteral("qq")));
}

// An empty code in the second column means the text is refused. Case is the one thing that is
// forgiven; nothing is trimmed or cut to fit.
void TestServiceLanguages::languageCodes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("code");
    QTest::newRow("lower case") << "es" << "es";
    QTest::newRow("upper case") << "EN" << "en";
    QTest::newRow("mixed case") << "eN" << "en";
    QTest::newRow("a word") << "english" << "";
    QTest::newRow("two codes") << "es|sh" << "";
    QTest::newRow("one letter") << "e" << "";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("surrounding space") << " en" << "";
    // A pattern ending in $ would let this through, since $ also matches just before a final
    // newline.
    QTest::newRow("trailing newline") << "en\n" << "";
    QTest::newRow("digit") << "e1" << "";
    // Lower-casing turns the Kelvin sign into a plain k, so a check made after lower-casing would
    // take this for "kn".
    QTest::newRow("Kelvin sign") << QStringLiteral("\u212An") << "";
    QTest::newRow("accented letter") << QStringLiteral("\u00E9s") << "";
}

void TestServiceLanguages::languageCodes()
{
    QFETCH(QString, text);
    QFETCH(QString, code);
    QCOMPARE(languageCode(text), code);
}

// The last column is how many times Apertium may be started for title and body together.
void TestServiceLanguages::titleAndBodyInOneRun_data()
{
    QTest::addColumn<QString>("pair");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("runs");
    QTest::newRow("plain") << "en es" << "The lighthouse keeper of the north"
                           << "The keepers wound the clockwork. They wrote the weather into a logbook.\n\nThe ferry came." << 1;
    // Brackets, carets, dollars, slashes, braces, backslashes and the like have a meaning of their
    // own in Apertium's text stream. They must come through as text and must not disturb the place
    // where the title ends.
    QTest::newRow("Apertium's own characters")
        << "en es" << "Why [the] keeper <b>left</b> ^home$ / @night: a {story} \\ of*"
        << "He left [at] 5 ^o'clock$.\n\nThe keepers wound the clockwork\n\n<p>and wrote</p> {it} @ / * \\." << 1;
    // The pilcrow stands in both texts, so it can't show where the title ends. One run is still
    // expected, which takes a different mark.
    QTest::newRow("title with the first mark") << "en es" << QStringLiteral("Chapter \u00B6 3 of the logbook")
                                               << QStringLiteral("The storm came. \u00B6 It passed by the island.") << 1;
    // A blank line can't be taken for the end of the title, since the title has one itself.
    QTest::newRow("blank lines in the title") << "en es" << "The keeper\n\nof the north" << "The ferry came." << 1;
    QTest::newRow("empty body") << "en es" << "The keeper" << "" << 1;
    QTest::newRow("Spanish") << "es en" << "El faro del norte"
                             << "Cada jueves, la plaza del pueblo se llena de puestos de fruta." << 1;
    // With every mark in the texts there is nothing to split at: one run each.
    QTest::newRow("every mark") << "en es" << QStringLiteral("Marks \u00B6 \u00A7 \u203B")
                                << QStringLiteral("More \u2042 and \u2021 in the body.") << 2;
}

// The expected texts come from Apertium itself, one run for each text, so no wording of the
// installed dictionaries is fixed here. What is tested is that joining and splitting change
// nothing.
void TestServiceLanguages::titleAndBodyInOneRun()
{
    QFETCH(QString, pair);
    QFETCH(QString, title);
    QFETCH(QString, body);
    QFETCH(int, runs);
    const QString from = pair.section(QLatin1Char(' '), 0, 0);
    const QString to = pair.section(QLatin1Char(' '), 1, 1);
    Translator translator(m_apertium.program());
    QVERIFY(translator.canTranslate(from, to));
    QString error;
    // A failure becomes a text of its own, so a later comparison fails with the reason in its
    // message. Successful texts are trimmed, so the parts of the joint run must also come without
    // white space around them.
    const auto alone = [&](const QString &text) {
        const auto translated = translator.translate(text, from, to, &error);
        return translated ? translated->trimmed() : QStringLiteral("(failed: %1)").arg(error);
    };
    const QString expectedTitle = alone(title);
    const QString expectedBody = alone(body);

    // Read after the separate runs above, so that they don't count towards the joint one.
    const int before = m_apertium.runs();
    const auto both = translator.translateSummary(title, body, from, to, &error);
    QVERIFY2(both, qPrintable(error));
    QCOMPARE(m_apertium.runs() - before, runs);
    // The same texts as two runs of their own give.
    QCOMPARE(both->title, expectedTitle);
    QCOMPARE(both->body, expectedBody);
}

// Follows one translation from the request through the worker to the stored summary, then asks for
// it again. The run count is taken before the page is summarized, so the summary itself must not
// start Apertium either.
void TestServiceLanguages::translatesWithInstalledPair()
{
    const int runsBefore = m_apertium.runs();
    m_englishId = summarizeAndWait(QStringLiteral("/ordinary.html"));
    QVERIFY(!m_englishId.isEmpty());
    const QString path = QStringLiteral("/summaries/%1/translate").arg(m_englishId);
    // Sent in upper case on purpose: the wait below looks for "es", so the code must be
    // lower-cased before it is stored.
    const HttpResult accepted = m_http->post(path, {{QStringLiteral("language"), QStringLiteral("ES")}}, m_token);
    QCOMPARE(accepted.status, 202);

    const QString source = m_pages.url(QStringLiteral("/ordinary.html"));
    const QJsonObject translated = m_http->waitForSummary(m_token, source, [](const QJsonObject &s) {
        return listed(s, "translation_languages", QStringLiteral("es"));
    });
    QVERIFY2(!translated.isEmpty(), qPrintable(m_service.log()));
    QCOMPARE(translated.value(QStringLiteral("version")).toInt(), 2);
    const QJsonObject entry = translated.value(QStringLiteral("translations")).toObject().value(QStringLiteral("es")).toObject();
    const QString markdown = entry.value(QStringLiteral("markdown")).toString();
    // The Markdown is the translated title as a heading, a blank line, then the rest, so the
    // separate title and the heading can't differ.
    QVERIFY(markdown.startsWith(QStringLiteral("# ") + entry.value(QStringLiteral("title")).toString() + QStringLiteral("\n\n")));
    QVERIFY(markdown != translated.value(QStringLiteral("markdown_summary")).toString());
    // Apertium's own words: the lighthouse became a "faro".
    QVERIFY2(markdown.contains(QStringLiteral("faro"), Qt::CaseInsensitive), qPrintable(markdown));
    // Links and images are carried over unchanged.
    QVERIFY(markdown.contains(QStringLiteral("(https://museum.example.org/logbooks)")));
    QVERIFY(markdown.contains(QStringLiteral("(https://cdn.example.org/photos/logbook.png)")));
    QVERIFY(m_service.log().contains(QStringLiteral("[worker] Translated %1 to es\n").arg(m_englishId)));
    // The title and the body went through one Apertium run.
    QCOMPARE(m_apertium.runs() - runsBefore, 1);

    // Asked again, the translation is there at once; the lang filter shows it for display.
    const HttpResult again = m_http->post(path, {{QStringLiteral("language"), QStringLiteral("es")}}, m_token);
    // 200 in place of the earlier 202 tells the app that there is nothing to wait for.
    QCOMPARE(again.status, 200);
    QCOMPARE(again.json().value(QStringLiteral("id")).toString(), m_englishId);
    const HttpResult view = m_http->get(QStringLiteral("/summaries?lang=es"), m_token);
    const QJsonArray items = view.json().value(QStringLiteral("items")).toArray();
    QCOMPARE(items.size(), 1);
    QCOMPARE(items.first().toObject().value(QStringLiteral("markdown_summary_view")).toString(), markdown);
    QCOMPARE(m_http->get(QStringLiteral("/summaries?lang=de"), m_token).json().value(QStringLiteral("items")).toArray().size(), 0);
}

// Each refusal comes in the answer to the request itself, not as a job that fails later, and its
// text is compared word for word because the app can show it.
void TestServiceLanguages::missingPairOrVoiceIsAnErrorToShow()
{
    QVERIFY(!m_englishId.isEmpty());
    const HttpResult noPair = m_http->post(QStringLiteral("/summaries/%1/translate").arg(m_englishId),
                                           {{QStringLiteral("language"), QStringLiteral("fr")}}, m_token);
    QCOMPARE(noPair.status, 422);
    QCOMPARE(noPair.error(), QStringLiteral("No translation from en to fr is installed on this service"));
    const HttpResult noText = m_http->post(QStringLiteral("/summaries/%1/tts").arg(m_englishId),
                                           {{QStringLiteral("language"), QStringLiteral("fr")}}, m_token);
    QCOMPARE(noText.status, 422);
    QCOMPARE(noText.error(), QStringLiteral("The summary has no text in fr yet; translate it first"));
    // The summary does have English text, but nothing has narrated it yet, so this is a 404 and
    // not the 422 above.
    const HttpResult notYet = m_http->get(QStringLiteral("/summaries/%1/audio?lang=en").arg(m_englishId), m_token);
    QCOMPARE(notYet.status, 404);
    QCOMPARE(notYet.error(), QStringLiteral("No narration in en"));
    // Taking the first summary is enough while the library holds just the one. The refused
    // requests must have left no trace in it.
    const QJsonObject summary = m_http->allSummaries(m_token).first().toObject();
    QVERIFY(!listed(summary, "translation_languages", QStringLiteral("fr")));
    QCOMPARE(summary.value(QStringLiteral("audio_languages")).toArray(), QJsonArray());
}

void TestServiceLanguages::listedPairsAreThoseThatTranslate()
{
    // An Apertium whose modes are named both ways, with variants and tools beside the pairs.
    QTemporaryDir dir;
    QFile script(dir.path() + QStringLiteral("/apertium"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    // Expected from this list: eng-spa becomes en-es, en-ca stays, cat-eng becomes ca-en. Dropped
    // are the variant spa-eng_US, fra-xyz for want of a two-letter code for xyz, eng-eng as one
    // language twice, and the tagger, which is a tool. The script prints the list whatever its
    // arguments are.
    script.write("#!/bin/sh\nprintf '  eng-spa\\n  spa-eng_US\\n  en-ca\\n  cat-eng\\n  fra-xyz\\n"
                 "  eng-eng\\n  eng-spa-tagger\\n\\n'\n");
    script.close();
    QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    Translator translator(script.fileName());
    using Pair = QPair<QString, QString>;
    // The comparison minds the order: sorted by source language, then by target, and not as the
    // script prints them.
    const QList<Pair> expected{Pair(QStringLiteral("ca"), QStringLiteral("en")),
                               Pair(QStringLiteral("en"), QStringLiteral("ca")),
                               Pair(QStringLiteral("en"), QStringLiteral("es"))};
    QCOMPARE(translator.pairs(), expected);
    for (const Pair &pair : expected)
        QVERIFY2(translator.canTranslate(pair.first, pair.second), qPrintable(pair.first + QLatin1Char('-') + pair.second));
    // Only the variant goes from Spanish to English, and the translation would not take it.
    QVERIFY(!translator.canTranslate(QStringLiteral("es"), QStringLiteral("en")));
}

void TestServiceLanguages::languagesRoute()
{
    // No token and an unknown token must be refused alike.
    QCOMPARE(m_http->send("GET", QStringLiteral("/languages")).status, 401);
    QCOMPARE(m_http->get(QStringLiteral("/languages"), QByteArray("not-a-session")).status, 401);

    // This variable hides the listed() helper for the rest of the method.
    const HttpResult listed = m_http->get(QStringLiteral("/languages"), m_token);
    QCOMPARE(listed.status, 200);
    // The installed pairs are English to Spanish and back; the US variant adds nothing.
    const QJsonArray pairs{QJsonObject{{QStringLiteral("from"), QStringLiteral("en")}, {QStringLiteral("to"), QStringLiteral("es")}},
                           QJsonObject{{QStringLiteral("from"), QStringLiteral("es")}, {QStringLiteral("to"), QStringLiteral("en")}}};
    QCOMPARE(listed.json().value(QStringLiteral("translations")).toArray(), pairs);
    const QJsonArray voices = listed.json().value(QStringLiteral("voices")).toArray();
    // Asks for a few voices by name and not for an exact list, since espeak-ng installations
    // differ in what they offer.
    QVERIFY2(voices.contains(QStringLiteral("en")) && voices.contains(QStringLiteral("es")) && voices.contains(QStringLiteral("de")),
             qPrintable(QString::fromUtf8(listed.body)));
    QVERIFY(!voices.contains(QStringLiteral("qq")));
    // Every voice listed is one the service narrates with; two letters each, sorted, once.
    Narrator narrator;
    // Starts empty so that the first code passes. The strict comparison then proves order and
    // uniqueness together: a second "en" is not greater than "en". It also catches an empty code,
    // which the languageCode check alone would let through.
    QString previous;
    for (const QJsonValue &voice : voices) {
        const QString code = voice.toString();
        QCOMPARE(languageCode(code), code);
        QVERIFY2(code > previous, qPrintable(code));
        QVERIFY2(narrator.hasVoice(code), qPrintable(code));
        previous = code;
    }
}

void TestServiceLanguages::narratesAndServesAudio()
{
    QVERIFY(!m_englishId.isEmpty());
    const QString source = m_pages.url(QStringLiteral("/ordinary.html"));
    // Spanish can be narrated here because translatesWithInstalledPair has stored that text;
    // without it the request would get a 422.
    for (const QString &language : {QStringLiteral("en"), QStringLiteral("es")}) {
        const HttpResult accepted = m_http->post(QStringLiteral("/summaries/%1/tts").arg(m_englishId),
                                                 {{QStringLiteral("language"), language}}, m_token);
        QCOMPARE(accepted.status, 202);
        const QJsonObject narrated = m_http->waitForSummary(m_token, source, [&](const QJsonObject &s) {
            return listed(s, "audio_languages", language);
        });
        QVERIFY2(!narrated.isEmpty(), qPrintable(m_service.log()));
        // A missing length reads as 0, which the next check catches.
        const qint64 encoderMs = narrated.value(QStringLiteral("audio_durations_ms")).toObject().value(language).toVariant().toLongLong();
        QVERIFY(encoderMs > 1000);

        const HttpResult audio = m_http->get(QStringLiteral("/summaries/%1/audio?lang=%2").arg(m_englishId, language), m_token);
        QCOMPARE(audio.status, 200);
        QCOMPARE(audio.header("Content-Type"), QByteArray("audio/mpeg"));
        QCOMPARE(audio.header("Content-Length"), QByteArray::number(audio.body.size()));
        const qint64 measured = scannedMs(audio.body);
        // The stored length and the served bytes may differ by one frame at most, the same
        // tolerance as for the narrator on its own.
        QVERIFY2(qAbs(measured - encoderMs) <= kFrameMs,
                 qPrintable(QStringLiteral("scanner %1 ms, encoder %2 ms").arg(measured).arg(encoderMs)));
        QVERIFY(QFile::exists(m_service.dataDir() + QStringLiteral("/audio/%1_%2.mp3").arg(m_englishId, language)));

        // Asked again, the narration is already there.
        QCOMPARE(m_http->post(QStringLiteral("/summaries/%1/tts").arg(m_englishId), {{QStringLiteral("language"), language}}, m_token).status, 200);
    }
}

// One request asks for summary, translation and narration. The two waits differ because the
// results arrive at different times: the translation must be there when the summary first appears,
// while the audio may follow.
void TestServiceLanguages::summarizeWithTranslationAndNarration()
{
    const QString source = m_pages.url(QStringLiteral("/spanish.html"));
    const int runsBefore = m_apertium.runs();
    const HttpResult accepted = m_http->post(QStringLiteral("/summarize"),
                                             {{QStringLiteral("url"), source}, {QStringLiteral("translation"), QStringLiteral("en")},
                                              {QStringLiteral("narration"), true}},
                                             m_token);
    QCOMPARE(accepted.status, 202);
    // The translation comes with the summary; the narration is of the translation.
    const QJsonObject first = m_http->waitForSummary(m_token, source);
    QVERIFY(!first.isEmpty());
    QCOMPARE(first.value(QStringLiteral("language")).toString(), QStringLiteral("es"));
    QVERIFY(listed(first, "translation_languages", QStringLiteral("en")));
    QCOMPARE(m_apertium.runs() - runsBefore, 1);
    const QJsonObject narrated = m_http->waitForSummary(m_token, source, [](const QJsonObject &s) {
        return listed(s, "audio_languages", QStringLiteral("en"));
    });
    QVERIFY2(!narrated.isEmpty(), qPrintable(m_service.log()));
    // Compares the whole list, so a narration of the Spanish original as well would fail here.
    QCOMPARE(narrated.value(QStringLiteral("audio_languages")).toArray(), QJsonArray{QStringLiteral("en")});
}

// Starts a core application without a GUI, so the tests need no display. The moc file is included
// below because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestServiceLanguages)
#include "tst_service_languages.moc"

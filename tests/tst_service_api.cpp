// The summarizer service's HTTP API, run as its own program: accounts, bad input, summarize,
// the library with its paging and status, two users kept apart, and a restart.
#include "articleserver.h"
#include "pgcluster.h"
#include "serviceprocess.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QtTest>

namespace {

const QString kPassword = QStringLiteral("correct horse battery");

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson();
}

QStringList ids(const QJsonArray &summaries)
{
    QStringList result;
    for (const QJsonValue &s : summaries)
        result.append(s.toObject().value(QStringLiteral("id")).toString());
    return result;
}

QByteArray databaseBytes(const QString &dataDir, const QString &database)
{
    if (!database.isEmpty())
        return PgCluster::dump(database);
    QByteArray bytes;
    for (const QString &name : {QStringLiteral("service.db"), QStringLiteral("service.db-wal")}) {
        QFile file(dataDir + QLatin1Char('/') + name);
        if (file.open(QIODevice::ReadOnly))
            bytes += file.readAll();
    }
    return bytes;
}

} // namespace

class TestServiceApi : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void startsOwnerOnlyWithSecret();
    void accounts();
    void badInputStoresNothing_data();
    void badInputStoresNothing();
    void summarizesOncePerAddress();
    void failedPagesCreateNothing_data();
    void failedPagesCreateNothing();
    void twoUsersAreKeptApart();
    void pagingWhileSummariesAreAdded();
    void statusUpdates();
    void refusesPrivateTargetsByDefault();
    void refusesNonLoopbackWithoutCertificate();
    void survivesRestart();

private:
    QByteArray newUser(const QString &handle);
    QJsonObject summarize(const QByteArray &token, const QString &url);

    ArticleServer m_pages;
    ServiceProcess m_service{QStringLiteral(SORVANE_SERVICE_PATH)};
    std::unique_ptr<ServiceHttp> m_http;
    QByteArray m_token; // the first user's
};

void TestServiceApi::initTestCase()
{
    QVERIFY(m_pages.start());
    QVERIFY2(m_service.start(), qPrintable(m_service.log()));
    m_http = std::make_unique<ServiceHttp>(m_service.baseUrl());
}

void TestServiceApi::cleanupTestCase()
{
    // A clean exit: the signal is handled and, in the sanitizer build, nothing leaked.
    QVERIFY2(m_service.stop(), qPrintable(m_service.log()));
}

QByteArray TestServiceApi::newUser(const QString &handle)
{
    return m_http->account(handle, kPassword, m_service.secret());
}

QJsonObject TestServiceApi::summarize(const QByteArray &token, const QString &url)
{
    const HttpResult accepted = m_http->post(QStringLiteral("/summarize"), {{QStringLiteral("url"), url}}, token);
    if (accepted.status != 202)
        return QJsonObject();
    return m_http->waitForSummary(token, url);
}

void TestServiceApi::startsOwnerOnlyWithSecret()
{
    QFile secret(m_service.dataDir() + QStringLiteral("/client-secret"));
    QVERIFY(secret.exists());
    QCOMPARE(secret.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QCOMPARE(m_service.secret().size(), 64);
    // With PostgreSQL the data folder keeps no database.
    QCOMPARE(QFile::exists(m_service.dataDir() + QStringLiteral("/service.db")), m_service.database().isEmpty());
    QVERIFY(QDir(m_service.dataDir() + QStringLiteral("/audio")).exists());
    QVERIFY(m_service.log().contains(QStringLiteral("Pages on private and loopback addresses will be fetched")));
}

void TestServiceApi::accounts()
{
    const QByteArray body = json({{QStringLiteral("user_handle"), QStringLiteral("ann")},
                                  {QStringLiteral("password"), kPassword}});
    const QByteArray secret = m_service.secret();
    const QList<QPair<QByteArray, QByteArray>> type{{"Content-Type", "application/json"}};

    for (const QByteArray &wrong : {QByteArray(), QByteArray("guess"), secret.left(63), secret + 'x'}) {
        const HttpResult refused = m_http->send("POST", QStringLiteral("/register"), body,
                                                type + QList<QPair<QByteArray, QByteArray>>{{"X-Sorvane-Secret", wrong}});
        QCOMPARE(refused.status, 403);
        QCOMPARE(refused.error(), QStringLiteral("Unknown client"));
    }
    QCOMPARE(m_http->send("POST", QStringLiteral("/login"), body, type).status, 401);

    const auto withSecret = type + QList<QPair<QByteArray, QByteArray>>{{"X-Sorvane-Secret", secret}};
    const HttpResult created = m_http->send("POST", QStringLiteral("/register"), body, withSecret);
    QCOMPARE(created.status, 201);
    const HttpResult again = m_http->send("POST", QStringLiteral("/register"), body, withSecret);
    QCOMPARE(again.status, 409);
    QCOMPARE(again.error(), QStringLiteral("Such handle already exists"));
    const HttpResult shortPassword = m_http->send(
        "POST", QStringLiteral("/register"),
        json({{QStringLiteral("user_handle"), QStringLiteral("bea")}, {QStringLiteral("password"), QStringLiteral("short")}}),
        withSecret);
    QCOMPARE(shortPassword.status, 400);
    QCOMPARE(shortPassword.error(), QStringLiteral("The password must be at least 8 characters"));

    const QByteArray wrongPassword = json({{QStringLiteral("user_handle"), QStringLiteral("ann")},
                                           {QStringLiteral("password"), QStringLiteral("not the password")}});
    const QByteArray unknownUser = json({{QStringLiteral("user_handle"), QStringLiteral("nobody")},
                                         {QStringLiteral("password"), kPassword}});
    for (const QByteArray &attempt : {wrongPassword, unknownUser}) {
        const HttpResult refused = m_http->send("POST", QStringLiteral("/login"), attempt, type);
        QCOMPARE(refused.status, 401);
        QCOMPARE(refused.error(), QStringLiteral("Wrong user handle or password"));
        QVERIFY(!refused.json().contains(QStringLiteral("token")));
    }

    const HttpResult first = m_http->send("POST", QStringLiteral("/login"), body, type);
    const HttpResult second = m_http->send("POST", QStringLiteral("/login"), body, type);
    QCOMPARE(first.status, 200);
    m_token = first.json().value(QStringLiteral("token")).toString().toUtf8();
    const QByteArray otherToken = second.json().value(QStringLiteral("token")).toString().toUtf8();
    // 256 random bits in unpadded URL-safe base64.
    QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}$")).match(QString::fromLatin1(m_token)).hasMatch());
    QVERIFY(otherToken != m_token);

    const HttpResult me = m_http->get(QStringLiteral("/me"), m_token);
    QCOMPARE(me.status, 200);
    QCOMPARE(me.json().value(QStringLiteral("user_handle")).toString(), QStringLiteral("ann"));
    QCOMPARE(m_http->get(QStringLiteral("/me"), otherToken).status, 200);
    for (const QByteArray &bad : {QByteArray(), QByteArray("x"), m_token.left(42), m_token + "A"}) {
        const HttpResult refused = m_http->get(QStringLiteral("/me"), bad);
        QCOMPARE(refused.status, 401);
        QCOMPARE(refused.error(), QStringLiteral("Missing or invalid token"));
    }
    QCOMPARE(m_http->send("GET", QStringLiteral("/me")).status, 401);

    const auto patch = [&](const QJsonObject &preferences) {
        return m_http->send("PATCH", QStringLiteral("/me/preferences"), json(preferences),
                            {{"Authorization", "Bearer " + m_token}, {"Content-Type", "application/json"}});
    };
    const HttpResult updated = patch({{QStringLiteral("picks_opt_in"), true}, {QStringLiteral("preferred_language"), QStringLiteral("ES")}});
    QCOMPARE(updated.status, 200);
    const QJsonObject profile = m_http->get(QStringLiteral("/me"), m_token).json();
    QCOMPARE(profile.value(QStringLiteral("picks_opt_in")).toBool(), true);
    QCOMPARE(profile.value(QStringLiteral("preferred_language")).toString(), QStringLiteral("es"));
    const HttpResult oneLetter = patch({{QStringLiteral("picks_opt_in"), true}, {QStringLiteral("preferred_language"), QStringLiteral("e")}});
    QCOMPARE(oneLetter.status, 400);
    QCOMPARE(oneLetter.error(), QStringLiteral("Preferred language must be an ISO 639-1 code or empty"));
    QCOMPARE(patch({{QStringLiteral("picks_opt_in"), false}, {QStringLiteral("preferred_language"), QString()}}).status, 200);
    QCOMPARE(m_http->get(QStringLiteral("/me"), m_token).json().value(QStringLiteral("preferred_language")).toString(), QString());

    // Only hashes are stored: neither the password nor a token is in the database's files.
    const QByteArray stored = databaseBytes(m_service.dataDir(), m_service.database());
    QVERIFY(stored.contains("$argon2id$"));
    QVERIFY(!stored.contains(kPassword.toUtf8()));
    QVERIFY(!stored.contains(m_token));
    QVERIFY(!stored.contains(otherToken));
    // Nor are they in the log.
    const QString log = m_service.log();
    QVERIFY(!log.contains(kPassword));
    QVERIFY(!log.contains(QString::fromLatin1(m_token)));
    QVERIFY(!log.contains(QString::fromLatin1(secret)));
}

void TestServiceApi::badInputStoresNothing_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");

    QTest::newRow("malformed JSON") << QByteArray("POST") << "/summarize" << QByteArray("{\"url\": ") << 400
                                    << "Malformed JSON: unterminated object";
    QTest::newRow("not an object") << QByteArray("POST") << "/summarize" << QByteArray("[\"https://example.org/\"]") << 400
                                   << "The body must be a JSON object";
    QTest::newRow("missing url") << QByteArray("POST") << "/summarize" << QByteArray("{}") << 400 << "Missing field: url";
    QTest::newRow("url of wrong type") << QByteArray("POST") << "/summarize" << QByteArray("{\"url\": 7}") << 400
                                       << "Field url must be a string";
    QTest::newRow("ftp address") << QByteArray("POST") << "/summarize" << QByteArray("{\"url\": \"ftp://example.org/a\"}")
                                 << 400 << "Only http and https addresses can be summarized";
    QTest::newRow("file address") << QByteArray("POST") << "/summarize" << QByteArray("{\"url\": \"file:///etc/passwd\"}")
                                  << 400 << "Only http and https addresses can be summarized";
    QTest::newRow("narration of wrong type") << QByteArray("POST") << "/summarize"
                                             << QByteArray("{\"url\": \"https://example.org/\", \"narration\": \"yes\"}")
                                             << 400 << "Field narration must be a boolean";
    QTest::newRow("one-letter translation") << QByteArray("POST") << "/summarize"
                                            << QByteArray("{\"url\": \"https://example.org/\", \"translation\": \"e\"}")
                                            << 400 << "translation must be a two-letter language code";
    QTest::newRow("unknown status") << QByteArray("POST") << "/summaries/status"
                                    << QByteArray("{\"updates\": [], \"status\": \"archive\"}") << 400 << "Unknown status: archive";
    QTest::newRow("updates not a list") << QByteArray("POST") << "/summaries/status"
                                        << QByteArray("{\"updates\": {}, \"status\": \"read\"}") << 400
                                        << "Field updates must be an array";
    QTest::newRow("update without id") << QByteArray("POST") << "/summaries/status"
                                       << QByteArray("{\"updates\": [{\"version\": 1}], \"status\": \"read\"}") << 400
                                       << "Missing field: id";
    QTest::newRow("progress out of range") << QByteArray("POST") << "/summaries/status"
                                           << QByteArray("{\"updates\": [{\"id\": \"a\", \"progress\": 1.5}], \"status\": \"read\"}")
                                           << 400 << "progress must be a number from 0 to 1";
    QTest::newRow("status of unknown id") << QByteArray("POST") << "/summaries/status"
                                          << QByteArray("{\"updates\": [{\"id\": \"nope\"}], \"status\": \"read\"}") << 404
                                          << "Unknown summary in the updates; nothing was changed";
    QTest::newRow("translate unknown id") << QByteArray("POST") << "/summaries/nope/translate"
                                          << QByteArray("{\"language\": \"es\"}") << 404 << "Unknown summary: nope";
    QTest::newRow("translate without language") << QByteArray("POST") << "/summaries/nope/translate" << QByteArray("{}")
                                                << 400 << "Missing field: language";
    QTest::newRow("narrate language of wrong type") << QByteArray("POST") << "/summaries/nope/tts"
                                                    << QByteArray("{\"language\": 5}") << 400
                                                    << "Field language must be a string";
    QTest::newRow("audio of unknown id") << QByteArray("GET") << "/summaries/nope/audio?lang=en" << QByteArray() << 404
                                         << "Unknown summary: nope";
    QTest::newRow("limit not a number") << QByteArray("GET") << "/summaries?limit=ten" << QByteArray() << 400
                                        << "limit must be a positive number";
    QTest::newRow("limit zero") << QByteArray("GET") << "/summaries?limit=0" << QByteArray() << 400
                                << "limit must be a positive number";
    QTest::newRow("cursor not ours") << QByteArray("GET") << "/summaries?cursor=abc" << QByteArray() << 400 << "Invalid cursor";
    QTest::newRow("unknown status filter") << QByteArray("GET") << "/summaries/archived" << QByteArray() << 400
                                           << "Unknown status: archived";
    QTest::newRow("language filter") << QByteArray("GET") << "/summaries?lang=x" << QByteArray() << 400
                                     << "lang must be a two-letter language code";
    QTest::newRow("language filter with a bar") << QByteArray("GET") << "/summaries?lang=es%7Csh" << QByteArray() << 400
                                                << "lang must be a two-letter language code";
    QTest::newRow("translate to a word") << QByteArray("POST") << "/summaries/nope/translate"
                                         << QByteArray("{\"language\": \"english\"}") << 400
                                         << "language must be a two-letter language code";
    QTest::newRow("narrate two codes") << QByteArray("POST") << "/summaries/nope/tts" << QByteArray("{\"language\": \"es|sh\"}")
                                       << 400 << "language must be a two-letter language code";
    QTest::newRow("translation a word") << QByteArray("POST") << "/summarize"
                                        << QByteArray("{\"url\": \"https://example.org/\", \"translation\": \"english\"}")
                                        << 400 << "translation must be a two-letter language code";
    QTest::newRow("preferred language a word") << QByteArray("PATCH") << "/me/preferences"
                                               << QByteArray("{\"picks_opt_in\": true, \"preferred_language\": \"english\"}")
                                               << 400 << "Preferred language must be an ISO 639-1 code or empty";
    QTest::newRow("body over the cap") << QByteArray("POST") << "/summarize"
                                       << QByteArray("{\"url\": \"https://example.org/") + QByteArray(70 * 1024, 'a') + "\"}"
                                       << 413 << "Request body too large";
    QTest::newRow("unknown path") << QByteArray("GET") << "/admin" << QByteArray() << 404 << "Not Found";
    QTest::newRow("preferences without flag") << QByteArray("PATCH") << "/me/preferences"
                                              << QByteArray("{\"preferred_language\": \"en\"}") << 400
                                              << "Missing field: picks_opt_in";
}

void TestServiceApi::badInputStoresNothing()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, error);
    const QByteArray token = newUser(QStringLiteral("careless ") + QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(!token.isEmpty());

    const HttpResult result = m_http->send(method, path, body,
                                           {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}});
    QCOMPARE(result.status, status);
    QCOMPARE(result.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(result.error(), error);
    QVERIFY(m_http->allSummaries(token).isEmpty());
    QCOMPARE(m_http->get(QStringLiteral("/me"), token).json().value(QStringLiteral("preferred_language")).toString(), QString());
}

void TestServiceApi::summarizesOncePerAddress()
{
    const QString url = m_pages.url(QStringLiteral("/ordinary.html"));
    const int fetchesBefore = m_pages.requestCount();
    const QJsonObject summary = summarize(m_token, url);
    QVERIFY2(!summary.isEmpty(), qPrintable(m_service.log()));
    QCOMPARE(summary.value(QStringLiteral("title")).toString(), QStringLiteral("The last lighthouse keepers of the northern coast"));
    QCOMPARE(summary.value(QStringLiteral("language")).toString(), QStringLiteral("en"));
    QCOMPARE(summary.value(QStringLiteral("status")).toString(), QStringLiteral("unread"));
    QCOMPARE(summary.value(QStringLiteral("version")).toInt(), 1);
    QVERIFY(QDateTime::fromString(summary.value(QStringLiteral("created_at")).toString(), Qt::ISODate).isValid());
    QVERIFY(summary.value(QStringLiteral("created_at")).toString().endsWith(QLatin1Char('Z')));
    const QString markdown = summary.value(QStringLiteral("markdown_summary")).toString();
    QVERIFY(markdown.startsWith(QStringLiteral("# The last lighthouse keepers of the northern coast\n\n")));
    QVERIFY(markdown.contains(QStringLiteral("- [logbook pages](https://museum.example.org/logbooks)")));
    QCOMPARE(summary.value(QStringLiteral("links")).toArray(),
             QJsonArray({QStringLiteral("https://museum.example.org/logbooks"), m_pages.url(QStringLiteral("/history/keepers.html"))}));
    QCOMPARE(summary.value(QStringLiteral("images")).toArray(),
             QJsonArray({m_pages.url(QStringLiteral("/images/kessa-point.jpg")), QStringLiteral("https://cdn.example.org/photos/logbook.png")}));
    QVERIFY(summary.value(QStringLiteral("tags")).toArray().contains(QStringLiteral("lighthouse")));
    QCOMPARE(summary.value(QStringLiteral("audio_languages")).toArray(), QJsonArray());
    QCOMPARE(summary.value(QStringLiteral("translation_languages")).toArray(), QJsonArray());
    QCOMPARE(m_pages.requestCount(), fetchesBefore + 1);

    // The same address again, also with a fragment, gives the existing summary at once.
    for (const QString &same : {url, url + QStringLiteral("#comments"), QStringLiteral("  ") + url}) {
        const HttpResult again = m_http->post(QStringLiteral("/summarize"), {{QStringLiteral("url"), same}}, m_token);
        QCOMPARE(again.status, 200);
        QCOMPARE(again.json().value(QStringLiteral("id")), summary.value(QStringLiteral("id")));
        QCOMPARE(again.json().value(QStringLiteral("markdown_summary")).toString(), markdown);
    }
    QCOMPARE(m_pages.requestCount(), fetchesBefore + 1);
    QCOMPARE(m_http->allSummaries(m_token).size(), 1);
}

void TestServiceApi::failedPagesCreateNothing_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no text") << "/empty.html" << "holds no article text";
    QTest::newRow("not html") << "/picture.png" << "not an HTML page (image/png)";
    QTest::newRow("missing") << "/missing.html" << "HTTP status 404";
    QTest::newRow("endless redirect") << "/redirect/1" << "more than 5 redirects";
}

void TestServiceApi::failedPagesCreateNothing()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    const QByteArray token = newUser(QStringLiteral("unlucky ") + QString::fromLatin1(QTest::currentDataTag()));
    const QString url = m_pages.url(path);
    const HttpResult accepted = m_http->post(QStringLiteral("/summarize"), {{QStringLiteral("url"), url}}, token);
    QCOMPARE(accepted.status, 202);
    const QString line = path == QLatin1String("/empty.html") ? url + QLatin1Char(' ') + reason
                                                              : QStringLiteral("cannot fetch %1: %2").arg(url, reason);
    QVERIFY2(m_service.waitForLog(QStringLiteral(" failed: ") + line + QLatin1Char('\n')), qPrintable(m_service.log()));
    const QRegularExpression exact(QStringLiteral("\\d\\d:\\d\\d:\\d\\d\\.\\d{3} warning \\[worker\\] summarize job \\d+ failed: ")
                                   + QRegularExpression::escape(line) + QLatin1Char('\n'));
    QVERIFY(exact.match(m_service.log()).hasMatch());
    QVERIFY(m_http->allSummaries(token).isEmpty());
    // Nothing half-made stands in the way: asking again queues the page again.
    QCOMPARE(m_http->post(QStringLiteral("/summarize"), {{QStringLiteral("url"), url}}, token).status, 202);
    QVERIFY(m_service.waitForLog(QStringLiteral(" failed: ") + line + QLatin1Char('\n')));
}

void TestServiceApi::twoUsersAreKeptApart()
{
    const QByteArray alice = newUser(QStringLiteral("alice"));
    const QByteArray bob = newUser(QStringLiteral("bob"));
    const QString url = m_pages.url(QStringLiteral("/spanish.html"));
    const QJsonObject aliceSummary = summarize(alice, url);
    const QString id = aliceSummary.value(QStringLiteral("id")).toString();
    QVERIFY(!id.isEmpty());

    QVERIFY(m_http->allSummaries(bob).isEmpty());
    QCOMPARE(m_http->post(QStringLiteral("/summaries/%1/translate").arg(id), {{QStringLiteral("language"), QStringLiteral("en")}}, bob).status, 404);
    QCOMPARE(m_http->post(QStringLiteral("/summaries/%1/tts").arg(id), {{QStringLiteral("language"), QStringLiteral("es")}}, bob).status, 404);
    QCOMPARE(m_http->get(QStringLiteral("/summaries/%1/audio?lang=es").arg(id), bob).status, 404);
    const HttpResult status = m_http->post(QStringLiteral("/summaries/status"),
                                           {{QStringLiteral("status"), QStringLiteral("keep")},
                                            {QStringLiteral("updates"), QJsonArray{QJsonObject{{QStringLiteral("id"), id}}}}},
                                           bob);
    QCOMPARE(status.status, 404);
    QCOMPARE(m_http->allSummaries(alice).first().toObject().value(QStringLiteral("status")).toString(), QStringLiteral("unread"));

    // The same page is a summary of Bob's own.
    const QJsonObject bobSummary = summarize(bob, url);
    QVERIFY(!bobSummary.isEmpty());
    QVERIFY(bobSummary.value(QStringLiteral("id")).toString() != id);
    QCOMPARE(ids(m_http->allSummaries(alice)), QStringList{id});
    QCOMPARE(ids(m_http->allSummaries(bob)), QStringList{bobSummary.value(QStringLiteral("id")).toString()});
}

void TestServiceApi::pagingWhileSummariesAreAdded()
{
    // The workers finish pages in any order, so the sources are compared as sets.
    const auto sources = [](const QJsonArray &summaries) {
        QStringList result;
        for (const QJsonValue &s : summaries)
            result.append(s.toObject().value(QStringLiteral("source")).toString());
        result.sort();
        return result;
    };
    const auto sourceRange = [this](int from, int to) {
        QStringList result;
        for (int i = from; i <= to; ++i)
            result.append(m_pages.url(QStringLiteral("/n/%1.html").arg(i)));
        result.sort();
        return result;
    };
    const QByteArray token = newUser(QStringLiteral("reader"));
    QStringList added; // newest first
    const auto add = [&](int from, int to) {
        for (int i = from; i <= to; ++i)
            QCOMPARE(m_http->post(QStringLiteral("/summarize"), {{QStringLiteral("url"), m_pages.url(QStringLiteral("/n/%1.html").arg(i))}}, token).status, 202);
        for (int i = from; i <= to; ++i)
            QVERIFY(!m_http->waitForSummary(token, m_pages.url(QStringLiteral("/n/%1.html").arg(i))).isEmpty());
    };
    add(1, 25);
    if (QTest::currentTestFailed())
        return;
    const QJsonArray before = m_http->allSummaries(token);
    QCOMPARE(before.size(), 25);

    const HttpResult first = m_http->get(QStringLiteral("/summaries?limit=10"), token);
    QCOMPARE(first.status, 200);
    QJsonArray synced = first.json().value(QStringLiteral("items")).toArray();
    QString cursor = first.json().value(QStringLiteral("next_cursor")).toString();
    QVERIFY(!cursor.isEmpty());
    add(26, 28);
    if (QTest::currentTestFailed())
        return;
    int pages = 1;
    while (!cursor.isEmpty()) {
        const HttpResult page = m_http->get(QStringLiteral("/summaries?limit=10&cursor=") + cursor, token);
        QCOMPARE(page.status, 200);
        for (const QJsonValue &item : page.json().value(QStringLiteral("items")).toArray())
            synced.append(item);
        QVERIFY(page.json().contains(QStringLiteral("next_cursor")));
        cursor = page.json().value(QStringLiteral("next_cursor")).toString();
        ++pages;
    }
    // Neither skipped nor repeated: exactly the 25 that existed when the sync began, newest first.
    QCOMPARE(pages, 3);
    QCOMPARE(ids(synced), ids(before));
    QCOMPARE(sources(synced), sourceRange(1, 25));
    // The next sync sees the three added meanwhile first.
    const QJsonArray after = m_http->allSummaries(token, 7);
    QCOMPARE(after.size(), 28);
    QCOMPARE(ids(after).mid(3), ids(before));
    QCOMPARE(sources(QJsonArray::fromVariantList(after.toVariantList().mid(0, 3))), sourceRange(26, 28));
    // A page size over the cap is served as the cap.
    QCOMPARE(m_http->get(QStringLiteral("/summaries?limit=5000"), token).json().value(QStringLiteral("items")).toArray().size(), 28);
}

void TestServiceApi::statusUpdates()
{
    const QByteArray token = newUser(QStringLiteral("decider"));
    const QJsonObject a = summarize(token, m_pages.url(QStringLiteral("/n/101.html")));
    const QJsonObject b = summarize(token, m_pages.url(QStringLiteral("/n/102.html")));
    const QString idA = a.value(QStringLiteral("id")).toString();
    const QString idB = b.value(QStringLiteral("id")).toString();
    QVERIFY(!idA.isEmpty() && !idB.isEmpty());

    const HttpResult kept = m_http->post(
        QStringLiteral("/summaries/status"),
        {{QStringLiteral("status"), QStringLiteral("keep")},
         {QStringLiteral("updates"), QJsonArray{QJsonObject{{QStringLiteral("id"), idA}, {QStringLiteral("version"), 1},
                                                            {QStringLiteral("progress"), 0.5},
                                                            {QStringLiteral("read_style"), QStringLiteral("speed")}}}}},
        token);
    QCOMPARE(kept.status, 200);
    QCOMPARE(kept.json().value(QStringLiteral("updated")).toInt(), 1);
    const QJsonArray keep = m_http->allSummaries(token, 100, QStringLiteral("/keep"));
    QCOMPARE(ids(keep), QStringList{idA});
    const QJsonObject updated = keep.first().toObject();
    QCOMPARE(updated.value(QStringLiteral("status")).toString(), QStringLiteral("keep"));
    QCOMPARE(updated.value(QStringLiteral("version")).toInt(), 2);
    QCOMPARE(updated.value(QStringLiteral("progress")).toDouble(), 0.5);
    QCOMPARE(updated.value(QStringLiteral("read_style")).toString(), QStringLiteral("speed"));
    QCOMPARE(ids(m_http->allSummaries(token, 100, QStringLiteral("/unread"))), QStringList{idB});

    // One unknown id in a batch changes nothing of the batch.
    const HttpResult mixed = m_http->post(
        QStringLiteral("/summaries/status"),
        {{QStringLiteral("status"), QStringLiteral("read")},
         {QStringLiteral("updates"), QJsonArray{QJsonObject{{QStringLiteral("id"), idB}}, QJsonObject{{QStringLiteral("id"), QStringLiteral("gone")}}}}},
        token);
    QCOMPARE(mixed.status, 404);
    QCOMPARE(ids(m_http->allSummaries(token, 100, QStringLiteral("/unread"))), QStringList{idB});
    QVERIFY(m_http->allSummaries(token, 100, QStringLiteral("/read")).isEmpty());

    const HttpResult read = m_http->post(
        QStringLiteral("/summaries/status"),
        {{QStringLiteral("status"), QStringLiteral("READ")},
         {QStringLiteral("updates"), QJsonArray{QJsonObject{{QStringLiteral("id"), idA}}, QJsonObject{{QStringLiteral("id"), idB}}}}},
        token);
    QCOMPARE(read.status, 200);
    const QJsonArray both = m_http->allSummaries(token, 100, QStringLiteral("/read"));
    QCOMPARE(both.size(), 2);
    // Progress given before stays when an update leaves it out.
    for (const QJsonValue &s : both)
        if (s.toObject().value(QStringLiteral("id")).toString() == idA)
            QCOMPARE(s.toObject().value(QStringLiteral("progress")).toDouble(), 0.5);
}

void TestServiceApi::refusesPrivateTargetsByDefault()
{
    ServiceProcess strict(QStringLiteral(SORVANE_SERVICE_PATH));
    QVERIFY2(strict.start(QStringList()), qPrintable(strict.log()));
    ServiceHttp http(strict.baseUrl());
    const QByteArray token = http.account(QStringLiteral("ann"), kPassword, strict.secret());
    const QString url = m_pages.url(QStringLiteral("/ordinary.html"));
    const int fetchesBefore = m_pages.requestCount();
    QCOMPARE(http.post(QStringLiteral("/summarize"), {{QStringLiteral("url"), url}}, token).status, 202);
    QVERIFY2(strict.waitForLog(QStringLiteral(" failed: cannot fetch %1: the address is not public (private, loopback or reserved)\n").arg(url)),
             qPrintable(strict.log()));
    QCOMPARE(m_pages.requestCount(), fetchesBefore);
    QVERIFY(http.allSummaries(token).isEmpty());
    QVERIFY(strict.stop());
}

void TestServiceApi::refusesNonLoopbackWithoutCertificate()
{
    QTemporaryDir data;
    QProcess process;
    process.start(QStringLiteral(SORVANE_SERVICE_PATH),
                  {QStringLiteral("--data"), data.path(), QStringLiteral("--listen"), QStringLiteral("0.0.0.0"),
                   QStringLiteral("--port"), QStringLiteral("0")});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 1);
    QVERIFY(QString::fromUtf8(process.readAllStandardError())
                .endsWith(QStringLiteral(" error Cannot start: listening on 0.0.0.0 needs --cert and --key (HTTPS); "
                                         "plain HTTP is served on loopback only\n")));

    // --init prepares the data folder and its secret, and nothing more.
    QTemporaryDir fresh;
    process.start(QStringLiteral(SORVANE_SERVICE_PATH), {QStringLiteral("--data"), fresh.path() + QStringLiteral("/service"), QStringLiteral("--init")});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);
    QFile secret(fresh.path() + QStringLiteral("/service/client-secret"));
    QVERIFY(secret.open(QIODevice::ReadOnly));
    QCOMPARE(secret.readAll().trimmed().size(), 64);
    QCOMPARE(secret.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    QVERIFY(!QFile::exists(fresh.path() + QStringLiteral("/service/service.db")));
}

void TestServiceApi::survivesRestart()
{
    const QJsonArray before = m_http->allSummaries(m_token);
    QVERIFY(!before.isEmpty());
    const QByteArray secret = m_service.secret();
    QVERIFY2(m_service.stop(), qPrintable(m_service.log()));
    QVERIFY2(m_service.start(), qPrintable(m_service.log()));
    m_http = std::make_unique<ServiceHttp>(m_service.baseUrl());
    QCOMPARE(m_service.secret(), secret);
    QCOMPARE(m_http->get(QStringLiteral("/me"), m_token).status, 200);
    QCOMPARE(m_http->allSummaries(m_token), before);
}

QTEST_GUILESS_MAIN(TestServiceApi)
#include "tst_service_api.moc"

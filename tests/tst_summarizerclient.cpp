#include "endlessreplyserver.h"
#include "fakeservice.h"
#include "filemanager.h"
#include "logrecorder.h"
#include "signalrecorder.h"
#include "summarizerclient.h"
#include "testhome.h"

#include <QAbstractNetworkCache>
#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QNetworkAccessManager>
#include <QNetworkCacheMetaData>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <memory>

using Call = std::function<void(SummarizerClient &)>;
Q_DECLARE_METATYPE(Call)
Q_DECLARE_METATYPE(FakeResponse)

namespace {

const QString kToken = QStringLiteral("tok-3f2a-SECRET");

QByteArray indented(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

bool writeConfig(const QJsonObject &object)
{
    return QDir().mkpath(FileManager::dataDirPath()) && FileManager::writeConfigObject(object);
}

std::unique_ptr<SummarizerClient> loggedInClient()
{
    if (!writeConfig(QJsonObject{{QStringLiteral("token"), kToken}}))
        return nullptr;
    return std::unique_ptr<SummarizerClient>(new SummarizerClient);
}

// Replies still open (not finished) under the client.
int openReplies(const SummarizerClient &client)
{
    int open = 0;
    for (QNetworkReply *reply : client.findChildren<QNetworkReply *>()) {
        if (!reply->isFinished())
            ++open;
    }
    return open;
}

// A network cache holding one fresh entry: the stack then answers the request from it,
// without an error whatever the status, as Qt does for cached answers.
class OneEntryCache : public QAbstractNetworkCache
{
public:
    OneEntryCache(const QUrl &url, int status)
        : m_url(url)
        , m_status(status)
    {
    }

    QNetworkCacheMetaData metaData(const QUrl &url) override
    {
        if (url != m_url)
            return QNetworkCacheMetaData();
        QNetworkCacheMetaData meta;
        meta.setUrl(m_url);
        meta.setSaveToDisk(true);
        meta.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(1));
        QNetworkCacheMetaData::AttributesMap attributes;
        attributes.insert(QNetworkRequest::HttpStatusCodeAttribute, m_status);
        meta.setAttributes(attributes);
        return meta;
    }
    void updateMetaData(const QNetworkCacheMetaData &) override {}
    QIODevice *data(const QUrl &url) override
    {
        if (url != m_url)
            return nullptr;
        QBuffer *buffer = new QBuffer;
        buffer->setData(QByteArrayLiteral("{}"));
        buffer->open(QIODevice::ReadOnly);
        return buffer;
    }
    bool remove(const QUrl &) override { return false; }
    qint64 cacheSize() const override { return 0; }
    QIODevice *prepare(const QNetworkCacheMetaData &) override { return nullptr; }
    void insert(QIODevice *) override {}
    void clear() override {}

private:
    QUrl m_url;
    int m_status;
};

} // namespace

class TestSummarizerClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void interfaceAsSeenFromQml();
    void tokenIsLoadedFromConfiguration();
    void argumentChecksComeInOrderAndSendNothing_data();
    void argumentChecksComeInOrderAndSendNothing();
    void helloWithoutTokenDoesNothing();
    void requestsAreFramedExactly_data();
    void requestsAreFramedExactly();
    void patchBodyLivesWithItsReply();
    void outcomesAndHttpMessages_data();
    void outcomesAndHttpMessages();
    void transportFailuresAreNetworkErrors();
    void startingARequestAbortsTheOneInFlight();
    void requestStartedFromAnOutcomeSlotKeepsBusy();
    void destructionWithRequestInFlightIsSilent();
    void loginSavesTokenKeepingOtherSettings();
    void unauthorizedClearsOnlyTheTokenInMemory();
    void helloAnsweredUnauthorizedWithoutErrorLogsOut();
    void logoutLeavesRequestRunning();
    void syncFollowsCursorsPageByPage();
    void syncPagingVariants();
    void newPageCallReplacesPageInFlight_data();
    void newPageCallReplacesPageInFlight();
    void statusUpdatesAreFiltered();
    void failureLogLines();
    void summarizeRequestDump();
    void secretsNeverReachTheLog();
    void unsendableTokenIsNeverSent_data();
    void oversizedReplyIsCutOff_data();
    void oversizedReplyIsCutOff();
    void endlessChunkedReplyIsCutOffAtTheCap();
    void unsendableTokenIsNeverSent();

private:
    TestHome m_home;
    FakeService m_fake;
};

void TestSummarizerClient::initTestCase()
{
    QVERIFY(m_home.isValid());
    QVERIFY2(m_fake.listenOn(QStringLiteral(SORVANE_TEST_CLIENT_URL)), qPrintable(m_fake.errorString()));
}

void TestSummarizerClient::init()
{
    m_home.reset();
    m_fake.reset();
    m_fake.clearRequests();
}

void TestSummarizerClient::interfaceAsSeenFromQml()
{
    const QMetaObject &meta = SummarizerClient::staticMetaObject;
    QStringList signalList;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        if (method.methodType() != QMetaMethod::Signal)
            continue;
        QStringList parameters;
        for (int p = 0; p < method.parameterCount(); ++p)
            parameters.append(QString::fromLatin1(QMetaType::typeName(method.parameterType(p))) + QLatin1Char(' ')
                              + QString::fromLatin1(method.parameterNames().at(p)));
        signalList.append(QString::fromLatin1(method.name()) + QLatin1Char('(') + parameters.join(QLatin1String(", "))
                          + QLatin1Char(')'));
    }
    const QStringList expected = {
        "registrationSuccess()", "registrationError(QString errorMessage)", "loginSuccess()",
        "loginError(QString errorMessage)",
        "summarizeSuccess(QString title, QString markdown, QString source, QVariantList images, "
        "QVariantList links, QVariantList tags)",
        "summarizeError(QString errorMessage)", "summarizeStarted()",
        "summariesReceived(QJsonArray items, QString nextCursor)", "getSummariesError(QString errorMessage)",
        "getSummariesProgress(int currentPage)", "statusUpdateSuccess()", "statusUpdateError(QString errorMessage)",
        "helloSuccess()", "helloUnauthorized()", "helloError(QString errorMessage)", "preferencesUpdateSuccess()",
        "preferencesUpdateError(QString errorMessage)", "translateSummarySuccess(QVariantMap summary)",
        "translateSummaryError(QString errorMessage)", "translateSummaryStarted()", "requestNarrationStarted()",
        "requestNarrationError(QString errorMessage)", "tokenChanged()", "tokenExpirationChanged()",
        "tokenExpired()", "busyChanged()"};
    QCOMPARE(signalList, expected);

    // Invokables, callable from QML without their defaulted arguments.
    for (const char *signature :
         {"registerUser(QString,QString)", "login(QString,QString)", "summarize(QString)",
          "summarize(QString,QString)", "summarize(QString,QString,bool)", "loadTokenFromConfig()", "logout()",
          "hello()", "updatePreferences(bool,QString)", "getSummaries(int,QString)",
          "getSummaries(int,QString,QString)", "getSummaries(int,QString,QString,QString)",
          "postSummariesStatus(QVariantList,QString)", "translateSummary(QString,QString)",
          "requestSummaryNarration(QString,QString)"}) {
        const int index = meta.indexOfMethod(signature);
        QVERIFY2(index >= 0, signature);
        QCOMPARE(meta.method(index).methodType(), QMetaMethod::Method);
    }

    const QList<QPair<const char *, const char *>> properties = {
        {"token", "tokenChanged"}, {"tokenExpiration", "tokenExpirationChanged"}, {"busy", "busyChanged"}};
    for (const auto &property : properties) {
        const QMetaProperty metaProperty = meta.property(meta.indexOfProperty(property.first));
        QVERIFY2(metaProperty.isValid(), property.first);
        QVERIFY(!metaProperty.isWritable());
        QCOMPARE(metaProperty.notifySignal().name(), QByteArray(property.second));
    }

    SummarizerClient client;
    QCOMPARE(client.token(), QString());
    QCOMPARE(client.tokenExpiration(), QString());
    QCOMPARE(client.busy(), false);
    QCOMPARE(client.findChildren<QNetworkAccessManager *>().size(), 1);
}

void TestSummarizerClient::tokenIsLoadedFromConfiguration()
{
    QVERIFY(writeConfig(QJsonObject{{"token", "saved"}, {"fontSize", 40}}));
    SummarizerClient client;
    QCOMPARE(client.token(), QStringLiteral("saved"));

    SignalRecorder recorder(&client);
    // Loading the same token again, an empty saved token, a missing key, a non-string and a
    // damaged file never change a token held in memory.
    client.loadTokenFromConfig();
    QVERIFY(writeConfig(QJsonObject{{"token", ""}}));
    client.loadTokenFromConfig();
    QVERIFY(writeConfig(QJsonObject{{"fontSize", 40}}));
    client.loadTokenFromConfig();
    QVERIFY(writeConfig(QJsonObject{{"token", 12}}));
    client.loadTokenFromConfig();
    QFile damaged(FileManager::configFilePath());
    QVERIFY(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write("{ not json");
    damaged.close();
    client.loadTokenFromConfig();
    QCOMPARE(client.token(), QStringLiteral("saved"));
    QCOMPARE(recorder.entries(), QStringList());

    QVERIFY(writeConfig(QJsonObject{{"token", "another"}}));
    client.loadTokenFromConfig();
    QCOMPARE(recorder.entries(), QStringList{"token=another"});
}

void TestSummarizerClient::argumentChecksComeInOrderAndSendNothing_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<bool>("withToken");
    QTest::addColumn<QByteArray>("signal");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("abortsInFlight");

    const QByteArray registration = SIGNAL(registrationError(QString));
    const QByteArray login = SIGNAL(loginError(QString));
    const QByteArray summarize = SIGNAL(summarizeError(QString));
    const QByteArray preferences = SIGNAL(preferencesUpdateError(QString));
    const QByteArray sync = SIGNAL(getSummariesError(QString));
    const QByteArray status = SIGNAL(statusUpdateError(QString));
    const QByteArray statusOk = SIGNAL(statusUpdateSuccess());
    const QByteArray translate = SIGNAL(translateSummaryError(QString));
    const QByteArray narration = SIGNAL(requestNarrationError(QString));
    const QString required = QStringLiteral("User handle and password are required");
    const QString notLoggedIn = QStringLiteral("Not logged in. Please login first.");
    const QString idAndLanguage = QStringLiteral("Summary ID and language are required");

    QTest::addRow("register: empty handle") << Call([](SummarizerClient &c) { c.registerUser("", "pw"); })
                                            << true << registration << required << false;
    QTest::addRow("register: empty password") << Call([](SummarizerClient &c) { c.registerUser("me", ""); })
                                              << true << registration << required << false;
    QTest::addRow("login: empty handle") << Call([](SummarizerClient &c) { c.login("", "pw"); }) << false << login
                                         << required << false;
    QTest::addRow("login: empty password") << Call([](SummarizerClient &c) { c.login("me", ""); }) << false
                                           << login << required << false;
    QTest::addRow("summarize: url before token") << Call([](SummarizerClient &c) { c.summarize(""); }) << false
                                                 << summarize << "URL is required" << false;
    QTest::addRow("summarize: no token") << Call([](SummarizerClient &c) { c.summarize("example.com"); }) << false
                                         << summarize << notLoggedIn << false;
    QTest::addRow("summarize: address invalid even as https")
        << Call([](SummarizerClient &c) { c.summarize(" exa mple.com "); }) << true << summarize
        << "Invalid URL format" << true;
    QTest::addRow("preferences: token before language")
        << Call([](SummarizerClient &c) { c.updatePreferences(true, "e"); }) << false << preferences << notLoggedIn
        << false;
    QTest::addRow("preferences: one-letter language")
        << Call([](SummarizerClient &c) { c.updatePreferences(true, " E "); }) << true << preferences
        << "Preferred language must be an ISO 639-1 code or empty" << false;
    QTest::addRow("sync: no token") << Call([](SummarizerClient &c) { c.getSummaries(20, ""); }) << false << sync
                                    << notLoggedIn << false;
    QTest::addRow("sync: dot-dot status filter")
        << Call([](SummarizerClient &c) { c.getSummaries(20, "", " .. "); }) << true << sync
        << "Invalid status filter" << false;
    QTest::addRow("status: token before empty list")
        << Call([](SummarizerClient &c) { c.postSummariesStatus({}, "read"); }) << false << status << notLoggedIn
        << false;
    QTest::addRow("status: empty list before status check")
        << Call([](SummarizerClient &c) { c.postSummariesStatus({}, "archive"); }) << true << statusOk << QString()
        << false;
    QTest::addRow("status: neither read nor keep")
        << Call([](SummarizerClient &c) { c.postSummariesStatus({QVariantMap{{"id", "a"}}}, "archive"); }) << true
        << status << "Invalid status. Use read or keep." << false;
    QTest::addRow("status: no update with an id")
        << Call([](SummarizerClient &c) { c.postSummariesStatus({QVariantMap{{"version", 2}}, "x"}, "keep"); })
        << true << statusOk << QString() << true;
    QTest::addRow("translate: empty id before token")
        << Call([](SummarizerClient &c) { c.translateSummary("", "de"); }) << false << translate << idAndLanguage
        << false;
    QTest::addRow("translate: blank language before token")
        << Call([](SummarizerClient &c) { c.translateSummary("3f2a", "  "); }) << false << translate
        << idAndLanguage << false;
    QTest::addRow("translate: dot id") << Call([](SummarizerClient &c) { c.translateSummary(".", "de"); }) << true
                                       << translate << "Invalid summary ID" << false;
    QTest::addRow("translate: no token") << Call([](SummarizerClient &c) { c.translateSummary("3f2a", "de"); })
                                         << false << translate << notLoggedIn << false;
    QTest::addRow("narration: empty id") << Call([](SummarizerClient &c) { c.requestSummaryNarration("", "de"); })
                                         << true << narration << idAndLanguage << false;
    QTest::addRow("narration: dot-dot id")
        << Call([](SummarizerClient &c) { c.requestSummaryNarration("..", "de"); }) << true << narration
        << "Invalid summary ID" << false;
    QTest::addRow("narration: no token")
        << Call([](SummarizerClient &c) { c.requestSummaryNarration("3f2a", "de"); }) << false << narration
        << notLoggedIn << false;
}

void TestSummarizerClient::argumentChecksComeInOrderAndSendNothing()
{
    QFETCH(Call, call);
    QFETCH(bool, withToken);
    QFETCH(QByteArray, signal);
    QFETCH(QString, message);
    QFETCH(bool, abortsInFlight);

    std::unique_ptr<SummarizerClient> client(withToken ? loggedInClient().release() : new SummarizerClient);
    QVERIFY(client);
    QCOMPARE(client->token().isEmpty(), !withToken);

    // A request in flight that needs no token; the row's own signal must not be its error signal.
    m_fake.enqueue(FakeResponse::silent());
    const bool registrationRow = signal == QByteArray(SIGNAL(registrationError(QString)));
    if (registrationRow)
        client->login("someone", "pw");
    else
        client->registerUser("someone", "pw");
    QTRY_COMPARE(m_fake.requestCount(), 1);
    QSignalSpy inFlightError(client.get(), registrationRow ? SIGNAL(loginError(QString))
                                                           : SIGNAL(registrationError(QString)));
    QSignalSpy outcome(client.get(), signal.constData());

    call(*client);

    QCOMPARE(outcome.count(), 1);
    if (!message.isEmpty())
        QCOMPARE(outcome.first().value(0).toString(), message);
    QCOMPARE(inFlightError.count(), abortsInFlight ? 1 : 0);
    QCOMPARE(client->busy(), !abortsInFlight);
    QCOMPARE(openReplies(*client), abortsInFlight ? 0 : 1);
}

void TestSummarizerClient::helloWithoutTokenDoesNothing()
{
    SummarizerClient client;
    SignalRecorder recorder(&client);
    client.hello();
    QCOMPARE(recorder.entries(), QStringList());
    QCOMPARE(openReplies(client), 0);
}

void TestSummarizerClient::requestsAreFramedExactly_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("rawPath");
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("contentType");
    QTest::addColumn<bool>("authorization");
    QTest::addColumn<bool>("secret");
    QTest::addColumn<QJsonObject>("body");

    const QJsonObject credentials{{"user_handle", " me "}, {"password", "pa ss"}};
    QTest::addRow("register") << Call([](SummarizerClient &c) { c.registerUser(" me ", "pa ss"); }) << QByteArray("POST")
                              << QByteArray("/register") << QString() << true << false << true << credentials;
    QTest::addRow("login") << Call([](SummarizerClient &c) { c.login(" me ", "pa ss"); }) << QByteArray("POST")
                           << QByteArray("/login") << QString() << true << false << false << credentials;
    QTest::addRow("hello") << Call([](SummarizerClient &c) { c.hello(); }) << QByteArray("GET") << QByteArray("/me")
                           << QString() << false << true << false << QJsonObject();
    QTest::addRow("preferences") << Call([](SummarizerClient &c) { c.updatePreferences(false, " EN-us "); })
                                 << QByteArray("PATCH") << QByteArray("/me/preferences") << QString() << true << true
                                 << false
                                 << QJsonObject{{"picks_opt_in", false}, {"preferred_language", "en"}};
    QTest::addRow("preferences: original language")
        << Call([](SummarizerClient &c) { c.updatePreferences(true, ""); }) << QByteArray("PATCH")
        << QByteArray("/me/preferences") << QString() << true << true << false
        << QJsonObject{{"picks_opt_in", true}, {"preferred_language", ""}};
    QTest::addRow("preferences: long name cut")
        << Call([](SummarizerClient &c) { c.updatePreferences(true, "english"); }) << QByteArray("PATCH")
        << QByteArray("/me/preferences") << QString() << true << true << false
        << QJsonObject{{"picks_opt_in", true}, {"preferred_language", "en"}};
    QTest::addRow("summarize: scheme added, all options")
        << Call([](SummarizerClient &c) { c.summarize("  example.com/news/1  ", "en-GB", true); })
        << QByteArray("POST") << QByteArray("/summarize") << QString() << true << true << false
        << QJsonObject{{"url", "https://example.com/news/1"}, {"translation", "en"}, {"narration", true}};
    QTest::addRow("summarize: scheme kept, no options")
        << Call([](SummarizerClient &c) { c.summarize(" ftp://files.example.org/a ", "   ", false); })
        << QByteArray("POST") << QByteArray("/summarize") << QString() << true << true << false
        << QJsonObject{{"url", "ftp://files.example.org/a"}};
    QTest::addRow("summarize: only spaces") << Call([](SummarizerClient &c) { c.summarize("   "); })
                                            << QByteArray("POST") << QByteArray("/summarize") << QString() << true
                                            << true << false << QJsonObject{{"url", "https://"}};
    QTest::addRow("summarize: one-letter translation sent")
        << Call([](SummarizerClient &c) { c.summarize("http://a.example/x", " D "); }) << QByteArray("POST")
        << QByteArray("/summarize") << QString() << true << true << false
        << QJsonObject{{"url", "http://a.example/x"}, {"translation", "d"}};
    QTest::addRow("sync: filters") << Call([](SummarizerClient &c) { c.getSummaries(50, "", " keep ", "PT-br"); })
                                   << QByteArray("GET") << QByteArray("/summaries/keep") << "limit=50&lang=pt"
                                   << true << true << false << QJsonObject();
    QTest::addRow("sync: no query") << Call([](SummarizerClient &c) { c.getSummaries(0, ""); }) << QByteArray("GET")
                                    << QByteArray("/summaries") << QString() << true << true << false
                                    << QJsonObject();
    QTest::addRow("sync: cursor kept apart")
        << Call([](SummarizerClient &c) { c.getSummaries(5, "a&b=c#d"); }) << QByteArray("GET")
        << QByteArray("/summaries") << "limit=5&cursor=a%26b%3Dc%23d" << true << true << false << QJsonObject();
    QTest::addRow("sync: status is one segment")
        << Call([](SummarizerClient &c) { c.getSummaries(1, "", "x/../y?z"); }) << QByteArray("GET")
        << QByteArray("/summaries/x%2F..%2Fy%3Fz") << "limit=1" << true << true << false << QJsonObject();
    QTest::addRow("status update")
        << Call([](SummarizerClient &c) { c.postSummariesStatus({QVariantMap{{"id", "a"}, {"version", 2}}}, " READ "); })
        << QByteArray("POST") << QByteArray("/summaries/status") << QString() << true << true << false
        << QJsonObject{{"updates", QJsonArray{QJsonObject{{"id", "a"}, {"version", 2}}}}, {"status", "read"}};
    QTest::addRow("translate") << Call([](SummarizerClient &c) { c.translateSummary("3f2a", " Deutsch "); })
                               << QByteArray("POST") << QByteArray("/summaries/3f2a/translate") << QString() << true
                               << true << false << QJsonObject{{"language", "de"}};
    QTest::addRow("narration") << Call([](SummarizerClient &c) { c.requestSummaryNarration("3f2a", "EN"); })
                               << QByteArray("POST") << QByteArray("/summaries/3f2a/tts") << QString() << true
                               << true << false << QJsonObject{{"language", "en"}};
    QTest::addRow("translate: id is one segment")
        << Call([](SummarizerClient &c) { c.translateSummary("a?b#c%d/e", "de"); }) << QByteArray("POST")
        << QByteArray("/summaries/a%3Fb%23c%25d%2Fe/translate") << QString() << true << true << false
        << QJsonObject{{"language", "de"}};
    QTest::addRow("narration: dots inside an id")
        << Call([](SummarizerClient &c) { c.requestSummaryNarration("..x", "de"); }) << QByteArray("POST")
        << QByteArray("/summaries/..x/tts") << QString() << true << true << false << QJsonObject{{"language", "de"}};
}

void TestSummarizerClient::requestsAreFramedExactly()
{
    QFETCH(Call, call);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, rawPath);
    QFETCH(QString, query);
    QFETCH(bool, contentType);
    QFETCH(bool, authorization);
    QFETCH(bool, secret);
    QFETCH(QJsonObject, body);

    auto client = loggedInClient();
    QVERIFY(client);
    m_fake.enqueue(FakeResponse::silent());
    call(*client);
    QTRY_COMPARE(m_fake.requestCount(), 1);

    const FakeRequest request = m_fake.lastRequest();
    QCOMPARE(request.method, method);
    QCOMPARE(request.rawPath, rawPath);
    QCOMPARE(request.query, query);
    QCOMPARE(request.header("content-type"), contentType ? QByteArray("application/json") : QByteArray());
    QCOMPARE(request.header("user-agent"), QByteArray("Sorvane/1.0"));
    QCOMPARE(request.header("authorization"), authorization ? "Bearer " + kToken.toUtf8() : QByteArray());
    QCOMPARE(request.header("x-sorvane-secret"), secret ? QByteArray(SORVANE_TEST_SECRET) : QByteArray());
    if (body.isEmpty())
        QCOMPARE(request.body, QByteArray());
    else
        QCOMPARE(request.body, indented(body));
}

void TestSummarizerClient::patchBodyLivesWithItsReply()
{
    auto client = loggedInClient();
    QVERIFY(client);
    m_fake.enqueue(FakeResponse::json(200, "{}"));
    QSignalSpy done(client.get(), &SummarizerClient::preferencesUpdateSuccess);
    client->updatePreferences(true, "de");
    const QList<QBuffer *> buffers = client->findChildren<QBuffer *>();
    QCOMPARE(buffers.size(), 1);
    QVERIFY(qobject_cast<QNetworkReply *>(buffers.first()->parent()));
    QVERIFY(done.wait());
    QTRY_VERIFY(client->findChildren<QBuffer *>().isEmpty());
}

void TestSummarizerClient::outcomesAndHttpMessages_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("expected");

    const Call registration = [](SummarizerClient &c) { c.registerUser("me", "pw"); };
    const Call login = [](SummarizerClient &c) { c.login("me", "pw"); };
    const Call hello = [](SummarizerClient &c) { c.hello(); };
    const Call preferences = [](SummarizerClient &c) { c.updatePreferences(true, "de"); };
    const Call summarize = [](SummarizerClient &c) { c.summarize("example.com"); };
    const Call sync = [](SummarizerClient &c) { c.getSummaries(10, ""); };
    const Call status = [](SummarizerClient &c) { c.postSummariesStatus({QVariantMap{{"id", "a"}}}, "keep"); };
    const Call translate = [](SummarizerClient &c) { c.translateSummary("3f2a", "de"); };
    const Call narration = [](SummarizerClient &c) { c.requestSummaryNarration("3f2a", "de"); };
    const QString expired = QStringLiteral("HTTP 401: Session expired. Please login again.");

    // Success handling.
    QTest::addRow("register") << registration << 201 << QByteArray("ignored")
                              << QStringList{"busy=true", "busy=false", "registrationSuccess"};
    QTest::addRow("login") << login << 200 << QByteArray(R"({"token":"fresh"})")
                           << QStringList{"busy=true", "token=fresh", "busy=false", "loginSuccess"};
    QTest::addRow("login: null token") << login << 200 << QByteArray(R"({"token":null})")
                                       << QStringList{"busy=true", "token=", "busy=false", "loginSuccess"};
    QTest::addRow("login: not JSON") << login << 200 << QByteArray("token=abc")
                                     << QStringList{"busy=true", "busy=false", "loginError(Invalid response format)"};
    QTest::addRow("login: array") << login << 200 << QByteArray("[]")
                                  << QStringList{"busy=true", "busy=false", "loginError(Invalid response format)"};
    QTest::addRow("login: no token member")
        << login << 200 << QByteArray(R"({"user":"me"})")
        << QStringList{"busy=true", "busy=false", "loginError(Token not found in response)"};
    QTest::addRow("hello") << hello << 200 << QByteArray("x") << QStringList{"busy=true", "busy=false", "helloSuccess"};
    QTest::addRow("preferences") << preferences << 204 << QByteArray()
                                 << QStringList{"busy=true", "busy=false", "preferencesUpdateSuccess"};
    QTest::addRow("summarize: accepted") << summarize << 202 << QByteArray("whatever")
                                         << QStringList{"busy=true", "busy=false", "summarizeStarted"};
    QTest::addRow("summarize: immediate")
        << summarize << 200
        << QByteArray(R"({"title":"T","markdown_summary":"# M","source":"https://s","images":[1,"a"],"links":"x","tags":["t"],"other":1})")
        << QStringList{"busy=true", "busy=false", R"(summarizeSuccess(T, # M, https://s, ["","a"], [], ["t"]))"};
    QTest::addRow("summarize: empty object")
        << summarize << 201 << QByteArray("{}")
        << QStringList{"busy=true", "busy=false", "summarizeSuccess(, , , [], [], [])"};
    QTest::addRow("summarize: not an object")
        << summarize << 200 << QByteArray("[1]")
        << QStringList{"busy=true", "busy=false", "summarizeError(Invalid response format)"};
    QTest::addRow("status update") << status << 200 << QByteArray("ignored") << QStringList{"statusUpdateSuccess"};
    QTest::addRow("translate: accepted") << translate << 202 << QByteArray("[not json")
                                         << QStringList{"busy=true", "translateSummaryStarted", "busy=false"};
    QTest::addRow("translate: immediate")
        << translate << 200 << QByteArray(R"({"id":"3f2a","translations":{"de":{"title":"T"}},"tags":["a",1]})")
        << QStringList{"busy=true", "busy=false",
                       R"(translateSummarySuccess({"id":"3f2a","tags":["a",1],"translations":{"de":{"title":"T"}}}))"};
    QTest::addRow("translate: array")
        << translate << 200 << QByteArray("[]")
        << QStringList{"busy=true", "busy=false", "translateSummaryError(Invalid response format)"};
    QTest::addRow("narration: accepted") << narration << 202 << QByteArray()
                                         << QStringList{"busy=true", "requestNarrationStarted", "busy=false"};
    QTest::addRow("narration: done at once") << narration << 200 << QByteArray("not json")
                                             << QStringList{"busy=true", "busy=false", "requestNarrationStarted"};

    // HTTP messages.
    QTest::addRow("401 to login") << login << 401 << QByteArray()
                                  << QStringList{"busy=true", "token=", "tokenExpired", "loginError(" + expired + ")",
                                                 "busy=false"};
    QTest::addRow("401 with a message") << summarize << 401 << QByteArray(R"({"message":"bad token"})")
                                        << QStringList{"busy=true", "token=", "tokenExpired",
                                                       "summarizeError(HTTP 401: bad token)", "busy=false"};
    QTest::addRow("401 to hello") << hello << 401 << QByteArray()
                                  << QStringList{"busy=true", "token=", "tokenExpired", "helloError(" + expired + ")",
                                                 "busy=false"};
    QTest::addRow("409 to registration")
        << registration << 409 << QByteArray()
        << QStringList{"busy=true", "registrationError(HTTP 409: Such handle already exists)", "busy=false"};
    QTest::addRow("409 with server text") << registration << 409 << QByteArray(R"({"error":"taken"})")
                                          << QStringList{"busy=true", "registrationError(HTTP 409: taken)",
                                                         "busy=false"};
    QTest::addRow("409 to another request") << summarize << 409 << QByteArray()
                                            << QStringList{"busy=true", "summarizeError(HTTP 409: Conflict)",
                                                           "busy=false"};
    QTest::addRow("429 error text") << translate << 429 << QByteArray(R"({"error":"Slow down"})")
                                    << QStringList{"busy=true", "translateSummaryError(HTTP 429: Slow down)",
                                                   "busy=false"};
    QTest::addRow("503 message text") << narration << 503 << QByteArray(R"({"message":"Maintenance"})")
                                      << QStringList{"busy=true", "requestNarrationError(HTTP 503: Maintenance)",
                                                     "busy=false"};
    QTest::addRow("500 numeric error") << summarize << 500 << QByteArray(R"({"error":5,"message":"m"})")
                                       << QStringList{"busy=true", "summarizeError(HTTP 500: Internal Server Error)",
                                                      "busy=false"};
    QTest::addRow("empty error wins over message")
        << summarize << 502 << QByteArray(R"({"error":"","message":"m"})")
        << QStringList{"busy=true", "summarizeError(HTTP 502: Bad Gateway)", "busy=false"};
    QTest::addRow("400 not JSON") << hello << 400 << QByteArray("<html>")
                                  << QStringList{"busy=true", "helloError(HTTP 400: Bad Request)", "busy=false"};
    QTest::addRow("403 JSON array") << hello << 403 << QByteArray(R"(["error"])")
                                    << QStringList{"busy=true", "helloError(HTTP 403: Forbidden)", "busy=false"};
    QTest::addRow("404 unknown summary")
        << translate << 404 << QByteArray()
        << QStringList{"busy=true", "translateSummaryError(HTTP 404: Not Found)", "busy=false"};
    QTest::addRow("418 other status") << hello << 418 << QByteArray()
                                      << QStringList{"busy=true", "helloError(HTTP 418: Server Error)", "busy=false"};
    QTest::addRow("preferences failure")
        << preferences << 400 << QByteArray(R"({"error":"bad language"})")
        << QStringList{"busy=true", "preferencesUpdateError(HTTP 400: bad language)", "busy=false"};
    QTest::addRow("status update failure") << status << 400 << QByteArray()
                                           << QStringList{"statusUpdateError(HTTP 400: Bad Request)"};
    QTest::addRow("sync page failure")
        << sync << 500 << QByteArray()
        << QStringList{"getSummariesProgress(1)", "busy=true", "getSummariesError(HTTP 500: Internal Server Error)",
                       "getSummariesProgress(0)", "busy=false"};
    // A redirect is not followed and reaches the handler without an error.
    QTest::addRow("302 not followed") << summarize << 302 << QByteArray()
                                      << QStringList{"busy=true", "summarizeError(HTTP 302: Server Error)",
                                                     "busy=false"};
    QTest::addRow("302 with a message") << hello << 302 << QByteArray(R"({"message":"moved"})")
                                        << QStringList{"busy=true", "helloError(HTTP 302: moved)", "busy=false"};
    QTest::addRow("302 to a sync page")
        << sync << 302 << QByteArray()
        << QStringList{"getSummariesProgress(1)", "busy=true", "getSummariesError(HTTP 302: Server Error)",
                       "getSummariesProgress(0)", "busy=false"};
}

void TestSummarizerClient::outcomesAndHttpMessages()
{
    QFETCH(Call, call);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, expected);

    auto client = loggedInClient();
    QVERIFY(client);
    FakeResponse response = FakeResponse::json(status, body);
    if (status == 302)
        response.headers.append(qMakePair(QByteArray("Location"), QByteArray("http://127.0.0.2:47611/elsewhere")));
    m_fake.enqueue(response);
    SignalRecorder recorder(client.get());
    call(*client);
    QTRY_COMPARE(recorder.entries(), expected);
    QCOMPARE(m_fake.requestCount(), 1);
    QTRY_COMPARE(client->findChildren<QNetworkReply *>().size(), 0);
    QCOMPARE(recorder.entries(), expected);
}

void TestSummarizerClient::transportFailuresAreNetworkErrors()
{
    auto client = loggedInClient();
    QVERIFY(client);
    SignalRecorder recorder(client.get());

    // Closed without an answer (Qt tries again a few times): no status, so Qt's text.
    m_fake.setHandler([](const FakeRequest &) {
        FakeResponse closed;
        closed.mode = FakeResponse::CloseAtOnce;
        return closed;
    });
    client->hello();
    QTRY_COMPARE(recorder.entries().size(), 3);
    QCOMPARE(recorder.entries().at(0), QStringLiteral("busy=true"));
    QVERIFY2(recorder.entries().at(1).startsWith("helloError(Network error: ")
                 && recorder.entries().at(1).size() > int(qstrlen("helloError(Network error: )")),
             qPrintable(recorder.entries().at(1)));
    QCOMPARE(recorder.entries().at(2), QStringLiteral("busy=false"));

    // Broken after the headers: the status had arrived, so the HTTP form of the message.
    recorder.clear();
    FakeResponse cut = FakeResponse::json(200, R"({"title":"a long enough body to be cut"})");
    cut.mode = FakeResponse::CutAfterHeaders;
    m_fake.enqueue(cut);
    client->summarize("example.com");
    QTRY_COMPARE(recorder.entries(),
                 (QStringList{"busy=true", "summarizeError(HTTP 200: Server Error)", "busy=false"}));
}

void TestSummarizerClient::startingARequestAbortsTheOneInFlight()
{
    auto client = loggedInClient();
    QVERIFY(client);
    m_fake.enqueue(FakeResponse::silent());
    m_fake.enqueue(FakeResponse::json(202, QByteArray()));
    SignalRecorder recorder(client.get());

    client->hello();
    QTRY_COMPARE(m_fake.requestCount(), 1);
    client->summarize("example.com");
    // The superseded request is reported inside the call that replaced it.
    QCOMPARE(recorder.entries(), (QStringList{"busy=true", "helloError(Network error: Operation canceled)",
                                              "busy=false", "busy=true"}));
    QTRY_COMPARE(recorder.entries(), (QStringList{"busy=true", "helloError(Network error: Operation canceled)",
                                                  "busy=false", "busy=true", "busy=false", "summarizeStarted"}));
    QCOMPARE(m_fake.requestCount(), 2);
    QCOMPARE(m_fake.lastRequest().rawPath, QByteArray("/summarize"));

    // The status update never raises busy, but still ends the request in flight.
    recorder.clear();
    m_fake.enqueue(FakeResponse::silent());
    m_fake.enqueue(FakeResponse::json(200, "{}"));
    client->translateSummary("3f2a", "de");
    QTRY_COMPARE(m_fake.requestCount(), 3);
    client->postSummariesStatus({QVariantMap{{"id", "a"}}}, "read");
    QTRY_COMPARE(recorder.entries(),
                 (QStringList{"busy=true", "translateSummaryError(Network error: Operation canceled)", "busy=false",
                              "statusUpdateSuccess"}));
}

void TestSummarizerClient::requestStartedFromAnOutcomeSlotKeepsBusy()
{
    auto client = loggedInClient();
    QVERIFY(client);
    m_fake.enqueue(FakeResponse::json(500, QByteArray()));
    m_fake.enqueue(FakeResponse::silent());
    SummarizerClient *raw = client.get();
    connect(raw, &SummarizerClient::summarizeError, raw, [raw]() { raw->hello(); });
    SignalRecorder recorder(raw);

    client->summarize("example.com");
    QTRY_COMPARE(m_fake.requestCount(), 2);
    // The hello started from the error slot is the request in flight: busy stays up.
    QCOMPARE(recorder.entries(), (QStringList{"busy=true", "summarizeError(HTTP 500: Internal Server Error)"}));
    QVERIFY(client->busy());
    QCOMPARE(openReplies(*client), 1);
}

void TestSummarizerClient::destructionWithRequestInFlightIsSilent()
{
    auto client = loggedInClient();
    QVERIFY(client);
    m_fake.enqueue(FakeResponse::silent());
    SignalRecorder recorder(client.get());
    client->summarize("example.com");
    QTRY_COMPARE(m_fake.requestCount(), 1);
    client.reset();
    QCoreApplication::processEvents();
    QCOMPARE(recorder.entries(), QStringList{"busy=true"});
}

void TestSummarizerClient::loginSavesTokenKeepingOtherSettings()
{
    QVERIFY(writeConfig(QJsonObject{{"wordsPerMinute", 320}, {"userHandle", "me"}}));
    SummarizerClient client;
    QCOMPARE(client.token(), QString());

    m_fake.enqueue(FakeResponse::json(200, R"({"token":"fresh-token"})"));
    QSignalSpy success(&client, &SummarizerClient::loginSuccess);
    client.login("me", "pw");
    QVERIFY(success.wait());
    QCOMPARE(client.token(), QStringLiteral("fresh-token"));
    QCOMPARE(FileManager::readConfigObject(),
             (QJsonObject{{"wordsPerMinute", 320}, {"userHandle", "me"}, {"token", "fresh-token"}}));
    QCOMPARE(QFile::permissions(FileManager::configFilePath()),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);

    SummarizerClient restarted;
    QCOMPARE(restarted.token(), QStringLiteral("fresh-token"));

    // Logging out empties and saves the token; nothing is sent.
    SignalRecorder recorder(&restarted);
    restarted.logout();
    QCOMPARE(recorder.entries(), QStringList{"token="});
    QCOMPARE(FileManager::readConfigObject().value("token"), QJsonValue(QString()));
    QCOMPARE(FileManager::readConfigObject().value("wordsPerMinute"), QJsonValue(320));
    QCOMPARE(m_fake.requestCount(), 1);

    // A damaged file is replaced by one holding only the token.
    QFile damaged(FileManager::configFilePath());
    QVERIFY(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write("][");
    damaged.close();
    m_fake.enqueue(FakeResponse::json(200, R"({"token":"again"})"));
    QSignalSpy again(&restarted, &SummarizerClient::loginSuccess);
    restarted.login("me", "pw");
    QVERIFY(again.wait());
    QCOMPARE(FileManager::readConfigObject(), (QJsonObject{{"token", "again"}}));
}

void TestSummarizerClient::unauthorizedClearsOnlyTheTokenInMemory()
{
    auto client = loggedInClient();
    QVERIFY(client);
    m_fake.enqueue(FakeResponse::json(401, QByteArray()));
    QSignalSpy expired(client.get(), &SummarizerClient::tokenExpired);
    client->getSummaries(10, "");
    QVERIFY(expired.wait());
    QCOMPARE(client->token(), QString());
    QCOMPARE(FileManager::readConfigObject().value("token").toString(), kToken);
    SummarizerClient restarted;
    QCOMPARE(restarted.token(), kToken);
}

void TestSummarizerClient::helloAnsweredUnauthorizedWithoutErrorLogsOut()
{
    auto client = loggedInClient();
    QVERIFY(client);
    // Qt reports every answer from 400 up as an error; an answer served from the cache is
    // not, whatever its status.
    QNetworkAccessManager *manager = client->findChild<QNetworkAccessManager *>();
    QVERIFY(manager);
    manager->setCache(new OneEntryCache(QUrl(QStringLiteral(SORVANE_TEST_CLIENT_URL "/me")), 401));
    SignalRecorder recorder(client.get());
    client->hello();
    QTRY_COMPARE(recorder.entries(),
                 (QStringList{"busy=true", "token=", "tokenExpired", "helloUnauthorized", "busy=false"}));
    QCOMPARE(FileManager::readConfigObject().value("token"), QJsonValue(QString()));
}

void TestSummarizerClient::logoutLeavesRequestRunning()
{
    auto client = loggedInClient();
    QVERIFY(client);
    FakeResponse late = FakeResponse::json(200, "{}");
    late.delayMs = 50;
    m_fake.enqueue(late);
    SignalRecorder recorder(client.get());
    client->hello();
    client->logout();
    QTRY_COMPARE(recorder.entries(), (QStringList{"busy=true", "token=", "busy=false", "helloSuccess"}));
}

void TestSummarizerClient::syncFollowsCursorsPageByPage()
{
    auto client = loggedInClient();
    QVERIFY(client);
    m_fake.setHandler([](const FakeRequest &request) {
        const QString cursor = request.queryItem(QStringLiteral("cursor"));
        if (cursor.isEmpty())
            return FakeResponse::json(200, R"({"items":[{"id":"a"},{"id":"b"}],"next_cursor":"c2"})");
        if (cursor == QLatin1String("c2"))
            return FakeResponse::json(200, R"({"items":[{"id":"c"}],"next_cursor":null,"cursor":"c3"})");
        return FakeResponse::json(200, R"({"items":[],"next_cursor":""})");
    });
    SignalRecorder recorder(client.get());
    LogRecorder log;

    client->getSummaries(50, "", " keep ", "PT-br");
    const QStringList expected{"getSummariesProgress(1)",
                               "busy=true",
                               R"(summariesReceived([{"id":"a"},{"id":"b"}], c2))",
                               "getSummariesProgress(2)",
                               R"(summariesReceived([{"id":"c"}], c3))",
                               "getSummariesProgress(3)",
                               "summariesReceived([], )",
                               "busy=false",
                               "getSummariesProgress(0)"};
    QTRY_COMPARE(recorder.entries(), expected);

    const QList<FakeRequest> requests = m_fake.requests();
    QCOMPARE(requests.size(), 3);
    const QStringList queries{"limit=50&lang=pt", "limit=50&cursor=c2&lang=pt", "limit=50&cursor=c3&lang=pt"};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(requests.at(i).rawPath, QByteArray("/summaries/keep"));
        QCOMPARE(requests.at(i).query, queries.at(i));
    }
    const QStringList debug = log.lines(QtDebugMsg);
    const QStringList expectedLines{"[SummarizerClient] Received 2 summaries in page 1",
                                    "[SummarizerClient] Next cursor: \"c2\"",
                                    "[SummarizerClient] Fetching next page with cursor: \"c2\"",
                                    "[SummarizerClient] Received 1 summaries in page 2",
                                    "[SummarizerClient] Next cursor (legacy): \"c3\"",
                                    "[SummarizerClient] Fetching next page with cursor: \"c3\"",
                                    "[SummarizerClient] Received 0 summaries in page 3",
                                    "[SummarizerClient] Next cursor: \"\"",
                                    "[SummarizerClient] Sync complete - all pages fetched"};
    QCOMPARE(debug, expectedLines);
}

void TestSummarizerClient::syncPagingVariants()
{
    auto client = loggedInClient();
    QVERIFY(client);

    // A first page without a limit stores 20 for the follow-up pages; a page whose items
    // are not an array delivers an empty page and still follows its cursor.
    m_fake.enqueue(FakeResponse::json(200, R"({"items":{"id":"a"},"next_cursor":"n2"})"));
    m_fake.enqueue(FakeResponse::json(200, R"({"items":[{"id":"b"}]})"));
    SignalRecorder recorder(client.get());
    LogRecorder log;
    client->getSummaries(0, "");
    QTRY_COMPARE(recorder.entries(),
                 (QStringList{"getSummariesProgress(1)", "busy=true", "summariesReceived([], n2)",
                              "getSummariesProgress(2)", R"(summariesReceived([{"id":"b"}], ))", "busy=false",
                              "getSummariesProgress(0)"}));
    QCOMPARE(m_fake.requests().at(0).query, QString());
    QCOMPARE(m_fake.requests().at(1).query, QStringLiteral("limit=20&cursor=n2"));
    QVERIFY(log.lines(QtWarningMsg)
                .contains("[SummarizerClient] Response missing 'items' array or 'items' is not an array"));

    // A page that is not a JSON object ends the sync without the final progress signal.
    recorder.clear();
    log.clear();
    m_fake.enqueue(FakeResponse::json(200, R"({"items":[],"next_cursor":"n2"})"));
    m_fake.enqueue(FakeResponse::json(200, "[]"));
    client->getSummaries(5, "");
    QTRY_COMPARE(recorder.entries(),
                 (QStringList{"getSummariesProgress(1)", "busy=true", "summariesReceived([], n2)",
                              "getSummariesProgress(2)", "busy=false",
                              "getSummariesError(Invalid response format)"}));
    QCOMPARE(log.lines(QtWarningMsg),
             QStringList{"[SummarizerClient] Invalid JSON response format - Error: \"no error occurred\" at position 0"});
}

void TestSummarizerClient::newPageCallReplacesPageInFlight_data()
{
    QTest::addColumn<QString>("secondCursor");
    QTest::addColumn<QStringList>("expected");
    QTest::addRow("new sync") << QString()
                              << QStringList{"getSummariesProgress(1)", "busy=true", "getSummariesProgress(1)",
                                             R"(summariesReceived([{"id":"b"}], ))", "busy=false",
                                             "getSummariesProgress(0)"};
    QTest::addRow("next page") << QStringLiteral("c2")
                               << QStringList{"getSummariesProgress(1)", "busy=true", "getSummariesProgress(2)",
                                              R"(summariesReceived([{"id":"b"}], ))", "busy=false",
                                              "getSummariesProgress(0)"};
}

void TestSummarizerClient::newPageCallReplacesPageInFlight()
{
    QFETCH(QString, secondCursor);
    QFETCH(QStringList, expected);

    auto client = loggedInClient();
    QVERIFY(client);
    // The first page answers late, with a cursor that must never be followed.
    FakeResponse late = FakeResponse::json(200, R"({"items":[{"id":"late"}],"next_cursor":"never"})");
    late.delayMs = 150;
    m_fake.enqueue(late);
    m_fake.enqueue(FakeResponse::json(200, R"({"items":[{"id":"b"}]})"));
    SignalRecorder recorder(client.get());

    client->getSummaries(10, "");
    QTRY_COMPARE(m_fake.requestCount(), 1);
    client->getSummaries(10, secondCursor);
    QTRY_COMPARE(recorder.entries(), expected);

    // The replaced request leaves nothing behind and reports nothing, even after its answer.
    QTRY_COMPARE(m_fake.openRequests(), 0);
    QTRY_COMPARE(client->findChildren<QNetworkReply *>().size(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(recorder.entries(), expected);
    QCOMPARE(m_fake.requestCount(), 2);
}

void TestSummarizerClient::statusUpdatesAreFiltered()
{
    auto client = loggedInClient();
    QVERIFY(client);
    m_fake.enqueue(FakeResponse::json(200, "{}"));
    const QVariantList updates{
        QVariantMap{{"id", "a"}, {"version", "7"}, {"progress", 0.5}, {"read_style", "  rsvp "}},
        QVariantMap{{"id", 42}, {"version", 1}, {"progress", 1.5}},
        QVariantMap{{"version", 3}, {"progress", 0.2}},
        QVariantMap{{"id", "b"}, {"progress", -0.1}, {"read_style", "   "}},
        QVariantMap{{"id", "c"}, {"progress", "not a number"}, {"version", "x"}},
        QVariantMap{{"id", "d"}, {"progress", 0}},
        QVariantMap{{"id", "e"}, {"progress", 1}},
        QVariantMap{{"id", "f"}, {"progress", qQNaN()}},
        QVariantMap{{"id", "g"}, {"progress", QVariant()}},
        QVariant(QStringLiteral("not a map")),
        QVariantMap{{"id", ""}},
    };
    QSignalSpy success(client.get(), &SummarizerClient::statusUpdateSuccess);
    client->postSummariesStatus(updates, "Keep");
    QVERIFY(success.wait());

    const QJsonArray expected{
        QJsonObject{{"id", "a"}, {"version", 7}, {"progress", 0.5}, {"read_style", "rsvp"}},
        QJsonObject{{"id", "42"}, {"version", 1}},
        QJsonObject{{"id", "b"}, {"version", 0}},
        QJsonObject{{"id", "c"}, {"version", 0}},
        QJsonObject{{"id", "d"}, {"version", 0}, {"progress", 0}},
        QJsonObject{{"id", "e"}, {"version", 0}, {"progress", 1}},
        QJsonObject{{"id", "f"}, {"version", 0}},
        QJsonObject{{"id", "g"}, {"version", 0}},
    };
    QCOMPARE(m_fake.lastRequest().body, indented(QJsonObject{{"updates", expected}, {"status", "keep"}}));
}

void TestSummarizerClient::failureLogLines()
{
    auto client = loggedInClient();
    QVERIFY(client);
    LogRecorder log;

    m_fake.enqueue(FakeResponse::json(500, QByteArray()));
    QSignalSpy syncError(client.get(), &SummarizerClient::getSummariesError);
    client->getSummaries(10, "");
    QVERIFY(syncError.wait());
    m_fake.enqueue(FakeResponse::json(302, QByteArray()));
    client->getSummaries(10, "");
    QVERIFY(syncError.wait());
    m_fake.enqueue(FakeResponse::json(503, QByteArray()));
    QSignalSpy preferencesError(client.get(), &SummarizerClient::preferencesUpdateError);
    client->updatePreferences(true, "");
    QVERIFY(preferencesError.wait());

    const QStringList expected{
        "\"HTTP 500: Internal Server Error\"",
        "[SummarizerClient] GetSummaries network error: \"HTTP 500: Internal Server Error\"",
        "\"HTTP 302: Server Error\"",
        "[SummarizerClient] GetSummaries request failed - Status: 302 - Error: \"HTTP 302: Server Error\"",
        "\"HTTP 503: Service Unavailable\"",
        "[Profile] Preference update failed: \"HTTP 503: Service Unavailable\""};
    QCOMPARE(log.lines(QtWarningMsg), expected);
    QVERIFY(log.lines(QtDebugMsg).contains("[Profile] Updating preferences: picks_opt_in= true preferred_language= <original>"));

    log.clear();
    QVERIFY(writeConfig(QJsonObject()));
    SummarizerClient fresh;
    fresh.getSummaries(10, "");
    QCOMPARE(log.lines(QtWarningMsg), QStringList{"[SummarizerClient] Cannot sync: not logged in"});
}

void TestSummarizerClient::summarizeRequestDump()
{
    auto client = loggedInClient();
    QVERIFY(client);
    m_fake.enqueue(FakeResponse::json(202, QByteArray()));
    m_fake.enqueue(FakeResponse::json(200, "{}"));
    m_fake.enqueue(FakeResponse::json(202, "{}"));
    LogRecorder log;
    QSignalSpy started(client.get(), &SummarizerClient::summarizeStarted);
    client->summarize("example.com", "DE");
    QVERIFY(started.wait());
    const QStringList expected{"Summarize request:",
                               "  URL: \"" SORVANE_TEST_CLIENT_URL "/summarize\"",
                               "  Method: POST",
                               "  Headers:",
                               "    Content-Type: application/json",
                               "    User-Agent: Sorvane/1.0",
                               "    Authorization: Bearer [token present]",
                               "  Body: \"{\\n    \\\"translation\\\": \\\"de\\\",\\n    \\\"url\\\": "
                               "\\\"https://example.com\\\"\\n}\\n\"",
                               "[Summarize] Accepted by server"};
    QCOMPARE(log.lines(QtDebugMsg), expected);

    log.clear();
    QSignalSpy translated(client.get(), &SummarizerClient::translateSummarySuccess);
    client->translateSummary("3f2a", "Deutsch");
    QVERIFY(translated.wait());
    QSignalSpy narration(client.get(), &SummarizerClient::requestNarrationStarted);
    client->requestSummaryNarration("3f2a", " EN ");
    QVERIFY(narration.wait());
    QCOMPARE(log.lines(QtDebugMsg),
             (QStringList{"[Translation] Requested: summary_id= \"3f2a\" language= \"de\"",
                          "[Narration] Requested: summary_id= \"3f2a\" language= \"en\"",
                          "[Narration] Accepted by server"}));
}

void TestSummarizerClient::secretsNeverReachTheLog()
{
    const QString password = QStringLiteral("pa55-w0rd-NEVER-LOGGED");
    const QString token = QStringLiteral("T0KEN-NEVER-LOGGED");
    LogRecorder log;
    SummarizerClient client;
    m_fake.setHandler([token](const FakeRequest &request) {
        if (request.path == QLatin1String("/login"))
            return FakeResponse::json(200, QJsonDocument(QJsonObject{{"token", token}}).toJson());
        if (request.path == QLatin1String("/me"))
            return FakeResponse::json(401, QByteArray());
        if (request.path == QLatin1String("/summarize"))
            return FakeResponse::json(200, R"({"title":"T"})");
        return FakeResponse::json(200, R"({"items":[]})");
    });

    QSignalSpy registered(&client, &SummarizerClient::registrationSuccess);
    client.registerUser("me", password);
    QVERIFY(registered.wait());
    QSignalSpy loggedIn(&client, &SummarizerClient::loginSuccess);
    client.login("me", password);
    QVERIFY(loggedIn.wait());
    QCOMPARE(client.token(), token);

    QSignalSpy summarized(&client, &SummarizerClient::summarizeSuccess);
    client.summarize("example.com/x", "de", true);
    QVERIFY(summarized.wait());
    QSignalSpy preferences(&client, &SummarizerClient::preferencesUpdateSuccess);
    client.updatePreferences(true, "de");
    QVERIFY(preferences.wait());
    QSignalSpy synced(&client, &SummarizerClient::summariesReceived);
    client.getSummaries(10, "");
    QVERIFY(synced.wait());
    QSignalSpy status(&client, &SummarizerClient::statusUpdateSuccess);
    client.postSummariesStatus({QVariantMap{{"id", "a"}}}, "read");
    QVERIFY(status.wait());
    QSignalSpy translated(&client, &SummarizerClient::translateSummarySuccess);
    client.translateSummary("a", "de");
    QVERIFY(translated.wait());
    QSignalSpy narrated(&client, &SummarizerClient::requestNarrationStarted);
    client.requestSummaryNarration("a", "de");
    QVERIFY(narrated.wait());
    // An aborted request, then the service refusing the token.
    m_fake.reset();
    m_fake.enqueue(FakeResponse::silent());
    m_fake.enqueue(FakeResponse::json(401, QByteArray()));
    client.translateSummary("a", "de");
    QTRY_VERIFY(m_fake.openRequests() == 1);
    QSignalSpy unauthorized(&client, &SummarizerClient::helloError);
    client.hello();
    QVERIFY(unauthorized.wait());
    client.logout();

    const QString all = log.joined();
    QVERIFY(all.contains(QLatin1String("    Authorization: Bearer [token present]")));
    QVERIFY(!all.contains(token));
    QVERIFY(!all.contains(password));
    QVERIFY(!all.contains(QLatin1String(SORVANE_TEST_SECRET)));
    QVERIFY(log.lines().size() > 10);
}

void TestSummarizerClient::unsendableTokenIsNeverSent_data()
{
    QTest::addColumn<bool>("fromLogin");
    QTest::addColumn<QString>("token");
    QTest::addRow("login reply smuggling a request") << true << "t0k\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
    QTest::addRow("login reply with a non-ASCII letter") << true << "t\u00f6k";
    QTest::addRow("saved token adding a header") << false << "t0k\r\nX-Injected: yes";
    QTest::addRow("saved token with a tab") << false << "t0k\tx";
}

// A token with anything but printable ASCII never reaches a header: from a login reply it is
// an invalid response and nothing is saved; loaded from the file it counts as absent.
void TestSummarizerClient::unsendableTokenIsNeverSent()
{
    QFETCH(bool, fromLogin);
    QFETCH(QString, token);

    if (!fromLogin)
        QVERIFY(writeConfig(QJsonObject{{"token", token}, {"fontSize", 40}}));
    LogRecorder log;
    SummarizerClient client;
    QCOMPARE(client.token(), QString());
    if (fromLogin) {
        QVERIFY(log.lines().isEmpty());
        m_fake.enqueue(FakeResponse::json(200, indented(QJsonObject{{"token", token}})));
        SignalRecorder recorder(&client);
        client.login("me", "pw");
        QTRY_COMPARE(recorder.entries(), (QStringList{"busy=true", "busy=false", "loginError(Invalid response format)"}));
        QVERIFY(!FileManager::readConfigObject().contains("token"));
    } else {
        QCOMPARE(log.lines(), QStringList("warning: [SummarizerClient] Ignoring the saved token: it holds characters that "
                                          "cannot be sent"));
    }
    QVERIFY(!log.joined().contains("t0k"));

    // Logged out: nothing goes out until a fresh login, whose request is the next one the
    // service receives.
    client.hello();
    m_fake.enqueue(FakeResponse::json(200, R"({"token":"fine"})"));
    QSignalSpy success(&client, &SummarizerClient::loginSuccess);
    client.login("me", "pw");
    QVERIFY(success.wait());
    QStringList received;
    for (const FakeRequest &request : m_fake.requests()) {
        received.append(QString::fromLatin1(request.method + ' ' + request.target));
        QVERIFY(!request.headers.contains("x-injected"));
        QVERIFY(!request.headers.contains("authorization"));
    }
    QCOMPARE(received, fromLogin ? QStringList({"POST /login", "POST /login"}) : QStringList("POST /login"));
}

void TestSummarizerClient::oversizedReplyIsCutOff_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<FakeResponse>("response");
    QTest::addColumn<QStringList>("entries");

    const qint64 overLimit = qint64(32) * 1024 * 1024 + 1;
    FakeResponse announced = FakeResponse::json(200, "{}");
    announced.declaredLength = overLimit;
    FakeResponse arriving = FakeResponse::json(200, QByteArray(int(overLimit), ' '));
    arriving.unannounced = true;
    const QString message = QStringLiteral("Server reply too large (over 32 MiB)");
    const Call sync = [](SummarizerClient &client) { client.getSummaries(10, QString()); };
    const QStringList syncEntries = {"getSummariesProgress(1)", "busy=true", "getSummariesError(" + message + ")",
                                     "getSummariesProgress(0)", "busy=false"};

    QTest::addRow("sync page announced too large") << sync << announced << syncEntries;
    QTest::addRow("sync page growing too large") << sync << arriving << syncEntries;
    QTest::addRow("login reply announced too large")
        << Call([](SummarizerClient &client) { client.login("me", "pw"); }) << announced
        << QStringList({"busy=true", "loginError(" + message + ")", "busy=false"});
}

// Replies are held whole in memory, so one larger than any real reply is cut off, from its
// announced length or as it arrives, and reported on the operation's error signal.
void TestSummarizerClient::oversizedReplyIsCutOff()
{
    QFETCH(Call, call);
    QFETCH(FakeResponse, response);
    QFETCH(QStringList, entries);

    auto client = loggedInClient();
    QVERIFY(client);
    m_fake.enqueue(response);
    SignalRecorder recorder(client.get());
    LogRecorder log;
    call(*client);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.entries(), entries, 20000);
    QVERIFY(log.lines(QtWarningMsg).contains(QStringLiteral("\"Server reply too large (over 32 MiB)\"")));
    QCOMPARE(client->token(), kToken);
    QCOMPARE(openReplies(*client), 0);
}

// A reply in chunked framing that never ends, sent as fast as the client takes it: the client
// takes in no more than the cap and a little before it reports the reply too large, so the
// memory it holds stays bounded whatever the framing and however fast the bytes come.
void TestSummarizerClient::endlessChunkedReplyIsCutOffAtTheCap()
{
    const qint64 cap = qint64(32) * 1024 * 1024;
    // Beyond the cap: the client's read buffer and the kernel's buffers of the connection.
    const qint64 slack = qint64(16) * 1024 * 1024;
    auto client = loggedInClient();
    QVERIFY(client);
    m_fake.close();
    auto listenAgain = qScopeGuard([this]() { m_fake.listenOn(QStringLiteral(SORVANE_TEST_CLIENT_URL)); });

    EndlessReplyServer server(8 * cap);
    QVERIFY(server.start(QStringLiteral(SORVANE_TEST_CLIENT_URL)));
    SignalRecorder recorder(client.get());
    LogRecorder log;
    qint64 sentAtError = -1;
    connect(client.get(), &SummarizerClient::getSummariesError, this,
            [&server, &sentAtError]() { sentAtError = server.bytesSent(); });
    client->getSummaries(10, QString());
    QElapsedTimer waited;
    waited.start();
    while (server.bytesSent() == 0 && waited.elapsed() < 10000)
        QTest::qWait(1);
    // The app's GUI thread has other work too (drawing, the library): while it is held up,
    // Qt's network thread must not go on taking the reply in.
    QElapsedTimer stall;
    stall.start();
    while (server.bytesSent() < 2 * cap && stall.elapsed() < 1000)
        QThread::msleep(5);
    const qint64 takenWhileHeldUp = server.bytesSent();
    QVERIFY2(takenWhileHeldUp <= slack,
             qPrintable(QStringLiteral("%1 bytes taken while the thread was held up").arg(takenWhileHeldUp)));
    const QString message = QStringLiteral("Server reply too large (over 32 MiB)");
    QTRY_COMPARE_WITH_TIMEOUT(recorder.entries(),
                              QStringList({"getSummariesProgress(1)", "busy=true", "getSummariesError(" + message + ")",
                                           "getSummariesProgress(0)", "busy=false"}),
                              30000);
    QVERIFY(log.lines(QtWarningMsg).contains(QStringLiteral("\"Server reply too large (over 32 MiB)\"")));
    QVERIFY2(sentAtError > cap && sentAtError <= cap + slack,
             qPrintable(QStringLiteral("%1 bytes taken before the error").arg(sentAtError)));
    QTRY_VERIFY(server.clientClosed());
    QCOMPARE(openReplies(*client), 0);
}

QTEST_GUILESS_MAIN(TestSummarizerClient)
#include "tst_summarizerclient.moc"

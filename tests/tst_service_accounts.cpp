// The service's accounts, run as its own program: handles that look the same are one account,
// invisible characters are refused, sessions end on logout, on a password change (the other
// sessions) and after 90 days unused, and accounts of an older database still log in. Run on
// SQLite, and again on PostgreSQL (SORVANE_TEST_ENGINE).
#include "credentials.h"
#include "pg.h"
#include "pgcluster.h"
#include "serviceprocess.h"
#include "sqlite.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QtTest>

#include <sqlite3.h>

namespace {

const QString kPassword = QStringLiteral("correct horse battery");
const QString kInvisible = QStringLiteral("The user handle may hold only visible characters, no control or format characters");
// In seconds, the unit of the used_at column that the expiry test writes.
const qint64 kDay = 24 * 3600;

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson();
}

// The body that both /register and /login take.
QByteArray credentials(const QString &handle, const QString &password)
{
    return json({{QStringLiteral("user_handle"), handle}, {QStringLiteral("password"), password}});
}

// The service's database, opened beside the running service: its SQLite file, or its
// PostgreSQL database. Statements are written with numbered parameters (?1, ?2), each value a
// blob (QByteArray) or an integer.
class Database
{
public:
    // An empty database() means SQLite. The file is created when it does not exist, which lets a
    // test fill a database before its service has ever started.
    explicit Database(const ServiceProcess &service)
    {
        if (service.database().isEmpty()) {
            sqlite3_open_v2(qPrintable(service.dataDir() + QStringLiteral("/service.db")), &m_db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
            // The running service uses the same file, so a locked database is waited for, up to 10
            // seconds, before a statement fails.
            sqlite3_busy_timeout(m_db, 10000);
        } else {
            QString error;
            m_pg = PgConnection::connect(service.database(), &error);
        }
    }
    // Closing a null handle does nothing, so this also holds for PostgreSQL, where m_pg closes its
    // own connection.
    ~Database() { sqlite3_close_v2(m_db); }
    // A copy would close the same SQLite handle a second time.
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;
    // Null on PostgreSQL, so it is only for tests that skip that engine.
    sqlite3 *get() const { return m_db; }

    // The first column of the first row, or -1.
    qint64 integer(const char *sql, const QVariantList &values = {}) { return run(sql, values, false); }
    // The rows the statement changed, or -1.
    qint64 changed(const char *sql, const QVariantList &values) { return run(sql, values, true); }

private:
    // Runs one statement on whichever engine is open. Values go by their number and not by their
    // place in the text: in "SET used_at = ?2 WHERE hash = ?1" the first value is the hash.
    // Anything that is not a QByteArray is sent as an integer, so text must not be passed as a
    // QString.
    qint64 run(const char *sql, const QVariantList &values, bool changes)
    {
        if (m_pg) {
            PgParams params;
            for (const QVariant &value : values) {
                if (value.type() == QVariant::ByteArray)
                    params.addBytes(value.toByteArray());
                else
                    params.add(value.toLongLong());
            }
            // Turns ?1 into $1, PostgreSQL's form. Every question mark is replaced, so the SQL
            // must not hold one for another purpose.
            PgQuery query(*m_pg, QByteArray(sql).replace('?', '$'), params);
            if (!query.ok())
                return -1;
            return changes ? query.changed() : (query.rows() > 0 ? query.integer(0, 0) : -1);
        }
        Statement statement(m_db, sql);
        // SQLite numbers its parameters from 1, the list from 0.
        for (int i = 0; i < values.size(); ++i) {
            if (values[i].type() == QVariant::ByteArray)
                statement.bind(i + 1, values[i].toByteArray());
            else
                statement.bind(i + 1, values[i].toLongLong());
        }
        // sqlite3_changes() tells about the latest change on the connection, so it is read right
        // after the statement has run.
        if (changes)
            return statement.exec() ? sqlite3_changes(m_db) : -1;
        return statement.step() ? statement.integer(0) : -1;
    }

    sqlite3 *m_db = nullptr;
    std::unique_ptr<PgConnection> m_pg;
};

// Whether the log holds the line, logged as information (a time, then the text).
bool loggedLine(const QString &log, const QString &line)
{
    // The line is escaped so that the brackets in "[accounts]" match as themselves. The time must
    // stand right before the text and a line break right after it, so a longer line or one with a
    // level marker in between does not match.
    return QRegularExpression(QStringLiteral("(^|\\n)\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} ")
                              + QRegularExpression::escape(line) + QStringLiteral("\\n"))
        .match(log)
        .hasMatch();
}

} // namespace

// Apart from the older database test, all tests share one service and its accounts, so each
// registers handles that no other test uses, in any spelling that counts as the same.
class TestServiceAccounts : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void handlesThatLookTheSameAreOneAccount_data();
    void handlesThatLookTheSameAreOneAccount();
    void refusesInvisibleCharacters_data();
    void refusesInvisibleCharacters();
    void logoutAndPasswordChangeEndSessions();
    void sessionsExpireAfterNinetyDaysUnused();
    void olderDatabaseStillLogsIn();

private:
    // Takes the client and the service as arguments because the older database test runs a second
    // service, with its own address and secret.
    HttpResult registerUser(ServiceHttp &http, const ServiceProcess &service, const QString &handle,
                            const QString &password = kPassword);
    HttpResult login(ServiceHttp &http, const QString &handle, const QString &password = kPassword);
    // Logs in to the shared service. A refused login has no token field and gives an empty array,
    // so callers check for that before using the session.
    QByteArray token(const QString &handle, const QString &password = kPassword);

    ServiceProcess m_service{QStringLiteral(SORVANE_SERVICE_PATH)};
    std::unique_ptr<ServiceHttp> m_http;
};

void TestServiceAccounts::initTestCase()
{
    // The tests hash tokens and passwords in their own process, apart from the service's, so the
    // library is set up here too.
    QVERIFY(Credentials::initialize());
    QVERIFY2(m_service.start(), qPrintable(m_service.log()));
    // Made only after the start, from the address of the running service.
    m_http = std::make_unique<ServiceHttp>(m_service.baseUrl());
}

void TestServiceAccounts::cleanupTestCase()
{
    QVERIFY2(m_service.stop(), qPrintable(m_service.log()));
}

HttpResult TestServiceAccounts::registerUser(ServiceHttp &http, const ServiceProcess &service, const QString &handle,
                                             const QString &password)
{
    return http.send("POST", QStringLiteral("/register"), credentials(handle, password),
                     {{"X-Sorvane-Secret", service.secret()}, {"Content-Type", "application/json"}});
}

HttpResult TestServiceAccounts::login(ServiceHttp &http, const QString &handle, const QString &password)
{
    return http.send("POST", QStringLiteral("/login"), credentials(handle, password), {{"Content-Type", "application/json"}});
}

QByteArray TestServiceAccounts::token(const QString &handle, const QString &password)
{
    return login(*m_http, handle, password).json().value(QStringLiteral("token")).toString().toUtf8();
}

void TestServiceAccounts::handlesThatLookTheSameAreOneAccount_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::newRow("capitals") << QStringLiteral("alice") << QStringLiteral("Alice");
    QTest::newRow("all capitals") << QStringLiteral("bea") << QStringLiteral("BEA");
    // The same letter as one code point, and as a plain e followed by a combining diaeresis.
    QTest::newRow("composed and decomposed") << QStringLiteral("Zo\u00EB") << QStringLiteral("Zoe\u0308");
    QTest::newRow("fullwidth letters") << QStringLiteral("carl") << QStringLiteral("\uFF43\uFF41\uFF52\uFF4C");
    // U+FB01 is the single character for "fi", so with "nn" it spells finn.
    QTest::newRow("ligature") << QStringLiteral("finn") << QStringLiteral("\uFB01nn");
    // Unicode normalization leaves a Cyrillic letter as it is, so this row and the next two need a
    // comparison by looks.
    QTest::newRow("Cyrillic a") << QStringLiteral("anna") << QStringLiteral("\u0430nna");
    QTest::newRow("Greek omicron") << QStringLiteral("otto") << QStringLiteral("\u03BFtto");
    // Three Cyrillic letters that look like Latin "cap". Here the foreign spelling is registered
    // first, so the match must work in both directions.
    QTest::newRow("Cyrillic handle first") << QStringLiteral("\u0441\u0430\u0440") << QStringLiteral("cap");
    QTest::newRow("no-break space") << QStringLiteral("mary ann") << QStringLiteral("mary\u00A0ann");
}

void TestServiceAccounts::handlesThatLookTheSameAreOneAccount()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    const HttpResult created = registerUser(*m_http, m_service, first);
    QCOMPARE(created.status, 201);
    // A different password, so the last check of this test can tell whether the refused
    // registration left anything behind.
    const HttpResult taken = registerUser(*m_http, m_service, second, QStringLiteral("another password"));
    QCOMPARE(taken.status, 409);
    QCOMPARE(taken.error(), QStringLiteral("Such handle already exists"));

    // Either spelling logs in to the one account, which keeps its handle as registered.
    for (const QString &handle : {first, second}) {
        const QByteArray session = token(handle);
        QVERIFY(!session.isEmpty());
        // Compared with the first spelling even when the login used the second.
        QCOMPARE(m_http->get(QStringLiteral("/me"), session).json().value(QStringLiteral("user_handle")).toString(), first);
    }
    QCOMPARE(login(*m_http, second, QStringLiteral("another password")).status, 401);
}

void TestServiceAccounts::refusesInvisibleCharacters_data()
{
    QTest::addColumn<QString>("handle");
    QTest::newRow("zero-width space") << QStringLiteral("ze\u200Bro");
    // The override shows the text after it reversed, so this handle would be read as "wrong".
    QTest::newRow("right-to-left override") << QStringLiteral("\u202Egnorw");
    // The length is given because the string holds a NUL, at which a search for its end would
    // stop: n, u, NUL, l, l make 5.
    QTest::newRow("NUL") << QString::fromUtf16(u"nu\u0000ll", 5);
    QTest::newRow("newline") << QStringLiteral("two\nlines");
    QTest::newRow("tab") << QStringLiteral("tab\tbed");
    QTest::newRow("zero-width no-break space") << QStringLiteral("mar\uFEFFk");
    QTest::newRow("soft hyphen") << QStringLiteral("soft\u00ADly");
    // Unicode classes this character as a letter although it shows as blank, so a test for control
    // and format characters alone would let it through.
    QTest::newRow("Hangul filler") << QStringLiteral("\u3164");
    QTest::newRow("private use") << QStringLiteral("logo\uE000");
    QTest::newRow("lone surrogate") << QString(QChar(0xD800)) + QStringLiteral("x");
}

void TestServiceAccounts::refusesInvisibleCharacters()
{
    QFETCH(QString, handle);
    const HttpResult refused = registerUser(*m_http, m_service, handle);
    QCOMPARE(refused.status, 400);
    QCOMPARE(refused.error(), kInvisible);
    // Login answers as it does for wrong credentials and does not repeat the reason.
    QCOMPARE(login(*m_http, handle).status, 401);
}

void TestServiceAccounts::logoutAndPasswordChangeEndSessions()
{
    QCOMPARE(registerUser(*m_http, m_service, QStringLiteral("dora")).status, 201);
    // Three logins to one account give three sessions, each of which can end on its own.
    const QByteArray phone = token(QStringLiteral("dora"));
    const QByteArray tablet = token(QStringLiteral("dora"));
    const QByteArray laptop = token(QStringLiteral("dora"));
    QVERIFY(!phone.isEmpty() && !tablet.isEmpty() && !laptop.isEmpty());
    // The status tells whether a session lives: 200 if so, 401 once it has ended.
    const auto me = [this](const QByteArray &session) { return m_http->get(QStringLiteral("/me"), session).status; };

    // Logout ends only the session it is sent with.
    QCOMPARE(m_http->post(QStringLiteral("/logout"), {}, phone).status, 204);
    QCOMPARE(me(phone), 401);
    // The token ended with the first logout, so a second one is refused like any unknown session.
    QCOMPARE(m_http->post(QStringLiteral("/logout"), {}, phone).status, 401);
    QCOMPARE(me(tablet), 200);
    QCOMPARE(me(laptop), 200);

    const auto change = [this](const QByteArray &session, const QString &current, const QString &replacement) {
        return m_http->post(QStringLiteral("/password"),
                            {{QStringLiteral("current_password"), current}, {QStringLiteral("new_password"), replacement}},
                            session);
    };
    const QString newPassword = QStringLiteral("a new and better password");
    const HttpResult wrong = change(tablet, QStringLiteral("a guess at it"), newPassword);
    // 403 and not 401, since the session itself is valid and only the current password is wrong.
    QCOMPARE(wrong.status, 403);
    QCOMPARE(wrong.error(), QStringLiteral("Wrong password"));
    const HttpResult tooShort = change(tablet, kPassword, QStringLiteral("short"));
    QCOMPARE(tooShort.status, 400);
    QCOMPARE(tooShort.error(), QStringLiteral("The password must be at least 8 characters"));
    const HttpResult missing = m_http->post(QStringLiteral("/password"), {{QStringLiteral("current_password"), kPassword}}, tablet);
    QCOMPARE(missing.status, 400);
    QCOMPARE(missing.error(), QStringLiteral("Missing field: new_password"));
    // The right current password does not help without a valid session.
    QCOMPARE(change(QByteArray("not a token"), kPassword, newPassword).status, 401);
    // Nothing of that changed the password or ended a session.
    QCOMPARE(me(laptop), 200);
    // The old password still logs in, so none of the refused changes took effect.
    QCOMPARE(login(*m_http, QStringLiteral("dora")).status, 200);

    // The change keeps the session it was made in and ends every other.
    QCOMPARE(change(tablet, kPassword, newPassword).status, 204);
    QCOMPARE(me(tablet), 200);
    QCOMPARE(me(laptop), 401);
    // From here the old password is refused and only the new one opens a session.
    QCOMPARE(login(*m_http, QStringLiteral("dora")).status, 401);
    const QByteArray again = token(QStringLiteral("dora"), newPassword);
    QVERIFY(!again.isEmpty());
    QCOMPARE(me(again), 200);
    QVERIFY(loggedLine(m_service.log(), QStringLiteral("[accounts] A password was changed; the account's other sessions ended")));
    // The change is logged, but the password must not appear anywhere in the log.
    QVERIFY(!m_service.log().contains(newPassword));
}

void TestServiceAccounts::sessionsExpireAfterNinetyDaysUnused()
{
    QCOMPARE(registerUser(*m_http, m_service, QStringLiteral("rip")).status, 201);
    // All three sessions start before their ages are changed below: a login removes expired
    // sessions, so a later one would clear them too early.
    const QByteArray idle = token(QStringLiteral("rip"));
    const QByteArray used = token(QStringLiteral("rip"));
    const QByteArray forgotten = token(QStringLiteral("rip"));
    QVERIFY(!idle.isEmpty() && !used.isEmpty() && !forgotten.isEmpty());

    Database database(m_service);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Moves a session's last use into the past instead of waiting for it. The table holds the
    // token's hash, not the token, and exactly one row must change or the test is not aging the
    // session it means.
    const auto lastUse = [&](const QByteArray &session, qint64 at) {
        return database.changed("UPDATE tokens SET used_at = ?2 WHERE hash = ?1",
                                {Credentials::tokenHash(session), at}) == 1;
    };
    const auto stored = [&](const QByteArray &session) {
        return database.integer("SELECT count(*) FROM tokens WHERE hash = ?1", {Credentials::tokenHash(session)}) == 1;
    };
    // One minute beyond the limit of 90 * 86400 = 7776000 seconds. The next session stays a day
    // inside it and the third lies a day outside.
    QVERIFY(lastUse(idle, now - 90 * kDay - 60));
    QVERIFY(lastUse(used, now - 89 * kDay));
    QVERIFY(lastUse(forgotten, now - 91 * kDay));

    QCOMPARE(m_http->get(QStringLiteral("/me"), idle).status, 401);
    // The request that finds the session expired also deletes its row.
    QVERIFY(!stored(idle));
    // A use within the 90 days starts them again.
    QCOMPARE(m_http->get(QStringLiteral("/me"), used).status, 200);
    // The time was 89 days back, so a value of now or later can only come from the request just
    // made.
    QVERIFY(database.integer("SELECT used_at FROM tokens WHERE hash = ?1", {Credentials::tokenHash(used)}) >= now);

    // Expired sessions nobody asks with again are removed as new ones start.
    QVERIFY(stored(forgotten));
    // Only this login clears the forgotten session; the requests made with the other tokens left
    // it in place.
    QVERIFY(!token(QStringLiteral("rip")).isEmpty());
    QVERIFY(!stored(forgotten));
    // The comparison includes the limit itself: a session unused for exactly 90 days counts as
    // expired.
    QCOMPARE(database.integer("SELECT count(*) FROM tokens WHERE used_at <= ?1", {now - 90 * kDay}), 0);
    QCOMPARE(m_http->get(QStringLiteral("/me"), used).status, 200);
}

void TestServiceAccounts::olderDatabaseStillLogsIn()
{
    // A database as the service wrote it before handles were compared in one form and before
    // sessions expired, with two accounts whose handles differ only in case.
    if (PgCluster::wanted())
        QSKIP("SQLite's own schema history");
    // Has its own data directory and is started only after the old database has been written into
    // it.
    ServiceProcess older(QStringLiteral(SORVANE_SERVICE_PATH));
    // Made here, so the test knows the token while the database gets only its hash.
    const QByteArray oldSession = Credentials::newToken();
    {
        // The inner block closes the statements and then the database before the service opens the
        // file.
        Database database(older);
        QFile schema(QStringLiteral(SORVANE_TEST_DATA_DIR "/service-schema/version-3.sql"));
        QVERIFY(schema.open(QIODevice::ReadOnly));
        QVERIFY(execSql(database.get(), schema.readAll().constData()));
        Statement insert(database.get(), "INSERT INTO users(id, handle, password_hash, created_at) VALUES(?1, ?2, ?3, '2025-01-01T00:00:00Z')");
        const QList<QPair<QString, QString>> users{{QStringLiteral("alice"), QStringLiteral("alice's password")},
                                                   {QStringLiteral("Alice"), QStringLiteral("Alice's password")},
                                                   {QStringLiteral("Zoe\u0308"), QStringLiteral("Zoë's password")}};
        for (int i = 0; i < users.size(); ++i) {
            // A statement that has run must be reset before SQLite accepts new values for it.
            insert.reset();
            // The ids become 1 for alice, 2 for Alice and 3 for Zoe with the combining mark; the
            // session below and the log line refer to these numbers.
            insert.bind(1, qint64(i + 1)).bind(2, users[i].first).bind(3, Credentials::hashPassword(users[i].second.toUtf8()));
            QVERIFY2(insert.exec(), qPrintable(insert.error()));
        }
        // This schema has no time of last use to fill in, so the service must give the old session
        // one when it upgrades, or it could not go on.
        Statement session(database.get(), "INSERT INTO tokens(hash, user_id, created_at) VALUES(?1, 1, '2025-01-01T00:00:00Z')");
        session.bind(1, Credentials::tokenHash(oldSession));
        QVERIFY(session.exec());
    }
    QVERIFY2(older.start(), qPrintable(older.log()));
    ServiceHttp http(older.baseUrl());
    // Account 2 is Alice, whose handle looks like that of account 1. The line names the account by
    // number and not by handle.
    QVERIFY2(loggedLine(older.log(), QStringLiteral("[store] Account 2 looks like an older account's handle; "
                                                    "it logs in with its handle as written")),
             qPrintable(older.log()));

    // The open session goes on; each account logs in with its handle as written.
    QCOMPARE(http.get(QStringLiteral("/me"), oldSession).json().value(QStringLiteral("user_handle")).toString(), QStringLiteral("alice"));
    // Logs in and asks the new session whose it is, which shows the account that was reached and
    // not just that the login worked. A refused login ends in an empty string.
    const auto handleOf = [&](const QString &handle, const QString &password) {
        const QByteArray session = login(http, handle, password).json().value(QStringLiteral("token")).toString().toUtf8();
        return http.get(QStringLiteral("/me"), session).json().value(QStringLiteral("user_handle")).toString();
    };
    QCOMPARE(handleOf(QStringLiteral("alice"), QStringLiteral("alice's password")), QStringLiteral("alice"));
    QCOMPARE(handleOf(QStringLiteral("Alice"), QStringLiteral("Alice's password")), QStringLiteral("Alice"));
    // Another spelling reaches the account that holds the handle's key, the older one.
    QCOMPARE(handleOf(QStringLiteral("ALICE"), QStringLiteral("alice's password")), QStringLiteral("alice"));
    // The composed spelling finds the account stored with the combining mark, and the handle comes
    // back as it was stored.
    QCOMPARE(handleOf(QStringLiteral("Zo\u00EB"), QStringLiteral("Zoë's password")), QStringLiteral("Zoe\u0308"));
    // New accounts cannot take any spelling of them.
    for (const QString &handle : {QStringLiteral("ALICE"), QStringLiteral("Alice"), QStringLiteral("zo\u00EB")})
        QCOMPARE(registerUser(http, older, handle).status, 409);
    // A handle that resembles none of the old ones can still be registered, so the refusals above
    // come from the likeness and not from the old database.
    QCOMPARE(registerUser(http, older, QStringLiteral("alicia")).status, 201);
    // cleanupTestCase() stops only the shared service, so this one is stopped here.
    QVERIFY(older.stop());
}

QTEST_GUILESS_MAIN(TestServiceAccounts)
#include "tst_service_accounts.moc"

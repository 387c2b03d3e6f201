// The service's database, used directly: each case of the library's page query reads the
// index as a range from the cursor on, and every page walk gives each matching summary once,
// newest first; a database of each older schema version comes up to date with its rows.
#include "sqlite.h"
#include "sqlitestore.h"
#include "userhandle.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

// The page tests share one database, filled once in initTestCase and not written to afterwards.
// The two schema tests build their own in temporary folders of their own, so nothing they do can
// change what the page walks expect.
class TestServiceStore : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void pageQueryReadsTheIndexRange_data();
    void pageQueryReadsTheIndexRange();
    void pagesWalkEachFilter_data();
    void pagesWalkEachFilter();
    void olderSchemasComeUpToDate_data();
    void olderSchemasComeUpToDate();
    void newerSchemaIsRefused();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<Store> m_store;
    qint64 m_reader = 0;
    qint64 m_other = 0;
    // The reader's summaries, oldest first: seq, status, whether Spanish text exists.
    struct Stored
    {
        qint64 seq;
        QString status;
        // True for a summary written in Spanish and for one translated to it, since the language
        // filter is expected to find both.
        bool spanish;
    };
    // Kept in insertion order; pagesWalkEachFilter reads it backwards to get the expected
    // newest-first list.
    QVector<Stored> m_stored;
};

void TestServiceStore::initTestCase()
{
    // A failure anywhere in initTestCase makes Qt Test skip the test functions, so none of them
    // runs against a half-filled store.
    QVERIFY(m_dir.isValid());
    m_store = std::make_unique<SqliteStore>(m_dir.path() + QStringLiteral("/service.db"));
    QString error;
    QVERIFY2(m_store->open(&error), qPrintable(error));
    QCOMPARE(m_store->createUser(QStringLiteral("reader"), "hash"), Store::CreateResult::Created);
    QCOMPARE(m_store->createUser(QStringLiteral("other"), "hash"), Store::CreateResult::Created);
    m_reader = m_store->credentials(QStringLiteral("reader"))->first;
    m_other = m_store->credentials(QStringLiteral("other"))->first;

    // 40 of the reader's summaries between another user's: every third read, every fourth in
    // Spanish and every fifth translated to Spanish.
    QVector<StatusUpdate> read;
    // Both users get a row for an even i and the reader alone for an odd one: 40 rows for the
    // reader and 20 for the other. A page query that forgot the user would meet foreign rows
    // between the reader's own.
    for (int i = 0; i < 40; ++i) {
        for (const qint64 user : {m_reader, m_other}) {
            if (user == m_other && i % 2 == 1)
                continue;
            SummaryRecord s;
            s.id = QStringLiteral("s-%1-%2").arg(user).arg(i);
            s.userId = user;
            s.source = QStringLiteral("https://example.org/%1").arg(i);
            s.title = QStringLiteral("Title %1").arg(i);
            s.markdown = QStringLiteral("# Title %1\n\nBody.").arg(i);
            s.body = QStringLiteral("Body.");
            // Spanish originals are i = 0, 4, ... 36, ten rows. Translations go to multiples of 5
            // that are not already Spanish: 5, 10, 15, 25, 30 and 35. i = 20 is an original and
            // gets none, so 16 of the reader's rows count as Spanish.
            s.language = i % 4 == 0 ? QStringLiteral("es") : QStringLiteral("en");
            if (i % 5 == 0 && s.language != QLatin1String("es"))
                s.translations.insert(QStringLiteral("es"), QJsonObject{{QStringLiteral("title"), QStringLiteral("Título")},
                                                                        {QStringLiteral("markdown"), QStringLiteral("# Título %1").arg(i)},
                                                                        {QStringLiteral("body"), QStringLiteral("Texto.")}});
            s.createdAt = QStringLiteral("2026-03-01T09:15:00Z");
            QVERIFY(m_store->insertSummary(s, std::nullopt, 0));
            if (user != m_reader)
                continue;
            // The store assigns seq, so it is read back here, before the status update at the end.
            // The expected order therefore also relies on a status change leaving seq as it was.
            const qint64 seq = m_store->summaryById(user, s.id)->seq;
            const bool isRead = i % 3 == 0;
            if (isRead)
                read.append(StatusUpdate{s.id, std::nullopt, QString()});
            m_stored.append({seq, isRead ? QStringLiteral("read") : QStringLiteral("unread"),
                             s.language == QLatin1String("es") || !s.translations.isEmpty()});
        }
    }
    // One call marks the 14 collected rows as read. The other 26 keep the status they were
    // inserted with, which m_stored expects to be "unread".
    QCOMPARE(m_store->updateStatuses(m_reader, read, QStringLiteral("read")), Store::UpdateResult::Updated);
}

void TestServiceStore::cleanupTestCase()
{
    // Resetting the store here lets go of the database file before m_dir, destroyed with the test
    // object, removes its folder.
    m_store.reset();
}

// The plan column holds the exact text of SQLite's query plan. That wording belongs to SQLite and
// can differ between its releases, so a mismatch here may come from the library and not from the
// query or the index.
void TestServiceStore::pageQueryReadsTheIndexRange_data()
{
    QTest::addColumn<bool>("byStatus");
    QTest::addColumn<bool>("byLanguage");
    QTest::addColumn<bool>("afterCursor");
    QTest::addColumn<QString>("plan");
    const QString byUser = QStringLiteral("SEARCH summaries USING INDEX summaries_by_user ");
    const QString byStatus = QStringLiteral("SEARCH summaries USING INDEX summaries_by_user_status ");
    QTest::newRow("first page") << false << false << false << byUser + "(user_id=?)";
    // The bound is strict: the cursor is the seq of the last row already given, so that row is not
    // given a second time.
    QTest::newRow("later page") << false << false << true << byUser + "(user_id=? AND seq<?)";
    QTest::newRow("first page of a status") << true << false << false << byStatus + "(user_id=? AND status=?)";
    QTest::newRow("later page of a status") << true << false << true << byStatus + "(user_id=? AND status=? AND seq<?)";
    // The language adds nothing to the index range. The plan is the same as without it, and rows
    // in other languages are dropped after they have been found.
    QTest::newRow("first page in a language") << false << true << false << byUser + "(user_id=?)";
    QTest::newRow("later page in a language") << false << true << true << byUser + "(user_id=? AND seq<?)";
    QTest::newRow("later page of a status in a language") << true << true << true
                                                          << byStatus + "(user_id=? AND status=? AND seq<?)";
}

void TestServiceStore::pageQueryReadsTheIndexRange()
{
    QFETCH(bool, byStatus);
    QFETCH(bool, byLanguage);
    QFETCH(bool, afterCursor);
    QFETCH(QString, plan);
    // A second connection to the file the store has open, read-only because the plan is all that
    // is wanted from it.
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open_v2(qPrintable(m_dir.path() + QStringLiteral("/service.db")), &db, SQLITE_OPEN_READONLY, nullptr),
             SQLITE_OK);
    QStringList steps;
    {
        // EXPLAIN QUERY PLAN describes the statement without running it, so its parameters can
        // stay unbound. The block around it ends the statement before sqlite3_close, which refuses
        // to close a connection that still has one open.
        const QByteArray sql = "EXPLAIN QUERY PLAN " + SqliteStore::pageItemsSql(byStatus, byLanguage, afterCursor);
        Statement explain(db, sql.constData());
        // Column 3 of a plan row is its description. A sort would appear as a row of its own,
        // which is why the whole list is compared and not just its first entry.
        while (explain.step())
            steps.append(explain.text(3));
        // The loop ends in the same way after the last row and after an error; ok() tells the two
        // apart.
        QVERIFY2(explain.ok(), qPrintable(explain.error()));
    }
    sqlite3_close(db);
    // One search of the index, bounded by the cursor when there is one, in the index's order:
    // no scan from the newest row down to the cursor, no sorting.
    QCOMPARE(steps, QStringList{plan});
}

void TestServiceStore::pagesWalkEachFilter_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("language");
    // An empty status or language stands for no filter, both in the expected list and in the call
    // to pageItems.
    QTest::newRow("all") << QString() << QString();
    QTest::newRow("read") << QStringLiteral("read") << QString();
    QTest::newRow("in Spanish") << QString() << QStringLiteral("es");
    QTest::newRow("unread in Spanish") << QStringLiteral("unread") << QStringLiteral("es");
}

void TestServiceStore::pagesWalkEachFilter()
{
    QFETCH(QString, status);
    QFETCH(QString, language);
    QList<qint64> expected;
    for (auto it = m_stored.crbegin(); it != m_stored.crend(); ++it)
        if ((status.isEmpty() || it->status == status) && (language.isEmpty() || it->spanish))
            expected.append(it->seq);
    // More than one page of 3 is needed for the cursor to be used at all. The smallest case,
    // unread in Spanish, has 10 rows.
    QVERIFY(expected.size() >= 5);

    QList<qint64> walked;
    // Zero asks for the first page, from the newest row.
    qint64 cursor = 0;
    // The limit stops the walk if the cursor fails to move on. The longest walk needs 14 pages: 13
    // full ones and a last one with the 40th row.
    for (int page = 0; page < 20; ++page) {
        bool ok = false;
        const auto items = m_store->pageItems(m_reader, status, language, cursor, 3, &ok);
        QVERIFY(ok);
        for (const Store::PageItem &item : items) {
            walked.append(item.seq);
            const QJsonObject json = QJsonDocument::fromJson(item.json).object();
            // The id carries the user it was made for, so a row of the other user would show here.
            QVERIFY(json.value(QStringLiteral("id")).toString().startsWith(QStringLiteral("s-%1-").arg(m_reader)));
            if (!status.isEmpty())
                QCOMPARE(json.value(QStringLiteral("status")).toString(), status);
            // The text in the asked language is shown with the item.
            if (json.value(QStringLiteral("translation_languages")).toArray().contains(language))
                QVERIFY(json.value(QStringLiteral("markdown_summary_view")).toString().startsWith(QStringLiteral("# Título")));
        }
        // A short page is the last one. This also keeps items.back() below from being called on an
        // empty page, which would come if the number of matches were a multiple of 3.
        if (items.size() < 3)
            break;
        cursor = items.back().seq;
    }
    QCOMPARE(walked, expected);
}

namespace {

// Reads the version through a connection of its own, apart from what the store reports. The result
// is -1 when the file cannot be opened or no row can be read.
qint64 recordedVersion(const QString &path)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(qPrintable(path), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a connection even when opening fails, and it has to be closed
        // all the same.
        sqlite3_close(db);
        return -1;
    }
    qint64 version = -1;
    {
        Statement select(db, "SELECT version FROM schema_version");
        if (select.step())
            version = select.integer(0);
    }
    sqlite3_close(db);
    return version;
}

} // namespace

void TestServiceStore::olderSchemasComeUpToDate_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("numbered"); // whether the database records its version
    // These databases have no recorded version, yet the message expected on opening names the
    // right one, so the store has to tell it from the schema itself. The numbered case below takes
    // the other way, through the schema_version table.
    for (int version = 1; version <= 4; ++version)
        QTest::addRow("version %d", version) << version << false;
    QTest::newRow("version 3, numbered") << 3 << true;
}

void TestServiceStore::olderSchemasComeUpToDate()
{
    QFETCH(int, version);
    QFETCH(bool, numbered);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.path() + QStringLiteral("/service.db");
    QFile schemaFile(QStringLiteral(SORVANE_TEST_DATA_DIR "/service-schema/version-%1.sql").arg(version));
    QVERIFY(schemaFile.open(QIODevice::ReadOnly));
    const QByteArray tokenHash = QCryptographicHash::hash("token", QCryptographicHash::Sha256);
    {
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(qPrintable(path), &db), SQLITE_OK);
        QString error;
        QVERIFY2(execSql(db, schemaFile.readAll().constData(), &error), qPrintable(error));
        // The id is fixed at 7 so that the later rows and lookups can name it. The handle has a
        // capital letter so that lookups in another case are put to the test.
        QVERIFY2(execSql(db, "INSERT INTO users(id, handle, password_hash, created_at) "
                             "VALUES(7, 'Reader', x'0102', '2026-01-01T00:00:00Z')", &error), qPrintable(error));
        // The rows as that version's service wrote them: an account with a session, three
        // summaries, a page waiting and one being read when the service stopped.
        QByteArray rows = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3) "
                          "INSERT INTO summaries(id, user_id, source, title, markdown, body, appendix, images, links, "
                          "tags, language, created_at, status) SELECT 's-' || i, 7, 'https://example.org/' || i, "
                          "'Title ' || i, '# Title ' || i, 'Body.', '', '[]', '[]', '[]', 'en', "
                          "'2026-01-02T00:00:00Z', CASE i WHEN 2 THEN 'read' ELSE 'unread' END FROM n;"
                          "INSERT INTO jobs(id, key, kind, user_id, source) VALUES"
                          "(11, 's:7:https://example.org/waiting', 0, 7, 'https://example.org/waiting'),"
                          "(12, 's:7:https://example.org/reading', 0, 7, 'https://example.org/reading');";
        // Up to version 2 a job has just a running flag; from version 3 it has a state and a count
        // of attempts. Both forms must end up as one attempt counted after the upgrade.
        rows += version >= 3 ? "UPDATE jobs SET state = 'running', attempts = 1 WHERE id = 12;"
                             : "UPDATE jobs SET running = 1 WHERE id = 12;";
        if (version >= 4)
            rows += "UPDATE tokens SET used_at = strftime('%s', 'now');";
        // The key restricted to 1 keeps the table to a single row.
        if (numbered)
            rows += "CREATE TABLE schema_version(one INTEGER PRIMARY KEY CHECK(one = 1), version INTEGER NOT NULL);"
                    "INSERT INTO schema_version VALUES(1, " + QByteArray::number(version) + ");";
        {
            // The token goes in before the collected rows are run, because for version 4 they
            // include an UPDATE of tokens that would otherwise find nothing to change.
            Statement token(db, "INSERT INTO tokens(hash, user_id, created_at) VALUES(?1, 7, '2026-01-01T00:00:00Z')");
            token.bind(1, tokenHash);
            QVERIFY2(token.exec(), qPrintable(token.error()));
        }
        QVERIFY2(execSql(db, rows.constData(), &error), qPrintable(error));
        if (version >= 4) {
            // The key is worked out in C++ and so has to be bound. Older versions are left without
            // one, but the lookups by handle below must succeed for them as well.
            Statement key(db, "UPDATE users SET handle_key = ?1");
            key.bind(1, UserHandle::key(QStringLiteral("Reader")));
            QVERIFY2(key.exec(), qPrintable(key.error()));
        }
        sqlite3_close(db);
    }

    // Must be set before the store is opened. Qt Test fails the case if the message does not come,
    // so this also checks that the upgrade ran and from which version.
    QTest::ignoreMessage(QtInfoMsg, qPrintable(QStringLiteral("[store] Schema version %1 brought to 5").arg(version)));
    {
        SqliteStore store(path);
        QString error;
        QVERIFY2(store.open(&error), qPrintable(error));
        // The account, by its handle in any case, and its session.
        const auto credentials = store.credentials(QStringLiteral("READER"));
        QVERIFY(credentials);
        QCOMPARE(credentials->first, 7);
        QCOMPARE(credentials->second, QByteArray("\x01\x02"));
        QCOMPARE(store.userForToken(tokenHash), std::optional<qint64>(7));
        // The summaries, in pages and in the change listing.
        const auto second = store.summaryById(7, QStringLiteral("s-2"));
        QVERIFY(second);
        QCOMPARE(second->title, QStringLiteral("Title 2"));
        QCOMPARE(second->status, QStringLiteral("read"));
        bool ok = false;
        const auto page = store.pageItems(7, QString(), QString(), 0, 10, &ok);
        QVERIFY(ok);
        QCOMPARE(int(page.size()), 3);
        // The three rows share one creation time, so the newest can be known only by the order of
        // insertion, which the upgrade has to keep.
        QCOMPARE(QJsonDocument::fromJson(page.front().json).object().value(QStringLiteral("title")).toString(),
                 QStringLiteral("Title 3"));
        // Starting from 0, the listing must contain rows written before the upgrade; its last seq
        // is the starting point for the check after the deletion.
        const auto changes = store.changedItems(7, 0, 10, &ok);
        QVERIFY(ok);
        QCOMPARE(int(changes.size()), 3);
        // The waiting page waits still; the one being read runs again, its first attempt counted.
        const auto jobs = store.jobStates(7, {11, 12}, &ok);
        QVERIFY(ok);
        QCOMPARE(int(jobs.size()), 2);
        QCOMPARE(jobs[0].state, QStringLiteral("queued"));
        QCOMPARE(jobs[0].attempts, 0);
        QCOMPARE(jobs[1].state, QStringLiteral("queued"));
        QCOMPARE(jobs[1].attempts, 1);
        // New rows go in as the current version writes them.
        QCOMPARE(store.createUser(QStringLiteral("reader"), "hash"), Store::CreateResult::Exists);
        QCOMPARE(store.createUser(QStringLiteral("other"), "hash"), Store::CreateResult::Created);
        QStringList narrationLanguages;
        QCOMPARE(store.deleteSummary(7, QStringLiteral("s-1"), &narrationLanguages), Store::DeleteResult::Deleted);
        // A deletion is itself a change: the listing after the last known seq has one entry,
        // marked as deleted, so a client can learn that the summary is gone.
        const auto afterDelete = store.changedItems(7, changes.back().seq, 10, &ok);
        QVERIFY(ok);
        QCOMPARE(int(afterDelete.size()), 1);
        QVERIFY(QJsonDocument::fromJson(afterDelete.front().json).object().value(QStringLiteral("deleted")).toBool());
    }
    QCOMPARE(recordedVersion(path), 5);
    // Opened again, it has nothing left to do.
    SqliteStore again(path);
    QString error;
    QVERIFY2(again.open(&error), qPrintable(error));
    QCOMPARE(recordedVersion(path), 5);
}

// The database is made by the current store and then marked one version higher. The refusal must
// leave the file as it was, so the recorded version is read again at the end.
void TestServiceStore::newerSchemaIsRefused()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.path() + QStringLiteral("/service.db");
    {
        SqliteStore store(path);
        QString error;
        QVERIFY2(store.open(&error), qPrintable(error));
        QCOMPARE(store.createUser(QStringLiteral("reader"), "hash"), Store::CreateResult::Created);
    }
    {
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(qPrintable(path), &db), SQLITE_OK);
        QVERIFY(execSql(db, "UPDATE schema_version SET version = 6"));
        sqlite3_close(db);
    }
    SqliteStore store(path);
    QString error;
    QVERIFY(!store.open(&error));
    QCOMPARE(error, QStringLiteral("the database has schema version 6, newer than this service's 5"));
    QCOMPARE(recordedVersion(path), 6);
}

QTEST_GUILESS_MAIN(TestServiceStore)
#include "tst_service_store.moc"

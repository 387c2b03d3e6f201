// The service's database, used directly: each case of the library's page query reads the
// index as a range from the cursor on, and every page walk gives each matching summary once,
// newest first.
#include "sqlite.h"
#include "store.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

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
        bool spanish;
    };
    QVector<Stored> m_stored;
};

void TestServiceStore::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_store = std::make_unique<Store>(m_dir.path() + QStringLiteral("/service.db"));
    QString error;
    QVERIFY2(m_store->open(&error), qPrintable(error));
    QCOMPARE(m_store->createUser(QStringLiteral("reader"), "hash"), Store::CreateResult::Created);
    QCOMPARE(m_store->createUser(QStringLiteral("other"), "hash"), Store::CreateResult::Created);
    m_reader = m_store->credentials(QStringLiteral("reader"))->first;
    m_other = m_store->credentials(QStringLiteral("other"))->first;

    // 40 of the reader's summaries between another user's: every third read, every fourth in
    // Spanish and every fifth translated to Spanish.
    QVector<StatusUpdate> read;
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
            s.language = i % 4 == 0 ? QStringLiteral("es") : QStringLiteral("en");
            if (i % 5 == 0 && s.language != QLatin1String("es"))
                s.translations.insert(QStringLiteral("es"), QJsonObject{{QStringLiteral("title"), QStringLiteral("Título")},
                                                                        {QStringLiteral("markdown"), QStringLiteral("# Título %1").arg(i)},
                                                                        {QStringLiteral("body"), QStringLiteral("Texto.")}});
            s.createdAt = QStringLiteral("2026-03-01T09:15:00Z");
            QVERIFY(m_store->insertSummary(s, std::nullopt, 0));
            if (user != m_reader)
                continue;
            const qint64 seq = m_store->summaryById(user, s.id)->seq;
            const bool isRead = i % 3 == 0;
            if (isRead)
                read.append(StatusUpdate{s.id, std::nullopt, QString()});
            m_stored.append({seq, isRead ? QStringLiteral("read") : QStringLiteral("unread"),
                             s.language == QLatin1String("es") || !s.translations.isEmpty()});
        }
    }
    QCOMPARE(m_store->updateStatuses(m_reader, read, QStringLiteral("read")), Store::UpdateResult::Updated);
}

void TestServiceStore::cleanupTestCase()
{
    m_store.reset();
}

void TestServiceStore::pageQueryReadsTheIndexRange_data()
{
    QTest::addColumn<bool>("byStatus");
    QTest::addColumn<bool>("byLanguage");
    QTest::addColumn<bool>("afterCursor");
    QTest::addColumn<QString>("plan");
    const QString byUser = QStringLiteral("SEARCH summaries USING INDEX summaries_by_user ");
    const QString byStatus = QStringLiteral("SEARCH summaries USING INDEX summaries_by_user_status ");
    QTest::newRow("first page") << false << false << false << byUser + "(user_id=?)";
    QTest::newRow("later page") << false << false << true << byUser + "(user_id=? AND seq<?)";
    QTest::newRow("first page of a status") << true << false << false << byStatus + "(user_id=? AND status=?)";
    QTest::newRow("later page of a status") << true << false << true << byStatus + "(user_id=? AND status=? AND seq<?)";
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
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open_v2(qPrintable(m_dir.path() + QStringLiteral("/service.db")), &db, SQLITE_OPEN_READONLY, nullptr),
             SQLITE_OK);
    QStringList steps;
    {
        const QByteArray sql = "EXPLAIN QUERY PLAN " + Store::pageItemsSql(byStatus, byLanguage, afterCursor);
        Statement explain(db, sql.constData());
        while (explain.step())
            steps.append(explain.text(3));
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
    QVERIFY(expected.size() >= 5);

    QList<qint64> walked;
    qint64 cursor = 0;
    for (int page = 0; page < 20; ++page) {
        bool ok = false;
        const auto items = m_store->pageItems(m_reader, status, language, cursor, 3, &ok);
        QVERIFY(ok);
        for (const Store::PageItem &item : items) {
            walked.append(item.seq);
            const QJsonObject json = QJsonDocument::fromJson(item.json).object();
            QVERIFY(json.value(QStringLiteral("id")).toString().startsWith(QStringLiteral("s-%1-").arg(m_reader)));
            if (!status.isEmpty())
                QCOMPARE(json.value(QStringLiteral("status")).toString(), status);
            // The text in the asked language is shown with the item.
            if (json.value(QStringLiteral("translation_languages")).toArray().contains(language))
                QVERIFY(json.value(QStringLiteral("markdown_summary_view")).toString().startsWith(QStringLiteral("# Título")));
        }
        if (items.size() < 3)
            break;
        cursor = items.back().seq;
    }
    QCOMPARE(walked, expected);
}

QTEST_GUILESS_MAIN(TestServiceStore)
#include "tst_service_store.moc"

// The service's changes listing and its deletion of a summary: a device that has seen the
// library up to a change number is told only what came after it, deletions included, and a
// deleted summary goes with its narrations and jobs, for its owner only.
#include "articleserver.h"
#include "serviceprocess.h"

#include <QFile>
#include <QJsonArray>
#include <QtTest>

namespace {

const QString kPassword = QStringLiteral("correct horse battery");

struct Page
{
    int status = 0;
    QJsonArray items;
    QString next;
};

} // namespace

class TestServiceChanges : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void listsChangesInOrder();
    void rejectsBadChangeCursors_data();
    void rejectsBadChangeCursors();
    void deletesOwnSummaryOnly();

private:
    Page page(const QByteArray &token, const QString &cursor, int limit = 50);
    QJsonObject summarize(const QByteArray &token, const QString &url);

    ArticleServer m_pages;
    ServiceProcess m_service{QStringLiteral(SORVANE_SERVICE_PATH)};
    std::unique_ptr<ServiceHttp> m_http;
};

void TestServiceChanges::initTestCase()
{
    QVERIFY(m_pages.start());
    QVERIFY2(m_service.start(), qPrintable(m_service.log()));
    m_http = std::make_unique<ServiceHttp>(m_service.baseUrl());
}

void TestServiceChanges::cleanupTestCase()
{
    QVERIFY2(m_service.stop(), qPrintable(m_service.log()));
}

Page TestServiceChanges::page(const QByteArray &token, const QString &cursor, int limit)
{
    const HttpResult result = m_http->get(QStringLiteral("/summaries?limit=%1&cursor=%2").arg(limit).arg(cursor), token);
    Page p;
    p.status = result.status;
    p.items = result.json().value(QStringLiteral("items")).toArray();
    p.next = result.json().value(QStringLiteral("next_cursor")).toString();
    return p;
}

QJsonObject TestServiceChanges::summarize(const QByteArray &token, const QString &url)
{
    const HttpResult accepted = m_http->post(QStringLiteral("/summarize"), {{QStringLiteral("url"), url}}, token);
    if (accepted.status != 202)
        return QJsonObject();
    return m_http->waitForSummary(token, url);
}

void TestServiceChanges::listsChangesInOrder()
{
    const QByteArray token = m_http->account(QStringLiteral("changer"), kPassword, m_service.secret());
    QVERIFY(!token.isEmpty());
    QStringList ids;
    for (int i = 0; i < 3; ++i) {
        const QJsonObject s = summarize(token, m_pages.url(QStringLiteral("/n/%1.html").arg(301 + i)));
        QVERIFY(!s.isEmpty());
        ids.append(s.value(QStringLiteral("id")).toString());
    }

    // The whole library from the start, oldest change first, two to a page.
    Page first = page(token, QStringLiteral("changes:0"), 2);
    QCOMPARE(first.status, 200);
    QCOMPARE(first.items.size(), 2);
    QVERIFY(first.next.startsWith(QLatin1String("changes:")));
    QVERIFY(first.next.endsWith(QLatin1String(":2")));
    Page second = page(token, first.next, 2);
    QCOMPARE(second.items.size(), 1);
    QVERIFY(second.next.isEmpty());
    QStringList listed;
    qint64 last = 0;
    for (const QJsonArray &items : {first.items, second.items}) {
        for (const QJsonValue &value : items) {
            const qint64 change = value.toObject().value(QStringLiteral("change_seq")).toVariant().toLongLong();
            QVERIFY(change > last);
            last = change;
            listed.append(value.toObject().value(QStringLiteral("id")).toString());
        }
    }
    QCOMPARE(listed, ids);
    // The page size goes on in the cursor: it wins over the limit of the request.
    const Page one = page(token, QStringLiteral("changes:0:1"), 50);
    QCOMPARE(one.items.size(), 1);
    QCOMPARE(one.next, QStringLiteral("changes:%1:1").arg(one.items.at(0).toObject().value(QStringLiteral("change_seq")).toVariant().toLongLong()));

    // Nothing changed since: an empty page.
    const QString seen = QStringLiteral("changes:%1").arg(last);
    Page nothing = page(token, seen);
    QCOMPARE(nothing.status, 200);
    QVERIFY(nothing.items.isEmpty());
    QVERIFY(nothing.next.isEmpty());

    // A status change and a deletion are the only items after it.
    QCOMPARE(m_http->post(QStringLiteral("/summaries/status"),
                          {{QStringLiteral("status"), QStringLiteral("keep")},
                           {QStringLiteral("updates"), QJsonArray{QJsonObject{{QStringLiteral("id"), ids.at(0)}}}}},
                          token).status,
             200);
    QCOMPARE(m_http->send("DELETE", QStringLiteral("/summaries/") + ids.at(1), QByteArray(),
                          {{"Authorization", "Bearer " + token}}).status,
             204);
    Page changed = page(token, seen);
    QCOMPARE(changed.items.size(), 2);
    const QJsonObject kept = changed.items.at(0).toObject();
    QCOMPARE(kept.value(QStringLiteral("id")).toString(), ids.at(0));
    QCOMPARE(kept.value(QStringLiteral("status")).toString(), QStringLiteral("keep"));
    const QJsonObject gone = changed.items.at(1).toObject();
    QCOMPARE(gone.value(QStringLiteral("id")).toString(), ids.at(1));
    QCOMPARE(gone.value(QStringLiteral("deleted")).toBool(), true);
    QVERIFY(gone.value(QStringLiteral("change_seq")).toVariant().toLongLong()
            > kept.value(QStringLiteral("change_seq")).toVariant().toLongLong());

    // From the start, deletions are left out: a device with nothing has nothing to remove.
    Page fresh = page(token, QStringLiteral("changes:0"));
    QCOMPARE(fresh.items.size(), 2);
    for (const QJsonValue &value : fresh.items)
        QVERIFY(!value.toObject().contains(QStringLiteral("deleted")));
}

void TestServiceChanges::rejectsBadChangeCursors_data()
{
    QTest::addColumn<QString>("cursor");
    QTest::newRow("not a number") << QStringLiteral("changes:x");
    QTest::newRow("negative") << QStringLiteral("changes:-1");
    QTest::newRow("empty") << QStringLiteral("changes:");
    QTest::newRow("no page size") << QStringLiteral("changes:1:");
    QTest::newRow("page size 0") << QStringLiteral("changes:1:0");
    QTest::newRow("too many parts") << QStringLiteral("changes:1:2:3");
}

void TestServiceChanges::rejectsBadChangeCursors()
{
    QFETCH(QString, cursor);
    const QByteArray token = m_http->account(QStringLiteral("cursors ") + QLatin1String(QTest::currentDataTag()),
                                             kPassword, m_service.secret());
    QVERIFY(!token.isEmpty());
    const HttpResult result = m_http->get(QStringLiteral("/summaries?cursor=") + cursor, token);
    QCOMPARE(result.status, 400);
    QCOMPARE(result.error(), QStringLiteral("Invalid cursor"));
}

void TestServiceChanges::deletesOwnSummaryOnly()
{
    const QByteArray owner = m_http->account(QStringLiteral("owner"), kPassword, m_service.secret());
    const QByteArray other = m_http->account(QStringLiteral("other"), kPassword, m_service.secret());
    QVERIFY(!owner.isEmpty() && !other.isEmpty());
    const QString url = m_pages.url(QStringLiteral("/n/311.html"));
    const QJsonObject summary = summarize(owner, url);
    const QString id = summary.value(QStringLiteral("id")).toString();
    QVERIFY(!id.isEmpty());

    // A narration and its job, so that their going can be seen.
    const HttpResult narrate = m_http->post(QStringLiteral("/summaries/%1/tts").arg(id),
                                            {{QStringLiteral("language"), QStringLiteral("en")}}, owner);
    QCOMPARE(narrate.status, 202);
    const QString jobId = narrate.json().value(QStringLiteral("job_id")).toString();
    m_http->waitForSummary(owner, url, [](const QJsonObject &s) {
        return s.value(QStringLiteral("audio_languages")).toArray().contains(QStringLiteral("en"));
    });
    const QString audio = m_service.dataDir() + QStringLiteral("/audio/%1_en.mp3").arg(id);
    QVERIFY(QFile::exists(audio));

    const auto bearer = [](const QByteArray &token) {
        return QList<QPair<QByteArray, QByteArray>>{{"Authorization", "Bearer " + token}};
    };
    // Another user's summary is unknown to them, and stays.
    const HttpResult refused = m_http->send("DELETE", QStringLiteral("/summaries/") + id, QByteArray(), bearer(other));
    QCOMPARE(refused.status, 404);
    QCOMPARE(refused.error(), QStringLiteral("Unknown summary: %1").arg(id));
    QCOMPARE(m_http->allSummaries(owner).size(), 1);
    QCOMPARE(m_http->send("DELETE", QStringLiteral("/summaries/") + id, QByteArray(), {}).status, 401);

    QCOMPARE(m_http->send("DELETE", QStringLiteral("/summaries/") + id, QByteArray(), bearer(owner)).status, 204);
    QVERIFY(m_http->allSummaries(owner).isEmpty());
    QVERIFY(!QFile::exists(audio));
    QCOMPARE(m_http->get(QStringLiteral("/summaries/%1/audio?lang=en").arg(id), owner).status, 404);
    const HttpResult jobs = m_http->get(QStringLiteral("/jobs?ids=") + jobId, owner);
    QCOMPARE(jobs.status, 200);
    QVERIFY(jobs.json().value(QStringLiteral("jobs")).toArray().isEmpty());
    // Deleted once; a second time it is unknown.
    QCOMPARE(m_http->send("DELETE", QStringLiteral("/summaries/") + id, QByteArray(), bearer(owner)).status, 404);

    // The page can be added again, as a new summary.
    const QJsonObject again = summarize(owner, url);
    QVERIFY(!again.isEmpty());
    QVERIFY(again.value(QStringLiteral("id")).toString() != id);
}

QTEST_MAIN(TestServiceChanges)
#include "tst_service_changes.moc"

#include "filemanager.h"
#include "logrecorder.h"
#include "recordlists.h"
#include "store/summaryfiles.h"
#include "store/summaryindex.h"
#include "testhome.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

Q_DECLARE_METATYPE(SummaryIndex::ChangeReports)

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

QByteArray summaryJson(const QString &id, const QString &title)
{
    QJsonObject object;
    object.insert(QStringLiteral("id"), id);
    object.insert(QStringLiteral("title"), title);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A reader that accepts any JSON object with an id and counts its calls.
struct CountingReader
{
    int *calls;
    bool operator()(const QString &path, IndexedSummary *summary) const
    {
        ++*calls;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
        if (!object.contains(QStringLiteral("id")))
            return false;
        summary->record = object.toVariantMap();
        return true;
    }
};

// "id:title" of every accepted summary, in listing order.
QStringList listing(SummaryIndex &index, const QString &dir, int *rejected = nullptr)
{
    QStringList out;
    // The store's own reader keeps the list's fields, a test reader the whole record.
    const int skipped = index.visit(dir, [&out](IndexedSummary &summary) {
        if (summary.record.isEmpty())
            out.append(summary.id + QLatin1Char(':') + summary.title);
        else
            out.append(summary.record.value(QStringLiteral("id")).toString() + QLatin1Char(':')
                       + summary.record.value(QStringLiteral("title")).toString());
    });
    if (rejected)
        *rejected = skipped;
    return out;
}

// A summaries folder of its own in a temporary folder, and an index of it that counts its reads.
struct SummariesFolder
{
    explicit SummariesFolder(SummaryIndex::ChangeReports reports)
        : dir(parent.filePath(QStringLiteral("summaries")))
        , index(CountingReader{&calls}, reports)
    {
    }
    // Makes the summaries folder; false when it could not be made.
    bool create() { return parent.isValid() && QDir().mkpath(dir); }

    QTemporaryDir parent;
    QString dir;
    int calls = 0;
    SummaryIndex index;
};

// What a follower of the index learns since position: "-id:title" for each summary gone (by
// the revisions known from earlier), "+id:title" for each that came, sorted.
struct Follower
{
    quint64 position = 0;
    QHash<quint64, QString> known; // revision -> id:title

    static QString text(const IndexedSummary &summary)
    {
        return summary.record.value(QStringLiteral("id")).toString() + QLatin1Char(':')
               + summary.record.value(QStringLiteral("title")).toString();
    }

    // Takes the whole index and the position after it.
    void start(SummaryIndex &index, const QString &dir)
    {
        known.clear();
        index.visit(dir, [this](IndexedSummary &summary) { known.insert(summary.revision, text(summary)); });
        position = index.changePosition();
    }

    bool follow(SummaryIndex &index, const QString &dir, QStringList *changes)
    {
        changes->clear();
        const bool followed = index.changesSince(
            dir, &position, [&](quint64 revision) { changes->append(QLatin1Char('-') + known.take(revision)); },
            [&](const IndexedSummary &summary) {
                known.insert(summary.revision, text(summary));
                changes->append(QLatin1Char('+') + text(summary));
            });
        // A file read again with the same content (its stamp could not vouch for it yet) is
        // no change to a follower.
        QStringList net;
        for (const QString &text : std::as_const(*changes)) {
            const QChar opposite = text.startsWith(QLatin1Char('+')) ? QLatin1Char('-') : QLatin1Char('+');
            if (!net.removeOne(opposite + text.mid(1)))
                net.append(text);
        }
        net.sort();
        *changes = net;
        return followed;
    }
};

QString textOf(const QVariantMap &record)
{
    return record.value(QStringLiteral("id")).toString() + QLatin1Char(':') + record.value(QStringLiteral("title")).toString();
}

// What the kept listings and the tally say against a visit of the whole index: empty when they
// agree, else what differs.
QString keptAgainstVisit(SummaryIndex &index, const QString &dir)
{
    QStringList visited, visitedT;
    QHash<QString, int> titleCounts;
    const int rejectedByVisit = index.visit(dir, [&](IndexedSummary &summary) {
        visited.append(textOf(summary.record));
        if (summary.record.value(QStringLiteral("title")).toString().startsWith(QLatin1Char('t')))
            visitedT.append(textOf(summary.record));
        ++titleCounts[summary.record.value(QStringLiteral("title")).toString()];
    });
    QVariantList all, startingWithT;
    const int rejected = index.listing(dir, QStringLiteral("all"), nullptr, &all);
    index.listing(dir, QStringLiteral("t"), [](const IndexedSummary &summary) {
        return summary.record.value(QStringLiteral("title")).toString().startsWith(QLatin1Char('t'));
    }, &startingWithT);
    QStringList listed, listedT;
    for (const QVariant &record : all)
        listed.append(textOf(record.toMap()));
    for (const QVariant &record : startingWithT)
        listedT.append(textOf(record.toMap()));
    if (listed != visited || rejected != rejectedByVisit)
        return QStringLiteral("listing %1 (%2 rejected), visit %3 (%4 rejected)")
            .arg(listed.join(' '), QString::number(rejected), visited.join(' '), QString::number(rejectedByVisit));
    if (listedT != visitedT)
        return QStringLiteral("filtered listing %1, visit %2").arg(listedT.join(' '), visitedT.join(' '));
    for (const QString &title : {QStringLiteral("t"), QStringLiteral("t2"), QStringLiteral("other"), QStringLiteral("none")}) {
        int count = -1;
        index.tally(dir, QStringLiteral("titles"), [](const IndexedSummary &summary) {
            return summary.record.value(QStringLiteral("title")).toString();
        }, title, &count);
        if (count != titleCounts.value(title))
            return QStringLiteral("tally of %1: %2, visit %3").arg(title).arg(count).arg(titleCounts.value(title));
    }
    return QString();
}

QStringList titles(const QVariantList &records)
{
    return memberOfEach(records, QStringLiteral("title"));
}


// A library of summaries in folder/summaries with its lasting index in folder.
struct LastingLibrary
{
    QTemporaryDir folder;
    QString dir = folder.filePath(QStringLiteral("summaries"));
    QString store = folder.filePath(QStringLiteral("index.sqlite"));

    LastingLibrary()
    {
        QDir().mkpath(dir);
    }
    std::unique_ptr<SummaryIndex> open() const
    {
        return std::unique_ptr<SummaryIndex>(
            new SummaryIndex(SummaryFiles::readIndexed, SummaryIndex::ChangeReports::Used, QStringLiteral("index.sqlite")));
    }
    void write(const QString &name, const QString &id, const QString &title, const QString &text = QString()) const
    {
        QJsonObject object;
        object.insert(QStringLiteral("id"), id);
        object.insert(QStringLiteral("title"), title);
        object.insert(QStringLiteral("markdown_summary"), text);
        writeFile(dir + QLatin1Char('/') + name, QJsonDocument(object).toJson());
    }
    // Runs SQL on the store as another program would.
    void alterStore(const QStringList &statements) const
    {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("test"));
            db.setDatabaseName(store);
            QVERIFY(db.open());
            QSqlQuery query(db);
            for (const QString &statement : statements)
                QVERIFY2(query.exec(statement), qPrintable(statement));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("test"));
    }
};

// The stamps of files just written cannot vouch for them until the clock has moved on.
void letStampsSettle()
{
    QTest::qSleep(120);
}

} // namespace

class TestSummaryIndex : public QObject
{
    Q_OBJECT

private slots:
    void followsChangesMadeOutside_data();
    void followsChangesMadeOutside();
    void readsOnlyWhatChanged_data();
    void readsOnlyWhatChanged();
    void followsTheFolderBeingReplaced_data();
    void followsTheFolderBeingReplaced();
    void followersLearnWhatCameAndWent_data();
    void followersLearnWhatCameAndWent();
    void keptListingsAgreeWithTheFolder_data();
    void keptListingsAgreeWithTheFolder();
    void storeSeesItsOwnWritesAndOutsideChanges();
    void rejectedFilesAreReportedOnEveryListing();
    void lastsAcrossRuns_data();
    void lastsAcrossRuns();
    void keptRowsFirst_data();
    void keptRowsFirst();
    void laggingStoreIsNeverTrusted_data();
    void laggingStoreIsNeverTrusted();
    void fullTextSearch_data();
    void fullTextSearch();
    void storeLivesBesideTheSummaries();
    void batchOfSavesWritesItsOwnRows();
    void searchPassesOverDeadTexts();
    void twoIndexesShareOneStore();
    void buildsOnAWorkerThread_data();
    void buildsOnAWorkerThread();
};

void TestSummaryIndex::followsChangesMadeOutside_data()
{
    QTest::addColumn<SummaryIndex::ChangeReports>("reports");
    QTest::addRow("change reports") << SummaryIndex::ChangeReports::Used;
    QTest::addRow("listing and stamps") << SummaryIndex::ChangeReports::Ignored;
}

void TestSummaryIndex::followsChangesMadeOutside()
{
    QFETCH(SummaryIndex::ChangeReports, reports);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    int calls = 0;
    SummaryIndex index(CountingReader{&calls}, reports);
    const QString a = dir.filePath(QStringLiteral("a.json"));
    writeFile(a, summaryJson(QStringLiteral("a"), QStringLiteral("t0")));
    writeFile(dir.filePath(QStringLiteral("B.JSON")), summaryJson(QStringLiteral("b"), QStringLiteral("t")));
    writeFile(dir.filePath(QStringLiteral("notes.txt")), "{}");
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("audio"))));
    QCOMPARE(listing(index, dir.path()), QStringList({"a:t0", "b:t"}));
    QCOMPARE(index.watching(), reports == SummaryIndex::ChangeReports::Used);

    // Rewritten in place with the same size, again and again, within one tick of the clock
    // that stamps files: every listing sees the new content.
    for (int round = 1; round <= 5; ++round) {
        const QString title = QStringLiteral("t%1").arg(round);
        writeFile(a, summaryJson(QStringLiteral("a"), title));
        QCOMPARE(listing(index, dir.path()), QStringList({"a:" + title, "b:t"}));
    }

    // Written by another process.
    QCOMPARE(QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("printf '%s' \"$1\" > \"$2\""),
                                                      QStringLiteral("sh"), QString::fromUtf8(summaryJson("a", "sh")), a}),
             0);
    QCOMPARE(listing(index, dir.path()), QStringList({"a:sh", "b:t"}));

    // Replaced by a rename, created, deleted, turned into a link.
    writeFile(dir.filePath(QStringLiteral("tmp")), summaryJson(QStringLiteral("a"), QStringLiteral("renamed")));
    QVERIFY(QFile::remove(a));
    QVERIFY(QFile::rename(dir.filePath(QStringLiteral("tmp")), a));
    writeFile(dir.filePath(QStringLiteral("c.json")), summaryJson(QStringLiteral("c"), QStringLiteral("new")));
    QCOMPARE(listing(index, dir.path()), QStringList({"a:renamed", "b:t", "c:new"}));
    QVERIFY(QFile::remove(dir.filePath(QStringLiteral("B.JSON"))));
    QCOMPARE(listing(index, dir.path()), QStringList({"a:renamed", "c:new"}));
    QVERIFY(QFile::remove(dir.filePath(QStringLiteral("c.json"))));
    QVERIFY(QFile::link(a, dir.filePath(QStringLiteral("c.json"))));
    QCOMPARE(listing(index, dir.path()), QStringList({"a:renamed"}));

    // A file that turns bad is rejected; repaired, it is back.
    int rejected = 0;
    writeFile(a, "{\"title\": \"no id\"}");
    QCOMPARE(listing(index, dir.path(), &rejected), QStringList());
    QCOMPARE(rejected, 1);
    writeFile(a, summaryJson(QStringLiteral("a"), QStringLiteral("back")));
    QCOMPARE(listing(index, dir.path(), &rejected), QStringList({"a:back"}));
    QCOMPARE(rejected, 0);
}

void TestSummaryIndex::readsOnlyWhatChanged_data()
{
    followsChangesMadeOutside_data();
}

void TestSummaryIndex::readsOnlyWhatChanged()
{
    QFETCH(SummaryIndex::ChangeReports, reports);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    int calls = 0;
    SummaryIndex index(CountingReader{&calls}, reports);
    for (int i = 0; i < 20; ++i)
        writeFile(dir.filePath(QStringLiteral("%1.json").arg(i)), summaryJson(QString::number(i), QStringLiteral("t")));
    QCOMPARE(listing(index, dir.path()).size(), 20);
    QCOMPARE(calls, 20);

    // Stamps taken right after a change cannot vouch for the content yet; once they can,
    // an unchanged folder is not read again.
    QTRY_VERIFY_WITH_TIMEOUT((calls = 0, listing(index, dir.path()).size() == 20 && calls == 0), 10000);
    for (int round = 0; round < 3; ++round)
        QCOMPARE(listing(index, dir.path()).size(), 20);
    QCOMPARE(calls, 0);

    // One changed file is the only one read.
    writeFile(dir.filePath(QStringLiteral("7.json")), summaryJson(QStringLiteral("7"), QStringLiteral("changed")));
    QVERIFY(listing(index, dir.path()).contains(QStringLiteral("7:changed")));
    QCOMPARE(calls, 1);
}

void TestSummaryIndex::followsTheFolderBeingReplaced_data()
{
    followsChangesMadeOutside_data();
}

void TestSummaryIndex::followsTheFolderBeingReplaced()
{
    QFETCH(SummaryIndex::ChangeReports, reports);
    QTemporaryDir parent;
    QVERIFY(parent.isValid());
    const QString dir = parent.filePath(QStringLiteral("summaries"));
    int calls = 0;
    SummaryIndex index(CountingReader{&calls}, reports);
    QCOMPARE(index.visit(dir, [](IndexedSummary &) {}), -1);
    QVERIFY(QDir().mkpath(dir));
    writeFile(dir + QStringLiteral("/a.json"), summaryJson(QStringLiteral("a"), QStringLiteral("first")));
    QCOMPARE(listing(index, dir), QStringList({"a:first"}));

    // The folder moved away and another put in its place.
    QVERIFY(QDir().rename(dir, parent.filePath(QStringLiteral("old"))));
    QVERIFY(QDir().mkpath(dir));
    writeFile(dir + QStringLiteral("/b.json"), summaryJson(QStringLiteral("b"), QStringLiteral("second")));
    QCOMPARE(listing(index, dir), QStringList({"b:second"}));

    // The folder gone.
    QVERIFY(QDir(dir).removeRecursively());
    QCOMPARE(index.visit(dir, [](IndexedSummary &) {}), -1);
    // Another folder altogether.
    QCOMPARE(listing(index, parent.filePath(QStringLiteral("old"))), QStringList({"a:first"}));
}

void TestSummaryIndex::followersLearnWhatCameAndWent_data()
{
    followsChangesMadeOutside_data();
}

void TestSummaryIndex::followersLearnWhatCameAndWent()
{
    QFETCH(SummaryIndex::ChangeReports, reports);
    SummariesFolder folder(reports);
    QVERIFY(folder.create());
    const QString &dir = folder.dir;
    const QTemporaryDir &parent = folder.parent;
    int &calls = folder.calls;
    SummaryIndex &index = folder.index;
    writeFile(dir + QStringLiteral("/a.json"), summaryJson(QStringLiteral("a"), QStringLiteral("t")));
    writeFile(dir + QStringLiteral("/b.json"), summaryJson(QStringLiteral("b"), QStringLiteral("t")));
    Follower follower;
    follower.start(index, dir);
    QStringList changes;
    QVERIFY(follower.follow(index, dir, &changes));
    QCOMPARE(changes, QStringList());

    // Changed, added and removed outside; the changed and the new file are read, no other.
    writeFile(dir + QStringLiteral("/a.json"), summaryJson(QStringLiteral("a"), QStringLiteral("t2")));
    writeFile(dir + QStringLiteral("/c.json"), summaryJson(QStringLiteral("c"), QStringLiteral("t")));
    QVERIFY(QFile::remove(dir + QStringLiteral("/b.json")));
    calls = 0;
    QVERIFY(follower.follow(index, dir, &changes));
    QCOMPARE(changes, QStringList({"+a:t2", "+c:t", "-a:t", "-b:t"}));
    if (reports == SummaryIndex::ChangeReports::Used)
        QCOMPARE(calls, 2);

    // The store's own save and delete.
    IndexedSummary saved;
    saved.record.insert(QStringLiteral("id"), QStringLiteral("c"));
    saved.record.insert(QStringLiteral("title"), QStringLiteral("saved"));
    writeFile(dir + QStringLiteral("/c.json"), summaryJson(QStringLiteral("c"), QStringLiteral("saved")));
    index.saved(dir, QStringLiteral("c.json"), saved);
    QVERIFY(QFile::remove(dir + QStringLiteral("/a.json")));
    index.removed(dir, QStringLiteral("a.json"));
    QVERIFY(follower.follow(index, dir, &changes));
    QCOMPARE(changes, QStringList({"+c:saved", "-a:t2", "-c:t"}));

    // A summary that came and went again between two looks is neither; a rejected file is
    // read once, not at every look.
    writeFile(dir + QStringLiteral("/d.json"), summaryJson(QStringLiteral("d"), QStringLiteral("t")));
    QCOMPARE(listing(index, dir), QStringList({"c:saved", "d:t"}));
    QVERIFY(QFile::remove(dir + QStringLiteral("/d.json")));
    writeFile(dir + QStringLiteral("/bad.json"), "{}");
    calls = 0;
    QVERIFY(follower.follow(index, dir, &changes));
    QCOMPARE(changes, QStringList());
    QVERIFY(follower.follow(index, dir, &changes));
    QCOMPARE(changes, QStringList());
    if (reports == SummaryIndex::ChangeReports::Used)
        QCOMPARE(calls, 1);

    // A position the index does not know, or one from before the folder was replaced, sends
    // the follower back to a whole visit.
    quint64 ahead = index.changePosition() + 1000000;
    QVERIFY(!index.changesSince(dir, &ahead, [](quint64) { QFAIL("nothing is handed out"); },
                                [](const IndexedSummary &) { QFAIL("nothing is handed out"); }));
    QVERIFY(QDir().rename(dir, parent.filePath(QStringLiteral("old"))));
    QVERIFY(QDir().mkpath(dir));
    writeFile(dir + QStringLiteral("/e.json"), summaryJson(QStringLiteral("e"), QStringLiteral("t")));
    QVERIFY(!follower.follow(index, dir, &changes));
    QCOMPARE(changes, QStringList());
    follower.start(index, dir);
    QCOMPARE(follower.known.values(), QStringList({"e:t"}));
    QVERIFY(QDir(dir).removeRecursively());
    QVERIFY(!follower.follow(index, dir, &changes));
}

void TestSummaryIndex::keptListingsAgreeWithTheFolder_data()
{
    followsChangesMadeOutside_data();
}

void TestSummaryIndex::keptListingsAgreeWithTheFolder()
{
    QFETCH(SummaryIndex::ChangeReports, reports);
    SummariesFolder folder(reports);
    QVERIFY(folder.create());
    const QString &dir = folder.dir;
    const QTemporaryDir &parent = folder.parent;
    SummaryIndex &index = folder.index;
    const auto path = [&dir](const char *name) { return dir + QLatin1Char('/') + QLatin1String(name); };
    writeFile(path("a.json"), summaryJson(QStringLiteral("a"), QStringLiteral("t")));
    writeFile(path("B.json"), summaryJson(QStringLiteral("b"), QStringLiteral("t")));
    writeFile(path("c.json"), summaryJson(QStringLiteral("c"), QStringLiteral("other")));
    writeFile(path("bad.json"), "[]");
    QCOMPARE(keptAgainstVisit(index, dir), QString());
    QCOMPARE(keptAgainstVisit(index, dir), QString());

    // Rewritten in place, added, removed, renamed outside.
    writeFile(path("a.json"), summaryJson(QStringLiteral("a"), QStringLiteral("x")));
    QCOMPARE(keptAgainstVisit(index, dir), QString());
    writeFile(path("a.json"), summaryJson(QStringLiteral("a"), QStringLiteral("t2")));
    writeFile(path("aa.json"), summaryJson(QStringLiteral("aa"), QStringLiteral("t")));
    QVERIFY(QFile::remove(path("B.json")));
    QCOMPARE(keptAgainstVisit(index, dir), QString());
    QVERIFY(QFile::rename(path("c.json"), path("0.json")));
    QCOMPARE(keptAgainstVisit(index, dir), QString());

    // The store's own writes, a rejected file repaired, a good one turned bad.
    IndexedSummary saved;
    saved.record.insert(QStringLiteral("id"), QStringLiteral("z"));
    saved.record.insert(QStringLiteral("title"), QStringLiteral("t"));
    writeFile(path("z.json"), summaryJson(QStringLiteral("z"), QStringLiteral("t")));
    index.saved(dir, QStringLiteral("z.json"), saved);
    QVERIFY(QFile::remove(path("aa.json")));
    index.removed(dir, QStringLiteral("aa.json"));
    QCOMPARE(keptAgainstVisit(index, dir), QString());
    writeFile(path("bad.json"), summaryJson(QStringLiteral("bad"), QStringLiteral("t2")));
    writeFile(path("0.json"), "{}");
    QCOMPARE(keptAgainstVisit(index, dir), QString());

    // The folder replaced, then gone.
    QVERIFY(QDir().rename(dir, parent.filePath(QStringLiteral("old"))));
    QVERIFY(QDir().mkpath(dir));
    writeFile(path("n.json"), summaryJson(QStringLiteral("n"), QStringLiteral("t")));
    QCOMPARE(keptAgainstVisit(index, dir), QString());
    QVERIFY(QDir(dir).removeRecursively());
    QVariantList records{QStringLiteral("left over")};
    QCOMPARE(index.listing(dir, QStringLiteral("all"), nullptr, &records), -1);
}

void TestSummaryIndex::storeSeesItsOwnWritesAndOutsideChanges()
{
    TestHome home;
    FileManager fm;
    QVariantMap record;
    record.insert(QStringLiteral("id"), QStringLiteral("a"));
    record.insert(QStringLiteral("title"), QStringLiteral("saved"));
    record.insert(QStringLiteral("markdown_summary"), QStringLiteral("# x"));
    record.insert(QStringLiteral("source"), QStringLiteral("https://example.org/a"));
    QCOMPARE(fm.loadSummaries().size(), 0);
    QVERIFY(fm.saveSummaryWithoutRefresh(record));
    QCOMPARE(titles(fm.summaryList()), QStringList({"saved"}));
    QCOMPARE(fm.summaryList().first().toMap(), fm.getSummaryById(QStringLiteral("a")));
    QVERIFY(fm.hasSummaryForSource(QStringLiteral("https://EXAMPLE.org/a#part")));

    // Rewritten behind the store's back, same size.
    const QString path = FileManager::summariesDirPath() + QStringLiteral("/a.json");
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    file.close();
    bytes.replace("\"saved\"", "\"SAVED\"");
    bytes.replace("example.org/a", "example.org/b");
    writeFile(path, bytes);
    QCOMPARE(titles(fm.summaryList()), QStringList({"SAVED"}));
    QVERIFY(!fm.hasSummaryForSource(QStringLiteral("https://example.org/a")));
    QVERIFY(fm.hasSummaryForSource(QStringLiteral("https://example.org/b")));
    QCOMPARE(fm.summaryListByStatus(QString()).size(), 1);

    // Saved again by the store, then deleted outside.
    record.insert(QStringLiteral("status"), QStringLiteral("keep"));
    QVERIFY(fm.saveSummary(record));
    QCOMPARE(fm.summaryListByStatus(QString()).size(), 0);
    QCOMPARE(fm.summaryListByStatus(QStringLiteral("keep")).size(), 1);
    QVERIFY(QFile::remove(path));
    QCOMPARE(fm.summaryList().size(), 0);
    QVERIFY(!fm.hasSummaryForSource(QStringLiteral("https://example.org/a")));

    // Two stores in one process see each other's writes.
    FileManager other;
    QCOMPARE(other.summaryList().size(), 0);
    QVERIFY(fm.saveSummaryWithoutRefresh(record));
    QCOMPARE(titles(other.summaryList()), QStringList({"saved"}));
    QVERIFY(other.deleteSummary(QStringLiteral("a")));
    QCOMPARE(fm.summaryList().size(), 0);
}

void TestSummaryIndex::rejectedFilesAreReportedOnEveryListing()
{
    TestHome home;
    FileManager fm;
    const QString dir = FileManager::summariesDirPath();
    writeFile(dir + QStringLiteral("/bad.json"), "[]");
    writeFile(dir + QStringLiteral("/good.json"), summaryJson(QStringLiteral("good"), QStringLiteral("t")));
    const QStringList expected = {
        QStringLiteral("warning: [FileManager] Summary file does not contain a JSON object: \"") + dir
            + QStringLiteral("/bad.json\""),
        QStringLiteral("warning: [FileManager] Skipped 1 invalid or unreadable summary files"),
    };
    for (int round = 0; round < 3; ++round) {
        LogRecorder log;
        QCOMPARE(titles(fm.loadSummaries()), QStringList({"t"}));
        QCOMPARE(log.lines(), expected);
    }
}

// What happened while the application was closed, and what the next start reads and lists.
void TestSummaryIndex::lastsAcrossRuns_data()
{
    QTest::addColumn<QString>("happening");
    QTest::addColumn<int>("filesRead");
    QTest::addColumn<QStringList>("listed");
    const QStringList kept{"a:first", "b:second", "c:third"};
    QTest::addRow("nothing") << "nothing" << 0 << kept;
    QTest::addRow("rewritten outside, same size") << "rewrite" << 1 << QStringList{"a:FIRST", "b:second", "c:third"};
    QTest::addRow("written outside") << "add" << 1 << QStringList{"a:first", "b:second", "c:third", "d:fourth"};
    QTest::addRow("deleted outside") << "delete" << 0 << QStringList{"a:first", "c:third"};
    QTest::addRow("renamed outside") << "rename" << 1 << QStringList{"b:second", "c:third", "a:first"};
    QTest::addRow("store damaged") << "damage" << 3 << kept;
    QTest::addRow("store cut short") << "truncate" << 3 << kept;
    QTest::addRow("store of an older version") << "older" << 3 << kept;
    QTest::addRow("store of another program") << "foreign" << 3 << kept;
    QTest::addRow("store deleted") << "nostore" << 3 << kept;
    QTest::addRow("more dead full-text rows than live") << "deadtexts" << 3 << kept;
}

void TestSummaryIndex::lastsAcrossRuns()
{
    QFETCH(QString, happening);
    QFETCH(int, filesRead);
    QFETCH(QStringList, listed);
    LastingLibrary library;
    QVERIFY(library.folder.isValid());
    library.write(QStringLiteral("a.json"), QStringLiteral("a"), QStringLiteral("first"));
    library.write(QStringLiteral("b.json"), QStringLiteral("b"), QStringLiteral("second"));
    library.write(QStringLiteral("c.json"), QStringLiteral("c"), QStringLiteral("third"));
    letStampsSettle();
    {
        std::unique_ptr<SummaryIndex> first = library.open();
        QCOMPARE(listing(*first, library.dir), QStringList({"a:first", "b:second", "c:third"}));
        QCOMPARE(first->filesRead(), qint64(3));
        QVERIFY(first->lasting());
    }
    QVERIFY(QFile::exists(library.store));

    const QString a = library.dir + QStringLiteral("/a.json");
    if (happening == QLatin1String("rewrite")) {
        QFile file(a);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray bytes = file.readAll();
        file.close();
        writeFile(a, bytes.replace("first", "FIRST"));
    } else if (happening == QLatin1String("add")) {
        library.write(QStringLiteral("d.json"), QStringLiteral("d"), QStringLiteral("fourth"));
    } else if (happening == QLatin1String("delete")) {
        QVERIFY(QFile::remove(library.dir + QStringLiteral("/b.json")));
    } else if (happening == QLatin1String("rename")) {
        QVERIFY(QFile::rename(a, library.dir + QStringLiteral("/z.json")));
    } else if (happening == QLatin1String("damage")) {
        QFile file(library.store);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.write(QByteArray(100, 'x')) == 100);
    } else if (happening == QLatin1String("truncate")) {
        QFile file(library.store);
        QVERIFY(file.resize(file.size() / 3));
    } else if (happening == QLatin1String("older")) {
        library.alterStore({QStringLiteral("PRAGMA user_version=%1").arg(SummaryIndex::kStoreVersion - 1)});
    } else if (happening == QLatin1String("foreign")) {
        library.alterStore({QStringLiteral("PRAGMA application_id=1"), QStringLiteral("DELETE FROM files")});
    } else if (happening == QLatin1String("nostore")) {
        QVERIFY(QFile::remove(library.store));
    } else if (happening == QLatin1String("deadtexts")) {
        // Rows of texts no kept summary has any more, as years of rewrites leave behind.
        library.alterStore({QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1004)"
                                           " INSERT INTO texts (rowid, body) SELECT 100000 + i, 'gone' FROM n")});
    }
    letStampsSettle();

    std::unique_ptr<SummaryIndex> second = library.open();
    QCOMPARE(listing(*second, library.dir), listed);
    QCOMPARE(second->filesRead(), qint64(filesRead));
    QVERIFY(second->lasting());
    second.reset();
    // The store made again from the files serves the next start whole.
    letStampsSettle();
    std::unique_ptr<SummaryIndex> third = library.open();
    QCOMPARE(listing(*third, library.dir), listed);
    QCOMPARE(third->filesRead(), qint64(0));
}

void TestSummaryIndex::keptRowsFirst_data()
{
    QTest::addColumn<int>("newest");
    QTest::addColumn<QString>("happening");
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<QStringList>("changes");
    const QStringList all{"a:first", "b:second", "c:third", "d:fourth"};
    QTest::addRow("every kept row") << 0 << "nothing" << all << QStringList();
    QTest::addRow("more asked than kept") << 10 << "nothing" << all << QStringList();
    QTest::addRow("the newest, with those made at the same time")
        << 1 << "nothing" << QStringList{"c:third", "d:fourth"} << QStringList{"+a:first", "+b:second"};
    QTest::addRow("the newest two, one of the rest deleted outside")
        << 2 << "delete b" << QStringList{"c:third", "d:fourth"} << QStringList{"+a:first"};
    QTest::addRow("the newest, one of them rewritten outside")
        << 1 << "rewrite c" << QStringList{"c:third", "d:fourth"}
        << QStringList{"+a:first", "+b:second", "+c:THIRD", "-c:third"};
}

// A first visit of the kept rows hands out the newest before the folder is looked at; the
// rest of the kept rows, and what changed while the index was closed, follow as changes.
void TestSummaryIndex::keptRowsFirst()
{
    QFETCH(int, newest);
    QFETCH(QString, happening);
    QFETCH(QStringList, first);
    QFETCH(QStringList, changes);
    LastingLibrary library;
    QVERIFY(library.folder.isValid());
    const auto write = [&library](const QString &id, const QString &title, const QString &createdAt) {
        QJsonObject object;
        object.insert(QStringLiteral("id"), id);
        object.insert(QStringLiteral("title"), title);
        object.insert(QStringLiteral("created_at"), createdAt);
        writeFile(library.dir + QLatin1Char('/') + id + QStringLiteral(".json"), QJsonDocument(object).toJson());
    };
    write(QStringLiteral("a"), QStringLiteral("first"), QStringLiteral("2024-01-01T10:00:00Z"));
    write(QStringLiteral("b"), QStringLiteral("second"), QStringLiteral("2024-01-02T10:00:00Z"));
    write(QStringLiteral("c"), QStringLiteral("third"), QStringLiteral("2024-01-03T10:00:00Z"));
    write(QStringLiteral("d"), QStringLiteral("fourth"), QStringLiteral("2024-01-03T10:00:00Z"));
    letStampsSettle();
    library.open()->visit(library.dir, [](IndexedSummary &) {});
    if (happening == QLatin1String("delete b"))
        QVERIFY(QFile::remove(library.dir + QStringLiteral("/b.json")));
    else if (happening == QLatin1String("rewrite c"))
        write(QStringLiteral("c"), QStringLiteral("THIRD"), QStringLiteral("2024-01-03T10:00:00Z"));
    letStampsSettle();

    std::unique_ptr<SummaryIndex> index = library.open();
    QHash<quint64, QString> known;
    const auto text = [](const IndexedSummary &summary) { return summary.id + QLatin1Char(':') + summary.title; };
    QStringList handed;
    QVERIFY(index->visitKept(library.dir, newest, [&](IndexedSummary &summary) {
        known.insert(summary.revision, text(summary));
        handed.append(text(summary));
    }));
    QCOMPARE(handed, first);
    QCOMPARE(index->filesRead(), qint64(0));
    // Once only.
    QVERIFY(!index->visitKept(library.dir, newest, [](IndexedSummary &) {}));

    quint64 position = index->changePosition();
    QStringList followed;
    QVERIFY(index->changesSince(
        library.dir, &position, [&](quint64 revision) { followed.append(QLatin1Char('-') + known.take(revision)); },
        [&](const IndexedSummary &summary) { followed.append(QLatin1Char('+') + text(summary)); }));
    followed.sort();
    QCOMPARE(followed, changes);
    QCOMPARE(index->filesRead(), qint64(happening == QLatin1String("rewrite c") ? 1 : 0));
    QStringList now{"a:first", "b:second", happening == QLatin1String("rewrite c") ? "c:THIRD" : "c:third", "d:fourth"};
    if (happening == QLatin1String("delete b"))
        now.removeOne(QStringLiteral("b:second"));
    QCOMPARE(listing(*index, library.dir), now);
}

// A store that lags behind the files (the application stopped before it wrote its rows)
// holds stale rows and lacks rows; neither shows.
void TestSummaryIndex::laggingStoreIsNeverTrusted_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("listed");
    QTest::addRow("stale row") << "save" << QStringList{"a:changed", "b:second"};
    QTest::addRow("missing row") << "add" << QStringList{"a:first", "b:second", "c:new"};
    QTest::addRow("row of a deleted file") << "delete" << QStringList{"b:second"};
    QTest::addRow("same size, modification time put back") << "backdate" << QStringList{"a:FIRST", "b:second"};
}

void TestSummaryIndex::laggingStoreIsNeverTrusted()
{
    QFETCH(QString, change);
    QFETCH(QStringList, listed);
    LastingLibrary library;
    QVERIFY(library.folder.isValid());
    library.write(QStringLiteral("a.json"), QStringLiteral("a"), QStringLiteral("first"));
    library.write(QStringLiteral("b.json"), QStringLiteral("b"), QStringLiteral("second"));
    letStampsSettle();
    library.open()->visit(library.dir, [](IndexedSummary &) {});
    const QString a = library.dir + QStringLiteral("/a.json");
    const QFileInfo before(a);
    // The store as it was, put back after the change was written into it.
    QFile store(library.store);
    QVERIFY(store.open(QIODevice::ReadOnly));
    const QByteArray kept = store.readAll();
    store.close();
    {
        std::unique_ptr<SummaryIndex> index = library.open();
        QCOMPARE(listing(*index, library.dir).size(), 2);
        if (change == QLatin1String("save")) {
            library.write(QStringLiteral("a.json"), QStringLiteral("a"), QStringLiteral("changed"));
        } else if (change == QLatin1String("add")) {
            library.write(QStringLiteral("c.json"), QStringLiteral("c"), QStringLiteral("new"));
        } else if (change == QLatin1String("delete")) {
            QVERIFY(QFile::remove(a));
        } else {
            QFile file(a);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QByteArray bytes = file.readAll();
            file.close();
            writeFile(a, bytes.replace("first", "FIRST"));
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(before.lastModified(), QFileDevice::FileModificationTime));
        }
        letStampsSettle();
        QCOMPARE(listing(*index, library.dir), listed);
    }
    for (const char *suffix : {"-wal", "-shm"})
        QFile::remove(library.store + QLatin1String(suffix));
    writeFile(library.store, kept);

    std::unique_ptr<SummaryIndex> next = library.open();
    QCOMPARE(listing(*next, library.dir), listed);
    QVERIFY(next->lasting());
}

void TestSummaryIndex::fullTextSearch_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("found");
    QTest::addRow("a word only in the text") << "mayer" << QStringList{"a"};
    QTest::addRow("letter case") << "MAYER" << QStringList{"a"};
    QTest::addRow("the start of a word") << "may" << QStringList{"a"};
    QTest::addRow("accents folded") << "cafe" << QStringList{"a", "b"};
    QTest::addRow("accents in the search") << "Müller" << QStringList{"b"};
    QTest::addRow("a word of the title") << "garden" << QStringList{"c"};
    QTest::addRow("a translation") << "jardin" << QStringList{"c"};
    QTest::addRow("every word must be found") << "café mayer" << QStringList{"a"};
    QTest::addRow("inside a word is not a start") << "ayer" << QStringList();
    QTest::addRow("a word nowhere") << "absent" << QStringList();
}

void TestSummaryIndex::fullTextSearch()
{
    QFETCH(QString, text);
    QFETCH(QStringList, found);
    LastingLibrary library;
    QVERIFY(library.folder.isValid());
    library.write(QStringLiteral("a.json"), QStringLiteral("a"), QStringLiteral("One"),
                  QStringLiteral("# Notes\n\nThe *Café* of Hans Mayer."));
    library.write(QStringLiteral("b.json"), QStringLiteral("b"), QStringLiteral("Two"),
                  QStringLiteral("Muller's cafe, by Muller."));
    QJsonObject object;
    object.insert(QStringLiteral("id"), QStringLiteral("c"));
    object.insert(QStringLiteral("title"), QStringLiteral("The garden"));
    object.insert(QStringLiteral("markdown_summary"), QStringLiteral("Plants."));
    QJsonObject translation;
    translation.insert(QStringLiteral("markdown_summary"), QStringLiteral("Le jardin."));
    QJsonObject translations;
    translations.insert(QStringLiteral("fr"), translation);
    object.insert(QStringLiteral("translations"), translations);
    writeFile(library.dir + QStringLiteral("/c.json"), QJsonDocument(object).toJson());
    letStampsSettle();

    const auto search = [&library](SummaryIndex &index, const QString &words) {
        QSet<quint64> revisions;
        if (!index.search(library.dir, words, &revisions))
            return QStringList{"no search"};
        QStringList ids;
        index.visit(library.dir, [&](IndexedSummary &summary) {
            if (revisions.contains(summary.revision))
                ids.append(summary.id);
        });
        return ids;
    };
    {
        std::unique_ptr<SummaryIndex> index = library.open();
        QCOMPARE(search(*index, text), found);
        QVERIFY(index->searchesFullText());
    }
    // The next start searches without reading a file; a text changed outside is found by its
    // new words only.
    std::unique_ptr<SummaryIndex> index = library.open();
    QCOMPARE(search(*index, text), found);
    QCOMPARE(index->filesRead(), qint64(0));
    library.write(QStringLiteral("a.json"), QStringLiteral("a"), QStringLiteral("One"), QStringLiteral("Nothing here."));
    library.write(QStringLiteral("d.json"), QStringLiteral("d"), QStringLiteral("Four"), text);
    QStringList now = found;
    now.removeAll(QStringLiteral("a"));
    now.append(QStringLiteral("d"));
    QCOMPARE(search(*index, text), now);
    QCOMPARE(search(*index, QStringLiteral("  ,. ")), QStringList{"no search"});
}

// The store is a file of the data folder: the summaries folder holds summaries only.
void TestSummaryIndex::storeLivesBesideTheSummaries()
{
    TestHome home;
    {
        FileManager fm;
        QVariantMap record;
        record.insert(QStringLiteral("id"), QStringLiteral("a"));
        record.insert(QStringLiteral("title"), QStringLiteral("t"));
        record.insert(QStringLiteral("markdown_summary"), QStringLiteral("Körper und Geist"));
        QVERIFY(fm.saveSummary(record));
        QCOMPARE(fm.loadSummaries().size(), 1);
        QSet<quint64> found;
        QVERIFY(fm.searchSummaries(QStringLiteral("korp"), &found));
        QCOMPARE(found.size(), 1);
    }
    QVERIFY(QFile::exists(FileManager::dataDirPath() + QLatin1Char('/') + QLatin1String(SummaryFiles::kIndexStoreName)));
    QCOMPARE(QDir(FileManager::summariesDirPath()).entryList(QDir::Files | QDir::Hidden), QStringList{"a.json"});
    // The whole record comes from the file, the text included.
    FileManager next;
    const QVariantList all = next.loadSummaries();
    QCOMPARE(all.size(), 1);
    QCOMPARE(all.first().toMap().value(QStringLiteral("markdown_summary")).toString(), QStringLiteral("Körper und Geist"));
    QCOMPARE(all.first().toMap(), next.getSummaryById(QStringLiteral("a")));
}

// A batch of saves (a sync) writes its rows to the store as the saves go, so the listing that
// follows has none of that work left; rows of fewer saves wait, as before, for a quiet moment.
void TestSummaryIndex::batchOfSavesWritesItsOwnRows()
{
    LastingLibrary library;
    QVERIFY(library.folder.isValid());
    const std::unique_ptr<SummaryIndex> index = library.open();
    QCOMPARE(listing(*index, library.dir).size(), 0);
    QVERIFY(index->lasting());
    const QString dir = QDir(library.dir).absolutePath();
    for (int i = 0; i < 1000; ++i) {
        IndexedSummary summary;
        summary.id = QStringLiteral("s%1").arg(i);
        summary.title = QStringLiteral("Title %1").arg(i);
        summary.searchText = summary.title;
        const QString name = summary.id + QStringLiteral(".json");
        library.write(name, summary.id, summary.title);
        index->saved(dir, name, summary);
        QCOMPARE(index->hasUnstoredRows(), i < 999);
    }
    QSet<quint64> found;
    QVERIFY(index->search(dir, QStringLiteral("title"), &found));
    QCOMPARE(found.size(), 1000);
}

// The full-text rows keep no texts and cannot be deleted: a summary whose texts stay keeps its
// row, one whose texts changed leaves a dead row that a search never finds, across restarts.
void TestSummaryIndex::searchPassesOverDeadTexts()
{
    LastingLibrary library;
    QVERIFY(library.folder.isValid());
    const QString dir = QDir(library.dir).absolutePath();
    const auto textRows = [&library]() {
        int rows = -1;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("count"));
            db.setDatabaseName(library.store);
            QSqlQuery query(db);
            if (db.open() && query.exec(QStringLiteral("SELECT count(*) FROM texts_docsize")) && query.next())
                rows = query.value(0).toInt();
            query.finish();
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("count"));
        return rows;
    };
    const auto save = [&](SummaryIndex &index, const QString &status, const QString &text) {
        IndexedSummary summary;
        summary.id = QStringLiteral("a");
        summary.title = QStringLiteral("Rivers");
        summary.status = status;
        summary.searchText = summary.title + QLatin1Char('\n') + text;
        library.write(QStringLiteral("a.json"), summary.id, summary.title, text);
        index.saved(dir, QStringLiteral("a.json"), summary);
        index.flush();
    };
    const auto found = [&](SummaryIndex &index, const QString &word) {
        QSet<quint64> revisions;
        return index.search(dir, word, &revisions) ? revisions.size() : -1;
    };
    {
        const std::unique_ptr<SummaryIndex> index = library.open();
        QCOMPARE(listing(*index, library.dir).size(), 0);
        save(*index, QStringLiteral("unread"), QStringLiteral("Salmon swim upstream"));
        QCOMPARE(textRows(), 1);
        save(*index, QStringLiteral("read"), QStringLiteral("Salmon swim upstream"));
        QCOMPARE(textRows(), 1);
        QCOMPARE(found(*index, QStringLiteral("salm")), 1);
        save(*index, QStringLiteral("read"), QStringLiteral("Otters play downstream"));
        QCOMPARE(textRows(), 2);
        QCOMPARE(found(*index, QStringLiteral("salm")), 0);
        QCOMPARE(found(*index, QStringLiteral("otter")), 1);
    }
    letStampsSettle();
    const std::unique_ptr<SummaryIndex> index = library.open();
    QCOMPARE(listing(*index, library.dir), QStringList{"a:Rivers"});
    QCOMPARE(found(*index, QStringLiteral("salm")), 0);
    QCOMPARE(found(*index, QStringLiteral("otter")), 1);
    QCOMPARE(found(*index, QStringLiteral("rivers")), 1);
}

// Two indexes of one library in one store (two stores of the application in one process):
// each finds what the other wrote.
void TestSummaryIndex::twoIndexesShareOneStore()
{
    LastingLibrary library;
    QVERIFY(library.folder.isValid());
    library.write(QStringLiteral("x.json"), QStringLiteral("x"), QStringLiteral("t"), QStringLiteral("old words"));
    letStampsSettle();
    std::unique_ptr<SummaryIndex> first = library.open();
    std::unique_ptr<SummaryIndex> second = library.open();
    QSet<quint64> found;
    QVERIFY(first->search(library.dir, QStringLiteral("old"), &found));
    QCOMPARE(found.size(), 1);
    QVERIFY(second->search(library.dir, QStringLiteral("old"), &found));
    QCOMPARE(found.size(), 1);
    library.write(QStringLiteral("x.json"), QStringLiteral("x"), QStringLiteral("t"), QStringLiteral("new words"));
    QVERIFY(first->search(library.dir, QStringLiteral("new"), &found));
    QCOMPARE(found.size(), 1);
    // The second reads the file too and writes its row over the first's.
    QVERIFY(second->search(library.dir, QStringLiteral("new"), &found));
    QCOMPARE(found.size(), 1);
    QVERIFY(first->search(library.dir, QStringLiteral("new"), &found));
    QCOMPARE(found.size(), 1);
    QVERIFY(first->search(library.dir, QStringLiteral("old"), &found));
    QCOMPARE(found.size(), 0);
}


void TestSummaryIndex::buildsOnAWorkerThread_data()
{
    QTest::addColumn<QString>("store");
    QTest::addRow("no store") << "none";
    QTest::addRow("store of an older version") << "older";
    QTest::addRow("store damaged") << "damage";
}

// A store to be made is built by an index of a worker thread of its own; what changes in the
// folder while it reads is taken as a change by the index opened on the built store.
void TestSummaryIndex::buildsOnAWorkerThread()
{
    QFETCH(QString, store);
    LastingLibrary library;
    QVERIFY(library.folder.isValid());
    library.write(QStringLiteral("a.json"), QStringLiteral("a"), QStringLiteral("first"));
    library.write(QStringLiteral("b.json"), QStringLiteral("b"), QStringLiteral("second"));
    library.write(QStringLiteral("c.json"), QStringLiteral("c"), QStringLiteral("third"));
    letStampsSettle();
    if (store == QLatin1String("older")) {
        library.open()->visit(library.dir, [](IndexedSummary &) {});
        library.alterStore({QStringLiteral("PRAGMA user_version=%1").arg(SummaryIndex::kStoreVersion - 1)});
    } else if (store == QLatin1String("damage")) {
        writeFile(library.store, QByteArray(4096, 'x'));
    }
    {
        std::unique_ptr<SummaryIndex> opening = library.open();
        QVERIFY(!opening->visitKept(library.dir, 0, [](IndexedSummary &) {}));
        QVERIFY(opening->awaitsBuild());
    }

    // The reader holds at its first file until the folder has changed under it.
    QMutex mutex;
    QSet<QThread *> readers;
    QSemaphore reading, goOn;
    const SummaryIndex::Reader reader = [&](const QString &path, IndexedSummary *summary) {
        {
            QMutexLocker lock(&mutex);
            if (readers.isEmpty())
                reading.release();
            readers.insert(QThread::currentThread());
        }
        goOn.acquire();
        goOn.release();
        return SummaryFiles::readIndexed(path, summary);
    };
    QThread *worker = QThread::create([&library, reader]() {
        SummaryIndex::build(reader, library.dir, QStringLiteral("index.sqlite"));
    });
    worker->start();
    QVERIFY(reading.tryAcquire(1, 10000));
    QVERIFY(QFile::remove(library.dir + QStringLiteral("/b.json")));
    library.write(QStringLiteral("d.json"), QStringLiteral("d"), QStringLiteral("saved meanwhile"));
    goOn.release();
    QVERIFY(worker->wait(10000));
    delete worker;
    QCOMPARE(readers.size(), 1);
    QVERIFY(!readers.contains(QThread::currentThread()));
    QVERIFY(!readers.contains(nullptr));

    letStampsSettle();
    std::unique_ptr<SummaryIndex> index = library.open();
    QStringList kept;
    QVERIFY(index->visitKept(library.dir, 0, [&kept](IndexedSummary &summary) {
        kept.append(summary.id + QLatin1Char(':') + summary.title);
    }));
    QVERIFY(!index->awaitsBuild());
    QCOMPARE(kept, (QStringList{"a:first", "c:third"}));
    QCOMPARE(listing(*index, library.dir), (QStringList{"a:first", "c:third", "d:saved meanwhile"}));
    QCOMPARE(index->filesRead(), qint64(1));
}

QTEST_GUILESS_MAIN(TestSummaryIndex)
#include "tst_summaryindex.moc"

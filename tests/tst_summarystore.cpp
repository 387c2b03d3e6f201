#include "filemanager.h"
#include "filesizelimit.h"
#include "logrecorder.h"
#include "recordlists.h"
#include "testfiles.h"
#include "testhome.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include <sys/stat.h>

namespace {

QJsonObject readObject(const QString &path)
{
    return QJsonDocument::fromJson(readFile(path)).object();
}

QVariantMap record(const QString &id, const QVariantMap &extra = QVariantMap())
{
    QVariantMap map = extra;
    map.insert(QStringLiteral("id"), id);
    map.insert(QStringLiteral("title"), QStringLiteral("Title of ") + id);
    map.insert(QStringLiteral("markdown_summary"), QStringLiteral("# Text"));
    map.insert(QStringLiteral("created_at"), QStringLiteral("2024-03-01T09:15:00Z"));
    return map;
}

QVariantMap fromJson(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object().toVariantMap();
}

QStringList ids(const QVariantList &records)
{
    return memberOfEach(records, QStringLiteral("id"));
}

} // namespace

class TestSummaryStore : public QObject
{
    Q_OBJECT

private slots:
    void idRules_data();
    void idRules();
    void statusIsNormalisedOnSaveAndLoad_data();
    void statusIsNormalisedOnSaveAndLoad();
    void saveWarnsInOrderAndStillSaves();
    void saveFillsInCreatedAtAndWritesIndentedJson();
    void saveSignalsOnlyThroughSaveSummary();
    void failedSaveLeavesPreviousFileUnchanged();
    void unopenableTargetIsReported();
    void readRejections_data();
    void readRejections();
    void listingOrderFiltersAndSkipped();
    void listByStatus_data();
    void listByStatus();
    void sourceMatching_data();
    void sourceMatching();
    void deleteRemovesSummaryAndOnlyItsAudio();
    void deleteRefusals();
    void deleteSummariesCountsEachIdOnce();
    void deleteSummariesRemovesOnlyTheirAudio();
    void foldersAndFilesArePrivateUnderOpenUmask();
    void oversizedFileIsSkipped_data();
    void oversizedFileIsSkipped();
};

void TestSummaryStore::idRules_data()
{
    QTest::addColumn<QVariant>("id");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<QString>("warning");

    const QString missing = QStringLiteral("[FileManager] Cannot save summary: missing or empty ID");
    const QString invalid = QStringLiteral("[FileManager] Cannot save summary: invalid ID format");
    QTest::addRow("absent") << QVariant() << false << missing;
    QTest::addRow("number") << QVariant(42) << false << missing;
    QTest::addRow("empty") << QVariant(QString()) << false << missing;
    QTest::addRow("blank") << QVariant(QStringLiteral("   ")) << false << invalid;
    QTest::addRow("slash") << QVariant(QStringLiteral("../x")) << false << invalid;
    // A NUL would cut the file name short: this one would take the narration folder's place.
    QTest::addRow("NUL") << QVariant(QString(QStringLiteral("audio") + QChar(0) + QStringLiteral("x"))) << false << invalid;
    QTest::addRow("line feed") << QVariant(QStringLiteral("a\nb")) << false << invalid;
    QTest::addRow("unit separator") << QVariant(QStringLiteral("a\x1f")) << false << invalid;
    QTest::addRow("padded") << QVariant(QStringLiteral(" a ")) << true << QString();
    QTest::addRow("dotted") << QVariant(QStringLiteral(".hidden")) << true << QString();
}

void TestSummaryStore::idRules()
{
    QFETCH(QVariant, id);
    QFETCH(bool, saved);
    QFETCH(QString, warning);

    TestHome home;
    FileManager fm;
    QVariantMap summary = record(QStringLiteral("placeholder"));
    if (id.isValid())
        summary.insert(QStringLiteral("id"), id);
    else
        summary.remove(QStringLiteral("id"));

    LogRecorder log;
    QSignalSpy changed(&fm, &FileManager::summaryListChanged);
    QCOMPARE(fm.saveSummary(summary), saved);
    QCOMPARE(log.lines(QtWarningMsg), warning.isEmpty() ? QStringList() : QStringList(warning));
    QCOMPARE(changed.count(), saved ? 1 : 0);

    const QStringList files = QDir(FileManager::summariesDirPath()).entryList(QDir::Files | QDir::Hidden);
    if (!saved) {
        QVERIFY(files.isEmpty());
        return;
    }
    // The id names the file exactly as given, and only that exact id finds it again.
    const QString name = id.toString();
    QCOMPARE(files, QStringList(name + QStringLiteral(".json")));
    QCOMPARE(fm.getSummaryById(name).value(QStringLiteral("id")).toString(), name);
    if (name.trimmed() != name)
        QVERIFY(fm.getSummaryById(name.trimmed()).isEmpty());
    QCOMPARE(ids(fm.loadSummaries()), QStringList(name));
}

void TestSummaryStore::statusIsNormalisedOnSaveAndLoad_data()
{
    QTest::addColumn<QByteArray>("members");
    QTest::addColumn<QString>("status");

    QTest::addRow("read_status true wins over keep") << QByteArray(R"("read_status": true, "status": "keep")") << "read";
    QTest::addRow("read_status false") << QByteArray(R"("read_status": false, "status": "read")") << "unread";
    QTest::addRow("read_status not a boolean") << QByteArray(R"("read_status": "true")") << "unread";
    QTest::addRow("no status") << QByteArray(R"("other": 1)") << "unread";
    QTest::addRow("status not a string") << QByteArray(R"("status": 1)") << "unread";
    QTest::addRow("empty status") << QByteArray(R"("status": "")") << "unread";
    QTest::addRow("capitalised status") << QByteArray(R"("status": "Read")") << "unread";
    QTest::addRow("unknown status") << QByteArray(R"("status": "archived")") << "unread";
    QTest::addRow("read") << QByteArray(R"("status": "read")") << "read";
    QTest::addRow("keep") << QByteArray(R"("status": "keep")") << "keep";
    QTest::addRow("pick") << QByteArray(R"("status": "pick")") << "pick";
}

void TestSummaryStore::statusIsNormalisedOnSaveAndLoad()
{
    QFETCH(QByteArray, members);
    QFETCH(QString, status);

    TestHome home;
    FileManager fm;
    const QString dir = FileManager::summariesDirPath();

    // Saving writes the normalised status and never read_status.
    QVERIFY(fm.saveSummaryWithoutRefresh(
        record(QStringLiteral("saved"), fromJson("{" + members + "}"))));
    const QJsonObject written = readObject(dir + QStringLiteral("/saved.json"));
    QCOMPARE(written.value(QStringLiteral("status")).toString(), status);
    QVERIFY(!written.contains(QStringLiteral("read_status")));

    // Loading normalises a file written by someone else, without changing the file.
    const QByteArray raw = R"({"id": "raw", )" + members + "}";
    QVERIFY(writeFile(dir + QStringLiteral("/raw.json"), raw));
    const QVariantMap loaded = fm.getSummaryById(QStringLiteral("raw"));
    QCOMPARE(loaded.value(QStringLiteral("status")).toString(), status);
    QVERIFY(!loaded.contains(QStringLiteral("read_status")));
    QCOMPARE(readFile(dir + QStringLiteral("/raw.json")), raw);

    const QVariantList all = fm.loadSummaries();
    QCOMPARE(ids(all), QStringList({QStringLiteral("raw"), QStringLiteral("saved")}));
    QCOMPARE(all.at(0).toMap(), loaded);
}

void TestSummaryStore::saveWarnsInOrderAndStillSaves()
{
    TestHome home;
    FileManager fm;
    QVariantMap summary;
    summary.insert(QStringLiteral("id"), QStringLiteral("w1"));
    summary.insert(QStringLiteral("source"), QStringLiteral("http://exa mple.com/"));
    summary.insert(QStringLiteral("images"), QStringLiteral("not a list"));
    summary.insert(QStringLiteral("links"), QVariantMap());
    summary.insert(QStringLiteral("tags"), 3);
    summary.insert(QStringLiteral("created_at"), QStringLiteral("2024-03-01"));

    LogRecorder log;
    QVERIFY(fm.saveSummary(summary));
    const QString prefix = QStringLiteral("[FileManager] Warning: Summary \"w1\" ");
    QCOMPARE(log.lines(QtWarningMsg), QStringList({
        prefix + QStringLiteral("missing title field"),
        prefix + QStringLiteral("missing markdown_summary field"),
        prefix + QStringLiteral("has invalid source URL: \"http://exa mple.com/\""),
        prefix + QStringLiteral("has invalid images field (not an array)"),
        prefix + QStringLiteral("has invalid links field (not an array)"),
        prefix + QStringLiteral("has invalid tags field (not an array)"),
        prefix + QStringLiteral("has non-ISO8601 created_at: \"2024-03-01\""),
    }));
    QCOMPARE(log.lines(QtDebugMsg), QStringList(QStringLiteral("[FileManager] Successfully saved summary: \"w1\"")));
    const QVariantMap loaded = fm.getSummaryById(QStringLiteral("w1"));
    QCOMPARE(loaded.value(QStringLiteral("created_at")).toString(), QStringLiteral("2024-03-01"));
    QCOMPARE(loaded.value(QStringLiteral("tags")).toInt(), 3);

    // Migrated summaries and well-formed values pass silently.
    log.clear();
    QVariantMap local = record(QStringLiteral("w2"));
    local.insert(QStringLiteral("source"), QStringLiteral("local file"));
    local.insert(QStringLiteral("images"), QVariantList());
    local.insert(QStringLiteral("created_at"), 0);
    QVERIFY(fm.saveSummaryWithoutRefresh(local));
    QCOMPARE(log.lines(QtWarningMsg), QStringList());
    QCOMPARE(fm.getSummaryById(QStringLiteral("w2")).value(QStringLiteral("created_at")).toInt(), 0);
}

void TestSummaryStore::saveFillsInCreatedAtAndWritesIndentedJson()
{
    TestHome home;
    FileManager fm;
    QVariantMap summary = record(QStringLiteral("f1"));
    summary.remove(QStringLiteral("created_at"));
    summary.insert(QStringLiteral("tags"), QStringList({QStringLiteral("x"), QStringLiteral("y")}));
    summary.insert(QStringLiteral("extra"), QVariantMap({{QStringLiteral("nested"), true}}));

    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    QVERIFY(fm.saveSummaryWithoutRefresh(summary));
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);

    const QByteArray bytes = readFile(FileManager::summariesDirPath() + QStringLiteral("/f1.json"));
    QJsonObject object = QJsonDocument::fromJson(bytes).object();
    const QString createdAt = object.value(QStringLiteral("created_at")).toString();
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$")).match(createdAt).hasMatch(),
             qPrintable(createdAt));
    const QDateTime stamp = QDateTime::fromString(createdAt, Qt::ISODate);
    QVERIFY(stamp >= before && stamp <= after);

    // The whole record, with the defaults filled in, in QJsonDocument's indented form.
    QVariantMap expected = summary;
    expected.insert(QStringLiteral("created_at"), createdAt);
    expected.insert(QStringLiteral("status"), QStringLiteral("unread"));
    QCOMPARE(bytes, QJsonDocument(QJsonObject::fromVariantMap(expected)).toJson(QJsonDocument::Indented));

    // Records come back with a version, and an unknown member unchanged.
    const QVariantMap loaded = fm.getSummaryById(QStringLiteral("f1"));
    QCOMPARE(loaded.value(QStringLiteral("version")).toInt(), 0);
    QCOMPARE(loaded.value(QStringLiteral("extra")).toMap().value(QStringLiteral("nested")).toBool(), true);
    QCOMPARE(loaded.value(QStringLiteral("tags")).toStringList(), QStringList({QStringLiteral("x"), QStringLiteral("y")}));
}

void TestSummaryStore::saveSignalsOnlyThroughSaveSummary()
{
    TestHome home;
    FileManager fm;
    QSignalSpy changed(&fm, &FileManager::summaryListChanged);
    LogRecorder log;
    QVERIFY(fm.saveSummaryWithoutRefresh(record(QStringLiteral("s1"))));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(log.lines(), QStringList());

    // A save replaces the whole file: nothing of the old record survives.
    QVariantMap second = record(QStringLiteral("s1"));
    second.remove(QStringLiteral("title"));
    log.clear();
    QVERIFY(fm.saveSummary(second));
    QCOMPARE(changed.count(), 1);
    QVERIFY(!fm.getSummaryById(QStringLiteral("s1")).contains(QStringLiteral("title")));

    // The summaries directory is created again when it has gone.
    QVERIFY(QDir(FileManager::summariesDirPath()).removeRecursively());
    QVERIFY(fm.saveSummary(record(QStringLiteral("s2"))));
    QCOMPARE(ids(fm.loadSummaries()), QStringList(QStringLiteral("s2")));
}

void TestSummaryStore::failedSaveLeavesPreviousFileUnchanged()
{
    TestHome home;
    FileManager fm;
    const QString dir = FileManager::summariesDirPath();
    const QString path = dir + QStringLiteral("/a1.json");
    QVERIFY(fm.saveSummaryWithoutRefresh(record(QStringLiteral("a1"))));
    const QByteArray before = readFile(path);
    QVERIFY(before.size() > 0 && before.size() < 1000);

    QVariantMap bigger = record(QStringLiteral("a1"));
    bigger.insert(QStringLiteral("markdown_summary"), QString(4000, QLatin1Char('x')));
    QVariantMap written = bigger;
    written.insert(QStringLiteral("status"), QStringLiteral("unread"));
    const QByteArray wanted = QJsonDocument(QJsonObject::fromVariantMap(written)).toJson(QJsonDocument::Indented);

    LogRecorder log;
    bool saved = true;
    {
        FileSizeLimit limit(1000);
        QVERIFY(limit.isActive());
        saved = fm.saveSummaryWithoutRefresh(bigger);
    }
    QVERIFY(!saved);
    QCOMPARE(log.lines(QtWarningMsg),
             QStringList(QStringLiteral("[FileManager] Failed to write complete summary file: %1 - Written: 1000 of %2")
                             .arg(quoted(path))
                             .arg(wanted.size())));
    QCOMPARE(readFile(path), before);
    // No temporary file is left behind beside it.
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList(QStringLiteral("a1.json")));

    QVERIFY(fm.saveSummaryWithoutRefresh(bigger));
    QCOMPARE(readFile(path), wanted);
}

void TestSummaryStore::unopenableTargetIsReported()
{
    TestHome home;
    FileManager fm;
    const QString dir = FileManager::summariesDirPath();

    // A directory in the place of the file, and a name longer than the file system allows.
    QVERIFY(QDir().mkpath(dir + QStringLiteral("/taken.json")));
    const QString longId(300, QLatin1Char('n'));
    for (const QString &id : {QStringLiteral("taken"), longId}) {
        LogRecorder log;
        QVERIFY(!fm.saveSummary(record(id)));
        const QStringList warnings = log.lines(QtWarningMsg);
        QCOMPARE(warnings.size(), 1);
        const QString prefix = QStringLiteral("[FileManager] Cannot write summary file: %1 - Error: \"")
                                   .arg(quoted(dir + QLatin1Char('/') + id + QStringLiteral(".json")));
        QVERIFY2(warnings.first().startsWith(prefix) && warnings.first().size() > prefix.size() + 1,
                 qPrintable(warnings.first()));
    }
    QVERIFY(QFileInfo(dir + QStringLiteral("/taken.json")).isDir());
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList());

    // No summaries directory and no way to create one.
    QVERIFY(QDir(dir).removeRecursively());
    QVERIFY(writeFile(dir, "a file where the directory belongs"));
    LogRecorder log;
    QVERIFY(!fm.saveSummary(record(QStringLiteral("x"))));
    QCOMPARE(log.lines(QtWarningMsg),
             QStringList(QStringLiteral("[FileManager] Failed to create summaries directory: ") + quoted(dir)));
}

void TestSummaryStore::readRejections_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("warning"); // %1 is the quoted path, MISSING_ID the caller's text

    QTest::addRow("empty") << QByteArray() << "[FileManager] Summary file is empty: %1";
    QTest::addRow("only carriage returns") << QByteArray("\r\r") << "[FileManager] Summary file is empty: %1";
    QTest::addRow("broken JSON") << QByteArray(R"({"id": "x",})")
                                 << "[FileManager] Invalid JSON in summary file: %1 - Error: \"object is missing after a comma\" at position 12";
    QTest::addRow("array") << QByteArray("[]") << "[FileManager] Summary file does not contain a JSON object: %1";
    QTest::addRow("no id") << QByteArray(R"({"title": "x"})") << "MISSING_ID %1";
    QTest::addRow("numeric id") << QByteArray(R"({"id": 7})") << "MISSING_ID %1";
    QTest::addRow("empty id") << QByteArray(R"({"id": ""})") << "MISSING_ID %1";
}

void TestSummaryStore::readRejections()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, warning);

    TestHome home;
    FileManager fm;
    const QString path = FileManager::summariesDirPath() + QStringLiteral("/bad.json");
    QVERIFY(writeFile(path, content));

    LogRecorder log;
    QCOMPARE(fm.getSummaryById(QStringLiteral("bad")), QVariantMap());
    QCOMPARE(log.lines(QtWarningMsg),
             QStringList(QString(warning).replace(QStringLiteral("MISSING_ID"), QStringLiteral("[FileManager] Loaded summary missing ID:"))
                             .arg(quoted(path))));

    log.clear();
    QCOMPARE(fm.loadSummaries(), QVariantList());
    QCOMPARE(log.lines(QtWarningMsg),
             QStringList({QString(warning).replace(QStringLiteral("MISSING_ID"), QStringLiteral("[FileManager] Summary file missing ID:"))
                              .arg(quoted(path)),
                          QStringLiteral("[FileManager] Skipped 1 invalid or unreadable summary files")}));
    QCOMPARE(readFile(path), content);
}

void TestSummaryStore::listingOrderFiltersAndSkipped()
{
    TestHome home;
    FileManager fm;
    const QString dir = FileManager::summariesDirPath();
    for (const char *name : {"b", "A", "c", ".h"}) {
        const QString id = QLatin1String(name);
        QVERIFY(writeFile(dir + QLatin1Char('/') + (id == QLatin1String("c") ? QStringLiteral("c.JSON") : id + QStringLiteral(".json")),
                  QJsonDocument(QJsonObject({{QStringLiteral("id"), id}})).toJson()));
    }
    // Read as text: carriage returns are dropped, even inside a string.
    QVERIFY(writeFile(dir + QStringLiteral("/b.json"), "{\r\n    \"id\": \"b\",\r\n    \"title\": \"a\rb\"\r\n}\r\n"));
    QVERIFY(writeFile(dir + QStringLiteral("/arr.json"), "[]"));
    QVERIFY(writeFile(dir + QStringLiteral("/empty.json"), QByteArray()));
    QVERIFY(writeFile(dir + QStringLiteral("/notes.txt"), R"({"id": "txt"})"));
    QVERIFY(QFile::link(dir + QStringLiteral("/b.json"), dir + QStringLiteral("/link.json")));
    QVERIFY(QDir().mkpath(dir + QStringLiteral("/folder.json")));
    QVERIFY(QDir().mkpath(dir + QStringLiteral("/audio")));
    // A save's temporary file is never taken for a summary.
    QVERIFY(writeFile(dir + QStringLiteral("/b.json.AbC123"), R"({"id": "tmp"})"));

    LogRecorder log;
    const QVariantList all = fm.loadSummaries();
    QCOMPARE(ids(all), QStringList({QStringLiteral(".h"), QStringLiteral("A"), QStringLiteral("b"), QStringLiteral("c")}));
    QCOMPARE(log.lines(QtWarningMsg), QStringList({
        QStringLiteral("[FileManager] Summary file does not contain a JSON object: ") + quoted(dir + QStringLiteral("/arr.json")),
        QStringLiteral("[FileManager] Summary file is empty: ") + quoted(dir + QStringLiteral("/empty.json")),
        QStringLiteral("[FileManager] Skipped 2 invalid or unreadable summary files"),
    }));
    QCOMPARE(fm.summaryList(), all);
    QCOMPARE(all.at(2).toMap().value(QStringLiteral("title")).toString(), QStringLiteral("ab"));

    // A directory in the place of a summary file cannot be read.
    log.clear();
    QVERIFY(fm.getSummaryById(QStringLiteral("folder")).isEmpty());
    QCOMPARE(log.lines(QtWarningMsg),
             QStringList(QStringLiteral("[FileManager] Cannot read summary file: %1 - Error: \"file to open is a directory\"")
                             .arg(quoted(dir + QStringLiteral("/folder.json")))));

    // Fetching and deleting look for the lower-case suffix only.
    QVERIFY(fm.getSummaryById(QStringLiteral("c")).isEmpty());
    QVERIFY(!fm.deleteSummary(QStringLiteral("c")));

    // No directory at all: an empty list and a debug line.
    QVERIFY(QDir(dir).removeRecursively());
    log.clear();
    QCOMPARE(fm.loadSummaries(), QVariantList());
    QCOMPARE(log.lines(), QStringList(QStringLiteral("debug: [FileManager] Summaries directory does not exist: ") + quoted(dir)));
}

void TestSummaryStore::listByStatus_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QStringList>("expected");

    QTest::addRow("upper case with spaces") << " READ " << QStringList({"r1", "r2"});
    QTest::addRow("empty means unread") << "" << QStringList({"u1", "u2"});
    QTest::addRow("keep") << "keep" << QStringList({"k1"});
    QTest::addRow("pick") << "pick" << QStringList();
    QTest::addRow("unknown") << "archived" << QStringList();
}

void TestSummaryStore::listByStatus()
{
    QFETCH(QString, status);
    QFETCH(QStringList, expected);

    TestHome home;
    FileManager fm;
    const QString dir = FileManager::summariesDirPath();
    QVERIFY(fm.saveSummaryWithoutRefresh(record(QStringLiteral("r2"), {{QStringLiteral("status"), QStringLiteral("read")}})));
    QVERIFY(fm.saveSummaryWithoutRefresh(record(QStringLiteral("k1"), {{QStringLiteral("status"), QStringLiteral("keep")}})));
    QVERIFY(fm.saveSummaryWithoutRefresh(record(QStringLiteral("u2"), {{QStringLiteral("status"), QStringLiteral("weird")}})));
    QVERIFY(writeFile(dir + QStringLiteral("/r1.json"), R"({"id": "r1", "read_status": true, "status": "keep"})"));
    QVERIFY(writeFile(dir + QStringLiteral("/u1.json"), R"({"id": "u1"})"));
    QVERIFY(writeFile(dir + QStringLiteral("/zz.json"), "not json"));

    LogRecorder log;
    const QVariantList result = fm.summaryListByStatus(status);
    QCOMPARE(ids(result), expected);
    // The records are those of the full listing, and bad files are still reported.
    const QVariantList all = fm.loadSummaries();
    for (const QVariant &value : result)
        QVERIFY(all.contains(value));
    QCOMPARE(log.lines(QtWarningMsg).filter(QStringLiteral("Skipped 1 invalid")).size(), 2);
}

void TestSummaryStore::sourceMatching_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<bool>("found");

    QTest::addRow("identical") << "https://example.com/a?b=1" << "https://example.com/a?b=1" << true;
    QTest::addRow("scheme and host case") << "https://example.com/a" << "HTTPS://Example.COM/a" << true;
    QTest::addRow("path case") << "https://example.com/Article" << "https://example.com/article" << true;
    QTest::addRow("dot segment") << "https://example.com/a/b" << "https://example.com/a/./b" << true;
    QTest::addRow("fragment") << "https://example.com/a#part" << "https://example.com/a" << true;
    QTest::addRow("password") << "https://user:secret@example.com/a" << "https://user@example.com/a" << true;
    QTest::addRow("surrounding spaces") << "  https://example.com/a " << "https://example.com/a" << true;
    QTest::addRow("trailing slash") << "https://example.com/a/" << "https://example.com/a" << false;
    QTest::addRow("query differs") << "https://example.com/a?b=1" << "https://example.com/a?b=2" << false;
    QTest::addRow("other host") << "https://example.org/a" << "https://example.com/a" << false;
    QTest::addRow("blank argument") << "" << "   " << false;
    QTest::addRow("local file") << "local file" << "local file" << true;
    QTest::addRow("plain text case") << "Some Text" << "some text" << true;
}

void TestSummaryStore::sourceMatching()
{
    QFETCH(QString, stored);
    QFETCH(QString, asked);
    QFETCH(bool, found);

    TestHome home;
    FileManager fm;
    QVERIFY(fm.saveSummaryWithoutRefresh(record(QStringLiteral("other"), {{QStringLiteral("source"), QStringLiteral("https://unrelated.net/")}})));
    QVERIFY(fm.saveSummaryWithoutRefresh(record(QStringLiteral("none"))));
    QVERIFY(fm.saveSummaryWithoutRefresh(record(QStringLiteral("s"), {{QStringLiteral("source"), stored}})));
    QCOMPARE(fm.hasSummaryForSource(asked), found);
    QCOMPARE(fm.hasSummaryForSource(stored), !stored.trimmed().isEmpty());
}

void TestSummaryStore::deleteRemovesSummaryAndOnlyItsAudio()
{
    TestHome home;
    FileManager fm;
    const QString dir = FileManager::summariesDirPath();
    const QString audio = dir + QStringLiteral("/audio");
    QVERIFY(QDir().mkpath(audio));
    QVERIFY(fm.saveSummaryWithoutRefresh(record(QStringLiteral("abc"))));
    QVERIFY(fm.saveSummaryWithoutRefresh(record(QStringLiteral("abcd"))));
    const QStringList survivors = {QStringLiteral("abc_EN.mp3"), QStringLiteral("abc_en.mp3.part"),
                                   QStringLiteral("abc_extra_en.mp3"), QStringLiteral("abc_x.mp3"),
                                   QStringLiteral("abcd_en.mp3"), QStringLiteral("xabc_en.mp3")};
    for (const QString &name : survivors + QStringList({QStringLiteral("abc_de.mp3"), QStringLiteral("abc_en.mp3")}))
        QVERIFY(writeFile(audio + QLatin1Char('/') + name, "ID3"));

    QSignalSpy changed(&fm, &FileManager::summaryListChanged);
    LogRecorder log;
    QVERIFY(fm.deleteSummary(QStringLiteral("abc")));
    QCOMPARE(log.lines(), QStringList(QStringLiteral("debug: [FileManager] Deleted local summary: \"abc\"")));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(ids(fm.loadSummaries()), QStringList(QStringLiteral("abcd")));
    QCOMPARE(QDir(audio).entryList(QDir::Files), survivors);

    // An id holding wildcard characters removes only its own files.
    QVERIFY(fm.saveSummaryWithoutRefresh(record(QStringLiteral("*"))));
    QVERIFY(writeFile(audio + QStringLiteral("/*_fr.mp3"), "ID3"));
    QVERIFY(fm.deleteSummary(QStringLiteral("*")));
    QCOMPARE(QDir(audio).entryList(QDir::Files), survivors);
}

void TestSummaryStore::deleteRefusals()
{
    TestHome home;
    FileManager fm;
    const QString dir = FileManager::summariesDirPath();
    QVERIFY(fm.saveSummaryWithoutRefresh(record(QStringLiteral("keepme"))));
    QVERIFY(writeFile(home.dataDir() + QStringLiteral("/outside.json"), "{}"));
    QSignalSpy changed(&fm, &FileManager::summaryListChanged);

    struct Case { QString id; QString warning; };
    const Case cases[] = {
        {QString(), QStringLiteral("[FileManager] Cannot delete summary: empty ID")},
        {QStringLiteral("missing"), QStringLiteral("[FileManager] Summary file does not exist: ") + quoted(dir + QStringLiteral("/missing.json"))},
        {QStringLiteral("../outside"), QStringLiteral("[FileManager] Cannot delete summary: invalid ID format")},
        // Cut at the NUL this would name keepme.json.
        {QStringLiteral("keepme.json") + QChar(0), QStringLiteral("[FileManager] Cannot delete summary: invalid ID format")},
    };
    for (const Case &c : cases) {
        LogRecorder log;
        QVERIFY(!fm.deleteSummary(c.id));
        QCOMPARE(log.lines(), QStringList(QStringLiteral("warning: ") + c.warning));
    }
    QCOMPARE(changed.count(), 0);
    QVERIFY(QFile::exists(home.dataDir() + QStringLiteral("/outside.json")));
    QCOMPARE(ids(fm.loadSummaries()), QStringList(QStringLiteral("keepme")));
    QVERIFY(fm.getSummaryById(QStringLiteral("../outside")).isEmpty());
    QVERIFY(fm.getSummaryById(QStringLiteral("keepme.json") + QChar(0)).isEmpty());
}

void TestSummaryStore::deleteSummariesCountsEachIdOnce()
{
    TestHome home;
    FileManager fm;
    const QString dir = FileManager::summariesDirPath();
    QVERIFY(fm.saveSummaryWithoutRefresh(record(QStringLiteral("a"))));
    QVERIFY(fm.saveSummaryWithoutRefresh(record(QStringLiteral("b"))));
    QSignalSpy changed(&fm, &FileManager::summaryListChanged);

    LogRecorder log;
    QCOMPARE(fm.deleteSummaries({QStringLiteral("a"), QStringLiteral("a"), QString(), QStringLiteral("missing")}), 1);
    QCOMPARE(log.lines(), QStringList({
        QStringLiteral("debug: [FileManager] Sync cleanup removed summary \"a\": absent from server sync result"),
        QStringLiteral("warning: [FileManager] Summary file does not exist: ") + quoted(dir + QStringLiteral("/missing.json")),
    }));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(ids(fm.loadSummaries()), QStringList(QStringLiteral("b")));

    QCOMPARE(fm.deleteSummaries({QStringLiteral("gone"), QStringLiteral("a")}), 0);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(fm.deleteSummaries(QVariantList()), 0);
    QCOMPARE(changed.count(), 1);
}

void TestSummaryStore::deleteSummariesRemovesOnlyTheirAudio()
{
    TestHome home;
    FileManager fm;
    const QString audio = FileManager::summariesDirPath() + QStringLiteral("/audio");
    QVERIFY(QDir().mkpath(audio));
    const QStringList deleted = {QStringLiteral("abc"), QStringLiteral("x"), QStringLiteral("*")};
    for (const QString &id : deleted + QStringList{QStringLiteral("abcd"), QStringLiteral("abc_extra")})
        QVERIFY(fm.saveSummaryWithoutRefresh(record(id)));
    const QStringList survivors = {QStringLiteral("abc_EN.mp3"), QStringLiteral("abc_en.mp3.part"),
                                   QStringLiteral("abc_extra_en.mp3"), QStringLiteral("abc_x.mp3"),
                                   QStringLiteral("abcd_en.mp3"), QStringLiteral("x_f.mp3"), QStringLiteral("xabc_en.mp3")};
    const QStringList narrations = {QStringLiteral("*_fr.mp3"), QStringLiteral("abc_de.mp3"),
                                    QStringLiteral("abc_en.mp3"), QStringLiteral("x_fr.mp3")};
    for (const QString &name : survivors + narrations)
        writeFile(audio + QLatin1Char('/') + name, "ID3");

    QCOMPARE(fm.deleteSummaries({QStringLiteral("abc"), QStringLiteral("missing"), QStringLiteral("x"),
                                 QStringLiteral("*")}), 3);
    QCOMPARE(QDir(audio).entryList(QDir::Files), survivors);
    QCOMPARE(ids(fm.loadSummaries()), QStringList({QStringLiteral("abc_extra"), QStringLiteral("abcd")}));
}

// Whatever the process's umask, the folders the store makes are private to the user and
// so is every file it writes.
void TestSummaryStore::foldersAndFilesArePrivateUnderOpenUmask()
{
    TestHome home;
    const QString dataDir = FileManager::dataDirPath();
    const mode_t savedMask = umask(0);
    bool saved = false;
    bool configSaved = false;
    {
        FileManager fm;
        saved = fm.saveSummaryWithoutRefresh(record(QStringLiteral("a")));
        configSaved = fm.saveConfig(250, 50, fm.defaultFolderPath());
    }
    umask(savedMask);
    QVERIFY(saved);
    QVERIFY(configSaved);

    const auto mode = [](const QString &path) {
        struct stat status;
        return stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 0777) : -1;
    };
    QCOMPARE(mode(dataDir), 0700);
    QCOMPARE(mode(FileManager::summariesDirPath()), 0700);
    QCOMPARE(mode(dataDir + QStringLiteral("/harbour-sorvane-reader-texts")), 0700);
    QCOMPARE(mode(FileManager::summariesDirPath() + QStringLiteral("/a.json")), 0600);
    QCOMPARE(mode(FileManager::configFilePath()), 0600);
}

void TestSummaryStore::oversizedFileIsSkipped_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addRow("just over 64 MiB") << qint64(64) * 1024 * 1024 + 1;
    QTest::addRow("2 GiB") << qint64(2) * 1024 * 1024 * 1024;
}

// A summary file no real summary reaches is skipped unread, like a damaged one. The files
// are sparse: they cost no disk.
void TestSummaryStore::oversizedFileIsSkipped()
{
    QFETCH(qint64, size);
    TestHome home;
    FileManager fm;
    QVERIFY(fm.saveSummaryWithoutRefresh(record(QStringLiteral("a"))));
    const QString path = FileManager::summariesDirPath() + QStringLiteral("/big.json");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(size));
    }
    const QString warning = QStringLiteral("[FileManager] Summary file is too large to read: %1 - %2 bytes").arg(quoted(path)).arg(size);

    LogRecorder log;
    QVERIFY(fm.getSummaryById(QStringLiteral("big")).isEmpty());
    QCOMPARE(log.lines(QtWarningMsg), QStringList(warning));
    log.clear();
    QCOMPARE(ids(fm.loadSummaries()), QStringList(QStringLiteral("a")));
    QCOMPARE(log.lines(QtWarningMsg),
             QStringList({warning, QStringLiteral("[FileManager] Skipped 1 invalid or unreadable summary files")}));
    QCOMPARE(QFileInfo(path).size(), size);
}

QTEST_GUILESS_MAIN(TestSummaryStore)
#include "tst_summarystore.moc"

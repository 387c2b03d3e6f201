#include "filemanager.h"

#include "logrecorder.h"
#include "testfiles.h"
#include "testhome.h"

#include <QCryptographicHash>
#include <QtTest>

namespace {

QString md5Hex(const QString &name)
{
    return QString::fromLatin1(QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Md5).toHex());
}

QDateTime utc(int day, int hour = 9, int minute = 15)
{
    return QDateTime(QDate(2024, 3, day), QTime(hour, minute), Qt::UTC);
}

bool writeConfig(const QJsonObject &object)
{
    return writeFile(FileManager::configFilePath(), QJsonDocument(object).toJson());
}

// The lines of the migration itself: debug and warning lines without the store's prefix.
QStringList migrationLines(const LogRecorder &log)
{
    QStringList lines;
    for (const QString &line : log.lines()) {
        if (!line.contains(QLatin1String("[FileManager]")))
            lines.append(line);
    }
    return lines;
}

QVariantMap counts(int moved, int copied, int failed)
{
    return QVariantMap{{"moved", moved}, {"copied", copied}, {"failed", failed}};
}

} // namespace

class TestReadingFolder : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void listsTextFilesOldestFirst();
    void folderWriterRemovesOneSlashAndCreates_data();
    void folderWriterRemovesOneSlashAndCreates();
    void markFileAsReadStoresNamesOnce();

    void migrationBuildsRecords();
    void migrationOfEmptyFolderOnlyWritesTheFlag();
    void storedFlagLeavesFolderUntouched_data();
    void storedFlagLeavesFolderUntouched();
    void existingIdIsSkipped_data();
    void existingIdIsSkipped();
    void nonUtf8FileIsReadAsWindows1252AndKept_data();
    void nonUtf8FileIsReadAsWindows1252AndKept();
    void refusedSaveKeepsFile();
    void oversizedFileIsKeptUnread_data();
    void oversizedFileIsKeptUnread();
    void encodingsAndLineEndsSurvive_data();
    void encodingsAndLineEndsSurvive();
    void laterFilesAreImportedOnRequest();

private:
    QString folder() const { return m_home.dataDir() + QStringLiteral("/harbour-sorvane-reader-texts"); }
    bool prepareFolder(bool migrated);

    TestHome m_home;
};

void TestReadingFolder::init()
{
    m_home.reset();
}

bool TestReadingFolder::prepareFolder(bool migrated)
{
    return QDir().mkpath(folder()) && (!migrated || writeConfig(QJsonObject{{"localFilesMigrated", true}}));
}

void TestReadingFolder::listsTextFilesOldestFirst()
{
    QVERIFY(prepareFolder(true));
    QVERIFY(writeFile(folder() + "/a.TXT", "a", utc(2)));
    QVERIFY(writeFile(folder() + "/b.md", "b", utc(3)));
    QVERIFY(writeFile(folder() + "/c.text", "c", utc(1)));
    QVERIFY(writeFile(folder() + "/d.pdf", "d", utc(1)));
    QVERIFY(writeFile(folder() + "/.e.txt", "e", utc(1)));
    QVERIFY(writeFile(folder() + "/notes.txt.bak", "g", utc(1)));
    QDir().mkpath(folder() + "/x.txt");
    QVERIFY(writeFile(m_home.path() + "/target.txt", "t", utc(1)));
    QVERIFY(QFile::link(m_home.path() + "/target.txt", folder() + "/f.txt"));

    LogRecorder log;
    FileManager manager;
    QCOMPARE(manager.fileList(), QStringList({"c.text", "a.TXT", "b.md"}));
    QVERIFY(log.lines().contains("debug: [FileManager] Refreshed file list: 3 files"));

    // The signal comes with every refresh, also when nothing changed.
    QSignalSpy spy(&manager, &FileManager::fileListChanged);
    log.clear();
    manager.refreshFileList();
    QCOMPARE(spy.count(), 1);
    QCOMPARE(log.lines(), QStringList({"debug: [FileManager] Refreshed file list: 3 files"}));

    // A folder that vanished lists nothing.
    QVERIFY(QDir(folder()).removeRecursively());
    log.clear();
    manager.refreshFileList();
    QCOMPARE(spy.count(), 2);
    QVERIFY(manager.fileList().isEmpty());
    QCOMPARE(log.lines(), QStringList({"debug: [FileManager] Refreshed file list: 0 files"}));
}

void TestReadingFolder::folderWriterRemovesOneSlashAndCreates_data()
{
    // "<home>" stands for the test's home, "<default>" for the default folder.
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected"); // empty: refused
    QTest::addColumn<QString>("warning");

    QTest::addRow("trailing slash") << "<default>/" << "<default>" << "";
    QTest::addRow("two slashes keep one") << "<home>/other//" << "<home>/other/" << "";
    QTest::addRow("missing parents are created") << "<home>/a/b/c" << "<home>/a/b/c" << "";
    QTest::addRow("empty") << "" << "" << "Cannot create folder: \"\"";
    QTest::addRow("root loses its slash") << "/" << "" << "Cannot create folder: \"\"";
    QTest::addRow("below a regular file") << "<home>/file/sub" << ""
                                          << "Cannot create folder: \"<home>/file/sub\"";
}

void TestReadingFolder::folderWriterRemovesOneSlashAndCreates()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QFETCH(QString, warning);
    const auto expand = [this](QString text) {
        return text.replace("<default>", folder()).replace("<home>", m_home.path());
    };
    QVERIFY(prepareFolder(true));
    QVERIFY(writeFile(m_home.path() + "/file", "not a folder"));
    QVERIFY(writeFile(folder() + "/one.txt", "1"));

    FileManager manager;
    manager.refreshFileList();
    QCOMPARE(manager.fileList(), QStringList({"one.txt"}));
    QSignalSpy pathSpy(&manager, &FileManager::defaultFolderPathChanged);
    QSignalSpy listSpy(&manager, &FileManager::fileListChanged);
    LogRecorder log;
    manager.setProperty("defaultFolderPath", expand(input));

    if (expected.isEmpty()) {
        QCOMPARE(manager.defaultFolderPath(), folder());
        QCOMPARE(log.lines(QtWarningMsg), QStringList({expand(warning)}));
        QCOMPARE(pathSpy.count(), 0);
        QCOMPARE(listSpy.count(), 0);
        QCOMPARE(manager.fileList(), QStringList({"one.txt"}));
        return;
    }
    QCOMPARE(manager.defaultFolderPath(), expand(expected));
    QVERIFY(QFileInfo(expand(expected)).isDir());
    QCOMPARE(pathSpy.count(), 1);
    QCOMPARE(listSpy.count(), 1);
    QVERIFY(log.lines(QtWarningMsg).isEmpty());
    const bool sameFolder = QFileInfo(expand(expected)) == QFileInfo(folder());
    QCOMPARE(manager.fileList(), sameFolder ? QStringList({"one.txt"}) : QStringList());
    // The setting is not stored by the writer.
    QVERIFY(!FileManager::readConfigObject().contains("defaultFolderPath"));

    // The same path again changes nothing.
    manager.setDefaultFolderPath(manager.defaultFolderPath());
    QCOMPARE(pathSpy.count(), 1);
    QCOMPARE(listSpy.count(), 1);
}

void TestReadingFolder::markFileAsReadStoresNamesOnce()
{
    QVERIFY(prepareFolder(false));
    QVERIFY(writeConfig(QJsonObject{{"localFilesMigrated", true}, {"token", "t0k"}, {"readFiles", QJsonArray{"old.txt"}}}));
    FileManager manager;
    QVERIFY(manager.isFileRead("old.txt"));
    QSignalSpy spy(&manager, &FileManager::fileListChanged);

    manager.markFileAsRead("notes.txt");
    QCOMPARE(spy.count(), 1);
    QVERIFY(manager.isFileRead("notes.txt"));
    QVERIFY(!manager.isFileRead("Notes.txt"));
    const QJsonObject stored = FileManager::readConfigObject();
    QStringList names;
    for (const QJsonValue &name : stored.value("readFiles").toArray())
        names.append(name.toString());
    names.sort();
    QCOMPARE(names, QStringList({"notes.txt", "old.txt"}));
    QCOMPARE(stored.value("token").toString(), QStringLiteral("t0k"));
    QCOMPARE(stored.value("localFilesMigrated").toBool(), true);

    // A name already marked writes nothing and emits nothing.
    QVERIFY(QFile::remove(FileManager::configFilePath()));
    manager.markFileAsRead("notes.txt");
    QCOMPARE(spy.count(), 1);
    QVERIFY(!QFile::exists(FileManager::configFilePath()));
}

void TestReadingFolder::migrationBuildsRecords()
{
    QVERIFY(prepareFolder(false));
    QVERIFY(writeConfig(QJsonObject{{"userHandle", "reader42"},
                            {"readFiles", QJsonArray{"report.v2.txt"}},
                            {"token", "secret-token"},
                            {"custom_key", 7}}));
    const QString report = QStringLiteral("report.v2.txt");
    const QString notes = QString::fromUtf8("naïve notes.md");
    QVERIFY(writeFile(folder() + '/' + report, "Plain text without a heading.\n", utc(1, 9, 15)));
    QVERIFY(writeFile(folder() + '/' + notes,
              QString::fromUtf8("Intro\n##  Grüße  \nSee [a](http://a.example/x) and [b](u2), ![i](p.png).\n").toUtf8(),
              utc(2, 23, 5)));

    LogRecorder log;
    FileManager manager;

    QCOMPARE(manager.fileList(), QStringList());
    QVERIFY(!QFile::exists(folder() + '/' + report));
    QVERIFY(!QFile::exists(folder() + '/' + notes));

    const QVariantMap first = manager.getSummaryById(md5Hex(report));
    QCOMPARE(first.value("id").toString(), md5Hex(report));
    QCOMPARE(first.value("user_handle").toString(), QStringLiteral("reader42"));
    QCOMPARE(first.value("title").toString(), QStringLiteral("report"));
    QCOMPARE(first.value("markdown_summary").toString(), QStringLiteral("Plain text without a heading.\n"));
    QCOMPARE(first.value("source").toString(), QStringLiteral("local file"));
    QCOMPARE(first.value("images").toList(), QVariantList());
    QCOMPARE(first.value("links").toList(), QVariantList());
    QCOMPARE(first.value("tags").toList(), QVariantList());
    QCOMPARE(first.value("created_at").toString(), QStringLiteral("2024-03-01T09:15:00Z"));
    QCOMPARE(first.value("status").toString(), QStringLiteral("read"));

    const QVariantMap second = manager.getSummaryById(md5Hex(notes));
    QCOMPARE(second.value("title").toString(), QString::fromUtf8("Grüße"));
    QCOMPARE(second.value("links").toList(), QVariantList({"http://a.example/x", "u2"}));
    QCOMPARE(second.value("created_at").toString(), QStringLiteral("2024-03-02T23:05:00Z"));
    QCOMPARE(second.value("status").toString(), QStringLiteral("unread"));
    QCOMPARE(manager.loadSummaries().size(), 2);

    QCOMPARE(migrationLines(log),
             QStringList({"debug: Starting migration of 2 local files to summary format",
                          QStringLiteral("debug: Migrated file: \"report.v2.txt\" to summary ID: \"%1\"").arg(md5Hex(report)),
                          QStringLiteral("debug: Migrated file: %1 to summary ID: \"%2\"").arg(quoted(notes), md5Hex(notes)),
                          "debug: Migration complete: migrated 2 files, 0 failed"}));

    // The completion write keeps every stored key and adds the current settings.
    const QJsonObject stored = FileManager::readConfigObject();
    QCOMPARE(stored.value("localFilesMigrated").toBool(), true);
    QCOMPARE(stored.value("token").toString(), QStringLiteral("secret-token"));
    QCOMPARE(stored.value("custom_key").toInt(), 7);
    QCOMPARE(stored.value("readFiles").toArray(), QJsonArray({"report.v2.txt"}));
    QCOMPARE(stored.value("wordsPerMinute").toInt(), 250);
    QCOMPARE(stored.value("defaultFolderPath").toString(), folder());
    QCOMPARE(manager.importResult(), counts(2, 0, 0));

    // A call from the user interface now stops at once.
    log.clear();
    manager.migrateLocalFiles();
    QCOMPARE(log.lines(), QStringList({"debug: Local files migration already completed"}));
}

void TestReadingFolder::migrationOfEmptyFolderOnlyWritesTheFlag()
{
    QVERIFY(prepareFolder(false));
    QVERIFY(writeConfig(QJsonObject{{"localFilesMigrated", true}}));
    FileManager manager;

    QVERIFY(writeConfig(QJsonObject{{"token", "abc"}, {"custom_key", "kept"}, {"readFiles", QJsonArray{"r.txt"}}}));
    QSignalSpy summarySpy(&manager, &FileManager::summaryListChanged);
    QSignalSpy listSpy(&manager, &FileManager::fileListChanged);
    LogRecorder log;
    manager.migrateLocalFiles();
    QCOMPARE(log.lines(), QStringList({"debug: [FileManager] Refreshed file list: 0 files"}));
    QCOMPARE(summarySpy.count(), 0);
    QCOMPARE(listSpy.count(), 1);

    const QJsonObject stored = FileManager::readConfigObject();
    QCOMPARE(stored.value("localFilesMigrated").toBool(), true);
    QCOMPARE(stored.value("token").toString(), QStringLiteral("abc"));
    QCOMPARE(stored.value("custom_key").toString(), QStringLiteral("kept"));
    QCOMPARE(stored.value("readFiles").toArray(), QJsonArray({"r.txt"}));
}

void TestReadingFolder::storedFlagLeavesFolderUntouched_data()
{
    QTest::addColumn<QJsonValue>("flag");
    QTest::addRow("boolean") << QJsonValue(true);
    QTest::addRow("number") << QJsonValue(1);
    QTest::addRow("string") << QJsonValue("yes");
}

void TestReadingFolder::storedFlagLeavesFolderUntouched()
{
    QFETCH(QJsonValue, flag);
    QVERIFY(prepareFolder(false));
    QVERIFY(writeConfig(QJsonObject{{"localFilesMigrated", flag}}));
    QVERIFY(writeFile(folder() + "/stay.txt", "stay"));
    LogRecorder log;
    FileManager manager;
    QVERIFY(log.lines().contains("debug: Local files migration already completed"));
    QCOMPARE(manager.fileList(), QStringList({"stay.txt"}));
    QVERIFY(manager.loadSummaries().isEmpty());
}

void TestReadingFolder::existingIdIsSkipped_data()
{
    QTest::addColumn<QByteArray>("summaryFile"); // "%TEXT%" stands for the text file's text
    QTest::addColumn<bool>("fileDeleted");

    // An earlier run saved this text and stopped before deleting the file.
    QTest::addRow("same text") << QByteArray("{\"id\": \"%ID%\", \"title\": \"Old\", \"markdown_summary\": \"%TEXT%\"}")
                               << true;
    // Another file of the same name: its text is not kept anywhere else.
    QTest::addRow("other text") << QByteArray("{\"id\": \"%ID%\", \"title\": \"Old\", \"markdown_summary\": \"other\"}")
                                << false;
    QTest::addRow("no text") << QByteArray("{\"id\": \"%ID%\", \"title\": \"Old\"}") << false;
    QTest::addRow("damaged summary") << QByteArray("{ not json") << false;
}

void TestReadingFolder::existingIdIsSkipped()
{
    QFETCH(QByteArray, summaryFile);
    QFETCH(bool, fileDeleted);
    const QString name = QStringLiteral("same name.md");
    const QString id = md5Hex(name);
    const QByteArray text = "# Kept\ntext of the file";
    QVERIFY(prepareFolder(false));
    QDir().mkpath(FileManager::summariesDirPath());
    const QString summaryPath = FileManager::summariesDirPath() + '/' + id + ".json";
    QByteArray summary = summaryFile;
    summary.replace("%ID%", id.toUtf8()).replace("%TEXT%", QByteArray(text).replace("\n", "\\n"));
    QVERIFY(writeFile(summaryPath, summary));
    QVERIFY(writeFile(folder() + '/' + name, text));

    LogRecorder log;
    FileManager manager;
    QCOMPARE(QFile::exists(folder() + '/' + name), !fileDeleted);
    QVERIFY(log.lines().contains(
        QStringLiteral("debug: Summary with ID \"%1\" already exists, skipping file: \"%2\"").arg(id, name)));
    QVERIFY(log.lines().contains("debug: Migration complete: migrated 0 files, 0 failed"));
    QCOMPARE(log.lines().contains(
                 QStringLiteral("debug: Deleted file already kept in summary ID: \"%1\" file: \"%2\"").arg(id, name)),
             fileDeleted);
    // The existing summary is never replaced.
    QFile stored(summaryPath);
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), summary);
    QCOMPARE(FileManager::readConfigObject().value("localFilesMigrated").toBool(), true);
}

void TestReadingFolder::nonUtf8FileIsReadAsWindows1252AndKept_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("title");
    QTest::addRow("latin-1") << QByteArray("# Caf\xe9\n\ncaf\xe9 cr\xe8me, \xa3" "5") << QString::fromUtf8("# Café\n\ncafé crème, £5")
                             << QString::fromUtf8("Café");
    QTest::addRow("windows-1252 curly quotes")
        << QByteArray("\x93" "Caf\xe9\x94 \x96 it\x92s \x80" "5\x85\r\nnext")
        << QString::fromUtf8("“Café” – it’s €5…\nnext") << QStringLiteral("windows-1252 curly quotes");
}

// Text from an older editor is read as windows-1252; since that is a guess, the original is
// kept beside its summary.
void TestReadingFolder::nonUtf8FileIsReadAsWindows1252AndKept()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QFETCH(QString, title);
    QVERIFY(prepareFolder(false));
    const QString name = QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".txt");
    QVERIFY(writeFile(folder() + '/' + name, bytes));
    QVERIFY(writeFile(folder() + "/good.txt", "good text", utc(5)));

    LogRecorder log;
    FileManager manager;
    QCOMPARE(manager.fileList(), QStringList({name}));
    const QVariantMap record = manager.getSummaryById(md5Hex(name));
    QCOMPARE(record.value("markdown_summary").toString(), text);
    QCOMPARE(record.value("title").toString(), title);
    QCOMPARE(log.lines(QtWarningMsg),
             QStringList({QStringLiteral("File is not valid UTF-8, keeping original after migration: \"%1/%2\"")
                              .arg(folder(), name)}));
    QVERIFY(log.lines().contains("debug: Migration complete: migrated 1 files, 0 failed"));
    QCOMPARE(manager.importResult(), counts(1, 1, 0));

    // A later run (the flag lost) finds the summary and still keeps the file.
    QVERIFY(QFile::remove(FileManager::configFilePath()));
    manager.migrateLocalFiles();
    QVERIFY(QFile::exists(folder() + '/' + name));
}

void TestReadingFolder::refusedSaveKeepsFile()
{
    // A regular file where the summaries folder belongs: every save is refused.
    QVERIFY(writeFile(m_home.dataDir() + "/summaries", "in the way"));
    QVERIFY(prepareFolder(false));
    QVERIFY(writeFile(folder() + "/keep.txt", "keep me"));

    LogRecorder log;
    FileManager manager;
    QVERIFY(QFile::exists(folder() + "/keep.txt"));
    QCOMPARE(manager.fileList(), QStringList({"keep.txt"}));
    QVERIFY(log.lines(QtWarningMsg).contains("Failed to save summary for file: \"keep.txt\""));
    QVERIFY(log.lines().contains("debug: Migration complete: migrated 0 files, 1 failed"));
    QCOMPARE(manager.importResult(), counts(0, 0, 1));
}

void TestReadingFolder::oversizedFileIsKeptUnread_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addRow("just over 64 MiB") << qint64(64) * 1024 * 1024 + 1;
    QTest::addRow("1.2 GB") << qint64(1200000000);
    QTest::addRow("2 GiB") << qint64(2) * 1024 * 1024 * 1024;
}

// A file no real text reaches is neither read nor deleted, and the app still starts. The
// files are sparse: they cost no disk.
void TestReadingFolder::oversizedFileIsKeptUnread()
{
    QFETCH(qint64, size);
    QVERIFY(prepareFolder(false));
    const QString big = folder() + "/big.txt";
    {
        QFile file(big);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(size));
    }
    QVERIFY(writeFile(folder() + "/good.txt", "good text", utc(5)));

    LogRecorder log;
    FileManager manager;
    QCOMPARE(QFileInfo(big).size(), size);
    QCOMPARE(manager.fileList(), QStringList({"big.txt"}));
    QVERIFY(manager.getSummaryById(md5Hex("big.txt")).isEmpty());
    QCOMPARE(migrationLines(log).filter(QStringLiteral("warning:")),
             QStringList(QStringLiteral("warning: File too large to migrate, keeping it: %1 - %2 bytes").arg(quoted(big)).arg(size)));
    QVERIFY(log.lines().contains("debug: Migration complete: migrated 1 files, 1 failed"));
    QCOMPARE(manager.configFlag(QStringLiteral("localFilesMigrated")), true);
}

void TestReadingFolder::encodingsAndLineEndsSurvive_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    const QString letters = QString::fromUtf8("Ærøskøbing — Привет, 日本語!\nΚαλημέρα\r ok");
    QTest::addRow("utf-8") << letters.toUtf8() << letters;
    QTest::addRow("utf-8 with byte-order mark") << QByteArray("\xef\xbb\xbf") + letters.toUtf8() << letters;
    QTest::addRow("crlf line ends") << QByteArray("one\r\ntwo\r\n") << QStringLiteral("one\ntwo\n");
    QByteArray utf16("\xfe\xff");
    for (const QChar c : letters) {
        utf16.append(char(c.unicode() >> 8));
        utf16.append(char(c.unicode() & 0xff));
    }
    QTest::addRow("utf-16 big endian with byte-order mark") << utf16 << letters;
    QTest::addRow("empty file") << QByteArray() << QString();
}

void TestReadingFolder::encodingsAndLineEndsSurvive()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QVERIFY(prepareFolder(false));
    QVERIFY(writeFile(folder() + "/text.txt", bytes));
    FileManager manager;
    QCOMPARE(manager.getSummaryById(md5Hex("text.txt")).value("markdown_summary").toString(), text);
    QVERIFY(!QFile::exists(folder() + "/text.txt"));
}

// Files put into the folder after the one-shot migration stay until the user imports them;
// then each goes as the migration takes a file, and the migration's flag stays as it was.
void TestReadingFolder::laterFilesAreImportedOnRequest()
{
    QVERIFY(prepareFolder(true));
    QVERIFY(writeFile(folder() + "/later.txt", "# Later\n\nWritten after the first start.", utc(3)));
    QVERIFY(writeFile(folder() + "/latin.txt", QByteArray("Caf\xe9 cr\xe8me"), utc(4)));
    QVERIFY(writeFile(folder() + "/taken.txt", "another text", utc(5)));
    QVERIFY(writeFile(m_home.dataDir() + "/outside.txt", "not in the folder"));
    FileManager manager;
    QCOMPARE(manager.fileList(), QStringList({"later.txt", "latin.txt", "taken.txt"}));
    QCOMPARE(manager.importResult(), counts(0, 0, 0));
    // A summary of the name taken.txt, of another text, is in the library already.
    QVariantMap taken{{"id", md5Hex("taken.txt")}, {"title", "Taken"}, {"markdown_summary", "the first text"}};
    QVERIFY(manager.saveSummary(taken));

    QSignalSpy listChanged(&manager, &FileManager::summaryListChanged);
    QSignalSpy filesChanged(&manager, &FileManager::fileListChanged);
    LogRecorder log;
    const QVariantMap result =
        manager.importFiles({"later.txt", "latin.txt", "taken.txt", "../outside.txt", "gone.txt"});
    QCOMPARE(result, counts(1, 1, 3));
    QCOMPARE(manager.importResult(), result);
    QVERIFY(listChanged.count() >= 1);
    QVERIFY(filesChanged.count() >= 1);
    QCOMPARE(manager.fileList(), QStringList({"latin.txt", "taken.txt"}));
    QCOMPARE(manager.getSummaryById(md5Hex("later.txt")).value("title").toString(), QStringLiteral("Later"));
    QCOMPARE(manager.getSummaryById(md5Hex("latin.txt")).value("markdown_summary").toString(),
             QString::fromUtf8("Café crème"));
    QCOMPARE(manager.getSummaryById(md5Hex("taken.txt")).value("markdown_summary").toString(),
             QStringLiteral("the first text"));
    QVERIFY(QFile::exists(m_home.dataDir() + "/outside.txt"));
    QVERIFY(log.lines(QtWarningMsg).contains("Not a file of the reading folder: \"../outside.txt\""));
    QVERIFY(log.lines(QtWarningMsg).contains("Not a file of the reading folder: \"gone.txt\""));
    QVERIFY(log.lines().contains("debug: Imported files: moved 1 copied 1 failed 3"));
    QCOMPARE(FileManager::readConfigObject().value("localFilesMigrated").toBool(), true);
}

QTEST_GUILESS_MAIN(TestReadingFolder)
#include "tst_readingfolder.moc"

/*
 * Puts chosen bytes in FileManager's JSON configuration file, calls a load or save method, and
 * compares the returned map, the resulting file and the log lines caught by LogRecorder.
 * saveConfig() rebuilds the file from a fixed set of keys, while the other save methods change
 * their own keys and keep the rest. Most tests get their manager from freshManager(), which
 * deletes the file, so a test has to write its input after that call. One TestHome serves the
 * whole class and is reset before each test and data row.
 */
#include "filemanager.h"
#include "filesizelimit.h"
#include "logrecorder.h"
#include "summarizerclient.h"
#include "testfiles.h"
#include "testhome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <functional>

// The configuration file: defaults, stored-value conversions, the full rewrite and the merge
// writes, and the lines they log.
class TestFileManagerConfig : public QObject
{
    Q_OBJECT

private:
    TestHome m_home;

    // The path comes from a static call, so the file can be prepared before any manager exists.
    static bool writeRaw(const QByteArray &bytes) { return writeFile(FileManager::configFilePath(), bytes); }
    static bool writeStored(const QJsonObject &object)
    {
        return writeRaw(QJsonDocument(object).toJson(QJsonDocument::Indented));
    }
    static QByteArray readRaw() { return readFile(FileManager::configFilePath()); }
    // A missing or damaged file gives an empty object here, and so a default for every value read
    // from it. A check for an empty string, zero or false therefore does not prove by itself that
    // something was written; comparing the key set or the whole object does.
    static QJsonObject stored()
    {
        return QJsonDocument::fromJson(readRaw()).object();
    }
    // A mistake in the JSON literal is not reported either: it gives an empty object.
    static QJsonObject parse(const char *json)
    {
        return QJsonDocument::fromJson(QByteArray(json)).object();
    }
    // Sorted here so that the hand-written alphabetical lists do not depend on the order in which
    // the object hands out its keys.
    static QStringList sortedKeys(const QJsonObject &object)
    {
        QStringList keys = object.keys();
        keys.sort();
        return keys;
    }
    // A manager whose construction is over, with the configuration file removed again.
    static FileManager *freshManager(QObject *parent)
    {
        // The order matters: removing the file after construction keeps anything the constructor
        // may have stored there out of the test. The manager belongs to the parent, so a QObject
        // on the test's stack deletes it at the end of the test.
        FileManager *manager = new FileManager(parent);
        QFile::remove(FileManager::configFilePath());
        return manager;
    }

private slots:
    void init()
    {
        m_home.reset();
        // Some tests write the configuration before constructing a manager, so the folder must not
        // depend on the constructor.
        QDir().mkpath(FileManager::dataDirPath());
    }

    void constructionCreatesFolders()
    {
        // init() has just made this folder; it is removed so that only the constructor can account
        // for the folders found below.
        QDir(FileManager::dataDirPath()).removeRecursively();
        FileManager manager;
        const QString dataDir = FileManager::dataDirPath();
        QCOMPARE(manager.defaultFolderPath(), dataDir + QStringLiteral("/harbour-sorvane-reader-texts"));
        QVERIFY(QFileInfo(manager.defaultFolderPath()).isDir());
        QVERIFY(QFileInfo(dataDir + QStringLiteral("/summaries")).isDir());
    }

    void constructionTakesStoredFolder()
    {
        const QString folder = m_home.path() + QStringLiteral("/elsewhere/texts");
        // The file is written before the manager is built, without freshManager(), because it is
        // the constructor that has to pick up the folder.
        QVERIFY(writeStored(QJsonObject{{QStringLiteral("defaultFolderPath"), folder}}));
        FileManager manager;
        // The spy can be attached only after construction, so it would miss a signal sent by the
        // constructor itself. The zero below covers what follows, including the reads of the
        // property.
        QSignalSpy spy(&manager, &FileManager::defaultFolderPathChanged);
        QCOMPARE(manager.defaultFolderPath(), folder);
        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(spy.count(), 0);
    }

    void defaultsWithoutFile()
    {
        QObject owner;
        FileManager *manager = freshManager(&owner);
        LogRecorder log;
        const QVariantMap config = manager->loadConfig();
        // A missing file is the normal state of a first start, so it must not cause a warning.
        QVERIFY2(log.lines().isEmpty(), qPrintable(log.joined()));

        QVariantMap expected;
        expected.insert(QStringLiteral("wordsPerMinute"), 250);
        expected.insert(QStringLiteral("fontSize"), 50);
        expected.insert(QStringLiteral("defaultFolderPath"), manager->defaultFolderPath());
        expected.insert(QStringLiteral("preferredSummaryLanguage"), QString());
        expected.insert(QStringLiteral("preference_language_accessed"), false);
        expected.insert(QStringLiteral("preference_opt_in_accessed"), false);
        expected.insert(QStringLiteral("interaction_hints_enabled"), true);
        expected.insert(QStringLiteral("recommendations_opt_in"), true);
        expected.insert(QStringLiteral("optional_backend_features_opt_in"), true);
        expected.insert(QStringLiteral("sorvane_tts_allowed_languages"), QStringLiteral("en,es,fr,hi,it,ja,pt,zh,de,ru"));
        // The whole map is compared, so an extra key fails as well. Keys such as token or
        // sync_error are left out when they are not stored, which leaves the ten entries that the
        // damaged-file tests count.
        QCOMPARE(config, expected);
        // Variants of different types can compare equal after conversion, so the types are checked
        // separately.
        QCOMPARE(config.value(QStringLiteral("wordsPerMinute")).type(), QVariant::Int);
        QCOMPARE(config.value(QStringLiteral("interaction_hints_enabled")).type(), QVariant::Bool);
    }

    void storedValues_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("expected");

        // The interval is turned into a reading speed by dividing 60000 by it: 60000 / 200 is 300,
        // and 60000 / 7 is 8571.4, stored as 8571.
        QTest::addRow("interval 200") << QByteArray(R"({"interval":200})") << "wordsPerMinute" << QVariant(300);
        QTest::addRow("interval 7") << QByteArray(R"({"interval":7})") << "wordsPerMinute" << QVariant(8571);
        // Zero cannot be divided by and a negative interval gives no usable speed, so both lead to
        // the default of 250.
        QTest::addRow("interval 0") << QByteArray(R"({"interval":0})") << "wordsPerMinute" << QVariant(250);
        QTest::addRow("interval negative") << QByteArray(R"({"interval":-40})") << "wordsPerMinute" << QVariant(250);
        QTest::addRow("wordsPerMinute wins") << QByteArray(R"({"interval":200,"wordsPerMinute":120})") << "wordsPerMinute" << QVariant(120);
        // A wordsPerMinute that is present but is not a whole number within int range gives 0, not
        // the default 250. Strings are not parsed, so "300" gives 0 too. Code that uses the loaded
        // speed must be ready for 0.
        QTest::addRow("fractional wpm") << QByteArray(R"({"wordsPerMinute":12.5})") << "wordsPerMinute" << QVariant(0);
        QTest::addRow("huge wpm") << QByteArray(R"({"wordsPerMinute":1e300})") << "wordsPerMinute" << QVariant(0);
        QTest::addRow("string wpm") << QByteArray(R"({"wordsPerMinute":"300"})") << "wordsPerMinute" << QVariant(0);
        QTest::addRow("fontSize") << QByteArray(R"({"fontSize":64})") << "fontSize" << QVariant(64);
        QTest::addRow("string fontSize") << QByteArray(R"({"fontSize":"64"})") << "fontSize" << QVariant(0);
        // Without a value of its own, recommendations_opt_in takes the value of
        // optional_backend_features_opt_in. A stored value wins, as the third of these rows shows,
        // and with neither key stored both are true.
        QTest::addRow("opt-in false alone: recommendations")
            << QByteArray(R"({"optional_backend_features_opt_in":false})") << "recommendations_opt_in" << QVariant(false);
        QTest::addRow("opt-in false alone: opt-in")
            << QByteArray(R"({"optional_backend_features_opt_in":false})") << "optional_backend_features_opt_in" << QVariant(false);
        QTest::addRow("recommendations stored wins")
            << QByteArray(R"({"optional_backend_features_opt_in":false,"recommendations_opt_in":true})") << "recommendations_opt_in" << QVariant(true);
        QTest::addRow("old tts key")
            << QByteArray(R"({"tts_allowed_languages":"en,de"})") << "sorvane_tts_allowed_languages" << QVariant(QStringLiteral("en,de"));
        QTest::addRow("new tts key wins")
            << QByteArray(R"({"tts_allowed_languages":"en,de","sorvane_tts_allowed_languages":"fr"})") << "sorvane_tts_allowed_languages" << QVariant(QStringLiteral("fr"));
        // Loading hands the language back exactly as stored; it is saveConfig() that trims and
        // shortens it.
        QTest::addRow("language not normalised")
            << QByteArray(R"({"preferredSummaryLanguage":" PT-br"})") << "preferredSummaryLanguage" << QVariant(QStringLiteral(" PT-br"));
        // The default for this flag is true, but a stored value that is not a boolean reads as
        // false. configFlag() follows another rule, under which the string "yes" would count as
        // true.
        QTest::addRow("flag of another type") << QByteArray(R"({"interaction_hints_enabled":"yes"})") << "interaction_hints_enabled" << QVariant(false);
        QTest::addRow("token") << QByteArray(R"({"token":"abc"})") << "token" << QVariant(QStringLiteral("abc"));
        // The key still appears in the map, with an empty string, because it is present in the
        // file.
        QTest::addRow("token not a string") << QByteArray(R"({"token":5})") << "token" << QVariant(QString());
        QTest::addRow("userHandle") << QByteArray(R"({"userHandle":"ann"})") << "userHandle" << QVariant(QStringLiteral("ann"));
        QTest::addRow("sync flag") << QByteArray(R"({"sync_in_progress":true})") << "sync_in_progress" << QVariant(true);
        QTest::addRow("sync error") << QByteArray(R"({"sync_error":"boom"})") << "sync_error" << QVariant(QStringLiteral("boom"));
        QTest::addRow("folder") << QByteArray(R"({"defaultFolderPath":"/tmp/x"})") << "defaultFolderPath" << QVariant(QStringLiteral("/tmp/x"));
        // An invalid QVariant as the expected value means that the key must be missing from the
        // returned map. These keys may well be in the file, but loadConfig() does not pass them
        // on.
        QTest::addRow("unknown key not returned") << QByteArray(R"({"auto_next_in_audio_mode":true})") << "auto_next_in_audio_mode" << QVariant();
        QTest::addRow("interval not returned") << QByteArray(R"({"interval":200})") << "interval" << QVariant();
        QTest::addRow("readFiles not returned") << QByteArray(R"({"readFiles":["a.txt"]})") << "readFiles" << QVariant();
    }

    void storedValues()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, key);
        QFETCH(QVariant, expected);
        QObject owner;
        FileManager *manager = freshManager(&owner);
        // This has to follow freshManager(), which would delete the file.
        QVERIFY(writeRaw(json));
        const QVariantMap config = manager->loadConfig();
        QCOMPARE(config.value(key), expected);
        // Equal variants can still differ in type, so a stored value must match in both. A key
        // that is not returned has no type to compare.
        if (expected.isValid())
            QCOMPARE(config.value(key).type(), expected.type());
    }

    void readFilesAreLoaded()
    {
        QObject owner;
        FileManager *manager = freshManager(&owner);
        QVERIFY(writeRaw(R"({"readFiles":["a.txt","b.md"]})"));
        // The returned map is ignored here because the read files are a side effect: they go into
        // the manager's own set, which isFileRead() consults.
        manager->loadConfig();
        QVERIFY(manager->isFileRead(QStringLiteral("a.txt")));
        QVERIFY(manager->isFileRead(QStringLiteral("b.md")));

        // A file without the key leaves the set as it was; a non-array empties it.
        QVERIFY(writeRaw(R"({"fontSize":10})"));
        manager->loadConfig();
        QVERIFY(manager->isFileRead(QStringLiteral("a.txt")));
        QVERIFY(writeRaw(R"({"readFiles":"a.txt"})"));
        manager->loadConfig();
        QVERIFY(!manager->isFileRead(QStringLiteral("a.txt")));
    }

    void damagedFileIsReported_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("sparseSize"); // when not 0, a sparse file of this size instead of bytes
        QTest::addColumn<QString>("warning");
        QJsonParseError error;
        // The expected text is taken from Qt's own parser, so the row does not depend on how the
        // installed Qt words the error.
        QJsonDocument::fromJson("{\"a\":", &error);
        QTest::addRow("truncated") << QByteArray("{\"a\":") << qint64(0)
                                   << QStringLiteral("JSON parse error: \"%1\"").arg(error.errorString());
        QTest::addRow("array") << QByteArray("[1,2]") << qint64(0) << QStringLiteral("Config file is not a valid JSON object");
        // A file no real configuration reaches is not read: defaults, as for a damaged file.
        const qint64 size = qint64(64) * 1024 * 1024 + 1;
        // The size is 67108865 bytes, one more than 64 MiB. The path in the warning is worked out
        // in the data function, before init() resets the home for the row, so a reset must leave
        // the configuration path as it was.
        QTest::addRow("too large") << QByteArray() << size
                                   << QStringLiteral("Config file is too large to read: \"%1\" - %2 bytes")
                                          .arg(FileManager::configFilePath())
                                          .arg(size);
    }

    void damagedFileIsReported()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, sparseSize);
        QFETCH(QString, warning);
        QObject owner;
        FileManager *manager = freshManager(&owner);
        if (sparseSize > 0) {
            QFile file(FileManager::configFilePath()); // sparse: costs no disk
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(sparseSize));
        } else {
            QVERIFY(writeRaw(bytes));
        }
        // Recording starts once the file is in place, so the log holds only what loadConfig()
        // says: exactly one line.
        LogRecorder log;
        const QVariantMap config = manager->loadConfig();
        QCOMPARE(log.lines(), QStringList{QStringLiteral("warning: ") + warning});
        QCOMPARE(config.value(QStringLiteral("wordsPerMinute")).toInt(), 250);
        // Ten entries are the plain defaults, the same number as with no file at all.
        QCOMPARE(config.size(), 10);
        // Other readers see the empty object silently.
        log.clear();
        // The truncated text does contain a key "a", but nothing is salvaged from a damaged file,
        // so the caller's default of 7 comes back.
        QCOMPARE(manager->configValue(QStringLiteral("a"), 7).toInt(), 7);
        QVERIFY(log.lines().isEmpty());
    }

    void unreadableFileIsReported()
    {
        QObject owner;
        FileManager *manager = freshManager(&owner);
        // A directory in place of the file cannot be opened for reading.
        QVERIFY(QDir().mkpath(FileManager::configFilePath()));
        // ignoreMessage() also fails the test when the message does not arrive, so this line is a
        // check and not just a way to quieten the output.
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QStringLiteral("Cannot open config file: \"%1\"").arg(FileManager::configFilePath())));
        QCOMPARE(manager->loadConfig().size(), 10);
        // rmdir() removes only an empty directory, so its success also shows that nothing was put
        // inside.
        QVERIFY(QDir().rmdir(FileManager::configFilePath()));
    }

    void saveConfigWritesFixedKeySet()
    {
        QObject owner;
        FileManager *manager = freshManager(&owner);
        // The input mixes keys that are carried over as they are, keys whose value moves to
        // another name, and one, custom, that saveConfig() does not know.
        QVERIFY(writeRaw(R"({
            "token": "tok", "userHandle": "ann", "last_sync_time": "2024-01-01T00:00:00Z",
            "last_cursor": "c1", "sync_in_progress": true, "sync_error": "e",
            "auto_next_in_audio_mode": true, "localFilesMigrated": true,
            "interval": 200, "tts_allowed_languages": "en,de", "custom": 1,
            "readFiles": ["r.txt"], "interaction_hints_enabled": false
        })"));
        // The language is trimmed, cut at the hyphen and lowercased, so "  PT-br " is stored as
        // "pt".
        QVERIFY(manager->saveConfig(300, 40, QStringLiteral("/some/folder"), QStringLiteral("  PT-br ")));

        const QJsonObject object = stored();
        const QStringList expectedKeys = {
            "auto_next_in_audio_mode", "defaultFolderPath", "fontSize", "interaction_hints_enabled",
            "last_cursor", "last_sync_time", "localFilesMigrated", "optional_backend_features_opt_in",
            "preference_language_accessed", "preference_opt_in_accessed", "preferredSummaryLanguage",
            "readFiles", "recommendations_opt_in", "sorvane_tts_allowed_languages", "sync_error",
            "sync_in_progress", "token", "userHandle", "wordsPerMinute"};
        // Three input keys are gone. custom is lost for good, interval gives way to the
        // wordsPerMinute passed in, and the value of tts_allowed_languages lives on under
        // sorvane_tts_allowed_languages. A new setting that saveConfig() does not list would be
        // dropped in the same way as custom.
        QCOMPARE(sortedKeys(object), expectedKeys);
        QCOMPARE(object.value(QStringLiteral("wordsPerMinute")).toInt(), 300);
        QCOMPARE(object.value(QStringLiteral("fontSize")).toInt(), 40);
        QCOMPARE(object.value(QStringLiteral("defaultFolderPath")).toString(), QStringLiteral("/some/folder"));
        QCOMPARE(object.value(QStringLiteral("preferredSummaryLanguage")).toString(), QStringLiteral("pt"));
        // The manager was built before this file was written, so r.txt can come only from the
        // file. A rewrite based on the manager's memory alone would lose it.
        QCOMPARE(object.value(QStringLiteral("readFiles")).toArray(), QJsonArray{QStringLiteral("r.txt")});
        QCOMPARE(object.value(QStringLiteral("token")).toString(), QStringLiteral("tok"));
        QCOMPARE(object.value(QStringLiteral("sync_in_progress")).toBool(), true);
        QCOMPARE(object.value(QStringLiteral("auto_next_in_audio_mode")).toBool(), true);
        QCOMPARE(object.value(QStringLiteral("localFilesMigrated")).toBool(), true);
        // The default is true, so false shows that the stored choice was carried over and not
        // filled in afresh.
        QCOMPARE(object.value(QStringLiteral("interaction_hints_enabled")).toBool(), false);
        QCOMPARE(object.value(QStringLiteral("sorvane_tts_allowed_languages")).toString(), QStringLiteral("en,de"));
        // The folder setting is stored, not applied.
        QVERIFY(manager->defaultFolderPath() != QStringLiteral("/some/folder"));
    }

    void saveConfigOnEmptyFile()
    {
        QObject owner;
        FileManager *manager = freshManager(&owner);
        // The language argument is left out, which stores an empty string and not a missing key.
        QVERIFY(manager->saveConfig(250, 50, QStringLiteral("/f")));
        const QJsonObject object = stored();
        QCOMPARE(object.value(QStringLiteral("preferredSummaryLanguage")).toString(), QString());
        // Settings with a default are written out even if they were not stored before. The token,
        // the user handle, the sync state, auto_next_in_audio_mode and localFilesMigrated are
        // written only when the old file had them, so none is invented here.
        QCOMPARE(sortedKeys(object),
                 QStringList({"defaultFolderPath", "fontSize", "interaction_hints_enabled",
                              "optional_backend_features_opt_in", "preference_language_accessed",
                              "preference_opt_in_accessed", "preferredSummaryLanguage", "readFiles",
                              "recommendations_opt_in", "sorvane_tts_allowed_languages", "wordsPerMinute"}));
        // The indented form.
        QVERIFY(readRaw().startsWith("{\n    \""));
    }

    void failedWritesAreReported()
    {
        QObject owner;
        FileManager *manager = freshManager(&owner);
        const QString path = FileManager::configFilePath();
        QVERIFY(QDir().mkpath(path)); // a directory where the file belongs cannot be replaced
        LogRecorder log;
        QVERIFY(!manager->saveConfig(1, 2, QStringLiteral("/f")));
        QVERIFY(!manager->saveUserHandle(QStringLiteral("ann")));
        QVERIFY(!manager->saveToken(QStringLiteral("secret-token")));
        QVERIFY(!manager->saveConfigValue(QStringLiteral("k"), 1));
        // This method returns nothing, so the log is the only sign of its failure.
        manager->saveSyncState(QString(), QString(), false);
        const QString quoted = QLatin1Char('"') + path + QLatin1Char('"');
        // Only warnings are compared, because saveToken() also writes debug lines. The first two
        // both come from saveConfig(), whose reading of the old file fails on the directory before
        // its writing does. The order of the list is the order of the calls above.
        QCOMPARE(log.lines(QtWarningMsg),
                 QStringList({QStringLiteral("Cannot open config file: ") + quoted,
                              QStringLiteral("Cannot write config file: ") + quoted,
                              QStringLiteral("Cannot write config file: ") + quoted,
                              QStringLiteral("[FileManager] Cannot write config file: ") + quoted,
                              QStringLiteral("Cannot open config file: ") + quoted,
                              QStringLiteral("Failed to save sync state to config file: ") + quoted}));
        QVERIFY(!log.joined().contains(QStringLiteral("secret-token")));
        QVERIFY(QDir().rmdir(path));
    }

    void mergeWritesKeepOtherKeys_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::addRow("saveConfigValue") << "value" << "custom" << QJsonValue(QStringLiteral("v"));
        QTest::addRow("saveConfigFlag") << "flag" << "auto_next_in_audio_mode" << QJsonValue(true);
        // The handle is stored with its surrounding spaces.
        QTest::addRow("saveUserHandle") << "handle" << "userHandle" << QJsonValue(QStringLiteral(" ann "));
        QTest::addRow("saveToken") << "token" << "token" << QJsonValue(QStringLiteral("t0k"));
        // Saving an empty token stores an empty string; the key is not removed.
        QTest::addRow("empty token") << "token" << "token" << QJsonValue(QString());
    }

    void mergeWritesKeepOtherKeys()
    {
        QFETCH(QString, operation);
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QObject owner;
        FileManager *manager = freshManager(&owner);
        // interval and custom are the keys that saveConfig() would drop, so they tell a merge from
        // a full rewrite. The array checks that a nested value survives as well.
        const QJsonObject before = parse(R"({"wordsPerMinute": 310, "custom": [1, 2], "token": "old", "interval": 9})");
        QVERIFY(writeStored(before));

        bool ok = false;
        // Each branch calls a different method but reports through the same bool; an operation
        // without a branch of its own is taken as a token save.
        if (operation == QLatin1String("value"))
            ok = manager->saveConfigValue(key, value.toVariant());
        else if (operation == QLatin1String("flag"))
            ok = manager->saveConfigFlag(key, value.toBool());
        else if (operation == QLatin1String("handle"))
            ok = manager->saveUserHandle(value.toString());
        else
            ok = manager->saveToken(value.toString());
        QVERIFY(ok);

        QJsonObject expected = before;
        // Only the one key may differ from the earlier content. Comparing whole objects catches a
        // lost key, an added key and a changed type alike.
        expected.insert(key, value);
        QCOMPARE(stored(), expected);
    }

    void mergeWriteReplacesDamagedFile()
    {
        QObject owner;
        FileManager *manager = freshManager(&owner);
        QVERIFY(writeRaw("{not json"));
        // Damaged content counts as an empty object, so the save succeeds and the old text is
        // replaced, leaving the new key alone in the file.
        QVERIFY(manager->saveUserHandle(QStringLiteral("ann")));
        QCOMPARE(stored(), parse(R"({"userHandle": "ann"})"));
    }

    void blankKeysAreRefused()
    {
        QObject owner;
        FileManager *manager = freshManager(&owner);
        QVERIFY(writeRaw(R"({"a": 1})"));
        const QByteArray before = readRaw();
        // A key made only of spaces is refused just like an empty one, and the bytes compared
        // below show that the file is not even rewritten.
        QVERIFY(!manager->saveConfigValue(QStringLiteral("   "), 5));
        QVERIFY(!manager->saveConfigFlag(QString(), true));
        QCOMPARE(readRaw(), before);
        // Trimming serves only to detect blank keys. The key itself is stored with its spaces, so
        // " a " and "a" are two separate entries holding 5 and 1.
        QVERIFY(manager->saveConfigValue(QStringLiteral(" a "), 5));
        QCOMPARE(stored().value(QStringLiteral(" a ")).toInt(), 5);
        QCOMPARE(stored().value(QStringLiteral("a")).toInt(), 1);
    }

    void configValueAndFlag_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("defaultValue");
        QTest::addColumn<bool>("flag");
        QTest::addRow("absent, default false") << QByteArray("{}") << false << false;
        QTest::addRow("absent, default true") << QByteArray("{}") << true << true;
        QTest::addRow("true") << QByteArray(R"({"k": true})") << false << true;
        // Stored strings follow QVariant's rule for booleans: empty, "0" and "false" in any case
        // are false, and any other text is true, even "no".
        QTest::addRow("string false") << QByteArray(R"({"k": "false"})") << true << false;
        QTest::addRow("string FALSE") << QByteArray(R"({"k": "FALSE"})") << true << false;
        QTest::addRow("string 0") << QByteArray(R"({"k": "0"})") << true << false;
        QTest::addRow("empty string") << QByteArray(R"({"k": ""})") << true << false;
        QTest::addRow("other string") << QByteArray(R"({"k": "no"})") << false << true;
        QTest::addRow("number 0") << QByteArray(R"({"k": 0})") << true << false;
        QTest::addRow("number 2") << QByteArray(R"({"k": 2})") << false << true;
    }

    void configValueAndFlag()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, defaultValue);
        QFETCH(bool, flag);
        QObject owner;
        FileManager *manager = freshManager(&owner);
        QVERIFY(writeRaw(json));
        // In the rows that store a value, the default is the opposite of the expected flag, so
        // falling back to the default by mistake cannot pass.
        QCOMPARE(manager->configFlag(QStringLiteral("k"), defaultValue), flag);
    }

    void configValueConversions()
    {
        QObject owner;
        FileManager *manager = freshManager(&owner);
        QVERIFY(writeRaw(R"({"n": 3, "s": "x", "a": [1, "b"], "o": {"p": true}})"));
        // JSON has a single number type, so the value is read as a double here.
        QCOMPARE(manager->configValue(QStringLiteral("n")).toDouble(), 3.0);
        QCOMPARE(manager->configValue(QStringLiteral("s")), QVariant(QStringLiteral("x")));
        QCOMPARE(manager->configValue(QStringLiteral("a")).toList().size(), 2);
        QCOMPARE(manager->configValue(QStringLiteral("o")).toMap().value(QStringLiteral("p")), QVariant(true));
        // Without a default, a missing key gives an invalid variant, which lets a caller tell it
        // from a stored empty value.
        QVERIFY(!manager->configValue(QStringLiteral("missing")).isValid());
        QCOMPARE(manager->configValue(QStringLiteral("missing"), 4), QVariant(4));
        QCOMPARE(manager->configFlag(QStringLiteral("missing")), false);
    }

    void syncState_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("cursor");
        QTest::addColumn<bool>("inProgress");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QByteArray>("expected");

        // The starting state of most rows. x stands for any key outside the sync state and has to
        // survive every save.
        const QByteArray full = R"({"x": 1, "last_sync_time": "T0", "last_cursor": "C0", "sync_in_progress": false, "sync_error": "E0"})";
        // While a sync is running, an empty time or cursor means "no news", so T0 and C0 stay. An
        // empty error is different: it removes sync_error, so E0 disappears.
        QTest::addRow("empty time and cursor while running")
            << full << "" << "" << true << ""
            << QByteArray(R"({"x": 1, "last_sync_time": "T0", "last_cursor": "C0", "sync_in_progress": true})");
        // Once the sync is over, an empty cursor removes last_cursor, so C0 is gone. The same
        // empty argument kept it in the row above, where inProgress was true.
        QTest::addRow("finished without cursor")
            << full << "T1" << "" << false << ""
            << QByteArray(R"({"x": 1, "last_sync_time": "T1", "sync_in_progress": false})");
        QTest::addRow("new cursor and error")
            << full << "" << "C1" << true << "E1"
            << QByteArray(R"({"x": 1, "last_sync_time": "T0", "last_cursor": "C1", "sync_in_progress": true, "sync_error": "E1"})");
        // Empty json means that no file is written beforehand, so the save has to create it.
        QTest::addRow("no file")
            << QByteArray() << "T2" << "C2" << false << ""
            << QByteArray(R"({"last_sync_time": "T2", "last_cursor": "C2", "sync_in_progress": false})");
    }

    void syncState()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, time);
        QFETCH(QString, cursor);
        QFETCH(bool, inProgress);
        QFETCH(QString, error);
        QFETCH(QByteArray, expected);
        QObject owner;
        FileManager *manager = freshManager(&owner);
        if (!json.isEmpty())
            QVERIFY(writeRaw(json));
        LogRecorder log;
        manager->saveSyncState(time, cursor, inProgress, error);
        QCOMPARE(stored(), QJsonDocument::fromJson(expected).object());
        // The log shows the time argument, not the stored value: in the first row it prints an
        // empty time while T0 remains in the file.
        QCOMPARE(log.lines(QtDebugMsg),
                 QStringList{QStringLiteral("Sync state saved: last_sync_time= \"%1\" , sync_in_progress= %2")
                                 .arg(time, inProgress ? QStringLiteral("true") : QStringLiteral("false"))});

        const QVariantMap state = manager->loadSyncState();
        const QJsonObject expectedObject = QJsonDocument::fromJson(expected).object();
        // Loading returns all four keys even when the file lacks some of them; the missing strings
        // come back empty.
        QCOMPARE(state.size(), 4);
        QCOMPARE(state.value(QStringLiteral("last_sync_time")).toString(), expectedObject.value(QStringLiteral("last_sync_time")).toString());
        QCOMPARE(state.value(QStringLiteral("last_cursor")).toString(), expectedObject.value(QStringLiteral("last_cursor")).toString());
        QCOMPARE(state.value(QStringLiteral("sync_in_progress")), QVariant(inProgress));
        // The argument itself is the expected value, because each save replaces or removes the
        // previous error and never keeps it.
        QCOMPARE(state.value(QStringLiteral("sync_error")).toString(), error);
    }

    void syncStateDefaults()
    {
        QObject owner;
        FileManager *manager = freshManager(&owner);
        // The file exists but holds nothing about syncing, which must look the same as a sync that
        // has never run.
        QVERIFY(writeRaw(R"({"fontSize": 3})"));
        QVariantMap expected;
        expected.insert(QStringLiteral("last_sync_time"), QString());
        expected.insert(QStringLiteral("last_cursor"), QString());
        expected.insert(QStringLiteral("sync_in_progress"), false);
        expected.insert(QStringLiteral("sync_error"), QString());
        QCOMPARE(manager->loadSyncState(), expected);
    }

    void saveTokenLogsOnlyTheLength()
    {
        QObject owner;
        FileManager *manager = freshManager(&owner);
        const QString dataDir = FileManager::dataDirPath();
        // The folder is removed after the manager was built, so saveToken() has to create it again
        // and log that step.
        QVERIFY(QDir(dataDir).removeRecursively());
        // The length counts characters, not bytes: 6 + 1 + 5 + 1 + 1 is 14, although the last
        // letter takes two bytes in UTF-8.
        const QString token = QStringLiteral("s3cr3t-T0ken-\u00e9");
        LogRecorder log;
        QVERIFY(manager->saveToken(token));
        const QString path = FileManager::configFilePath();
        QCOMPARE(log.lines(),
                 QStringList({QStringLiteral("debug: [FileManager] Saving token to: \"%1\" (length: 14 )").arg(path),
                              QStringLiteral("debug: [FileManager] Creating directory: \"%1\"").arg(dataDir),
                              QStringLiteral("debug: [FileManager] Token saved successfully")}));
        // Neither the token nor its beginning may reach the log.
        QVERIFY(!log.joined().contains(QStringLiteral("s3cr3t")));
        QCOMPARE(stored().value(QStringLiteral("token")).toString(), token);
    }

    // On a full disk every writer of the file fails as if it could not open it, and the
    // previous file stays byte for byte with nothing beside it.
    void fullDiskKeepsPreviousFile_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::addColumn<int>("bytesFree");
        QTest::addColumn<int>("result"); // 0 false, -1 no result
        QTest::addColumn<QString>("warning");
        const QString quotedPath = QLatin1Char('"') + FileManager::configFilePath() + QLatin1Char('"');
        // An empty warning means that this writer fails without logging one, so for rows that have
        // no result either, the unchanged file is all there is to check.
        const struct {
            const char *writer;
            int result;
            QString warning;
        } writers[] = {
            {"saveConfig", 0, QStringLiteral("Cannot write config file: ") + quotedPath},
            {"saveConfigValue", 0, QString()},
            {"saveConfigFlag", 0, QString()},
            {"saveUserHandle", 0, QStringLiteral("Cannot write config file: ") + quotedPath},
            {"saveToken", 0, QStringLiteral("[FileManager] Cannot write config file: ") + quotedPath},
            {"saveSyncState", -1, QStringLiteral("Failed to save sync state to config file: ") + quotedPath},
            {"markFileAsRead", -1, QString()},
            {"migration flag", -1, QString()},
            {"client logout", -1, QString()},
        };
        // With 0 bytes the first write already fails. With 4096 part of the content fits before
        // space runs out, so a half-written result must not replace the old file.
        for (int bytesFree : {0, 4096}) {
            for (const auto &row : writers)
                QTest::addRow("%s, %d bytes free", row.writer, bytesFree) << QString::fromLatin1(row.writer) << bytesFree
                                                                          << row.result << row.warning;
        }
    }

    void fullDiskKeepsPreviousFile()
    {
        QFETCH(QString, writer);
        QFETCH(int, bytesFree);
        QFETCH(int, result);
        QFETCH(QString, warning);

        QObject owner;
        FileManager *manager = freshManager(&owner);
        // Larger than the room left, whichever keys the writer keeps.
        QVERIFY(writeStored(QJsonObject{{QStringLiteral("userHandle"), QString(6000, QLatin1Char('u'))},
                                {QStringLiteral("token"), QString(6000, QLatin1Char('t'))},
                                {QStringLiteral("readFiles"), QJsonArray{QStringLiteral("a.txt")}}}));
        const QByteArray before = readRaw();
        // saveToken(), for instance, shortens the token to two characters but keeps the
        // 6000-character handle, so its output still exceeds 4096 bytes.
        QVERIFY(before.size() > 6000);

        // Data rows carry only a name, so the calls are looked up here. Those without a result
        // return -1, to match their rows. The lambdas capture by reference and must run before
        // this function ends.
        const QHash<QString, std::function<int()>> writers = {
            {QStringLiteral("saveConfig"), [&] { return int(manager->saveConfig(1, 2, QStringLiteral("/f"))); }},
            {QStringLiteral("saveConfigValue"), [&] { return int(manager->saveConfigValue(QStringLiteral("k"), 1)); }},
            {QStringLiteral("saveConfigFlag"), [&] { return int(manager->saveConfigFlag(QStringLiteral("k"), true)); }},
            {QStringLiteral("saveUserHandle"), [&] { return int(manager->saveUserHandle(QStringLiteral("ann"))); }},
            {QStringLiteral("saveToken"), [&] { return int(manager->saveToken(QStringLiteral("t2"))); }},
            {QStringLiteral("saveSyncState"), [&] { manager->saveSyncState(QStringLiteral("T"), QString(), false); return -1; }},
            {QStringLiteral("markFileAsRead"), [&] { manager->markFileAsRead(QStringLiteral("b.txt")); return -1; }},
            {QStringLiteral("migration flag"), [&] { manager->migrateLocalFiles(); return -1; }},
            {QStringLiteral("client logout"), [&] { SummarizerClient client; client.logout(); return -1; }},
        };
        // value() would return an empty std::function for an unknown name, and calling that throws
        // an exception.
        QVERIFY(writers.contains(writer));

        LogRecorder log;
        // Starts at a value that no row expects, so a writer that did not run cannot pass.
        int outcome = 1;
        {
            // The braces confine the lifetime of the limit to the one call, ahead of the checks
            // that follow.
            FileSizeLimit limit{rlim_t(bytesFree)};
            QVERIFY(limit.isActive());
            outcome = writers.value(writer)();
        }
        QCOMPARE(outcome, result);
        QCOMPARE(log.lines(QtWarningMsg), warning.isEmpty() ? QStringList() : QStringList(warning));
        QCOMPARE(readRaw(), before);
        // QDir::Hidden brings in names that start with a dot, so a leftover temporary file is
        // found under such a name too.
        QCOMPARE(QDir(FileManager::dataDirPath()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("config.json")});
    }

    void everyWriterKeepsTheFilePrivate()
    {
        QObject owner;
        FileManager *manager = freshManager(&owner);
        const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        const auto permissions = []() {
            // permissions() also reports flags for the current user, which would spoil an exact
            // comparison. The mask keeps only the owner, group and other bits.
            return QFileInfo(FileManager::configFilePath()).permissions()
                & (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                   | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther
                   | QFileDevice::ExeOther);
        };
        // A file that was readable by everyone becomes private at the first write.
        QVERIFY(writeRaw("{}"));
        // Group and others may read the file now, so a writer that simply kept the existing
        // permissions would fail the next check.
        QFile::setPermissions(FileManager::configFilePath(), ownerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        QVERIFY(manager->saveConfigValue(QStringLiteral("k"), 1));
        QCOMPARE(permissions(), ownerOnly);
        QVERIFY(manager->saveConfig(1, 2, QStringLiteral("/f")));
        QCOMPARE(permissions(), ownerOnly);
        // With the file gone, saveToken() has to create a new one, which has no earlier
        // permissions to take over. This covers creation as well as replacement.
        QFile::remove(FileManager::configFilePath());
        QVERIFY(manager->saveToken(QStringLiteral("t")));
        QCOMPARE(permissions(), ownerOnly);
        manager->saveSyncState(QStringLiteral("T"), QString(), false);
        QCOMPARE(permissions(), ownerOnly);
        // No temporary file is left beside it.
        QCOMPARE(QDir(FileManager::dataDirPath()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("config.json")});
    }
};

// The .moc include below is needed because the class is defined in this source file: it supplies
// the meta-object code through which Qt Test finds the slots.
QTEST_GUILESS_MAIN(TestFileManagerConfig)
#include "tst_filemanagerconfig.moc"

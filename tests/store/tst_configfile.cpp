#include "store/configfile.h"
#include "store/settingstable.h"
#include "testfiles.h"
#include "testhome.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// The configuration file unit: reading the stored object, the merge write, and what the
// settings table makes of saveConfig's whole rewrite.
class TestConfigFile : public QObject
{
    Q_OBJECT

private:
    TestHome m_home;

    static bool writeStored(const QByteArray &json) { return writeFile(ConfigFile::filePath(), json); }
    static QJsonObject stored() { return QJsonDocument::fromJson(readFile(ConfigFile::filePath())).object(); }
    // What saveConfig writes over the stored file with these arguments.
    static QJsonObject rewritten()
    {
        QSet<QString> readFiles;
        const QVariantMap existing = ConfigFile::loadSettings(QStringLiteral("/texts"), &readFiles);
        return ConfigFile::settingsObject(existing, 300, 40, QStringLiteral("/texts"), QStringLiteral("de"), readFiles);
    }

private slots:
    void init()
    {
        m_home.reset();
        QDir().mkpath(ConfigFile::dataDirPath());
    }

    void readObjectOfUnusableFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addRow("empty") << QByteArray();
        QTest::addRow("damaged") << QByteArray("{\"token\": ");
        QTest::addRow("array") << QByteArray("[1, 2]");
        QTest::addRow("not JSON") << QByteArray("token=abc");
    }
    void readObjectOfUnusableFiles()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(writeStored(bytes));
        QCOMPARE(ConfigFile::readObject(), QJsonObject());
    }

    // The merge write keeps every key it does not touch; a damaged file becomes the object of
    // the one key written. The file stays private to its owner.
    void updateKeepsOtherKeys_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QJsonObject>("after");
        QTest::addRow("merged") << QByteArray(R"({"token":"t","fontSize":40})")
                                << QJsonObject{{"token", "t"}, {"fontSize", 40}, {"userHandle", "ana"}};
        QTest::addRow("damaged") << QByteArray("{\"token\"") << QJsonObject{{"userHandle", "ana"}};
        QTest::addRow("no file") << QByteArray() << QJsonObject{{"userHandle", "ana"}};
    }
    void updateKeepsOtherKeys()
    {
        QFETCH(QByteArray, before);
        QFETCH(QJsonObject, after);
        if (!before.isEmpty())
            QVERIFY(writeStored(before));
        QVERIFY(ConfigFile::update([](QJsonObject &object) { object.insert(QStringLiteral("userHandle"), "ana"); }));
        QCOMPARE(stored(), after);
        QCOMPARE(QFileInfo(ConfigFile::filePath()).permissions(),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    }

    // A key declared in the table survives saveConfig's rewrite with its stored value: the
    // specified ones and the interface's own. Older keys and keys nobody declares are gone.
    void rewriteKeepsDeclaredKeys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("kept");

        QTest::addRow("images") << "loadImages" << QJsonValue(true) << true;
        QTest::addRow("reading places") << "readingPlaces" << QJsonValue(QStringLiteral("{\"a\":{\"scroll\":600}}"))
                                        << true;
        QTest::addRow("next narration") << "auto_next_in_audio_mode" << QJsonValue(true) << true;
        QTest::addRow("migrated") << "localFilesMigrated" << QJsonValue(true) << true;
        QTest::addRow("token") << "token" << QJsonValue(QStringLiteral("secret")) << true;
        QTest::addRow("sync cursor") << "last_cursor" << QJsonValue(QStringLiteral("c-9")) << true;
        QTest::addRow("changes seen") << "libraryChangesSeen" << QJsonValue(QStringLiteral("changes:41")) << true;
        QTest::addRow("older interval") << "interval" << QJsonValue(200) << false;
        QTest::addRow("older voices") << "tts_allowed_languages" << QJsonValue(QStringLiteral("en")) << false;
        QTest::addRow("undeclared") << "reader_theme_of_nobody" << QJsonValue(QStringLiteral("dark")) << false;
    }
    void rewriteKeepsDeclaredKeys()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(bool, kept);
        QVERIFY(writeStored(QJsonDocument(QJsonObject{{key, value}}).toJson()));
        const QJsonObject object = rewritten();
        QCOMPARE(object.contains(key), kept);
        if (kept)
            QCOMPARE(object.value(key), value);
        QCOMPARE(object.value(QStringLiteral("wordsPerMinute")), QJsonValue(300));
        QCOMPARE(object.value(QStringLiteral("preferredSummaryLanguage")), QJsonValue(QStringLiteral("de")));
    }

    // Every key is declared once, in the settings or in the state kept for other owners.
    void everyKeyIsDeclaredOnce()
    {
        QSet<QString> keys;
        for (const QVector<SettingsTable::Row> *rows : {&SettingsTable::settingRows(), &SettingsTable::stateRows()}) {
            for (const SettingsTable::Row &row : *rows) {
                QVERIFY2(!keys.contains(QLatin1String(row.key)), row.key);
                keys.insert(QLatin1String(row.key));
                QCOMPARE(SettingsTable::find(QLatin1String(row.key)), &row);
                if (row.kind == SettingsTable::Kind::Int)
                    QVERIFY2(row.minimum <= row.defaultValue.toInt() && row.defaultValue.toInt() <= row.maximum, row.key);
            }
        }
        QCOMPARE(SettingsTable::find(QStringLiteral("interval")), nullptr);
    }
};

QTEST_GUILESS_MAIN(TestConfigFile)
#include "tst_configfile.moc"

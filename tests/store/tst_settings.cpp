#include "filemanager.h"
#include "logrecorder.h"
#include "store/configfile.h"
#include "store/settings.h"
#include "store/settingstable.h"
#include "testfiles.h"
#include "testhome.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QtTest>

// The settings object: one property per setting of the table, what it shows of the stored
// file, and how a change reaches the file.
class TestSettings : public QObject
{
    Q_OBJECT

private:
    TestHome m_home;

    static bool writeStored(const QByteArray &json) { return writeFile(ConfigFile::filePath(), json); }
    static QJsonObject stored() { return QJsonDocument::fromJson(readFile(ConfigFile::filePath())).object(); }

private slots:
    void init()
    {
        m_home.reset();
        QDir().mkpath(ConfigFile::dataDirPath());
    }

    // Every setting is a property of its key's name with a change signal, and every property
    // is a setting: a row without its property, or the reverse, cannot slip in.
    void propertiesAreTheTable()
    {
        const QMetaObject &meta = Settings::staticMetaObject;
        QStringList properties;
        for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
            const QMetaProperty property = meta.property(i);
            properties.append(QLatin1String(property.name()));
            QVERIFY2(property.hasNotifySignal(), property.name());
            QCOMPARE(property.notifySignal().name(), QByteArray(property.name()) + "Changed");
            QVERIFY2(property.isWritable(), property.name());
        }
        QStringList keys;
        for (const SettingsTable::Row &row : SettingsTable::settingRows())
            keys.append(QLatin1String(row.key));
        QCOMPARE(properties, keys);
        QCOMPARE(int(SettingsTable::SettingCount), keys.size());
    }

    void showsStoredValues_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("expected");

        QTest::addRow("no file, speed") << QByteArray() << "wordsPerMinute" << QVariant(250);
        QTest::addRow("no file, font") << QByteArray() << "fontSize" << QVariant(50);
        QTest::addRow("no file, images") << QByteArray() << "loadImages" << QVariant(false);
        QTest::addRow("no file, picks") << QByteArray() << "recommendations_opt_in" << QVariant(true);
        QTest::addRow("no file, voices") << QByteArray() << "sorvane_tts_allowed_languages"
                                         << QVariant(QStringLiteral("en,es,fr,hi,it,ja,pt,zh,de,ru"));
        QTest::addRow("damaged file") << QByteArray("{\"fontSize\": 40") << "fontSize" << QVariant(50);
        QTest::addRow("stored speed") << QByteArray(R"({"wordsPerMinute":400})") << "wordsPerMinute" << QVariant(400);
        QTest::addRow("top speed") << QByteArray(R"({"wordsPerMinute":1500})") << "wordsPerMinute" << QVariant(1500);
        QTest::addRow("older interval") << QByteArray(R"({"interval":200})") << "wordsPerMinute" << QVariant(300);
        QTest::addRow("speed above the limit") << QByteArray(R"({"wordsPerMinute":1525})") << "wordsPerMinute"
                                               << QVariant(250);
        QTest::addRow("speed not a number") << QByteArray(R"({"wordsPerMinute":"fast"})") << "wordsPerMinute"
                                            << QVariant(250);
        QTest::addRow("font below the limit") << QByteArray(R"({"fontSize":14})") << "fontSize" << QVariant(50);
        QTest::addRow("older opt-in") << QByteArray(R"({"optional_backend_features_opt_in":false})")
                                      << "recommendations_opt_in" << QVariant(false);
        QTest::addRow("older voices") << QByteArray(R"({"tts_allowed_languages":"en,de"})")
                                      << "sorvane_tts_allowed_languages" << QVariant(QStringLiteral("en,de"));
        QTest::addRow("images") << QByteArray(R"({"loadImages":true})") << "loadImages" << QVariant(true);
        QTest::addRow("places") << QByteArray("{\"readingPlaces\":\"{\\\"a\\\":{\\\"word\\\":3}}\"}") << "readingPlaces"
                                << QVariant(QStringLiteral("{\"a\":{\"word\":3}}"));
    }
    void showsStoredValues()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, key);
        QFETCH(QVariant, expected);
        if (!json.isEmpty())
            QVERIFY(writeStored(json));
        Settings settings;
        QCOMPARE(settings.property(qPrintable(key)), expected);
    }

    // A change is held within the limits, merged into the file as its one key and signalled
    // once; the same value again changes nothing.
    void changesReachTheFile_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QVariant>("shown");
        QTest::addColumn<QJsonValue>("written");

        QTest::addRow("speed") << "wordsPerMinute" << QVariant(475) << QVariant(475) << QJsonValue(475);
        QTest::addRow("speed past the top") << "wordsPerMinute" << QVariant(1525) << QVariant(1500) << QJsonValue(1500);
        QTest::addRow("speed below the bottom") << "wordsPerMinute" << QVariant(25) << QVariant(50) << QJsonValue(50);
        QTest::addRow("font past the top") << "fontSize" << QVariant(164) << QVariant(160) << QJsonValue(160);
        QTest::addRow("language") << "preferredSummaryLanguage" << QVariant(QStringLiteral(" PT-br "))
                                  << QVariant(QStringLiteral("pt")) << QJsonValue(QStringLiteral("pt"));
        QTest::addRow("flag") << "auto_next_in_audio_mode" << QVariant(true) << QVariant(true) << QJsonValue(true);
        QTest::addRow("images") << "loadImages" << QVariant(true) << QVariant(true) << QJsonValue(true);
    }
    void changesReachTheFile()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(QVariant, shown);
        QFETCH(QJsonValue, written);
        QVERIFY(writeStored(R"({"token":"kept","someone_elses":[1,2]})"));
        Settings settings;
        const QMetaProperty property =
            Settings::staticMetaObject.property(Settings::staticMetaObject.indexOfProperty(qPrintable(key)));
        QSignalSpy spy(&settings, property.notifySignal());

        QVERIFY(settings.setProperty(qPrintable(key), value));
        QCOMPARE(settings.property(qPrintable(key)), shown);
        QCOMPARE(spy.count(), 1);
        QJsonObject expected{{QStringLiteral("token"), QStringLiteral("kept")},
                             {QStringLiteral("someone_elses"), QJsonArray{1, 2}}};
        expected.insert(key, written);
        QCOMPARE(stored(), expected);

        QVERIFY(settings.setProperty(qPrintable(key), value));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(Settings().property(qPrintable(key)), shown);
    }

    // A change that cannot be written is logged; the property keeps what the file holds.
    void unwritableChangeIsNotShown()
    {
        Settings settings;
        QSignalSpy spy(&settings, &Settings::fontSizeChanged);
        // A folder where the file should be: the file cannot replace it.
        QVERIFY(QDir().mkpath(ConfigFile::filePath()));
        LogRecorder log;
        settings.setFontSize(80);
        QCOMPARE(settings.fontSize(), 50);
        QCOMPARE(spy.count(), 0);
        QCOMPARE(log.lines(QtWarningMsg), QStringList{QStringLiteral("Cannot write config file: ") + quoted(ConfigFile::filePath())});
    }

    // A save made elsewhere in the process reaches the object: the setting it changed shows
    // the new value and signals once; every other setting, and a save that changes nothing
    // shown, signals nothing.
    void followsSavesElsewhere_data()
    {
        QTest::addColumn<QString>("save");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("shown");
        QTest::addColumn<int>("emitted");

        QTest::addRow("saveConfig, new speed") << "saveConfig" << QVariant(600) << "wordsPerMinute" << QVariant(600) << 1;
        QTest::addRow("saveConfig, same speed") << "saveConfig" << QVariant(400) << "wordsPerMinute" << QVariant(400) << 0;
        QTest::addRow("saveConfigValue, images") << "saveConfigValue:loadImages" << QVariant(true) << "loadImages"
                                                 << QVariant(true) << 1;
        QTest::addRow("saveConfigValue, same images") << "saveConfigValue:loadImages" << QVariant(false) << "loadImages"
                                                      << QVariant(false) << 0;
        QTest::addRow("saveConfigValue, speed past the top")
            << "saveConfigValue:wordsPerMinute" << QVariant(5000) << "wordsPerMinute" << QVariant(250) << 1;
        QTest::addRow("saveConfigFlag") << "saveConfigFlag:auto_next_in_audio_mode" << QVariant(true)
                                        << "auto_next_in_audio_mode" << QVariant(true) << 1;
        QTest::addRow("another settings object") << "Settings:fontSize" << QVariant(80) << "fontSize" << QVariant(80) << 1;
        QTest::addRow("saveToken") << "saveToken" << QVariant(QStringLiteral("t")) << "wordsPerMinute" << QVariant(400)
                                   << 0;
    }
    void followsSavesElsewhere()
    {
        QFETCH(QString, save);
        QFETCH(QVariant, value);
        QFETCH(QString, key);
        QFETCH(QVariant, shown);
        QFETCH(int, emitted);
        QVERIFY(writeStored(R"({"wordsPerMinute":400})"));
        FileManager manager;
        Settings settings;
        QVector<QSharedPointer<QSignalSpy>> spies;
        const QMetaObject &meta = Settings::staticMetaObject;
        for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i)
            spies.append(QSharedPointer<QSignalSpy>::create(&settings, meta.property(i).notifySignal()));

        const QString saveKey = save.section(QLatin1Char(':'), 1);
        if (save == QLatin1String("saveConfig"))
            QVERIFY(manager.saveConfig(value.toInt(), 50, manager.defaultFolderPath()));
        else if (save.startsWith(QLatin1String("saveConfigValue")))
            QVERIFY(manager.saveConfigValue(saveKey, value));
        else if (save.startsWith(QLatin1String("saveConfigFlag")))
            QVERIFY(manager.saveConfigFlag(saveKey, value.toBool()));
        else if (save.startsWith(QLatin1String("Settings")))
            QVERIFY(Settings().setProperty(qPrintable(saveKey), value));
        else
            QVERIFY(manager.saveToken(value.toString()));

        QCOMPARE(settings.property(qPrintable(key)), shown);
        for (int i = 0; i < spies.size(); ++i) {
            const QByteArray name = meta.property(meta.propertyOffset() + i).name();
            QCOMPARE(qMakePair(name, spies.at(i)->count()), qMakePair(name, name == key.toLatin1() ? emitted : 0));
        }
    }

    void limitsAreTheTables()
    {
        Settings settings;
        QCOMPARE(settings.minimum(QStringLiteral("wordsPerMinute")), 50);
        QCOMPARE(settings.maximum(QStringLiteral("wordsPerMinute")), 1500);
        QCOMPARE(settings.minimum(QStringLiteral("fontSize")), 16);
        QCOMPARE(settings.maximum(QStringLiteral("fontSize")), 160);
        QCOMPARE(settings.maximum(QStringLiteral("nobody's key")), 0);
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"

#include "mp3framebuilder.h"
#include "store/narrationfiles.h"
#include "store/summaryfiles.h"
#include "testfiles.h"
#include "testhome.h"

#include <QDir>
#include <QtTest>

#include <memory>

// The narration files unit: the listing of the audio folder by summary id, removing one
// summary's narrations, whether the listing may be stale, and which narrations are there.
class TestNarrationFiles : public QObject
{
    Q_OBJECT

private:
    TestHome m_home;

    static QString audioDir() { return SummaryFiles::dirPath() + QStringLiteral("/audio"); }
    static bool place(const QString &name) { return writeFile(audioDir() + QLatin1Char('/') + name, "mp3"); }
    static QStringList names()
    {
        QStringList list = QDir(audioDir()).entryList(QDir::Files, QDir::Name);
        return list;
    }
private slots:
    void init()
    {
        m_home.reset();
        QDir().mkpath(audioDir());
    }

    // Files belong to the id before "_", a two-letter code and ".mp3"; an id may hold "_" and
    // wildcard characters. Removing an id's narrations leaves every other file.
    void listsAndRemovesById_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QStringList>("left");

        const QStringList all{"a_b_en.mp3", "a_de.mp3", "a_en.mp3", "a_en.mp3.part", "a_xyz.mp3", "b*_en.mp3"};
        QTest::addRow("a") << "a" << true << QStringList{"a_b_en.mp3", "a_en.mp3.part", "a_xyz.mp3", "b*_en.mp3"};
        QTest::addRow("a_b") << "a_b" << true << QStringList{"a_de.mp3", "a_en.mp3", "a_en.mp3.part", "a_xyz.mp3", "b*_en.mp3"};
        QTest::addRow("wildcard id") << "b*" << true << QStringList{"a_b_en.mp3", "a_de.mp3", "a_en.mp3", "a_en.mp3.part", "a_xyz.mp3"};
        QTest::addRow("b matches no wildcard") << "b" << false << all;
        QTest::addRow("a_x") << "a_x" << false << all;
    }
    void listsAndRemovesById()
    {
        QFETCH(QString, id);
        QFETCH(bool, listed);
        QFETCH(QStringList, left);
        for (const char *name : {"a_b_en.mp3", "a_de.mp3", "a_en.mp3", "a_en.mp3.part", "a_xyz.mp3", "b*_en.mp3"})
            QVERIFY(place(QLatin1String(name)));
        NarrationFiles files;
        QCOMPARE(files.hasFilesOf(id), listed);
        files.removeFilesOf(id);
        QCOMPARE(names(), left);
    }

    // A listing vouches for the folder once its last change has settled; a file that comes
    // after it, or the folder's removal, makes it stale.
    void staleListing()
    {
        QVERIFY(place(QStringLiteral("a_en.mp3")));
        std::unique_ptr<NarrationFiles> files;
        QTRY_VERIFY((files.reset(new NarrationFiles), !files->mayHaveChanged()));
        QVERIFY(place(QStringLiteral("b_en.mp3")));
        QVERIFY(files->mayHaveChanged());

        QTRY_VERIFY((files.reset(new NarrationFiles), !files->mayHaveChanged()));
        QVERIFY(QDir(audioDir()).removeRecursively());
        QVERIFY(files->mayHaveChanged());
    }

    void narrationIsThere_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("there");

        QTest::addRow("there") << "s1" << "en" << true;
        QTest::addRow("code in capitals") << "s1" << "EN" << true;
        QTest::addRow("other language") << "s1" << "de" << false;
        QTest::addRow("longer code") << "s1" << "en-GB" << false;
        QTest::addRow("no id") << "" << "en" << false;
        QTest::addRow("unsafe id") << "../audio/s1" << "en" << false;
    }
    void narrationIsThere()
    {
        QFETCH(QString, id);
        QFETCH(QString, code);
        QFETCH(bool, there);
        QVERIFY(place(QStringLiteral("s1_en.mp3")));
        QCOMPARE(NarrationFiles::exists(id, code), there);
    }

    // A narration named by its path or its file URL: its playing time, and a repair that
    // changes it once.
    void localFilesByPathOrUrl_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addRow("path") << "%1";
        QTest::addRow("file URL") << "file://%1";
        QTest::addRow("file URL in capitals") << "FILE://%1";
    }
    void localFilesByPathOrUrl()
    {
        QFETCH(QString, form);
        const QString path = audioDir() + QStringLiteral("/s1_en.mp3");
        QCOMPARE(NarrationFiles::durationMs(form.arg(path)), -1);
        QVERIFY(!NarrationFiles::repair(form.arg(path)));
        QVERIFY(writeFile(path, Mp3Build::narration(100)));
        QCOMPARE(NarrationFiles::durationMs(form.arg(path)), qint64(2612));
        QVERIFY(NarrationFiles::repair(form.arg(path)));
        QVERIFY(!NarrationFiles::repair(form.arg(path)));
        QCOMPARE(NarrationFiles::durationMs(form.arg(path)), qint64(2612));
    }
};

QTEST_GUILESS_MAIN(TestNarrationFiles)
#include "tst_narrationfiles.moc"

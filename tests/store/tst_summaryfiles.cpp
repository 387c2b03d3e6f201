#include "logrecorder.h"
#include "store/summaryfiles.h"
#include "testfiles.h"
#include "testhome.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// The summary files unit on its own: which ids and codes may name files, the reading state
// every reader agrees on, the source address form and the checks of one file.
class TestSummaryFiles : public QObject
{
    Q_OBJECT

private:
    TestHome m_home;

private slots:
    void init()
    {
        m_home.reset();
        QDir().mkpath(SummaryFiles::dirPath());
    }

    void narrationFileNames_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("name");

        QTest::addRow("plain") << "abc" << "en" << "abc_en.mp3";
        QTest::addRow("code normalised") << "abc" << " DE-at" << "abc_de.mp3";
        QTest::addRow("wildcards in id") << "a*b?" << "fr" << "a*b?_fr.mp3";
        QTest::addRow("slash in id") << "a/b" << "en" << QString();
        QTest::addRow("control in id") << QStringLiteral("a\nb") << "en" << QString();
        QTest::addRow("empty id") << "" << "en" << QString();
        QTest::addRow("one letter") << "abc" << "e" << QString();
        QTest::addRow("digit") << "abc" << "e1" << QString();
        QTest::addRow("dots") << "abc" << ".." << QString();
    }
    void narrationFileNames()
    {
        QFETCH(QString, id);
        QFETCH(QString, code);
        QFETCH(QString, name);
        const QString path = SummaryFiles::narrationFilePath(id, code);
        QCOMPARE(path, name.isEmpty() ? QString() : SummaryFiles::dirPath() + QStringLiteral("/audio/") + name);
    }

    // The stored object and the record read from it agree on the reading state; the record
    // always has a version.
    void readingState_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("status");

        QTest::addRow("read") << QByteArray(R"({"status":"read"})") << "read";
        QTest::addRow("keep") << QByteArray(R"({"status":"keep"})") << "keep";
        QTest::addRow("pick") << QByteArray(R"({"status":"pick"})") << "pick";
        QTest::addRow("unknown") << QByteArray(R"({"status":"archived"})") << "unread";
        QTest::addRow("not a string") << QByteArray(R"({"status":1})") << "unread";
        QTest::addRow("none") << QByteArray(R"({})") << "unread";
        QTest::addRow("legacy true") << QByteArray(R"({"status":"keep","read_status":true})") << "read";
        QTest::addRow("legacy false") << QByteArray(R"({"status":"keep","read_status":false})") << "unread";
        QTest::addRow("legacy not a flag") << QByteArray(R"({"read_status":"yes"})") << "unread";
    }
    void readingState()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, status);
        QJsonObject object = QJsonDocument::fromJson(json).object();
        QCOMPARE(SummaryFiles::normalizedStatus(object), status);
        const QVariantMap record = SummaryFiles::recordFromObject(object);
        QCOMPARE(record.value(QStringLiteral("status")).toString(), status);
        QVERIFY(!record.contains(QStringLiteral("read_status")));
        QCOMPARE(record.value(QStringLiteral("version")), QVariant(0.0));
        SummaryFiles::normalizeStatus(object);
        QCOMPARE(object.value(QStringLiteral("status")).toString(), status);
        QVERIFY(!object.contains(QStringLiteral("read_status")));
    }

    void sourceAddresses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("normalised");

        QTest::addRow("fragment") << "https://example.org/a#part" << "https://example.org/a";
        QTest::addRow("password") << "https://me:pw@example.org/a" << "https://me@example.org/a";
        QTest::addRow("dot segments") << "https://example.org/a/../b/./c" << "https://example.org/b/c";
        QTest::addRow("host case") << "HTTPS://Example.ORG/Path" << "https://example.org/Path";
        QTest::addRow("spaces") << "  https://example.org/a  " << "https://example.org/a";
        QTest::addRow("not an address") << "  local file " << "local file";
    }
    void sourceAddresses()
    {
        QFETCH(QString, text);
        QFETCH(QString, normalised);
        QCOMPARE(SummaryFiles::normalizedSourceUrl(text), normalised);
    }

    // A file that cannot be a summary is refused with its own warning line.
    void refusedFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("warning");

        QTest::addRow("empty") << QByteArray() << "[FileManager] Summary file is empty: %1";
        QTest::addRow("not an object") << QByteArray("[1]") << "[FileManager] Summary file does not contain a JSON object: %1";
        QTest::addRow("no id") << QByteArray(R"({"title":"t"})") << "No id here: %1";
        QTest::addRow("empty id") << QByteArray(R"({"id":""})") << "No id here: %1";
        QTest::addRow("id not a string") << QByteArray(R"({"id":7})") << "No id here: %1";
        QTest::addRow("damaged") << QByteArray("{\"id\":") << "[FileManager] Invalid JSON in summary file: %1 - Error: "
                                                            "\"unterminated object\" at position 6";
    }
    void refusedFiles()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, warning);
        const QString path = SummaryFiles::dirPath() + QStringLiteral("/x.json");
        QVERIFY(writeFile(path, bytes));
        LogRecorder log;
        QJsonObject object;
        QVERIFY(!SummaryFiles::readSummaryObject(path, "No id here:", &object));
        QCOMPARE(log.lines(QtWarningMsg), QStringList{warning.arg(quoted(path))});
    }

    // Carriage returns are dropped as a text-mode read drops them; an id that cannot name a
    // file has no record.
    void recordOfAnId()
    {
        QVERIFY(writeFile(SummaryFiles::dirPath() + QStringLiteral("/s1.json"),
                          "{\r\n\"id\": \"s1\",\r\n\"title\": \"T\"\r\n}\r\n"));
        const QVariantMap record = SummaryFiles::recordOf(QStringLiteral("s1"));
        QCOMPARE(record.value(QStringLiteral("title")).toString(), QStringLiteral("T"));
        QCOMPARE(record.value(QStringLiteral("status")).toString(), QStringLiteral("unread"));
        QVERIFY(SummaryFiles::recordOf(QStringLiteral("../summaries/s1")).isEmpty());
        QVERIFY(SummaryFiles::recordOf(QStringLiteral("missing")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSummaryFiles)
#include "tst_summaryfiles.moc"

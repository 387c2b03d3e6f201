#include "store/summaryrecord.h"
#include "ui/summarylibrary.h"

#include <QtTest>

class TestSummaryRecord : public QObject
{
    Q_OBJECT

private slots:
    void sourceMeaning_data();
    void sourceMeaning();
    void membersOfARecord();
};

void TestSummaryRecord::sourceMeaning_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("localFile");
    QTest::newRow("page") << "https://example.org/a/b?c#d" << "example.org" << false;
    QTest::newRow("www dropped") << "http://www.birds.example/c" << "birds.example" << false;
    QTest::newRow("www only at the start") << "https://news.www.example/" << "news.www.example" << false;
    QTest::newRow("port and letter case kept") << "HTTPS://Example.ORG:8080/x" << "Example.ORG:8080" << false;
    QTest::newRow("query right after host") << "https://example.org?x=1" << "example.org" << false;
    QTest::newRow("no scheme") << "example.org/page" << "" << false;
    QTest::newRow("empty") << "" << "" << false;
    QTest::newRow("reading folder") << "local file" << "" << true;
    QTest::newRow("reading folder with a name") << "local file notes.txt" << "" << true;
    QTest::newRow("marker not at the start") << "a local file" << "" << false;
}

// The record's answers and the QML-facing ones of the library helper are the same.
void TestSummaryRecord::sourceMeaning()
{
    QFETCH(QString, source);
    QFETCH(QString, host);
    QFETCH(bool, localFile);
    QCOMPARE(SummaryRecord::hostOf(source), host);
    QCOMPARE(SummaryRecord::isLocalFile(source), localFile);
    SummaryLibrary library;
    QCOMPARE(library.hostOf(source), host);
    QCOMPARE(library.isLocalFile(source), localFile);
}

void TestSummaryRecord::membersOfARecord()
{
    QVariantMap record;
    record.insert(QStringLiteral("id"), QStringLiteral("abc"));
    record.insert(QStringLiteral("title"), QStringLiteral("A title"));
    record.insert(QStringLiteral("source"), SummaryRecord::localFileSource());
    QCOMPARE(SummaryRecord::id(record), QStringLiteral("abc"));
    QCOMPARE(SummaryRecord::title(record), QStringLiteral("A title"));
    QVERIFY(SummaryRecord::isLocalFile(SummaryRecord::source(record)));
    QCOMPARE(SummaryRecord::source(record), QStringLiteral("local file"));
    QCOMPARE(SummaryRecord::id(QVariantMap()), QString());
}

QTEST_GUILESS_MAIN(TestSummaryRecord)
#include "tst_summaryrecord.moc"

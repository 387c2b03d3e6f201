#include "filemanager.h"
#include "filereader.h"

#include "testhome.h"

#include <QCryptographicHash>
#include <QTextCodec>
#include <QtTest>

// Runs with LC_ALL=C: text files are UTF-8 whatever the process locale says.
class TestTextLocale : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void lettersSurviveReadingAndMigration_data();
    void lettersSurviveReadingAndMigration();

private:
    TestHome m_home;
};

void TestTextLocale::initTestCase()
{
    QCOMPARE(qgetenv("LC_ALL"), QByteArray("C"));
}

void TestTextLocale::cleanup()
{
    QTextCodec::setCodecForLocale(nullptr);
    m_home.reset();
}

void TestTextLocale::lettersSurviveReadingAndMigration_data()
{
    QTest::addColumn<QByteArray>("localeCodec"); // empty: the one Qt picked for the C locale
    QTest::addColumn<QString>("fileName");

    QTest::addRow("C locale") << QByteArray() << QString::fromUtf8("zürich — заметки.md");
    // A Qt whose locale decoding is not UTF-8 (file names then follow that decoding too, so
    // this name stays ASCII).
    QTest::addRow("latin-1 locale codec") << QByteArray("ISO-8859-1") << QStringLiteral("notes.md");
}

void TestTextLocale::lettersSurviveReadingAndMigration()
{
    QFETCH(QByteArray, localeCodec);
    QFETCH(QString, fileName);
    if (!localeCodec.isEmpty())
        QTextCodec::setCodecForLocale(QTextCodec::codecForName(localeCodec));

    const QString text = QString::fromUtf8("# Grüße aus Zürich\nПривет, naïve café 日本語 ελληνικά\n");
    const QString folder = m_home.dataDir() + QStringLiteral("/harbour-sorvane-reader-texts");
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + fileName;
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }

    FileReader reader;
    QVERIFY(reader.loadFile(path));
    QCOMPARE(reader.words(), QStringList({QString::fromUtf8("Grüße"), QString::fromUtf8("aus"),
                                          QString::fromUtf8("Zürich"), QString::fromUtf8("Привет"),
                                          QString::fromUtf8("naïve"), QString::fromUtf8("café"),
                                          QString::fromUtf8("日本語"), QString::fromUtf8("ελληνικά")}));

    FileManager manager;
    const QString id = QString::fromLatin1(QCryptographicHash::hash(fileName.toUtf8(), QCryptographicHash::Md5).toHex());
    const QVariantMap record = manager.getSummaryById(id);
    QCOMPARE(record.value("markdown_summary").toString(), text);
    QCOMPARE(record.value("title").toString(), QString::fromUtf8("Grüße aus Zürich"));
    QVERIFY(!QFile::exists(path));
}

QTEST_GUILESS_MAIN(TestTextLocale)
#include "tst_textlocale.moc"

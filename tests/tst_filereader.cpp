#include "filereader.h"

#include "logrecorder.h"
#include "testfiles.h"
#include "testhome.h"

#include <QtTest>

#include <random>

#include <sys/stat.h>

namespace {

const QChar ts(0x2009);

// Writes «…» examples: ⟨ts⟩ stands for the thin space.
QString units(const char *text)
{
    return QString::fromUtf8(text).replace(QStringLiteral("⟨ts⟩"), QString(ts));
}

// The cleaning mode as its steps read, one after the other: clean, split, glue, trim.
QStringList referenceSplit(const QString &content)
{
    const QString kept = QStringLiteral("!,-./:;?\\_");
    QString cleaned;
    for (const QChar c : content)
        cleaned.append(c.isLetterOrNumber() || c.isSpace() || kept.contains(c) ? c : QChar(' '));

    QStringList words;
    QString word;
    for (const QChar c : cleaned) {
        if (!c.isSpace()) {
            word.append(c);
        } else if (!word.isEmpty()) {
            words.append(word);
            word.clear();
        }
    }
    if (!word.isEmpty())
        words.append(word);

    const auto length = [](const QString &s) { return s.size() - s.count(ts); };
    QStringList glued;
    QString accumulated;
    for (int i = 0; i < words.size(); ++i) {
        if (accumulated.isEmpty()) {
            accumulated = words.at(i);
        } else {
            const QString candidate = accumulated + ts + words.at(i);
            if (length(candidate) > 12) {
                glued.append(accumulated);
                accumulated = words.at(i);
            } else {
                accumulated = candidate;
            }
        }
        if (length(accumulated) >= 3 || i == words.size() - 1) {
            glued.append(accumulated);
            accumulated.clear();
        }
    }

    const QString marks = QStringLiteral(".,!?;:'\"-()[]{}");
    QStringList result;
    for (QString unit : glued) {
        while (!unit.isEmpty() && marks.contains(unit.at(0)))
            unit.remove(0, 1);
        while (!unit.isEmpty() && marks.contains(unit.at(unit.size() - 1)))
            unit.chop(1);
        if (!unit.isEmpty())
            result.append(unit);
    }
    return result;
}

} // namespace

class TestFileReader : public QObject
{
    Q_OBJECT

private slots:
    void splitsIntoDisplayUnits_data();
    void splitsIntoDisplayUnits();
    void cleaningFollowsItsSteps();
    void loadFilePublishesUnitsAndLinks();
    void loadFileAcceptsFileUrls();
    void loadFileDecodesText_data();
    void loadFileDecodesText();
    void missingFileKeepsPreviousState();
    void emptyFileClearsState();
    void refusesAllButRegularFilesOfSaneSize_data();
    void refusesAllButRegularFilesOfSaneSize();

private:
    TestHome m_home;
};

void TestFileReader::splitsIntoDisplayUnits_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("clean");
    QTest::addColumn<QStringList>("expected");

    const QString sentence = QStringLiteral("I saw a cat (really!) at 5 p.m.");
    QTest::addRow("sentence") << sentence << true
                              << QStringList{units("I⟨ts⟩saw"), units("a⟨ts⟩cat"), "really", units("at⟨ts⟩5"), "p.m"};
    QTest::addRow("sentence, not cleaned") << sentence << false
                                           << QStringList{"I", "saw", "a", "cat", "(really!)", "at", "5", "p.m."};
    QTest::addRow("short pairs") << "to be or not to be" << true
                                 << QStringList{units("to⟨ts⟩be"), units("or⟨ts⟩not"), units("to⟨ts⟩be")};
    QTest::addRow("three letters make a unit") << "a b c d" << true << QStringList{units("a⟨ts⟩b⟨ts⟩c"), "d"};
    QTest::addRow("long word starts fresh") << "a internationalization" << true
                                            << QStringList{"a", "internationalization"};
    QTest::addRow("ten characters glue") << "an elephant" << true << QStringList{units("an⟨ts⟩elephant")};
    QTest::addRow("fifteen characters do not") << "an extraordinary" << true
                                               << QStringList{"an", "extraordinary"};
    QTest::addRow("twelve characters still glue") << "in backquotes" << true
                                                  << QStringList{units("in⟨ts⟩backquotes")};
    QTest::addRow("apostrophe splits") << "don't stop" << true << QStringList{"don", units("t⟨ts⟩stop")};
    QTest::addRow("final stop trimmed") << "hello world." << true << QStringList{"hello", "world"};
    QTest::addRow("lone stop dropped") << "hello ." << true << QStringList{"hello"};
    QTest::addRow("trim stops at thin space") << "-- next" << true << QStringList{units("⟨ts⟩next")};
    QTest::addRow("markdown symbols") << "#Title *bold* text" << true << QStringList{"Title", "bold", "text"};
    QTest::addRow("emoji") << QString::fromUtf8("hello \U0001F600 world") << true << QStringList{"hello", "world"};
    QTest::addRow("letters outside ascii") << QString::fromUtf8("naïve café Привет κόσμε") << true
                                           << QStringList{QString::fromUtf8("naïve"), QString::fromUtf8("café"),
                                                          QString::fromUtf8("Привет"), QString::fromUtf8("κόσμε")};
    QTest::addRow("kept marks inside") << "a/b_c\\d e:f" << true << QStringList{"a/b_c\\d", "e:f"};
    QTest::addRow("empty") << "" << true << QStringList();
    QTest::addRow("empty, not cleaned") << "" << false << QStringList();
    QTest::addRow("whitespace only") << QString::fromUtf8(" \t\n\u00a0\u2009 ") << true << QStringList();
    QTest::addRow("whitespace only, not cleaned") << QString::fromUtf8(" \t\n\u00a0\u2009 ") << false
                                                  << QStringList();
    QTest::addRow("unicode spaces split, not cleaned") << QString::fromUtf8("a\u00a0b\u2009c #d") << false
                                                       << QStringList{"a", "b", "c", "#d"};
}

void TestFileReader::splitsIntoDisplayUnits()
{
    QFETCH(QString, input);
    QFETCH(bool, clean);
    QFETCH(QStringList, expected);
    FileReader reader;
    QSignalSpy wordsSpy(&reader, &FileReader::wordsChanged);
    QCOMPARE(reader.splitByWhitespace(input, clean), expected);
    if (clean)
        QCOMPARE(reader.splitByWhitespace(input), expected);
    QVERIFY(reader.words().isEmpty());
    QCOMPARE(wordsSpy.count(), 0);
}

void TestFileReader::cleaningFollowsItsSteps()
{
    // Random texts of short and long words, marks, symbols, spaces of several kinds and
    // letters outside ASCII, compared with the steps applied one after the other.
    const QStringList pieces = {"a", "bb", "ccc", "dddd", "elephant", "internationalization", ".", "-", "(",
                                ")", "'", "!", "?", " ", "  ", "\t", "\n", "#", "x.y", "--",
                                QString::fromUtf8("é"), QString::fromUtf8("Жук"), QString::fromUtf8("—"),
                                QString::fromUtf8("\U0001F600"), QString::fromUtf8("\u00a0"), QString(ts),
                                QString::fromUtf8("«"), QString::fromUtf8("日本語")};
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(0, 30);
    FileReader reader;
    for (int round = 0; round < 5000; ++round) {
        QString text;
        const int n = length(random);
        for (int i = 0; i < n; ++i)
            text.append(pieces.at(pick(random)));
        const QStringList expected = referenceSplit(text);
        if (reader.splitByWhitespace(text) != expected)
            QCOMPARE(reader.splitByWhitespace(text), expected); // shows the failing text
    }
}

void TestFileReader::loadFilePublishesUnitsAndLinks()
{
    const QString path = m_home.path() + QStringLiteral("/notes.md");
    QVERIFY(writeFile(path, "# Notes\r\nSee [the docs](d.html), ![](p.png) and [more](m.html).\r\n"));

    FileReader reader;
    QStringList order;
    connect(&reader, &FileReader::wordsChanged, this, [&] { order << "words"; });
    connect(&reader, &FileReader::linksChanged, this, [&] { order << "links"; });
    QVERIFY(reader.loadFile(path));
    QCOMPARE(order, QStringList({"words", "links"}));
    QCOMPARE(reader.words(), QStringList({"Notes", "See", "the", "docs", "Image", "and", "more"}));

    QVariantList expected;
    expected << QVariantMap{{"altText", "the docs"}, {"url", "d.html"}}
             << QVariantMap{{"altText", "more"}, {"url", "m.html"}}
             << QVariantMap{{"altText", "Image"}, {"url", "p.png"}};
    QCOMPARE(reader.links(), expected);
}

void TestFileReader::loadFileAcceptsFileUrls()
{
    QDir().mkpath(m_home.path() + QStringLiteral("/My Notes"));
    const QString path = m_home.path() + QStringLiteral("/My Notes/ä b.txt");
    QVERIFY(writeFile(path, "hello world"));
    const QString url = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    QVERIFY(url.contains(QLatin1String("My%20Notes")));

    FileReader reader;
    QVERIFY(reader.loadFile(url));
    QCOMPARE(reader.words(), QStringList({"hello", "world"}));
    QVERIFY(reader.loadFile(path));
}

void TestFileReader::loadFileDecodesText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("expected");

    const QString text = QString::fromUtf8("Ünïcödé Привет 日本語 text");
    const QStringList words{QString::fromUtf8("Ünïcödé"), QString::fromUtf8("Привет"), QString::fromUtf8("日本語"), "text"};
    QTest::addRow("utf-8") << text.toUtf8() << words;
    QTest::addRow("utf-8 with byte-order mark") << QByteArray("\xef\xbb\xbf") + text.toUtf8() << words;
    QByteArray utf16("\xff\xfe");
    for (const QChar c : text) {
        utf16.append(char(c.unicode() & 0xff));
        utf16.append(char(c.unicode() >> 8));
    }
    QTest::addRow("utf-16 with byte-order mark") << utf16 << words;
    QTest::addRow("latin-1") << QByteArray("Caf\xe9 cr\xe8me") << QStringList{QString::fromUtf8("Café"), QString::fromUtf8("crème")};
    QTest::addRow("windows-1252") << QByteArray("\x93" "Cr\xe8me br\xfbl\xe9" "e\x94")
                                  << QStringList{QString::fromUtf8("Crème"), QString::fromUtf8("brûlée")};
}

void TestFileReader::loadFileDecodesText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, expected);
    const QString path = m_home.path() + QStringLiteral("/decoded.txt");
    QVERIFY(writeFile(path, bytes));
    FileReader reader;
    QVERIFY(reader.loadFile(path));
    QCOMPARE(reader.words(), expected);
}

void TestFileReader::missingFileKeepsPreviousState()
{
    const QString path = m_home.path() + QStringLiteral("/present.md");
    QVERIFY(writeFile(path, "one [two](2)"));
    FileReader reader;
    QVERIFY(reader.loadFile(path));
    const QStringList words = reader.words();
    const QVariantList links = reader.links();

    QSignalSpy wordsSpy(&reader, &FileReader::wordsChanged);
    QSignalSpy linksSpy(&reader, &FileReader::linksChanged);
    const QString missing = m_home.path() + QStringLiteral("/My Missing.md");
    LogRecorder log;
    QVERIFY(!reader.loadFile(QStringLiteral("file://") + QUrl::toPercentEncoding(missing, "/")));
    // An upper-case scheme is no file URL: the string is taken as a relative path.
    QVERIFY(!reader.loadFile(QStringLiteral("FILE://") + missing));
    QCOMPARE(log.lines(QtWarningMsg),
             QStringList({QStringLiteral("Cannot open file: \"%1\"").arg(missing),
                          QStringLiteral("Cannot open file: \"FILE://%1\"").arg(missing)}));
    QCOMPARE(reader.words(), words);
    QCOMPARE(reader.links(), links);
    QCOMPARE(wordsSpy.count(), 0);
    QCOMPARE(linksSpy.count(), 0);
}

void TestFileReader::emptyFileClearsState()
{
    const QString full = m_home.path() + QStringLiteral("/full.md");
    const QString empty = m_home.path() + QStringLiteral("/empty.txt");
    QVERIFY(writeFile(full, "word [link](u)"));
    QVERIFY(writeFile(empty, QByteArray()));
    FileReader reader;
    QVERIFY(reader.loadFile(full));
    QSignalSpy wordsSpy(&reader, &FileReader::wordsChanged);
    QSignalSpy linksSpy(&reader, &FileReader::linksChanged);
    QVERIFY(reader.loadFile(empty));
    QVERIFY(reader.words().isEmpty());
    QVERIFY(reader.links().isEmpty());
    QCOMPARE(wordsSpy.count(), 1);
    QCOMPARE(linksSpy.count(), 1);
}

void TestFileReader::refusesAllButRegularFilesOfSaneSize_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("warning"); // %1 the path
    QTest::addRow("FIFO without a writer") << "fifo" << "Cannot open file: \"%1\"";
    QTest::addRow("endless device") << "/dev/zero" << "Cannot open file: \"%1\"";
    QTest::addRow("folder") << "folder" << "Cannot open file: \"%1\"";
    QTest::addRow("over 64 MiB") << "large" << "File too large to read: \"%1\" - 67108865 bytes";
}

// A FIFO would block the app for ever and a device fill its memory; neither is read.
void TestFileReader::refusesAllButRegularFilesOfSaneSize()
{
    QFETCH(QString, kind);
    QFETCH(QString, warning);

    QString path = kind;
    if (kind == QLatin1String("fifo")) {
        path = m_home.path() + QStringLiteral("/pipe.txt");
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QLatin1String("folder")) {
        path = m_home.path() + QStringLiteral("/folder.md");
        QVERIFY(QDir().mkpath(path));
    } else if (kind == QLatin1String("large")) {
        path = m_home.path() + QStringLiteral("/large.txt");
        QFile file(path); // sparse: costs no disk
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(qint64(64) * 1024 * 1024 + 1));
    }

    FileReader reader;
    QSignalSpy wordsSpy(&reader, &FileReader::wordsChanged);
    LogRecorder log;
    QVERIFY(!reader.loadFile(path));
    QCOMPARE(log.lines(QtWarningMsg), QStringList(warning.arg(path)));
    QCOMPARE(wordsSpy.count(), 0);
}

QTEST_GUILESS_MAIN(TestFileReader)
#include "tst_filereader.moc"

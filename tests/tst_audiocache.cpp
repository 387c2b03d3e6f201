/*
 * Runs FileManager's audio-cache calls against files in a data folder that TestHome supplies anew
 * for each test and data row. A typical test gets a path from a summary id and a language code,
 * writes generated MP3 bytes there, then checks the duration, the repair result or the narration
 * answers. init() builds the home before the manager and cleanup() releases them in reverse, so a
 * FileManager exists only while its folder does.
 */
#include "filemanager.h"
#include "logrecorder.h"
#include "mp3framebuilder.h"
#include "testfiles.h"
#include "testhome.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QUrl>
#include <QtTest>

namespace {

bool writeBytes(const QString &path, const QByteArray &data)
{
    // QFile does not create parent folders. If this step fails, the open below fails as well and
    // the caller gets false.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A short write counts as a failure. An empty array gives 0 == 0 and so succeeds, which is how
    // an empty audio file is made further down.
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

QVariantMap summary(const QString &id, const QString &language, const QStringList &audioLanguages)
{
    QVariantMap record;
    record.insert(QStringLiteral("id"), id);
    record.insert(QStringLiteral("language"), language);
    record.insert(QStringLiteral("audio_languages"), audioLanguages);
    return record;
}

} // namespace

class TestAudioCache : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void cachePathIsIdUnderscoreCode_data();
    void cachePathIsIdUnderscoreCode();
    void durationAcceptsPathOrFileUrl_data();
    void durationAcceptsPathOrFileUrl();
    void durationOfUnusableFileIsMinusOne();
    void repairChangesAFileOnce();
    void repairLeavesMissingFilesAlone();
    void localAudioFollowsTheReadingLanguage();
    void notifyAlwaysEmits();

private:
    // Declared before m_files, so that implicit destruction also releases the manager first.
    QScopedPointer<TestHome> m_home;
    QScopedPointer<FileManager> m_files;
};

void TestAudioCache::init()
{
    m_home.reset(new TestHome);
    // On failure this returns from init(), so no manager is built on an unusable home.
    QVERIFY(m_home->isValid());
    m_files.reset(new FileManager);
}

void TestAudioCache::cleanup()
{
    m_files.reset();
    m_home.reset();
}

void TestAudioCache::cachePathIsIdUnderscoreCode_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("fileName"); // empty: no path

    // "EN-us" loses everything from the hyphen on and is lowercased, which gives abc_en.mp3.
    QTest::addRow("region code is cut") << "abc" << "EN-us" << "abc_en.mp3";
    QTest::addRow("spaces around the code") << "3f2a" << " de " << "3f2a_de.mp3";
    // Only the code is trimmed; the spaces of the id are part of the file name.
    QTest::addRow("id kept as it stands") << " a b " << "fr" << " a b _fr.mp3";
    QTest::addRow("empty id") << "" << "en" << "";
    QTest::addRow("id with a slash") << "a/b" << "en" << "";
    QTest::addRow("one-letter code") << "abc" << "e" << "";
    QTest::addRow("empty code") << "abc" << "" << "";
    // A NUL would cut the name short; a code with a slash would make folders.
    QTest::addRow("id with a NUL") << QString(QStringLiteral("x") + QChar(0) + QStringLiteral("y")) << "en" << "";
    QTest::addRow("id with a line feed") << "a\nb" << "en" << "";
    QTest::addRow("code with a slash") << "abc" << "a/" << "";
    QTest::addRow("code of dots") << "abc" << ".." << "";
    QTest::addRow("code with a digit") << "abc" << "e1" << "";
    // This code has two letters, so its length is fine and only the a-z rule turns it down.
    QTest::addRow("code not a-z") << "abc" << "\u00e9s" << "";
}

void TestAudioCache::cachePathIsIdUnderscoreCode()
{
    QFETCH(QString, id);
    QFETCH(QString, code);
    QFETCH(QString, fileName);

    // Null and empty QStrings compare equal, so a refused pair may yield either.
    const QString expected = fileName.isEmpty() ? QString() : m_home->dataDir() + "/summaries/audio/" + fileName;
    QCOMPARE(m_files->audioCachePath(id, code), expected);
    // Only the path is formed: no folder or file appears.
    QVERIFY(!QFileInfo::exists(m_home->dataDir() + "/summaries/audio"));
}

void TestAudioCache::durationAcceptsPathOrFileUrl_data()
{
    QTest::addColumn<QString>("form"); // %1 is the absolute path

    QTest::addRow("absolute path") << "%1";
    QTest::addRow("path with spaces around") << "  %1\t";
    QTest::addRow("file URL") << "file://%1";
    QTest::addRow("FILE in capitals") << "FILE://%1";
    QTest::addRow("mixed case, one slash") << "File:%1";
}

void TestAudioCache::durationAcceptsPathOrFileUrl()
{
    QFETCH(QString, form);
    const QString path = m_home->dataDir() + "/summaries/audio/abc_en.mp3";
    QVERIFY(writeBytes(path, Mp3Build::narration(100)));
    QCOMPARE(m_files->localAudioFileDurationMs(form.arg(path)), qint64(2612));

    // A percent-encoded URL names the decoded file.
    const QString spaced = m_home->dataDir() + "/my narration.mp3";
    QVERIFY(writeBytes(spaced, Mp3Build::narration(100)));
    // The space becomes %20 here. Merely cutting off the scheme would look for
    // "my%20narration.mp3", which does not exist, and give -1.
    QCOMPARE(m_files->localAudioFileDurationMs(QUrl::fromLocalFile(spaced).toString(QUrl::FullyEncoded)),
             qint64(2612));
}

void TestAudioCache::durationOfUnusableFileIsMinusOne()
{
    const QString text = m_home->dataDir() + "/notes.txt";
    QVERIFY(writeBytes(text, "A plain text file.\n"));
    QCOMPARE(m_files->localAudioFileDurationMs(text), qint64(-1));
    QCOMPARE(m_files->localAudioFileDurationMs(m_home->dataDir() + "/absent.mp3"), qint64(-1));
    QCOMPARE(m_files->localAudioFileDurationMs(QStringLiteral("file://") + m_home->dataDir() + "/absent.mp3"),
             qint64(-1));
    // Nothing is left of this path once the surrounding spaces are trimmed.
    QCOMPARE(m_files->localAudioFileDurationMs(QStringLiteral("   ")), qint64(-1));
    QCOMPARE(m_files->localAudioFileDurationMs(m_home->dataDir()), qint64(-1));
}

void TestAudioCache::repairChangesAFileOnce()
{
    const QString path = m_files->audioCachePath(QStringLiteral("abc"), QStringLiteral("en"));
    const QByteArray original = Mp3Build::narration(100);
    QVERIFY(writeBytes(path, original));

    LogRecorder log;
    // The first call passes a URL and the second a plain path; both must reach the same file.
    QVERIFY(m_files->repairLocalAudio(QUrl::fromLocalFile(path).toString()));
    QCOMPARE(log.lines(), QStringList() << QStringLiteral("debug: [FileManager] Repaired MP3 seek metadata: \"%1\"").arg(path));
    const QByteArray repaired = readFile(path);
    QCOMPARE(repaired.size(), original.size());
    // The repair overwrites four bytes in place, offsets 36 to 39. The next check joins the parts
    // on either side of them to show that nothing else changed.
    QCOMPARE(repaired.mid(36, 4), QByteArray("NONE"));
    QCOMPARE(repaired.left(36) + repaired.mid(40), original.left(36) + original.mid(40));

    log.clear();
    // False means that nothing was changed, which is not an error: the file is already repaired,
    // so it is neither rewritten nor logged.
    QVERIFY(!m_files->repairLocalAudio(path));
    QVERIFY(log.lines().isEmpty());
    QCOMPARE(readFile(path), repaired);
    // The measured length does not depend on the seek header.
    QCOMPARE(m_files->localAudioFileDurationMs(path), qint64(2612));
}

void TestAudioCache::repairLeavesMissingFilesAlone()
{
    LogRecorder log;
    const QString path = m_home->dataDir() + "/absent.mp3";
    QVERIFY(!m_files->repairLocalAudio(path));
    QVERIFY(!m_files->repairLocalAudio(QStringLiteral("FILE://") + path));
    QVERIFY(!m_files->repairLocalAudio(QString()));
    // Opening a missing file for writing would create it, so its absence is checked too.
    QVERIFY(!QFile::exists(path));
    QVERIFY(log.lines().isEmpty());
}

void TestAudioCache::localAudioFollowsTheReadingLanguage()
{
    const QVariantMap english = summary(QStringLiteral("abc"), QStringLiteral("en"), {QStringLiteral("en")});
    QVERIFY(m_files->summaryHasNarration(english, QString()));
    // Narration is judged from the record alone, while local audio also needs the cached file.
    QVERIFY(!m_files->summaryHasLocalAudio(english, QString()));

    // Another language of the same summary being cached does not count.
    QVERIFY(writeBytes(m_files->audioCachePath(QStringLiteral("abc"), QStringLiteral("de")), Mp3Build::narration(100)));
    QVERIFY(!m_files->summaryHasLocalAudio(english, QString()));

    // Existence alone decides, whatever the file holds.
    QVERIFY(writeBytes(m_files->audioCachePath(QStringLiteral("abc"), QStringLiteral("en")), QByteArray()));
    QVERIFY(m_files->summaryHasLocalAudio(english, QString()));

    // The service has no narration in the reading language: neither narration nor local audio,
    // even though an English file of this summary is cached.
    const QVariantMap french = summary(QStringLiteral("abc"), QStringLiteral("fr"), {QStringLiteral("en")});
    QVERIFY(!m_files->summaryHasNarration(french, QString()));
    QVERIFY(!m_files->summaryHasLocalAudio(french, QString()));

    // An empty id has no cache path, so the answer is no although abc_en.mp3 exists by now.
    QVERIFY(!m_files->summaryHasLocalAudio(summary(QString(), QStringLiteral("en"), {QStringLiteral("en")}),
                                           QString()));
}

void TestAudioCache::notifyAlwaysEmits()
{
    QSignalSpy spy(m_files.data(), &FileManager::audioCacheChanged);
    m_files->notifyAudioCacheChanged();
    m_files->notifyAudioCacheChanged();
    // Nothing in the cache changes between the calls, so merging or suppressing repeats would show
    // up as a count below 2.
    QCOMPARE(spy.count(), 2);
}

// Supplies a main() with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestAudioCache)
#include "tst_audiocache.moc"

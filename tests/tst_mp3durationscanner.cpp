/*
 * Feeds synthetic MP3 streams to Mp3DurationScanner and checks its two jobs: measuring a duration
 * from a device, and overwriting seek tags in the first frame of a file on disk. Data rows for
 * durations go through durationOf, which runs the scanner over a seekable and a sequential device
 * and folds both results into one number. The scrubber rows are written to a fresh file in a
 * temporary directory, scrubbed, and compared byte by byte with the input. Expected offsets and
 * milliseconds follow from the MPEG frame layout of the frames a row builds.
 */
#include "mp3durationscanner.h"
#include "mp3framebuilder.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Rewrites the header of every frame of a stream of equal frames: clears the bits of mask
// and sets those of value.
QByteArray patchHeaders(const QByteArray &stream, int frameLength, quint32 mask, quint32 value)
{
    // The step is the fixed frameLength, so a stream mixing padded and unpadded frames would be
    // patched in the wrong places. A tail of fewer than four bytes stays as it is.
    QByteArray patched = stream;
    for (int pos = 0; pos + 4 <= patched.size(); pos += frameLength) {
        // uchar keeps a byte such as 0xFF from being sign-extended over the higher bits. The
        // header is a big-endian word: with mask 0x3 << 17 and value 0x2 << 17, a second byte 0xFB
        // becomes 0xFD.
        quint32 h = (quint32(uchar(patched[pos])) << 24) | (quint32(uchar(patched[pos + 1])) << 16)
                    | (quint32(uchar(patched[pos + 2])) << 8) | quint32(uchar(patched[pos + 3]));
        h = (h & ~mask) | value;
        patched[pos] = char(h >> 24);
        patched[pos + 1] = char((h >> 16) & 0xFF);
        patched[pos + 2] = char((h >> 8) & 0xFF);
        patched[pos + 3] = char(h & 0xFF);
    }
    return patched;
}

// A device that can only be read front to back, like a socket or a pipe.
class SequentialSource : public QIODevice
{
public:
    explicit SequentialSource(const QByteArray &data)
        : m_data(data)
    {
    }
    bool isSequential() const override { return true; }
    // The base class counts bytes already pulled into its own buffer, so they are added to the
    // part not yet handed out.
    qint64 bytesAvailable() const override { return m_data.size() - m_offset + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        // At the end count is 0: nothing is copied and the offset never passes the data size.
        const qint64 count = qMin<qint64>(maxSize, m_data.size() - m_offset);
        memcpy(data, m_data.constData() + m_offset, size_t(count));
        m_offset += count;
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_offset = 0;
};

// The duration as a file-like and as a sequential device see it; -2 when they disagree.
qint64 durationOf(const QByteArray &data)
{
    // Both devices are handed over unopened, as the scanner opens them itself. -1 comes from the
    // scanner, -2 and -3 from here, so a failed row tells what went wrong.
    QBuffer buffer;
    buffer.setData(data);
    const qint64 fromFileLike = Mp3DurationScanner::durationMsFromDevice(&buffer);
    // Applies to streams rejected with -1 too: the scanner has to read to the end even when it has
    // no duration to report.
    if (!buffer.atEnd())
        return -3; // everything the device delivers counts as read
    SequentialSource sequential(data);
    const qint64 fromSequential = Mp3DurationScanner::durationMsFromDevice(&sequential);
    return fromFileLike == fromSequential ? fromFileLike : -2;
}

// Positions at which two byte arrays of equal length differ.
QList<int> differences(const QByteArray &a, const QByteArray &b)
{
    // Compares the common length, so the caller checks the sizes itself. Positions come out in
    // ascending order, which the comparison with an expected list relies on.
    QList<int> positions;
    for (int i = 0; i < qMin(a.size(), b.size()); ++i) {
        if (a.at(i) != b.at(i))
            positions.append(i);
    }
    return positions;
}

} // namespace

class TestMp3DurationScanner : public QObject
{
    Q_OBJECT

private slots:
    void durationCountsFrameSamples_data();
    void durationCountsFrameSamples();
    void durationOpensButNeverClosesTheDevice();
    void durationOfUnreadableDeviceIsMinusOne();
    void scanStopsAfterIterationBound_data();
    void scanStopsAfterIterationBound();

    void scrubberReplacesLeadTag_data();
    void scrubberReplacesLeadTag();
    void scrubberNeverCreatesFiles();

private:
    QString writeFile(const QByteArray &data);
    QTemporaryDir m_dir;
    // Grows for the life of the test object, so data rows never share a file.
    int m_fileCounter = 0;
};

QString TestMp3DurationScanner::writeFile(const QByteArray &data)
{
    // The first file is f1.mp3. An empty result stands for a failed open or a short write.
    const QString path = m_dir.filePath(QStringLiteral("f%1.mp3").arg(++m_fileCounter));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        return QString();
    return path;
}

void TestMp3DurationScanner::durationCountsFrameSamples_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<qint64>("expectedMs");

    // An MPEG-1 Layer III frame holds 1152 samples, about 26.12 ms at 44100 Hz. Totals are rounded
    // once at the end: 5 frames last 130.6 ms and give 131, where adding rounded frames would give
    // 130.
    const Mp3Frame cbr = Mp3Frame::mpeg1(128, 44100);
    const Mp3Frame at48k = Mp3Frame::mpeg1(128, 48000);
    // Two frames that would be counted if the tag holding them were not skipped.
    const Mp3Frame small48k = Mp3Frame::mpeg1(32, 48000);
    // Two 96-byte frames and 65 bytes of junk fill the 257 bytes that the tag below declares.
    // Their 48000 Hz rate clashes with the 44100 Hz frames behind them, so counting them gives -1.
    QByteArray payload = small48k.repeated(2);
    payload.append(Mp3Build::junk(257 - payload.size()));

    QTest::addRow("100 MPEG-1 frames at 44100 Hz") << cbr.repeated(100) << qint64(2612);
    QTest::addRow("frame lengths 417 and 418 both count") << (cbr.repeated(3) + cbr.withPadding(true).repeated(2))
                                                          << qint64(131);
    QTest::addRow("one frame is not a stream") << cbr.repeated(1) << qint64(-1);
    QTest::addRow("two frames are") << cbr.repeated(2) << qint64(52);
    QTest::addRow("sample rate changes after the first frame") << (cbr.repeated(1) + at48k.repeated(5)) << qint64(-1);
    QTest::addRow("sample rate changes after many frames") << (cbr.repeated(500) + at48k.repeated(1)) << qint64(-1);
    // 1500 frames hold 1728000 samples, 39183.67 ms at 44100 Hz, in a stream of 625834 bytes.
    QTest::addRow("frames across read chunks")
        << (Mp3Build::junk(1) + cbr.repeated(700) + Mp3Build::junk(333) + cbr.repeated(800)) << qint64(39184);
    QTest::addRow("junk before and between frames")
        << (Mp3Build::junk(100) + cbr.repeated(3) + Mp3Build::junk(50) + cbr.repeated(2) + Mp3Build::junk(3))
        << qint64(131);
    QTest::addRow("a seek header frame counts as audio") << (cbr.withTag("Xing").bytes() + cbr.repeated(99))
                                                         << qint64(2612);
    // ID3v2 sizes use seven bits per byte: 2 * 128 + 1 = 257, plus the 10-byte header, makes 267
    // bytes to skip. With the 0x80 bit set in the next row the size is invalid, so the payload is
    // scanned and its 48000 Hz frames spoil the result.
    QTest::addRow("ID3 size 00 00 02 01 skips 267 bytes")
        << (Mp3Build::id3v2Header(0, 0, 2, 1) + payload + cbr.repeated(10)) << qint64(261);
    QTest::addRow("ID3 size byte 0x80 is not skipped")
        << (Mp3Build::id3v2Header(0, 0, 0x82, 1) + payload + cbr.repeated(10)) << qint64(-1);
    QTest::addRow("ID3 size past the end scans from byte 0")
        << (Mp3Build::id3v2Header(0x7F, 0x7F, 0x7F, 0x7F) + cbr.repeated(10)) << qint64(261);
    // MPEG-2 and MPEG-2.5 frames hold 576 samples: 24 ms at 24000 Hz, 72 ms at 8000 Hz. The mono
    // MPEG-1 row keeps 1152 samples, 36 ms at 32000 Hz.
    QTest::addRow("MPEG-2 frames of 24 bytes") << Mp3Frame::mpeg2(8, 24000).repeated(10) << qint64(240);
    QTest::addRow("MPEG-2.5 at 8000 Hz") << Mp3Frame::mpeg25(8, 8000).repeated(4) << qint64(288);
    QTest::addRow("mono MPEG-1 at 32000 Hz") << Mp3Frame::mpeg1(320, 32000).withChannelMode(Mp3Frame::Mono).repeated(3)
                                            << qint64(108);

    // The patched rows alter one header field in ten otherwise valid frames: layer from bit 17,
    // version from 19, bitrate index from 12, sample-rate index from 10, and the protection bit at
    // 16, which is 0 when a CRC follows.
    const QByteArray ten = cbr.repeated(10);
    const int len = cbr.length();
    QTest::addRow("layer II is rejected") << patchHeaders(ten, len, 0x3u << 17, 0x2u << 17) << qint64(-1);
    QTest::addRow("reserved version is rejected") << patchHeaders(ten, len, 0x3u << 19, 0x1u << 19) << qint64(-1);
    QTest::addRow("free format is rejected") << patchHeaders(ten, len, 0xFu << 12, 0) << qint64(-1);
    QTest::addRow("bitrate index 15 is rejected") << patchHeaders(ten, len, 0xFu << 12, 0xFu << 12) << qint64(-1);
    QTest::addRow("sample-rate index 3 is rejected") << patchHeaders(ten, len, 0x3u << 10, 0x3u << 10) << qint64(-1);
    QTest::addRow("a CRC does not change the length") << patchHeaders(ten, len, 0x1u << 16, 0) << qint64(261);
    QTest::addRow("text is not audio") << QByteArray("Just some words, not a narration.\n") << qint64(-1);
    QTest::addRow("three bytes") << QByteArray("\xFF\xFB\x90", 3) << qint64(-1);
    QTest::addRow("empty") << QByteArray() << qint64(-1);
}

void TestMp3DurationScanner::durationCountsFrameSamples()
{
    QFETCH(QByteArray, data);
    QFETCH(qint64, expectedMs);
    QCOMPARE(durationOf(data), expectedMs);
}

void TestMp3DurationScanner::durationOpensButNeverClosesTheDevice()
{
    // Reads what the device still delivers, from its current position.
    const QByteArray stream = Mp3Build::junk(7) + Mp3Frame::mpeg1().repeated(100);
    QBuffer buffer;
    buffer.setData(stream);
    QCOMPARE(Mp3DurationScanner::durationMsFromDevice(&buffer), qint64(2612));
    QVERIFY(buffer.isOpen());
    QCOMPARE(buffer.openMode() & QIODevice::ReadWrite, QIODevice::OpenMode(QIODevice::ReadOnly));

    // Leaves the last two frames to read, 2 * 26.12 = 52 ms, which shows that a device already
    // open is not rewound.
    buffer.seek(7 + 98 * Mp3Frame::mpeg1().length());
    QCOMPARE(Mp3DurationScanner::durationMsFromDevice(&buffer), qint64(52));
    QVERIFY(buffer.isOpen());
}

void TestMp3DurationScanner::durationOfUnreadableDeviceIsMinusOne()
{
    // Opening for reading fails without creating the file. A null device gives the same answer.
    QFile missing(m_dir.filePath(QStringLiteral("missing.mp3")));
    QCOMPARE(Mp3DurationScanner::durationMsFromDevice(&missing), qint64(-1));
    QVERIFY(!missing.exists());
    QCOMPARE(Mp3DurationScanner::durationMsFromDevice(nullptr), qint64(-1));
}

void TestMp3DurationScanner::scanStopsAfterIterationBound_data()
{
    QTest::addColumn<int>("junkBytes");
    QTest::addColumn<qint64>("expectedMs");
    // Each junk byte takes one iteration, each frame one more.
    QTest::addRow("frames inside the bound") << 1999000 << qint64(261);
    // Ten frames behind 1999000 junk bytes end at iteration 1999010 and are counted in full;
    // behind 2000000 bytes fewer than two frames are reached, too few for a stream.
    QTest::addRow("frames past the bound") << 2000000 << qint64(-1);
}

void TestMp3DurationScanner::scanStopsAfterIterationBound()
{
    QFETCH(int, junkBytes);
    QFETCH(qint64, expectedMs);
    QCOMPARE(durationOf(Mp3Build::junk(junkBytes) + Mp3Frame::mpeg1().repeated(10)), expectedMs);
}

void TestMp3DurationScanner::scrubberReplacesLeadTag_data()
{
    QTest::addColumn<QByteArray>("data");
    // Offsets of the tags expected to become "NONE"; empty when the file must stay as it is.
    QTest::addColumn<QList<int>>("tagOffsets");

    // The tag follows the 4-byte header and the side information, which takes 32 bytes for
    // two-channel MPEG-1, 17 for mono MPEG-1 or two-channel MPEG-2, and 9 for mono MPEG-2 and 2.5.
    // That gives offsets 36, 21 and 13. VBRI sits at 36 in either version.
    const Mp3Frame stereo1 = Mp3Frame::mpeg1(128, 44100);
    const Mp3Frame mono1 = stereo1.withChannelMode(Mp3Frame::Mono);
    const Mp3Frame stereo2 = Mp3Frame::mpeg2(64, 22050).withChannelMode(Mp3Frame::Stereo);
    const Mp3Frame mono25 = Mp3Frame::mpeg25(32, 11025).withChannelMode(Mp3Frame::Mono);
    const QByteArray body = stereo1.repeated(20);

    QTest::addRow("stereo MPEG-1 Info at 36") << (stereo1.withTag("Info").bytes() + body) << QList<int>{36};
    QTest::addRow("stereo MPEG-1 Info at 21 is not a seek tag") << (stereo1.withTag("Info", 21).bytes() + body)
                                                               << QList<int>();
    QTest::addRow("mono MPEG-1 Xing at 21") << (mono1.withTag("Xing").bytes() + body) << QList<int>{21};
    QTest::addRow("dual-channel MPEG-1 Xing at 36")
        << (stereo1.withChannelMode(Mp3Frame::DualChannel).withTag("Xing").bytes() + body) << QList<int>{36};
    QTest::addRow("stereo MPEG-2 Xing at 21") << (stereo2.withTag("Xing").bytes() + body) << QList<int>{21};
    QTest::addRow("mono MPEG-2.5 Info at 13") << (mono25.withTag("Info").bytes() + body) << QList<int>{13};
    QTest::addRow("VBRI at 36 in an MPEG-2 frame") << (stereo2.withTag("VBRI", 36).bytes() + body) << QList<int>{36};
    QTest::addRow("VBRI at 36 in an MPEG-1 frame") << (stereo1.withTag("VBRI", 36).bytes() + body) << QList<int>{36};
    {
        QByteArray both = stereo2.withTag("Xing").bytes();
        both.replace(36, 4, "VBRI");
        QTest::addRow("Xing and VBRI in one frame") << (both + body) << QList<int>{21, 36};
    }
    QTest::addRow("lower-case tag is left alone") << (stereo1.withTag("info").bytes() + body) << QList<int>();
    // The tag would take bytes 21 to 24, but the frame ends with byte 23.
    QTest::addRow("24-byte MPEG-2 frame is too short for a tag")
        << (Mp3Frame::mpeg2(8, 24000).withChannelMode(Mp3Frame::Stereo).bytes() + body) << QList<int>();
    QTest::addRow("only the first frame is examined") << (stereo1.bytes() + stereo1.withTag("Xing").bytes() + body)
                                                      << QList<int>();
    QTest::addRow("a first frame cut short is left alone") << stereo1.withTag("Info").bytes().left(200) << QList<int>();
    QTest::addRow("not larger than 15 bytes") << QByteArray(15, '\0') << QList<int>();

    const QByteArray tag = Mp3Build::id3v2Tag(300);
    const int tagged = tag.size();
    // The search window is 131072 bytes, counted from the end of the ID3v2 tag. Below, a frame
    // starting 1000 bytes before the window's end is found, one starting right at its end is not.
    QTest::addRow("after an ID3v2 tag") << (tag + stereo1.withTag("Info").bytes() + body) << QList<int>{tagged + 36};
    QTest::addRow("junk inside the window")
        << (tag + Mp3Build::junk(131072 - 1000) + stereo1.withTag("Info").bytes() + body)
        << QList<int>{tagged + 131072 - 1000 + 36};
    QTest::addRow("first frame beyond the window after the tag")
        << (tag + Mp3Build::junk(131072) + stereo1.withTag("Info").bytes() + body) << QList<int>();
    QTest::addRow("tag size past the end searches from byte 0")
        << (Mp3Build::id3v2Header(0x7F, 0x7F, 0x7F, 0x7F) + stereo1.withTag("Xing").bytes() + body)
        << QList<int>{10 + 36};
}

void TestMp3DurationScanner::scrubberReplacesLeadTag()
{
    QFETCH(QByteArray, data);
    QFETCH(QList<int>, tagOffsets);

    const QString path = writeFile(data);
    QVERIFY(!path.isEmpty());
    QCOMPARE(Mp3DurationScanner::scrubMisleadingLeadSeekTags(path), !tagOffsets.isEmpty());

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray after = file.readAll();
    file.close();
    QCOMPARE(after.size(), data.size());

    // NONE differs from Xing, Info and VBRI in all four letters, so a replaced tag shows up as
    // four consecutive positions. Further positions would mean that bytes outside the tags were
    // touched.
    QList<int> expectedDifferences;
    for (int offset : tagOffsets) {
        QCOMPARE(after.mid(offset, 4), QByteArray("NONE"));
        for (int i = 0; i < 4; ++i)
            expectedDifferences.append(offset + i);
    }
    QCOMPARE(differences(data, after), expectedDifferences);

    // A second run finds nothing to change.
    QVERIFY(!Mp3DurationScanner::scrubMisleadingLeadSeekTags(path));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), after);
}

void TestMp3DurationScanner::scrubberNeverCreatesFiles()
{
    const QString path = m_dir.filePath(QStringLiteral("absent.mp3"));
    QVERIFY(!Mp3DurationScanner::scrubMisleadingLeadSeekTags(path));
    QVERIFY(!QFile::exists(path));
    // A directory is answered with false as well.
    QVERIFY(!Mp3DurationScanner::scrubMisleadingLeadSeekTags(m_dir.path()));
}

QTEST_GUILESS_MAIN(TestMp3DurationScanner)
#include "tst_mp3durationscanner.moc"

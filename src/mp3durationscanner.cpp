#include "mp3durationscanner.h"

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QString>

namespace {

// Layer III bitrates in kbit/s by bitrate index (ISO/IEC 11172-3 and 13818-3).
const int kMpeg1L3BitrateKbps[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
const int kMpeg2L3BitrateKbps[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};

// Sample rates in Hz by sample-rate index.
const int kMpeg1SampleRates[3] = {44100, 48000, 32000};
const int kMpeg2SampleRates[3] = {22050, 24000, 16000};
const int kMpeg25SampleRates[3] = {11025, 12000, 8000};

const int kVersionMpeg25 = 0;
const int kVersionReserved = 1;
const int kVersionMpeg1 = 3;
const int kLayer3Bits = 1;
const int kChannelModeMono = 3;

// A stream without recognisable frames must not keep the scan busy for long.
const int kMaxScanIterations = 2000000;
// How far the repair looks for the first frame, after a leading ID3v2 tag.
const qint64 kScrubWindowBytes = 131072;
const int kVbriOffset = 36;
// How much of a file the duration scan holds in memory at a time.
const qint64 kChunkBytes = 256 * 1024;

inline bool hasFrameSync(quint32 h)
{
    return (h & 0xFFE00000u) == 0xFFE00000u;
}

inline quint32 bigEndianWord(const uchar *p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

inline int versionBits(quint32 h)
{
    return int((h >> 19) & 0x3u);
}

inline int channelModeBits(quint32 h)
{
    return int((h >> 6) & 0x3u);
}

// Bytes to skip at the start of data to pass a leading ID3v2 tag; 0 when there is none.
// A footer announced by the tag's flags is not added.
int id3v2SkipSize(const QByteArray &data)
{
    if (data.size() < 10 || !data.startsWith("ID3"))
        return 0;
    const uchar *p = reinterpret_cast<const uchar *>(data.constData());
    if ((p[6] | p[7] | p[8] | p[9]) & 0x80)
        return 0; // not a syncsafe size
    return ((int(p[6]) << 21) | (int(p[7]) << 14) | (int(p[8]) << 7) | int(p[9])) + 10;
}

// Whether h is an acceptable Layer III header. On success all five outputs are set; on
// failure none is written. The frame sync is checked by the caller.
bool parseHeader(quint32 h, int *outBrKbps, int *outSr, int *outPadding, int *outFrameLen,
                 int *outSamplesPerFrame)
{
    const int version = versionBits(h);
    const int layer = int((h >> 17) & 0x3u);
    if (layer != kLayer3Bits || version == kVersionReserved)
        return false;

    const int bitrateIndex = int((h >> 12) & 0xFu);
    const int sampleRateIndex = int((h >> 10) & 0x3u);
    if (bitrateIndex == 0 || bitrateIndex == 15 || sampleRateIndex == 3)
        return false;

    const bool mpeg1 = version == kVersionMpeg1;
    const int bitrateKbps = mpeg1 ? kMpeg1L3BitrateKbps[bitrateIndex] : kMpeg2L3BitrateKbps[bitrateIndex];
    int sampleRate = 0;
    if (mpeg1)
        sampleRate = kMpeg1SampleRates[sampleRateIndex];
    else if (version == kVersionMpeg25)
        sampleRate = kMpeg25SampleRates[sampleRateIndex];
    else
        sampleRate = kMpeg2SampleRates[sampleRateIndex];
    if (bitrateKbps <= 0 || sampleRate <= 0)
        return false;

    const int padding = int((h >> 9) & 0x1u);
    const int factor = mpeg1 ? 144 : 72;
    const int frameLength = factor * bitrateKbps * 1000 / sampleRate + padding;
    if (frameLength < 6 || frameLength > 4096)
        return false;

    *outBrKbps = bitrateKbps;
    *outSr = sampleRate;
    *outPadding = padding;
    *outFrameLen = frameLength;
    *outSamplesPerFrame = mpeg1 ? 1152 : 576;
    return true;
}

// The bytes a device still delivers, as a scan sees them. A sequential device is read whole;
// a random-access device is read in chunks on demand, and left at its end afterwards as if
// it had been read whole.
class StreamWindow
{
public:
    explicit StreamWindow(QIODevice *device)
        : m_device(device)
    {
        // A size of 0 may only mean "unknown" (files under /proc): such a device is read whole.
        m_whole = device->isSequential() || device->size() - device->pos() <= 0;
        if (m_whole) {
            m_data = device->readAll();
            m_length = m_data.size();
            m_filled = m_data.size();
            return;
        }
        m_origin = device->pos();
        m_length = device->size() - m_origin;
        m_data.resize(int(qMin<qint64>(m_length, kChunkBytes)));
        fill(0);
    }

    ~StreamWindow()
    {
        if (!m_whole)
            m_device->seek(m_origin + m_length);
    }

    qint64 length() const { return m_length; }
    // The first bytes, for the ID3v2 check.
    QByteArray head() const { return QByteArray::fromRawData(m_data.constData(), int(qMin<qint64>(m_filled, 10))); }

    // The four bytes at pos, or null when the device cannot deliver them.
    const uchar *at(qint64 pos)
    {
        if (pos < m_base || pos + 4 > m_base + m_filled) {
            if (m_whole || !fill(pos))
                return nullptr;
        }
        return reinterpret_cast<const uchar *>(m_data.constData()) + (pos - m_base);
    }

private:
    bool fill(qint64 pos)
    {
        m_base = pos;
        m_filled = 0;
        if (m_data.isEmpty() || !m_device->seek(m_origin + pos))
            return false;
        const qint64 got = m_device->read(m_data.data(), qMin<qint64>(m_data.size(), m_length - pos));
        m_filled = qMax<qint64>(0, got);
        return m_filled >= 4;
    }

    QIODevice *m_device;
    bool m_whole = false;
    QByteArray m_data;
    qint64 m_origin = 0;
    qint64 m_length = 0;
    qint64 m_base = 0;
    qint64 m_filled = 0;
};

} // namespace

namespace Mp3DurationScanner {

qint64 durationMsFromDevice(QIODevice *device)
{
    if (!device)
        return -1;
    if (!device->isOpen() && !device->open(QIODevice::ReadOnly))
        return -1;
    if (!device->isReadable())
        return -1;

    // Everything the device still delivers is scanned. A random-access device (a file) is
    // walked through a small reused buffer instead of being read into memory whole: the
    // result is the same, without holding a whole narration in memory.
    StreamWindow window(device);
    const qint64 length = window.length();
    if (length <= 0)
        return -1;

    qint64 pos = id3v2SkipSize(window.head());
    if (pos < 0 || pos >= length)
        pos = 0;
    if (pos + 3 >= length)
        return -1;

    qint64 totalSamples = 0;
    qint64 frames = 0;
    int sampleRate = 0;
    for (int iteration = 0; iteration < kMaxScanIterations && pos + 3 < length; ++iteration) {
        const uchar *word = window.at(pos);
        if (!word)
            break; // the device delivered less than it announced
        const quint32 h = bigEndianWord(word);
        int bitrate = 0, rate = 0, padding = 0, frameLength = 0, samples = 0;
        if (hasFrameSync(h) && parseHeader(h, &bitrate, &rate, &padding, &frameLength, &samples)) {
            if (frames > 0 && rate != sampleRate)
                return -1; // mixed sample rates
            pos += frameLength;
            totalSamples += samples;
            ++frames;
            sampleRate = rate;
        } else {
            ++pos; // resynchronise
        }
    }

    if (frames < 2)
        return -1;
    return (totalSamples * 1000 + sampleRate / 2) / sampleRate;
}

bool scrubMisleadingLeadSeekTags(const QString &path)
{
    // Opening for writing would create a missing file: a repair never does that.
    if (!QFile::exists(path))
        return false;
    // Unbuffered: only the window and the one frame are read, and the frame is written
    // straight through.
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        return false;
    const qint64 size = file.size();
    if (size <= 15)
        return false;

    const QByteArray head = file.read(qMin(size, kScrubWindowBytes));
    const qint64 skip = id3v2SkipSize(head);
    qint64 start = 0;
    qint64 end = qMin(size, kScrubWindowBytes);
    if (skip >= 0 && skip < size) {
        start = skip;
        end = qMin(size, skip + kScrubWindowBytes);
    }
    if (start + 3 >= end)
        return false;

    // The candidate positions are examined in memory: the window is read once (reusing the
    // head when it already covers it). A read that comes short ends the search as a short
    // four-byte read at that position would.
    QByteArray window;
    if (end <= head.size()) {
        window = head.mid(int(start), int(end - start));
    } else {
        if (!file.seek(start))
            return false;
        window = file.read(end - start);
    }
    const uchar *bytes = reinterpret_cast<const uchar *>(window.constData());
    const qint64 available = window.size();

    qint64 frameStart = -1;
    int frameLength = 0;
    int version = 0;
    int channelMode = 0;
    for (qint64 i = start; i + 3 < end; ++i) {
        const qint64 offset = i - start;
        if (offset + 4 > available)
            return false;
        const quint32 h = bigEndianWord(bytes + offset);
        int bitrate = 0, rate = 0, padding = 0, samples = 0;
        if (hasFrameSync(h) && parseHeader(h, &bitrate, &rate, &padding, &frameLength, &samples)) {
            frameStart = i;
            version = versionBits(h);
            channelMode = channelModeBits(h);
            break;
        }
    }
    if (frameStart < 0)
        return false;

    // Only the first frame is examined.
    if (frameLength <= 0 || frameStart + frameLength > size)
        return false;
    if (!file.seek(frameStart))
        return false;
    QByteArray frame = file.read(frameLength);
    if (frame.size() < frameLength)
        return false;

    const bool mono = channelMode == kChannelModeMono;
    int tagOffset = 0;
    if (version == kVersionMpeg1)
        tagOffset = mono ? 21 : 36;
    else
        tagOffset = mono ? 13 : 21;
    if (frameLength <= tagOffset + 3)
        return false;

    bool changed = false;
    const QByteArray tag = frame.mid(tagOffset, 4);
    if (tag == "Xing" || tag == "Info") {
        frame.replace(tagOffset, 4, "NONE", 4);
        changed = true;
    }
    if (frameLength >= 40 && frame.mid(kVbriOffset, 4) == "VBRI") {
        frame.replace(kVbriOffset, 4, "NONE", 4);
        changed = true;
    }
    if (!changed)
        return false;

    if (!file.seek(frameStart))
        return false;
    if (file.write(frame) != frame.size())
        return false;
    return file.flush();
}

} // namespace Mp3DurationScanner

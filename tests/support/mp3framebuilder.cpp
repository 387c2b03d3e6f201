#include "mp3framebuilder.h"

namespace {

int indexOf(const int *table, int count, int value)
{
    for (int i = 0; i < count; ++i) {
        if (table[i] == value)
            return i;
    }
    return -1;
}

const int kMpeg1Bitrates[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
const int kMpeg2Bitrates[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
const int kMpeg1Rates[3] = {44100, 48000, 32000};
const int kMpeg2Rates[3] = {22050, 24000, 16000};
const int kMpeg25Rates[3] = {11025, 12000, 8000};

int bitrateIndex(const Mp3Frame &frame)
{
    const int *table = frame.version == Mp3Frame::Mpeg1 ? kMpeg1Bitrates : kMpeg2Bitrates;
    const int index = indexOf(table, 15, frame.bitrateKbps);
    return index > 0 ? index : -1;
}

int sampleRateIndex(const Mp3Frame &frame)
{
    switch (frame.version) {
    case Mp3Frame::Mpeg1: return indexOf(kMpeg1Rates, 3, frame.sampleRate);
    case Mp3Frame::Mpeg2: return indexOf(kMpeg2Rates, 3, frame.sampleRate);
    case Mp3Frame::Mpeg25: return indexOf(kMpeg25Rates, 3, frame.sampleRate);
    }
    return -1;
}

} // namespace

Mp3Frame Mp3Frame::mpeg1(int bitrateKbps, int sampleRate)
{
    Mp3Frame frame;
    frame.version = Mpeg1;
    frame.bitrateKbps = bitrateKbps;
    frame.sampleRate = sampleRate;
    return frame;
}

Mp3Frame Mp3Frame::mpeg2(int bitrateKbps, int sampleRate)
{
    Mp3Frame frame = mpeg1(bitrateKbps, sampleRate);
    frame.version = Mpeg2;
    return frame;
}

Mp3Frame Mp3Frame::mpeg25(int bitrateKbps, int sampleRate)
{
    Mp3Frame frame = mpeg1(bitrateKbps, sampleRate);
    frame.version = Mpeg25;
    return frame;
}

Mp3Frame Mp3Frame::withTag(const QByteArray &tagText, int offset) const
{
    Mp3Frame frame = *this;
    frame.tag = tagText;
    frame.tagOffset = offset;
    return frame;
}

Mp3Frame Mp3Frame::withChannelMode(ChannelMode mode) const
{
    Mp3Frame frame = *this;
    frame.channelMode = mode;
    return frame;
}

Mp3Frame Mp3Frame::withPadding(bool on) const
{
    Mp3Frame frame = *this;
    frame.padding = on;
    return frame;
}

int Mp3Frame::seekTagOffset() const
{
    if (version == Mpeg1)
        return channelMode == Mono ? 21 : 36;
    return channelMode == Mono ? 13 : 21;
}

int Mp3Frame::samplesPerFrame() const
{
    return version == Mpeg1 ? 1152 : 576;
}

int Mp3Frame::length() const
{
    if (bitrateIndex(*this) < 0 || sampleRateIndex(*this) < 0)
        return -1;
    const int factor = version == Mpeg1 ? 144 : 72;
    return factor * bitrateKbps * 1000 / sampleRate + (padding ? 1 : 0);
}

quint32 Mp3Frame::headerWord() const
{
    quint32 h = 0xFFE00000u;
    h |= quint32(version) << 19;
    h |= quint32(1) << 17;           // Layer III
    h |= quint32(1) << 16;           // no CRC
    h |= quint32(qMax(0, bitrateIndex(*this))) << 12;
    h |= quint32(qMax(0, sampleRateIndex(*this))) << 10;
    h |= quint32(padding ? 1 : 0) << 9;
    h |= quint32(channelMode) << 6;
    return h;
}

QByteArray Mp3Frame::bytes() const
{
    const int size = length();
    if (size < 4)
        return QByteArray();
    QByteArray frame(size, fill);
    const quint32 h = headerWord();
    frame[0] = char(h >> 24);
    frame[1] = char((h >> 16) & 0xFF);
    frame[2] = char((h >> 8) & 0xFF);
    frame[3] = char(h & 0xFF);
    if (!tag.isEmpty()) {
        const int offset = tagOffset >= 0 ? tagOffset : seekTagOffset();
        if (offset + tag.size() <= size)
            frame.replace(offset, tag.size(), tag);
    }
    return frame;
}

QByteArray Mp3Frame::repeated(int count) const
{
    const QByteArray one = bytes();
    QByteArray stream;
    stream.reserve(one.size() * count);
    for (int i = 0; i < count; ++i)
        stream.append(one);
    return stream;
}

namespace Mp3Build {

QByteArray id3v2Tag(int payloadSize)
{
    QByteArray tag = id3v2Header(quint8((payloadSize >> 21) & 0x7F), quint8((payloadSize >> 14) & 0x7F),
                                 quint8((payloadSize >> 7) & 0x7F), quint8(payloadSize & 0x7F));
    tag.append(QByteArray(payloadSize, 'T'));
    return tag;
}

QByteArray id3v2Header(quint8 b6, quint8 b7, quint8 b8, quint8 b9)
{
    QByteArray header("ID3", 3);
    header.append(char(4));
    header.append(char(0));
    header.append(char(0));
    header.append(char(b6));
    header.append(char(b7));
    header.append(char(b8));
    header.append(char(b9));
    return header;
}

QByteArray junk(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(0x20 + (i * 7) % 0x5F);
    return bytes;
}

QByteArray cbrStream(const Mp3Frame &frame, qint64 durationMs)
{
    const qint64 samples = durationMs * frame.sampleRate / 1000;
    const qint64 frames = (samples + frame.samplesPerFrame() - 1) / frame.samplesPerFrame();
    const QByteArray plain = frame.withPadding(false).bytes();
    const QByteArray padded = frame.withPadding(true).bytes();
    // Bytes per frame at the exact bitrate, in units of 1/sampleRate of a byte.
    const qint64 factor = frame.version == Mp3Frame::Mpeg1 ? 144 : 72;
    const qint64 exactNumerator = factor * frame.bitrateKbps * 1000;
    QByteArray stream;
    stream.reserve(int(frames * padded.size()));
    qint64 written = 0;
    for (qint64 i = 0; i < frames; ++i) {
        const qint64 due = (i + 1) * exactNumerator / frame.sampleRate;
        const bool pad = due - written > plain.size();
        stream.append(pad ? padded : plain);
        written += pad ? padded.size() : plain.size();
    }
    return stream;
}

QByteArray narration(int frames)
{
    const Mp3Frame frame = Mp3Frame::mpeg1(128, 44100);
    return frame.withTag("Info").bytes() + frame.repeated(frames - 1);
}

} // namespace Mp3Build

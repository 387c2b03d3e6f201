#ifndef MP3FRAMEBUILDER_H
#define MP3FRAMEBUILDER_H

#include <QByteArray>
#include <QtGlobal>

// Builds MPEG audio Layer III frames for tests and benchmarks. The tables here are written
// independently of the scanner so that the two can check each other.
struct Mp3Frame
{
    enum Version { Mpeg25 = 0, Mpeg2 = 2, Mpeg1 = 3 };
    enum ChannelMode { Stereo = 0, JointStereo = 1, DualChannel = 2, Mono = 3 };

    Version version = Mpeg1;
    int bitrateKbps = 128;
    int sampleRate = 44100;
    bool padding = false;
    ChannelMode channelMode = JointStereo;
    // Four bytes written into the frame at tagOffset ("Xing", "Info", "VBRI"); none when empty.
    QByteArray tag;
    // Where the tag goes, counted from the first header byte; -1 means where players look for
    // a Xing or Info tag in a frame of this version and channel mode.
    int tagOffset = -1;
    // Filler for the frame body after the header.
    char fill = 0;

    static Mp3Frame mpeg1(int bitrateKbps = 128, int sampleRate = 44100);
    static Mp3Frame mpeg2(int bitrateKbps, int sampleRate);
    static Mp3Frame mpeg25(int bitrateKbps, int sampleRate);

    Mp3Frame withTag(const QByteArray &tagText, int offset = -1) const;
    Mp3Frame withChannelMode(ChannelMode mode) const;
    Mp3Frame withPadding(bool on) const;

    // The Xing/Info offset players use for this version and channel mode.
    int seekTagOffset() const;
    int samplesPerFrame() const;
    // Frame length in bytes, header included; -1 when bitrate or sample rate is not valid
    // for the version.
    int length() const;
    quint32 headerWord() const;
    QByteArray bytes() const;
    // count copies of the frame, back to back.
    QByteArray repeated(int count) const;
};

namespace Mp3Build {
// An ID3v2.4 tag: 10 header bytes with the syncsafe size, then payloadSize bytes.
QByteArray id3v2Tag(int payloadSize);
// A tag header whose four size bytes are given as they stand (for broken sizes).
QByteArray id3v2Header(quint8 b6, quint8 b7, quint8 b8, quint8 b9);
// Bytes that never form a frame sync (no 0xFF).
QByteArray junk(int size);
// A constant-bitrate stream of the given playing time, padded like an encoder so that the
// average bitrate is exact: frames alternate between padded and unpadded as needed.
QByteArray cbrStream(const Mp3Frame &frame, qint64 durationMs);
// A narration as the service sends it: frames of 128 kbit/s at 44100 Hz, the first with an
// Info tag (which a repair neutralises). 100 frames play 2612 ms.
QByteArray narration(int frames);
}

#endif // MP3FRAMEBUILDER_H

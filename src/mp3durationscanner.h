#ifndef MP3DURATIONSCANNER_H
#define MP3DURATIONSCANNER_H

#include <QtGlobal>

class QIODevice;
class QString;

// MPEG audio Layer III inspection without an audio library: the playing time of a stream
// and the repair of a misleading seek header in its first frame.
namespace Mp3DurationScanner {

// Playing time in milliseconds from the frames themselves (seek and VBR headers are not
// trusted), or -1 when the device cannot be read, holds fewer than two frames or changes
// its sample rate. Opens the device read-only when it is not open; never closes it.
qint64 durationMsFromDevice(QIODevice *device);

// Overwrites a Xing, Info or VBRI tag in the first frame of the file with "NONE", in place,
// so that players measure the stream themselves. True when the file was changed and the
// frame was written completely.
bool scrubMisleadingLeadSeekTags(const QString &path);

} // namespace Mp3DurationScanner

#endif // MP3DURATIONSCANNER_H

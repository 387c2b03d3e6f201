#ifndef MP3DURATIONSCANNER_H
#define MP3DURATIONSCANNER_H

#include <QtGlobal>

class QIODevice;
class QString;

namespace Mp3DurationScanner {
qint64 durationMsFromDevice(QIODevice *device);
bool scrubMisleadingLeadSeekTags(const QString &path);
}

#endif // MP3DURATIONSCANNER_H

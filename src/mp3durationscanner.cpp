#include "mp3durationscanner.h"

#include <QIODevice>
#include <QString>

namespace Mp3DurationScanner {

qint64 durationMsFromDevice(QIODevice *device)
{
    Q_UNUSED(device)
    return -1; // SCANNER: not built yet
}

bool scrubMisleadingLeadSeekTags(const QString &path)
{
    Q_UNUSED(path)
    return false; // SCANNER: not built yet
}

} // namespace Mp3DurationScanner

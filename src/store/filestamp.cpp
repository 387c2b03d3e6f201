#include "store/filestamp.h"

#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>

static void take(const struct stat &status, FileStamp *stamp)
{
    stamp->size = status.st_size;
    stamp->modifiedSeconds = status.st_mtim.tv_sec;
    stamp->modifiedNanoseconds = status.st_mtim.tv_nsec;
    stamp->changedSeconds = status.st_ctim.tv_sec;
    stamp->changedNanoseconds = status.st_ctim.tv_nsec;
    stamp->inode = status.st_ino;
    stamp->device = status.st_dev;
}

bool FileStamp::read(const QByteArray &path, Kind kind, FileStamp *stamp)
{
    struct stat status;
    if (kind == RegularFile) {
        if (::lstat(path.constData(), &status) != 0 || !S_ISREG(status.st_mode))
            return false;
    } else if (::stat(path.constData(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return false;
    }
    take(status, stamp);
    return true;
}

bool FileStamp::readInFolder(int folderFd, const char *name, FileStamp *stamp)
{
    struct stat status;
    if (::fstatat(folderFd, name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
        return false;
    take(status, stamp);
    return true;
}

qint64 FileStamp::now()
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool FileStamp::settledAt(qint64 takenAt) const
{
    const bool fineTimes = changedNanoseconds != 0 || modifiedNanoseconds != 0;
    const qint64 step = fineTimes ? qint64(50) * 1000000 : qint64(2100) * 1000000;
    return takenAt - (changedSeconds * 1000000000 + changedNanoseconds) > step;
}

bool FileStamp::operator==(const FileStamp &other) const
{
    return size == other.size && modifiedSeconds == other.modifiedSeconds
           && modifiedNanoseconds == other.modifiedNanoseconds && changedSeconds == other.changedSeconds
           && changedNanoseconds == other.changedNanoseconds && inode == other.inode && device == other.device;
}

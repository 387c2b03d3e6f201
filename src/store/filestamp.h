#ifndef FILESTAMP_H
#define FILESTAMP_H

#include <QByteArray>
#include <QtGlobal>

// What a file's metadata says of it: size, modification and change times to the nanosecond,
// inode and device. Any write, rename, creation or removal inside a folder changes a stamp;
// an equal stamp vouches for unchanged content once it has settled.
struct FileStamp
{
    enum Kind { RegularFile, Folder };

    qint64 size = -1;
    qint64 modifiedSeconds = 0;
    qint64 modifiedNanoseconds = 0;
    qint64 changedSeconds = 0;
    qint64 changedNanoseconds = 0;
    quint64 inode = 0;
    quint64 device = 0;

    // The stamp of the regular file (a symbolic link is not one) or the folder (links
    // followed) at path; false for anything else or nothing.
    static bool read(const QByteArray &path, Kind kind, FileStamp *stamp);
    // The stamp of the regular file name in the open folder folderFd (a listing's names
    // looked up without walking the folder's path again).
    static bool readInFolder(int folderFd, const char *name, FileStamp *stamp);
    // The wall clock in nanoseconds, as stamps count time.
    static qint64 now();

    // A file's times advance in steps of the kernel's clock tick (a few milliseconds), or of
    // whole seconds on file systems without nanoseconds. A change within the same step as the
    // stamp's change time leaves the stamp as it was, so a stamp taken at takenAt, that soon
    // after a change, cannot vouch for the content until the step has surely passed.
    bool settledAt(qint64 takenAt) const;

    bool operator==(const FileStamp &other) const;
    bool operator!=(const FileStamp &other) const { return !(*this == other); }
};

#endif // FILESTAMP_H

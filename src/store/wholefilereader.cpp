#include "store/wholefilereader.h"

#include <QDebug>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

WholeFileReader::Result WholeFileReader::read(const QString &path, QByteArray *data)
{
    data->clear();
    m_size = 0;
    m_errorString.clear();

    const QByteArray nativePath = QFile::encodeName(path);
    int fd;
    do {
        fd = ::open(nativePath.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        m_errorString = qt_error_string(errno);
        return NotOpened;
    }

    Result result = Read;
    struct stat status;
    if (::fstat(fd, &status) != 0) {
        m_errorString = qt_error_string(errno);
        result = ReadFailed;
    } else if (S_ISDIR(status.st_mode)) {
        // Qt's own words for it; opening a folder never blocks.
        QFile folder(path);
        folder.open(QIODevice::ReadOnly);
        m_errorString = folder.errorString();
        result = NotRegular;
    } else if (!S_ISREG(status.st_mode)) {
        m_errorString = QStringLiteral("not a regular file");
        result = NotRegular;
    } else {
        m_size = qint64(status.st_size);
        if (m_size > m_limit)
            result = TooLarge;
    }

    if (result == Read && m_size > 0) {
        data->resize(int(m_size));
        qint64 done = 0;
        while (done < m_size) {
            const ssize_t got = ::read(fd, data->data() + done, size_t(m_size - done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                m_errorString = qt_error_string(errno);
                result = ReadFailed;
                break;
            }
            if (got == 0)
                break; // the file shrank meanwhile
            done += got;
        }
        data->resize(result == Read ? int(done) : 0);
    }
    ::close(fd);
    return result;
}

bool WholeFileReader::readOrWarn(const QString &path, QByteArray *data, const char *tooLargeText,
                                 const char *unreadableText, bool withErrorText)
{
    const Result result = read(path, data);
    if (result == TooLarge)
        qWarning() << tooLargeText << path << "-" << m_size << "bytes";
    else if (result != Read && withErrorText)
        qWarning() << unreadableText << path << "- Error:" << m_errorString;
    else if (result != Read)
        qWarning() << unreadableText << path;
    return result == Read;
}

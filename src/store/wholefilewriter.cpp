#include "store/wholefilewriter.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <sys/types.h>

WholeFileWriter::WholeFileWriter(const QString &path)
    : m_file(path)
{
}

WholeFileWriter::~WholeFileWriter()
{
    cancel();
}

bool WholeFileWriter::open()
{
    if (m_failedStep != NoFailure)
        return false;
    // Unbuffered, so that a short write shows in the count write() returns: a buffered
    // QSaveFile can lose a failed flush and still rename the cut file into place.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        m_failedStep = OpenStep;
        return false;
    }
    // Before any byte is written: the file may hold the session token.
    m_file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

bool WholeFileWriter::write(const QByteArray &bytes)
{
    if (m_failedStep != NoFailure || !m_file.isOpen())
        return false;
    m_lastWriteCount = m_file.write(bytes);
    if (m_lastWriteCount != bytes.size()) {
        m_failedStep = WriteStep;
        cancel();
        return false;
    }
    return true;
}

bool WholeFileWriter::commit()
{
    if (m_failedStep != NoFailure || !m_file.isOpen())
        return false;
    if (!m_file.commit()) {
        m_failedStep = CommitStep;
        return false;
    }
    return true;
}

void WholeFileWriter::cancel()
{
    if (!m_file.isOpen())
        return;
    m_file.cancelWriting();
    // Closing without a commit removes the temporary file.
    m_file.commit();
}

bool WholeFileWriter::writeWhole(const QByteArray &bytes)
{
    return open() && write(bytes) && commit();
}

bool makePrivatePath(const QString &dirPath)
{
    if (dirPath.isEmpty())
        return false;
    const QString absolute = QDir::cleanPath(QFileInfo(dirPath).absoluteFilePath());
    if (QFileInfo(absolute).isDir())
        return true;
    // Each missing folder is made with mode 0700 from the start, so none is ever open to
    // others, not even for a moment.
    for (int slash = absolute.indexOf(QLatin1Char('/'), 1); ; slash = absolute.indexOf(QLatin1Char('/'), slash + 1)) {
        const QByteArray native = QFile::encodeName(slash < 0 ? absolute : absolute.left(slash));
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash < 0)
            break;
    }
    return QFileInfo(absolute).isDir();
}

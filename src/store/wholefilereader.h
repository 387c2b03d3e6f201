#ifndef WHOLEFILEREADER_H
#define WHOLEFILEREADER_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The one way the app reads a file whole. Only a regular file is read (checked on the opened
// descriptor, which is opened without blocking, so a FIFO or a device cannot hang or flood
// the app), and only up to a size that no real text, summary or configuration reaches and
// that a phone holds comfortably in memory.
class WholeFileReader
{
public:
    enum Result { Read, NotOpened, NotRegular, TooLarge, ReadFailed };

    static constexpr qint64 DefaultLimit = qint64(64) * 1024 * 1024;

    explicit WholeFileReader(qint64 limit = DefaultLimit)
        : m_limit(limit)
    {
    }

    // Reads the file into data (emptied first). Read is the only success.
    Result read(const QString &path, QByteArray *data);
    // read(), and on failure the caller's warning: for a file over the limit tooLargeText, the
    // path, "-", the size and "bytes"; otherwise unreadableText and the path, followed by
    // "- Error:" and the system's text when withErrorText is set.
    bool readOrWarn(const QString &path, QByteArray *data, const char *tooLargeText, const char *unreadableText,
                    bool withErrorText = false);

    // The file's size as found by the last read (for TooLarge), and the system's text for
    // a failure to open or read, worded as QFile words it.
    qint64 size() const { return m_size; }
    QString errorString() const { return m_errorString; }
    qint64 limit() const { return m_limit; }

private:
    qint64 m_limit;
    qint64 m_size = 0;
    QString m_errorString;
};

#endif // WHOLEFILEREADER_H

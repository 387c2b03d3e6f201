#ifndef WHOLEFILEWRITER_H
#define WHOLEFILEWRITER_H

#include <QByteArray>
#include <QSaveFile>
#include <QString>

// The one way every file of the app is written: all or nothing. The bytes go to a temporary
// file beside the target without buffering, each write's count is checked, and only a
// complete file replaces the target. A write that comes up short (a full disk) discards the
// temporary file, so the previous file stays byte for byte and nothing new appears. The file
// is readable and writable by its owner only. The folder must exist.
class WholeFileWriter
{
public:
    enum Step { NoFailure, OpenStep, WriteStep, CommitStep };

    explicit WholeFileWriter(const QString &path);
    // Whatever was not committed is discarded.
    ~WholeFileWriter();

    bool open();
    // Appends bytes; on a shortfall the file is discarded and every later call fails.
    bool write(const QByteArray &bytes);
    bool commit();
    void cancel();
    // open, write and commit in one.
    bool writeWhole(const QByteArray &bytes);

    bool isOpen() const { return m_file.isOpen(); }
    QString path() const { return m_file.fileName(); }
    // Where it failed, what the failed write returned and the file's error text.
    Step failedStep() const { return m_failedStep; }
    qint64 lastWriteCount() const { return m_lastWriteCount; }
    QString errorString() const { return m_file.errorString(); }

private:
    Q_DISABLE_COPY(WholeFileWriter)

    QSaveFile m_file;
    Step m_failedStep = NoFailure;
    qint64 m_lastWriteCount = 0;
};

// Creates a folder with its missing parents. Every folder created here is private to its
// owner (rwx------), whatever the process's umask; existing folders are left as they are.
bool makePrivatePath(const QString &dirPath);

#endif // WHOLEFILEWRITER_H

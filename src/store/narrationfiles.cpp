#include "store/narrationfiles.h"

#include "language/langcode.h"
#include "mp3durationscanner.h"
#include "store/summaryfiles.h"

#include <QDebug>
#include <QDirIterator>
#include <QFile>
#include <QUrl>

namespace {

bool isNarrationFileOf(const QString &fileName, const QString &id)
{
    // id + "_" + a two-character language code + ".mp3"
    if (fileName.size() != id.size() + 7 || !fileName.startsWith(id) || fileName.at(id.size()) != QLatin1Char('_')
        || !fileName.endsWith(QLatin1String(".mp3")))
        return false;
    const QString code = fileName.mid(id.size() + 1, 2);
    return normalizedSummaryLangCode(code) == code;
}

// A local path, or a file URL ("file:" in any letter case); empty means no file.
QString resolvedLocalPath(const QString &pathOrUrl)
{
    const QString trimmed = pathOrUrl.trimmed();
    if (trimmed.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        return QUrl(trimmed, QUrl::TolerantMode).toLocalFile();
    return trimmed;
}

// The local file named by a path or a file URL, or empty when it is not there.
QString existingLocalPath(const QString &pathOrUrl)
{
    const QString path = resolvedLocalPath(pathOrUrl);
    if (path.isEmpty() || !QFile::exists(path))
        return QString();
    return path;
}

} // namespace

NarrationFiles::NarrationFiles()
    : m_dir(SummaryFiles::dirPath() + QLatin1String("/audio"))
{
    m_listedAt = FileStamp::now();
    m_folderThere = FileStamp::read(QFile::encodeName(m_dir.path()), FileStamp::Folder, &m_folderStamp);
    if (!m_folderThere)
        return;
    // Unsorted: the order does not matter, and sorting many narrations costs more than listing it.
    QDirIterator it(m_dir.path(), QDir::Files | QDir::Hidden);
    while (it.hasNext()) {
        it.next();
        const QString name = it.fileName();
        const QString id = name.left(name.size() - 7);
        if (!id.isEmpty() && isNarrationFileOf(name, id))
            m_byId[id].append(name);
    }
}

bool NarrationFiles::mayHaveChanged() const
{
    FileStamp stamp;
    const bool there = FileStamp::read(QFile::encodeName(m_dir.path()), FileStamp::Folder, &stamp);
    return there != m_folderThere || (there && (stamp != m_folderStamp || !m_folderStamp.settledAt(m_listedAt)));
}

void NarrationFiles::removeFilesOf(const QString &id)
{
    const auto names = m_byId.constFind(id);
    if (names == m_byId.constEnd())
        return;
    for (const QString &name : *names)
        QFile::remove(m_dir.filePath(name));
}

bool NarrationFiles::has(const QString &summaryId, const QString &langCode) const
{
    const auto names = m_byId.constFind(summaryId);
    if (names == m_byId.constEnd())
        return false;
    const QString code = normalizedSummaryLangCode(langCode);
    if (!SummaryFiles::isFileNameLangCode(code))
        return false;
    return names->contains(summaryId + QLatin1Char('_') + code + QLatin1String(".mp3"));
}

bool NarrationFiles::exists(const QString &summaryId, const QString &langCode)
{
    if (summaryId.isEmpty() || langCode.size() != 2)
        return false;
    const QString path = SummaryFiles::narrationFilePath(summaryId, langCode);
    return !path.isEmpty() && QFile::exists(path);
}

qint64 NarrationFiles::durationMs(const QString &pathOrUrl)
{
    const QString path = existingLocalPath(pathOrUrl);
    if (path.isEmpty())
        return -1;
    QFile file(path);
    return Mp3DurationScanner::durationMsFromDevice(&file);
}

bool NarrationFiles::repair(const QString &pathOrUrl)
{
    const QString path = existingLocalPath(pathOrUrl);
    if (path.isEmpty())
        return false;
    const bool changed = Mp3DurationScanner::scrubMisleadingLeadSeekTags(path);
    if (changed)
        qDebug() << "[FileManager] Repaired MP3 seek metadata:" << path;
    return changed;
}

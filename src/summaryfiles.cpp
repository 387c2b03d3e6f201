#include "summaryfiles.h"

#include "configfile.h"
#include "langcode.h"
#include "wholefilereader.h"
#include "wholefilewriter.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QUrl>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {

bool isKnownStatus(const QString &status)
{
    return status == QLatin1String("read") || status == QLatin1String("keep") || status == QLatin1String("pick");
}

bool hasJsonSuffix(const QString &name)
{
    static const char suffix[] = ".json";
    const int length = int(sizeof(suffix)) - 1;
    if (name.size() < length)
        return false;
    const QChar *tail = name.constData() + name.size() - length;
    for (int i = 0; i < length; ++i) {
        if (tail[i].toLower() != QLatin1Char(suffix[i]))
            return false;
    }
    return true;
}

} // namespace

namespace SummaryFiles {

QString dirPath()
{
    return ConfigFile::dataDirPath() + QLatin1String("/summaries");
}

// An id names a file as it stands: it may hold no "/" (which would leave the folder) and no
// control character (a NUL would cut the name short, so "audio\0x" would name the
// narration folder).
bool isFileNameSafe(const QString &id)
{
    for (const QChar c : id) {
        if (c.unicode() < 0x20 || c == QLatin1Char('/'))
            return false;
    }
    return true;
}

// A language code that goes into a file name: two letters a-z, nothing that could make a
// folder or a hidden name.
bool isFileNameLangCode(const QString &code)
{
    return code.size() == 2 && code.at(0) >= QLatin1Char('a') && code.at(0) <= QLatin1Char('z')
           && code.at(1) >= QLatin1Char('a') && code.at(1) <= QLatin1Char('z');
}

// The reading state of a stored or incoming object: a legacy read_status decides when it is
// there, otherwise status, and anything but read, keep or pick counts as unread.
QString normalizedStatus(const QJsonObject &object)
{
    const QJsonValue readStatus = object.value(QStringLiteral("read_status"));
    if (!readStatus.isUndefined())
        return readStatus.toBool(false) ? QStringLiteral("read") : QStringLiteral("unread");
    const QJsonValue status = object.value(QStringLiteral("status"));
    if (status.isString()) {
        const QString text = status.toString();
        if (isKnownStatus(text))
            return text;
    }
    return QStringLiteral("unread");
}

void normalizeStatus(QJsonObject &object)
{
    const QString status = normalizedStatus(object);
    object.remove(QStringLiteral("read_status"));
    object.insert(QStringLiteral("status"), status);
}

// The same normalisation on a record already converted from JSON (a JSON boolean is a bool
// variant, a JSON string a QString variant), which spares a copy of the parsed object.
void normalizeStatus(QVariantMap &record)
{
    const QVariantMap::iterator readStatus = record.find(QStringLiteral("read_status"));
    if (readStatus != record.end()) {
        const bool read = readStatus->userType() == QMetaType::Bool && readStatus->toBool();
        record.erase(readStatus);
        record.insert(QStringLiteral("status"), read ? QStringLiteral("read") : QStringLiteral("unread"));
        return;
    }
    const QVariantMap::const_iterator status = record.constFind(QStringLiteral("status"));
    if (status == record.constEnd() || status->userType() != QMetaType::QString || !isKnownStatus(status->toString()))
        record.insert(QStringLiteral("status"), QStringLiteral("unread"));
}

// A record as every reader returns it: status normalised and a version present.
QVariantMap recordFromObject(const QJsonObject &object)
{
    static const QVariant zeroVersion = QJsonValue(0).toVariant();
    QVariantMap record = object.toVariantMap();
    normalizeStatus(record);
    if (!record.contains(QStringLiteral("version")))
        record.insert(QStringLiteral("version"), zeroVersion);
    return record;
}


// Reads and checks one summary file. The bytes are those that a text-mode read gives
// (carriage returns dropped).
bool readSummaryObject(const QString &path, const char *missingIdWarning, QJsonObject *object)
{
    QByteArray data;
    if (!WholeFileReader().readOrWarn(path, &data, "[FileManager] Summary file is too large to read:",
                                      "[FileManager] Cannot read summary file:", true))
        return false;
    if (!data.isEmpty() && std::memchr(data.constData(), '\r', size_t(data.size())))
        data.replace("\r", "");
    if (data.isEmpty()) {
        qWarning() << "[FileManager] Summary file is empty:" << path;
        return false;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError) {
        qWarning() << "[FileManager] Invalid JSON in summary file:" << path << "- Error:" << error.errorString()
                   << "at position" << error.offset;
        return false;
    }
    if (!document.isObject()) {
        qWarning() << "[FileManager] Summary file does not contain a JSON object:" << path;
        return false;
    }
    *object = document.object();
    const QJsonValue id = object->value(QStringLiteral("id"));
    if (!id.isString() || id.toString().isEmpty()) {
        qWarning() << missingIdWarning << path;
        return false;
    }
    return true;
}

// The summary files of a directory: regular files (hidden ones too, symbolic links not)
// named *.json in any letter case, ordered by name ignoring case. This is the listing of
// QDir's name filter with its Name | IgnoreCase sort, without QDir's costly sort.
QStringList summaryFileNames(const QString &dirPath)
{
    std::vector<std::pair<QString, QString>> entries; // lower-case name, name
    QDirIterator it(dirPath, QDir::Files | QDir::NoSymLinks | QDir::Hidden);
    while (it.hasNext()) {
        it.next();
        const QString name = it.fileName();
        if (hasJsonSuffix(name))
            entries.emplace_back(name.toLower(), name);
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const std::pair<QString, QString> &a, const std::pair<QString, QString> &b) {
                         return a.first < b.first;
                     });
    QStringList names;
    names.reserve(int(entries.size()));
    for (const auto &entry : entries)
        names.append(entry.second);
    return names;
}

// Reads every summary file of the library in listing order and hands each accepted object to
// visit; rejected files are counted and reported once at the end.
void visitSummaryFiles(const std::function<void(const QJsonObject &)> &visit)
{
    const QString dirPath = SummaryFiles::dirPath();
    const QDir dir(dirPath);
    if (!dir.exists()) {
        qDebug() << "[FileManager] Summaries directory does not exist:" << dirPath;
        return;
    }
    const QString prefix = dir.absolutePath() + QLatin1Char('/');
    const QStringList names = summaryFileNames(prefix);
    int skipped = 0;
    QJsonObject object;
    for (const QString &name : names) {
        if (readSummaryObject(prefix + name, "[FileManager] Summary file missing ID:", &object))
            visit(object);
        else
            ++skipped;
    }
    if (skipped > 0)
        qWarning() << "[FileManager] Skipped" << skipped << "invalid or unreadable summary files";
}

// A source address in a form that compares equal for the same page: no password, no
// fragment, "." and ".." resolved, scheme and host in QUrl's normal form. Text that is not an
// absolute URL comes back trimmed.
QString normalizedSourceUrl(const QString &text)
{
    const QString trimmed = text.trimmed();
    const QUrl url(trimmed, QUrl::TolerantMode);
    if (url.isValid() && !url.scheme().isEmpty())
        return url.adjusted(QUrl::RemovePassword | QUrl::RemoveFragment | QUrl::NormalizePathSegments).toString();
    return trimmed;
}

QString audioFilePath(const QString &summaryId, const QString &langCode)
{
    if (summaryId.isEmpty() || !isFileNameSafe(summaryId))
        return QString();
    const QString code = normalizedSummaryLangCode(langCode);
    if (!isFileNameLangCode(code))
        return QString();
    return SummaryFiles::dirPath() + QLatin1String("/audio/") + summaryId + QLatin1Char('_') + code
           + QLatin1String(".mp3");
}

bool save(const QVariantMap &summary, QByteArray *written)
{
    QJsonObject object = QJsonObject::fromVariantMap(summary);

    const QJsonValue idValue = object.value(QStringLiteral("id"));
    const QString id = idValue.toString();
    if (!idValue.isString() || id.isEmpty()) {
        qWarning() << "[FileManager] Cannot save summary: missing or empty ID";
        return false;
    }
    if (id.trimmed().isEmpty() || !isFileNameSafe(id)) {
        qWarning() << "[FileManager] Cannot save summary: invalid ID format";
        return false;
    }

    if (!object.contains(QStringLiteral("title")))
        qWarning() << "[FileManager] Warning: Summary" << id << "missing title field";
    if (!object.contains(QStringLiteral("markdown_summary")))
        qWarning() << "[FileManager] Warning: Summary" << id << "missing markdown_summary field";
    const QJsonValue source = object.value(QStringLiteral("source"));
    if (source.isString() && !source.toString().isEmpty()) {
        const QString text = source.toString();
        if (!QUrl(text, QUrl::TolerantMode).isValid() && !text.startsWith(QLatin1String("local file")))
            qWarning() << "[FileManager] Warning: Summary" << id << "has invalid source URL:" << text;
    }
    static const char *const arrayChecks[][2] = {
        {"images", "has invalid images field (not an array)"},
        {"links", "has invalid links field (not an array)"},
        {"tags", "has invalid tags field (not an array)"},
    };
    for (const auto &check : arrayChecks) {
        const QJsonValue value = object.value(QLatin1String(check[0]));
        if (!value.isUndefined() && !value.isArray())
            qWarning() << "[FileManager] Warning: Summary" << id << check[1];
    }

    const QString dirPath = SummaryFiles::dirPath();
    if (!makePrivatePath(dirPath)) {
        qWarning() << "[FileManager] Failed to create summaries directory:" << dirPath;
        return false;
    }
    const QString path = dirPath + QLatin1Char('/') + id + QLatin1String(".json");

    normalizeStatus(object);

    const QJsonValue createdAt = object.value(QStringLiteral("created_at"));
    if (createdAt.isUndefined()) {
        object.insert(QStringLiteral("created_at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    } else if (createdAt.isString()) {
        const QString text = createdAt.toString();
        if (!text.isEmpty() && !text.contains(QLatin1Char('T')))
            qWarning() << "[FileManager] Warning: Summary" << id << "has non-ISO8601 created_at:" << text;
    }

    // A failed or interrupted save leaves the previous version of the summary as it was.
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);
    WholeFileWriter file(path);
    if (file.writeWhole(bytes)) {
        if (written)
            *written = bytes;
        return true;
    }
    if (file.failedStep() == WholeFileWriter::WriteStep)
        qWarning() << "[FileManager] Failed to write complete summary file:" << path << "- Written:"
                   << file.lastWriteCount() << "of" << bytes.size();
    else
        qWarning() << "[FileManager] Cannot write summary file:" << path << "- Error:" << file.errorString();
    return false;
}

} // namespace SummaryFiles

#include "store/summaryfiles.h"

#include "store/configfile.h"
#include "language/langcode.h"
#include "language/languageselection.h"
#include "store/summaryrecord.h"
#include "store/wholefilereader.h"
#include "store/wholefilewriter.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>
#include <QUrl>

#include <cstring>

namespace {

bool isKnownStatus(const QString &status)
{
    return status == QLatin1String("read") || status == QLatin1String("keep") || status == QLatin1String("pick");
}

// The file of an id in the summaries folder.
QString filePathOf(const QString &id)
{
    return SummaryFiles::dirPath() + QLatin1Char('/') + id + QLatin1String(".json");
}

// The summaries folder as the index names it.
QString indexedDirPath()
{
    return QDir(SummaryFiles::dirPath()).absolutePath();
}

} // namespace

namespace SummaryFiles {

const char kIndexStoreName[] = "summary-index.sqlite";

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
    const QJsonValue readStatus = object.value(SummaryKey::readStatus());
    if (!readStatus.isUndefined())
        return readStatus.toBool(false) ? QStringLiteral("read") : QStringLiteral("unread");
    const QJsonValue status = object.value(SummaryKey::status());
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
    object.remove(SummaryKey::readStatus());
    object.insert(SummaryKey::status(), status);
}

// The same normalisation on a record already converted from JSON (a JSON boolean is a bool
// variant, a JSON string a QString variant), which spares a copy of the parsed object.
void normalizeStatus(QVariantMap &record)
{
    const QVariantMap::iterator readStatus = record.find(SummaryKey::readStatus());
    if (readStatus != record.end()) {
        const bool read = readStatus->userType() == QMetaType::Bool && readStatus->toBool();
        record.erase(readStatus);
        record.insert(SummaryKey::status(), read ? QStringLiteral("read") : QStringLiteral("unread"));
        return;
    }
    const QVariantMap::const_iterator status = record.constFind(SummaryKey::status());
    if (status == record.constEnd() || status->userType() != QMetaType::QString || !isKnownStatus(status->toString()))
        record.insert(SummaryKey::status(), QStringLiteral("unread"));
}

// A record as every reader returns it: status normalised and a version present.
QVariantMap recordFromObject(const QJsonObject &object)
{
    static const QVariant zeroVersion = QJsonValue(0).toVariant();
    QVariantMap record = object.toVariantMap();
    normalizeStatus(record);
    if (!record.contains(SummaryKey::version()))
        record.insert(SummaryKey::version(), zeroVersion);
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
    const QJsonValue id = object->value(SummaryKey::id());
    if (!id.isString() || id.toString().isEmpty()) {
        qWarning() << missingIdWarning << path;
        return false;
    }
    return true;
}

QVariantMap recordOf(const QString &id)
{
    if (id.isEmpty() || !isFileNameSafe(id))
        return QVariantMap();
    const QString path = filePathOf(id);
    if (!QFile::exists(path))
        return QVariantMap();
    QJsonObject object;
    if (!readSummaryObject(path, "[FileManager] Loaded summary missing ID:", &object))
        return QVariantMap();
    return recordFromObject(object);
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

namespace {

// A list member of a summary: a single string is a one-element list, a list is read element
// by element as text, anything else is empty.
QStringList textsOf(const QJsonValue &value)
{
    QStringList result;
    if (value.isString()) {
        if (!value.toString().isEmpty())
            result.append(value.toString());
        return result;
    }
    const QJsonArray array = value.toArray();
    for (const QJsonValue &element : array) {
        const QString text = element.toVariant().toString();
        if (!text.isEmpty())
            result.append(text);
    }
    return result;
}

// Every text held in a value, objects and arrays searched through.
void collectTexts(const QJsonValue &value, QString *texts)
{
    if (value.isString()) {
        texts->append(value.toString());
        texts->append(QLatin1Char('\n'));
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            collectTexts(it.value(), texts);
    } else if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (const QJsonValue &element : array)
            collectTexts(element, texts);
    }
}

// What the listings keep of one summary object: the members a list shows (the languages of
// its translations, those listed then those of the translations object, as one list), and
// the texts that full-text search finds it by. The text itself stays in the file.
IndexedSummary indexedSummaryOf(const QJsonObject &object)
{
    IndexedSummary summary;
    summary.status = normalizedStatus(object);
    summary.id = object.value(SummaryKey::id()).toString();
    summary.title = object.value(SummaryKey::title()).toVariant().toString();
    summary.source = object.value(SummaryKey::source()).toVariant().toString();
    summary.createdAt = object.value(SummaryKey::createdAt()).toVariant().toString();
    const QDateTime created = QDateTime::fromString(summary.createdAt, Qt::ISODate);
    summary.createdMs = created.isValid() ? created.toMSecsSinceEpoch() : 0;
    summary.language = object.value(SummaryKey::language()).toVariant().toString();
    summary.translationLanguages = textsOf(object.value(SummaryKey::translationLanguages()));
    const QJsonObject translated = object.value(SummaryKey::translations()).toObject();
    for (auto it = translated.constBegin(); it != translated.constEnd(); ++it) {
        if (!summary.translationLanguages.contains(it.key()))
            summary.translationLanguages.append(it.key());
    }
    summary.narrationLanguages = textsOf(object.value(SummaryKey::audioLanguages()));
    QVariantMap texts;
    texts.insert(SummaryKey::translations(), object.value(SummaryKey::translations()).toVariant());
    summary.translatedLanguages = LanguageSelection::translatedLanguages(texts);
    summary.hasView = !object.value(SummaryKey::markdownSummaryView()).toVariant().toString().trimmed().isEmpty();
    for (const QString &key : {SummaryKey::title(), SummaryKey::markdownSummary(), SummaryKey::markdownSummaryView(),
                               SummaryKey::translations()})
        collectTexts(object.value(key), &summary.searchText);
    return summary;
}

} // namespace

bool readIndexed(const QString &path, IndexedSummary *summary)
{
    QJsonObject object;
    if (!readSummaryObject(path, "[FileManager] Summary file missing ID:", &object))
        return false;
    *summary = indexedSummaryOf(object);
    return true;
}

bool changesSince(SummaryIndex &index, quint64 *position, const std::function<void(quint64 revision)> &gone,
                  const std::function<void(const IndexedSummary &)> &came)
{
    return index.changesSince(indexedDirPath(), position, gone, came);
}

// The lines of a listing that found the folder missing or skipped files.
static void reportSkipped(int skipped)
{
    if (skipped < 0)
        qDebug() << "[FileManager] Summaries directory does not exist:" << dirPath();
    else if (skipped > 0)
        qWarning() << "[FileManager] Skipped" << skipped << "invalid or unreadable summary files";
}

void visitIndexed(SummaryIndex &index, const std::function<void(IndexedSummary &)> &visit)
{
    reportSkipped(index.visit(indexedDirPath(), visit));
}

bool visitKept(SummaryIndex &index, int newest, const std::function<void(IndexedSummary &)> &visit)
{
    return index.visitKept(indexedDirPath(), newest, visit);
}

bool isStoredStatus(const QString &status)
{
    return status == QLatin1String("unread") || isKnownStatus(status);
}

QVariantList listIndexed(SummaryIndex &index, const QString &status)
{
    // The index keeps what a list shows; the records are read whole from their files, in
    // listing order, each file's reasons logged where it stands.
    QVariantList records;
    const QString dir = indexedDirPath();
    int unreadable = 0;
    const int skipped = index.visit(dir, [&](IndexedSummary &summary) {
        if (!status.isEmpty() && summary.status != status)
            return;
        QJsonObject object;
        if (readSummaryObject(dir + QLatin1Char('/') + summary.fileName, "[FileManager] Summary file missing ID:", &object))
            records.append(recordFromObject(object));
        else
            ++unreadable;
    });
    reportSkipped(skipped < 0 ? skipped : skipped + unreadable);
    return records;
}

bool search(SummaryIndex &index, const QString &text, QSet<quint64> *revisions)
{
    return index.search(indexedDirPath(), text, revisions);
}

bool hasSource(SummaryIndex &index, const QString &normalizedSource)
{
    // Addresses compare ignoring letter case.
    const auto sourceOf = [](const IndexedSummary &summary) {
        return normalizedSourceUrl(summary.source).toCaseFolded();
    };
    int count = 0;
    reportSkipped(index.tally(indexedDirPath(), SummaryKey::source(), sourceOf, normalizedSource.toCaseFolded(), &count));
    return count > 0;
}

QString narrationFilePath(const QString &summaryId, const QString &langCode)
{
    if (summaryId.isEmpty() || !isFileNameSafe(summaryId))
        return QString();
    const QString code = normalizedSummaryLangCode(langCode);
    if (!isFileNameLangCode(code))
        return QString();
    return SummaryFiles::dirPath() + QLatin1String("/audio/") + summaryId + QLatin1Char('_') + code
           + QLatin1String(".mp3");
}

// Checks and writes one record whole or not at all; written receives the bytes written.
static bool writeRecord(const QVariantMap &summary, QByteArray *written)
{
    QJsonObject object = QJsonObject::fromVariantMap(summary);

    const QJsonValue idValue = object.value(SummaryKey::id());
    const QString id = idValue.toString();
    if (!idValue.isString() || id.isEmpty()) {
        qWarning() << "[FileManager] Cannot save summary: missing or empty ID";
        return false;
    }
    if (id.trimmed().isEmpty() || !isFileNameSafe(id)) {
        qWarning() << "[FileManager] Cannot save summary: invalid ID format";
        return false;
    }

    if (!object.contains(SummaryKey::title()))
        qWarning() << "[FileManager] Warning: Summary" << id << "missing title field";
    if (!object.contains(SummaryKey::markdownSummary()))
        qWarning() << "[FileManager] Warning: Summary" << id << "missing markdown_summary field";
    const QJsonValue source = object.value(SummaryKey::source());
    if (source.isString() && !source.toString().isEmpty()) {
        const QString text = source.toString();
        if (!QUrl(text, QUrl::TolerantMode).isValid() && !SummaryRecord::isLocalFile(text))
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

    const QJsonValue createdAt = object.value(SummaryKey::createdAt());
    if (createdAt.isUndefined()) {
        object.insert(SummaryKey::createdAt(), QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    } else if (createdAt.isString()) {
        const QString text = createdAt.toString();
        if (!text.isEmpty() && !text.contains(QLatin1Char('T')))
            qWarning() << "[FileManager] Warning: Summary" << id << "has non-ISO8601 created_at:" << text;
    }

    // A failed or interrupted save leaves the previous version of the summary as it was.
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);
    WholeFileWriter file(path);
    if (file.writeWhole(bytes)) {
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

bool save(const QVariantMap &summary, SummaryIndex &index)
{
    QByteArray written;
    if (!writeRecord(summary, &written))
        return false;
    index.saved(indexedDirPath(), summary.value(SummaryKey::id()).toString() + QLatin1String(".json"),
                indexedSummaryOf(QJsonDocument::fromJson(written).object()));
    return true;
}

bool remove(const QString &id, SummaryIndex &index)
{
    if (id.isEmpty()) {
        qWarning() << "[FileManager] Cannot delete summary: empty ID";
        return false;
    }
    if (!isFileNameSafe(id)) {
        qWarning() << "[FileManager] Cannot delete summary: invalid ID format";
        return false;
    }
    const QString path = filePathOf(id);
    if (!QFile::exists(path)) {
        qWarning() << "[FileManager] Summary file does not exist:" << path;
        return false;
    }
    if (!QFile::remove(path)) {
        qWarning() << "[FileManager] Failed to delete summary file:" << path;
        return false;
    }
    index.removed(indexedDirPath(), id + QLatin1String(".json"));
    return true;
}

} // namespace SummaryFiles

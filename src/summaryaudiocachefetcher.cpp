#include "summaryaudiocachefetcher.h"

#include "net/buildsettings.h"
#include "store/configfile.h"
#include "net/servicerequest.h"
#include "store/summaryrecord.h"
#include "store/wholefilewriter.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace {

const int kMaxDownloadsInFlight = 3;
const int kDefaultDownloadTimeoutMs = 45000;
const qint64 kReadBufferBytes = 256 * 1024;

// A summary whose narration is wanted and not on the phone yet.
struct Wanted
{
    QString id;
    QString language;
};

// The qualifying test, in its order: a usable id, a two-letter narration language that the
// service holds, a narration path, and no file at that path yet.
bool wantedDownload(const FileManager *fileManager, const QVariantMap &summary, const QString &preferredLang,
                    Wanted *wanted)
{
    const QString id = summary.value(SummaryKey::id()).toString();
    if (id.isEmpty())
        return false;
    const QString language = fileManager->audioTargetLang(summary, preferredLang);
    if (language.size() != 2)
        return false;
    if (!fileManager->summaryAudioLanguagesContains(summary, language))
        return false;
    const QString path = fileManager->audioCachePath(id, language);
    if (path.isEmpty() || QFile::exists(path))
        return false;
    wanted->id = id;
    wanted->language = language;
    return true;
}

// The download address. The id is one path segment, percent-encoded, so that characters
// such as "?", "#" or "%" cannot change what is requested; "." and ".." would be resolved
// away as segments and give no address.
QUrl narrationUrl(const QString &base, const QString &id, const QString &language)
{
    if (ServiceRequest::isDotSegment(id))
        return QUrl();
    QUrl url(base + QLatin1String("/summaries/") + ServiceRequest::pathSegment(id) + QLatin1String("/audio"),
             QUrl::TolerantMode);
    url.setQuery(QLatin1String("lang=") + ServiceRequest::pathSegment(language));
    return url;
}

} // namespace

SummaryAudioCacheFetcher::SummaryAudioCacheFetcher(QObject *parent)
    : QObject(parent)
    , m_networkManager(new QNetworkAccessManager(this))
    , m_downloadTimeoutMs(kDefaultDownloadTimeoutMs)
    , m_maxNarrationBytes(ServiceRequest::kMaxNarrationBytes)
{
}

SummaryAudioCacheFetcher::~SummaryAudioCacheFetcher()
{
    // Stop listening first: an aborted reply reports completion at once, and nothing of a
    // completion (log, progress, next download, the store) may run now.
    const QList<QNetworkReply *> replies = m_pendingDownloads.keys();
    m_pendingDownloads.clear();
    for (QNetworkReply *reply : replies) {
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        reply->deleteLater();
    }
}

void SummaryAudioCacheFetcher::setDownloadTimeoutMs(int milliseconds)
{
    m_downloadTimeoutMs = milliseconds;
}

void SummaryAudioCacheFetcher::setMaxNarrationBytes(qint64 bytes)
{
    m_maxNarrationBytes = bytes;
}

void SummaryAudioCacheFetcher::fetchMissingForAllSummaries(FileManager *fileManager, const QString &preferredLang)
{
    if (!fileManager) {
        emit fetchError(QStringLiteral("FileManager is null"));
        emit fetchAllFinished();
        return;
    }
    if (m_busy)
        return;

    m_fileManager = fileManager;
    m_preferredLang = preferredLang;
    m_queue.clear();
    m_pendingDownloads.clear();

    const QVariantList summaries = fileManager->loadSummaries();
    for (const QVariant &entry : summaries) {
        Wanted wanted;
        if (wantedDownload(fileManager, entry.toMap(), preferredLang, &wanted))
            m_queue.append(entry);
    }

    m_index = 0;
    m_completed = 0;
    m_total = m_queue.size();

    setBusy(true);
    emit fetchProgress(0, m_total);
    startNextDownload();
}

void SummaryAudioCacheFetcher::startNextDownload()
{
    const QString token = sessionToken();
    const QString base = baseUrl();
    FileManager *fileManager = m_fileManager.data();
    if (base.isEmpty() || token.isEmpty() || !fileManager) {
        m_index = m_queue.size();
        finishIfDone();
        return;
    }

    while (m_pendingDownloads.size() < kMaxDownloadsInFlight && m_index < m_queue.size()) {
        const QVariantMap summary = m_queue.at(m_index).toMap();
        ++m_index;

        // The narrations or the record may have changed since the batch was selected.
        Wanted wanted;
        if (!wantedDownload(fileManager, summary, m_preferredLang, &wanted))
            continue;
        const QUrl url = narrationUrl(base, wanted.id, wanted.language);
        if (!url.isValid())
            continue;

        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray(ServiceRequest::kUserAgent));
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());

        QNetworkReply *reply = m_networkManager->get(request);
        // The network is read only as fast as the body goes to disk, so that a download
        // holds a small window of it in memory, whatever its size.
        reply->setReadBufferSize(kReadBufferBytes);
        PendingDownload download;
        download.summaryId = wanted.id;
        download.language = wanted.language;
        download.limit = m_maxNarrationBytes;
        m_pendingDownloads.insert(reply, download);
        connect(reply, &QNetworkReply::finished, this, &SummaryAudioCacheFetcher::onReplyFinished);
        connect(reply, &QNetworkReply::readyRead, this, [this, reply]() { receive(reply); });
        // A body announced larger than any narration is refused before it comes.
        connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply]() {
            const auto it = m_pendingDownloads.find(reply);
            if (it == m_pendingDownloads.end() || it->reported)
                return;
            const bool narration = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
            const qint64 limit = narration ? it->limit : ServiceRequest::kMaxJsonReplyBytes;
            if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > limit)
                reject(reply, &it.value(), limit);
        });

        // The timer belongs to the reply, so that destroying the reply cancels it.
        QTimer *timer = new QTimer(reply);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this, reply]() { onTimeout(reply); });
        timer->start(m_downloadTimeoutMs);
    }
    finishIfDone();
}

void SummaryAudioCacheFetcher::onTimeout(QNetworkReply *reply)
{
    if (!m_pendingDownloads.contains(reply) || reply->isFinished())
        return;
    const PendingDownload download = m_pendingDownloads.value(reply);
    qWarning() << "[SummaryAudioCacheFetcher] Timed out downloading" << download.summaryId << download.language;
    reply->abort(); // completes through onReplyFinished as a network error
}

void SummaryAudioCacheFetcher::receive(QNetworkReply *reply)
{
    const auto it = m_pendingDownloads.find(reply);
    if (it == m_pendingDownloads.end() || it->reported || !reply->isReadable())
        return;
    PendingDownload &download = it.value();
    const QByteArray chunk = reply->readAll();
    download.received += chunk.size();
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) {
        if (download.received > ServiceRequest::kMaxJsonReplyBytes)
            reject(reply, &download, ServiceRequest::kMaxJsonReplyBytes);
        else
            download.errorBody += chunk;
        return;
    }
    if (download.received > download.limit) {
        reject(reply, &download, download.limit);
        return;
    }
    if (download.discard || chunk.isEmpty())
        return;
    if (!download.file && !openNarrationFile(&download)) {
        if (!download.discard)
            reject(reply, &download, 0);
        return;
    }
    if (!download.file->write(chunk))
        reject(reply, &download, 0);
}

// The narration goes to a temporary file beside its place in the narrations folder and is
// renamed into place only when complete: a partial narration never looks downloaded.
bool SummaryAudioCacheFetcher::openNarrationFile(PendingDownload *download)
{
    FileManager *fileManager = m_fileManager.data();
    const QString path = fileManager ? fileManager->audioCachePath(download->summaryId, download->language) : QString();
    if (path.isEmpty()) {
        download->discard = true;
        return false;
    }
    download->file.reset(new WholeFileWriter(path));
    if (!makePrivatePath(QFileInfo(path).absolutePath()) || !download->file->open()) {
        qWarning() << "[SummaryAudioCacheFetcher] Cannot write" << path;
        download->file.reset();
        download->reported = true;
        return false;
    }
    return true;
}

void SummaryAudioCacheFetcher::reject(QNetworkReply *reply, PendingDownload *download, qint64 limit)
{
    if (limit > 0) {
        qWarning() << "[SummaryAudioCacheFetcher] Reply too large for" << download->summaryId << download->language
                   << ": over" << limit << "bytes";
    } else if (!download->reported) {
        qWarning() << "[SummaryAudioCacheFetcher] Cannot write" << (download->file ? download->file->path() : QString());
    }
    download->reported = true;
    download->file.reset(); // nothing of it stays in the narrations folder
    if (!reply->isFinished())
        reply->abort(); // completes through onReplyFinished
}

void SummaryAudioCacheFetcher::onReplyFinished()
{
    QNetworkReply *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply || !m_pendingDownloads.contains(reply))
        return;
    if (reply->error() == QNetworkReply::NoError)
        receive(reply); // the last bytes
    PendingDownload download = m_pendingDownloads.take(reply);

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString errorText = reply->errorString();
    const QNetworkReply::NetworkError error = reply->error();
    reply->deleteLater();

    if (download.reported) {
        // Reported when it was cut off.
    } else if (error != QNetworkReply::NoError && status == 0) {
        qWarning() << "[SummaryAudioCacheFetcher] Network error for" << download.summaryId << download.language
                   << ":" << errorText;
    } else if (status == 200 && error == QNetworkReply::NoError) {
        storeDownload(&download);
    } else if (status == 200) {
        // The transfer broke off after the headers: the body is incomplete and is dropped.
        qWarning() << "[SummaryAudioCacheFetcher] Network error for" << download.summaryId << download.language
                   << ":" << errorText;
    } else {
        QString message = QStringLiteral("HTTP %1").arg(status);
        const QByteArray &body = download.errorBody;
        if (!body.isEmpty()) {
            QJsonParseError parseError;
            const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
            if (parseError.error == QJsonParseError::NoError && document.isObject()
                && document.object().contains(QLatin1String("error"))) {
                message = document.object().value(QLatin1String("error")).toString();
            }
        }
        qWarning() << "[SummaryAudioCacheFetcher] GET audio failed for" << download.summaryId << download.language
                   << message;
        if (status == 401)
            emit sessionRefused();
    }
    download.file.reset();

    ++m_completed;
    emit fetchProgress(m_completed, m_total);
    startNextDownload();
}

void SummaryAudioCacheFetcher::storeDownload(PendingDownload *download)
{
    FileManager *fileManager = m_fileManager.data();
    if (!fileManager || download->discard)
        return;
    // An empty narration opens its file only now.
    if (!download->file && !openNarrationFile(download))
        return;
    const QString path = download->file->path();
    if (!download->file->commit()) {
        qWarning() << "[SummaryAudioCacheFetcher] Cannot write" << path;
        return;
    }
    fileManager->repairLocalAudio(path);
    fileManager->notifyAudioCacheChanged();
}

void SummaryAudioCacheFetcher::finishIfDone()
{
    if (m_index < m_queue.size() || !m_pendingDownloads.isEmpty())
        return;
    setBusy(false);
    emit fetchAllFinished();
}

void SummaryAudioCacheFetcher::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    emit busyChanged();
}

void SummaryAudioCacheFetcher::setSessionToken(const QString &token)
{
    m_sessionHanded = true;
    m_sessionToken = ServiceRequest::isSendableToken(token) ? token : QString();
}

QString SummaryAudioCacheFetcher::sessionToken() const
{
    return m_sessionHanded ? m_sessionToken : readTokenFromDisk();
}

QString SummaryAudioCacheFetcher::readTokenFromDisk() const
{
    // Read afresh on every start, so that a login or logout during a batch takes effect.
    const QString token = ConfigFile::readObject().value(QLatin1String("token")).toString();
    if (!ServiceRequest::isSendableToken(token)) {
        qWarning() << "[SummaryAudioCacheFetcher] Ignoring the saved token: it holds characters that cannot be sent";
        return QString();
    }
    return token;
}

QString SummaryAudioCacheFetcher::baseUrl() const
{
    return BuildSettings::baseUrl();
}

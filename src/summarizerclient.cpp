#include "summarizerclient.h"

#include "net/buildsettings.h"
#include "store/configfile.h"
#include "language/langcode.h"
#include "net/servicerequest.h"
#include "store/wholefilewriter.h"

#include <QBuffer>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>
#include <QtMath>


namespace {

const char kJsonType[] = "application/json";

QString notLoggedInMessage()
{
    return QStringLiteral("Not logged in. Please login first.");
}

QString serverUrlMissingMessage()
{
    return QStringLiteral("Server URL not configured");
}

QString invalidServerUrlMessage()
{
    return QStringLiteral("Invalid server URL");
}

QString replyTooLargeMessage()
{
    return QStringLiteral("Server reply too large (over 32 MiB)");
}

// Marks a reply aborted for its size, so that its handler reports that instead of a
// cancelled transfer.
const char kTooLargeProperty[] = "sorvaneReplyTooLarge";

// The most Qt buffers of a reply before it is read: Qt's network thread stops receiving
// there until the client has read what it holds. Large enough that a busy thread, which reads
// once per pass of its event loop, still receives at a good pace.
const qint64 kReadBufferBytes = 1024 * 1024;

QString invalidResponseMessage()
{
    return QStringLiteral("Invalid response format");
}

QByteArray jsonBody(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

QString reasonText(int status, bool registration)
{
    switch (status) {
    case 400: return QStringLiteral("Bad Request");
    case 401: return QStringLiteral("Session expired. Please login again.");
    case 403: return QStringLiteral("Forbidden");
    case 404: return QStringLiteral("Not Found");
    case 409: return registration ? QStringLiteral("Such handle already exists") : QStringLiteral("Conflict");
    case 500: return QStringLiteral("Internal Server Error");
    case 502: return QStringLiteral("Bad Gateway");
    case 503: return QStringLiteral("Service Unavailable");
    default: return QStringLiteral("Server Error");
    }
}

// The body of a reply read so far, a child of the reply so that it lives exactly as long.
class ReplyBody : public QObject
{
public:
    explicit ReplyBody(QNetworkReply *reply)
        : QObject(reply)
    {
    }

    QByteArray bytes;
};

ReplyBody *replyBody(const QNetworkReply *reply)
{
    for (QObject *child : reply->children()) {
        if (auto *body = dynamic_cast<ReplyBody *>(child))
            return body;
    }
    return nullptr;
}

// Moves what has arrived into the body; false, leaving the body as it is, when the body
// would pass the cap.
bool readArrived(QNetworkReply *reply, ReplyBody *body)
{
    const QByteArray arrived = reply->readAll();
    if (body->bytes.size() + qint64(arrived.size()) > ServiceRequest::kMaxJsonReplyBytes)
        return false;
    body->bytes.append(arrived);
    return true;
}

void abortAsTooLarge(QNetworkReply *reply)
{
    if (reply->isFinished())
        return;
    reply->setProperty(kTooLargeProperty, true);
    reply->abort(); // finishes the reply: its handler reports it
}

QVariantList stringList(const QJsonObject &object, const QString &key)
{
    QVariantList list;
    const QJsonValue value = object.value(key);
    if (!value.isArray())
        return list;
    const QJsonArray array = value.toArray();
    for (const QJsonValue &element : array)
        list.append(element.toString());
    return list;
}

} // namespace

namespace {

// The error signal of each kind of request, in the order of RequestType.
using ErrorSignal = void (SummarizerClient::*)(const QString &);
const ErrorSignal kErrorSignals[] = {
    &SummarizerClient::registrationError,     &SummarizerClient::loginError,
    &SummarizerClient::summarizeError,        &SummarizerClient::getSummariesError,
    &SummarizerClient::statusUpdateError,     &SummarizerClient::helloError,
    &SummarizerClient::preferencesUpdateError, &SummarizerClient::translateSummaryError,
    &SummarizerClient::requestNarrationError,
};
static_assert(sizeof(kErrorSignals) / sizeof(kErrorSignals[0]) == SummarizerClient::RequestNarrationRequest + 1,
              "one error signal for every kind of request");

} // namespace

SummarizerClient::SummarizerClient(QObject *parent)
    : QObject(parent)
    , m_networkManager(new QNetworkAccessManager(this))
    , m_currentReply(nullptr)
    , m_busy(false)
    , m_currentRequestType(RegisterRequest)
    , m_getSummariesLimit(20)
    , m_getSummariesPage(0)
{
    loadTokenFromConfig();
}

// ---- account and session ----

void SummarizerClient::registerUser(const QString &userHandle, const QString &password)
{
    sendCredentials(RegisterRequest, userHandle, password);
}

void SummarizerClient::login(const QString &userHandle, const QString &password)
{
    sendCredentials(LoginRequest, userHandle, password);
}

// Registration and login send the same body; registration also carries the secret.
void SummarizerClient::sendCredentials(RequestType type, const QString &userHandle, const QString &password)
{
    if (userHandle.isEmpty() || password.isEmpty()) {
        emitError(type, QStringLiteral("User handle and password are required"));
        return;
    }
    const QString baseUrl = baseUrlFor(type);
    if (baseUrl.isEmpty())
        return;
    const bool registration = type == RegisterRequest;
    const QString secret = registration ? getSecret() : QString();
    if (registration && secret.isEmpty()) {
        emitError(type, QStringLiteral("Secret not configured"));
        return;
    }
    abortCurrentRequest();

    QJsonObject body;
    body.insert(QStringLiteral("user_handle"), userHandle);
    body.insert(QStringLiteral("password"), password);
    QUrl url;
    if (!serviceUrl(type, baseUrl + (registration ? QLatin1String("/register") : QLatin1String("/login")), &url))
        return;
    QNetworkRequest request(url);
    prepareRequest(request, true, false);
    if (registration)
        request.setRawHeader("X-Sorvane-Secret", secret.toUtf8());
    startRequest(type, m_networkManager->post(request, jsonBody(body)));
}

void SummarizerClient::logout()
{
    setToken(QString());
    persistTokenToConfig(QString());
}

void SummarizerClient::hello()
{
    if (m_token.isEmpty())
        return;
    const QString baseUrl = baseUrlFor(HelloRequest);
    if (baseUrl.isEmpty())
        return;
    abortCurrentRequest();

    QUrl url;
    if (!serviceUrl(HelloRequest, baseUrl + QLatin1String("/me"), &url))
        return;
    QNetworkRequest request(url);
    prepareRequest(request, false, true);
    startRequest(HelloRequest, m_networkManager->get(request));
}

void SummarizerClient::updatePreferences(bool picksOptIn, const QString &preferredLanguage)
{
    if (!requireToken(UpdatePreferencesRequest))
        return;
    const QString baseUrl = baseUrlFor(UpdatePreferencesRequest);
    if (baseUrl.isEmpty())
        return;
    const QString language = normalizedSummaryLangCode(preferredLanguage);
    if (language.size() == 1) {
        emit preferencesUpdateError(QStringLiteral("Preferred language must be an ISO 639-1 code or empty"));
        return;
    }
    abortCurrentRequest();

    QUrl url;
    if (!serviceUrl(UpdatePreferencesRequest, baseUrl + QLatin1String("/me/preferences"), &url))
        return;
    QJsonObject body;
    body.insert(QStringLiteral("picks_opt_in"), picksOptIn);
    body.insert(QStringLiteral("preferred_language"), language);
    if (language.isEmpty())
        qDebug() << "[Profile] Updating preferences: picks_opt_in=" << picksOptIn << "preferred_language=" << "<original>";
    else
        qDebug() << "[Profile] Updating preferences: picks_opt_in=" << picksOptIn << "preferred_language=" << language;

    QNetworkRequest request(url);
    prepareRequest(request, true, true);
    // The body device lives exactly as long as the reply that reads it.
    QBuffer *buffer = new QBuffer(this);
    buffer->setData(jsonBody(body));
    buffer->open(QIODevice::ReadOnly);
    QNetworkReply *reply = m_networkManager->sendCustomRequest(request, "PATCH", buffer);
    buffer->setParent(reply);
    startRequest(UpdatePreferencesRequest, reply);
}

void SummarizerClient::loadTokenFromConfig()
{
    const QJsonObject config = ConfigFile::readObject();
    if (!config.contains(QLatin1String("token")))
        return;
    const QString saved = config.value(QLatin1String("token")).toString();
    if (!ServiceRequest::isSendableToken(saved)) {
        qWarning() << "[SummarizerClient] Ignoring the saved token: it holds characters that cannot be sent";
        return;
    }
    // An empty or missing saved token never logs out a session held in memory.
    if (!saved.isEmpty() && saved != m_token)
        setToken(saved);
}

void SummarizerClient::persistTokenToConfig(const QString &token)
{
    // Silent on every failure; the token held in memory is unaffected. The write keeps
    // every other setting and leaves the file private to its owner.
    makePrivatePath(ConfigFile::dataDirPath());
    ConfigFile::update([&token](QJsonObject &config) { config.insert(QStringLiteral("token"), token); });
}

// ---- summarize ----

void SummarizerClient::summarize(const QString &url, const QString &translation, bool narration)
{
    if (url.isEmpty()) {
        emit summarizeError(QStringLiteral("URL is required"));
        return;
    }
    if (!requireToken(SummarizeRequest))
        return;
    const QString baseUrl = baseUrlFor(SummarizeRequest);
    if (baseUrl.isEmpty())
        return;
    abortCurrentRequest();

    QString address = url.trimmed();
    const QUrl parsed(address, QUrl::TolerantMode);
    if (!parsed.isValid() || parsed.scheme().isEmpty()) {
        address.prepend(QLatin1String("https://"));
        if (!QUrl(address, QUrl::TolerantMode).isValid()) {
            emit summarizeError(QStringLiteral("Invalid URL format"));
            return;
        }
    }
    const QString translationCode = normalizedSummaryLangCode(translation);

    QJsonObject object;
    object.insert(QStringLiteral("url"), address);
    if (!translationCode.isEmpty())
        object.insert(QStringLiteral("translation"), translationCode);
    if (narration)
        object.insert(QStringLiteral("narration"), true);
    const QByteArray body = jsonBody(object);

    QUrl requestUrl;
    if (!serviceUrl(SummarizeRequest, baseUrl + QLatin1String("/summarize"), &requestUrl))
        return;
    QNetworkRequest request(requestUrl);
    prepareRequest(request, true, true);

    // The token itself never reaches the log.
    qDebug() << "Summarize request:";
    qDebug() << "  URL:" << requestUrl.toString();
    qDebug() << "  Method: POST";
    qDebug() << "  Headers:";
    qDebug() << "    Content-Type: application/json";
    qDebug() << "    User-Agent: Sorvane/1.0";
    qDebug() << "    Authorization: Bearer [token present]";
    qDebug() << "  Body:" << QString::fromUtf8(body);

    startRequest(SummarizeRequest, m_networkManager->post(request, body));
}

void SummarizerClient::parseSummarizeResponse(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        finishBusy();
        emit summarizeError(invalidResponseMessage());
        return;
    }
    const QJsonObject object = document.object();
    const QString title = object.value(QLatin1String("title")).toString();
    const QString markdown = object.value(QLatin1String("markdown_summary")).toString();
    const QString source = object.value(QLatin1String("source")).toString();
    const QVariantList images = stringList(object, QStringLiteral("images"));
    const QVariantList links = stringList(object, QStringLiteral("links"));
    const QVariantList tags = stringList(object, QStringLiteral("tags"));
    finishBusy();
    emit summarizeSuccess(title, markdown, source, images, links, tags);
}

// ---- library sync ----

void SummarizerClient::getSummaries(int limit, const QString &cursor, const QString &status, const QString &lang)
{
    const QString statusFilter = status.trimmed();
    if (ServiceRequest::isDotSegment(statusFilter)) {
        emit getSummariesError(QStringLiteral("Invalid status filter"));
        return;
    }
    if (m_token.isEmpty())
        qWarning() << "[SummarizerClient] Cannot sync: not logged in";
    if (!requireToken(GetSummariesRequest))
        return;
    const QString baseUrl = getBaseUrl();
    if (baseUrl.isEmpty()) {
        qWarning() << "[SummarizerClient] Cannot sync: server URL not configured";
        emitError(GetSummariesRequest, serverUrlMissingMessage());
        return;
    }
    // A page request in flight is not reported as failed: the newer page call replaces it.
    if (m_currentReply && m_currentRequestType == GetSummariesRequest)
        discardCurrentReply();
    else
        abortCurrentRequest();

    if (!cursor.isEmpty()) {
        ++m_getSummariesPage;
    } else {
        m_getSummariesLimit = limit < 1 ? 20 : limit;
        m_getSummariesPage = 1;
        m_getSummariesStatusFilter = statusFilter;
        m_getSummariesLangFilter = normalizedSummaryLangCode(lang);
    }
    emit getSummariesProgress(m_getSummariesPage);

    QString path = QStringLiteral("/summaries");
    if (!statusFilter.isEmpty())
        path += QLatin1Char('/') + ServiceRequest::pathSegment(statusFilter);
    QUrl url;
    if (!serviceUrl(GetSummariesRequest, baseUrl + path, &url))
        return;
    QUrlQuery query;
    if (limit > 0)
        query.addQueryItem(QStringLiteral("limit"), QString::number(limit));
    if (!cursor.isEmpty())
        query.addQueryItem(QStringLiteral("cursor"), cursor);
    if (!m_getSummariesLangFilter.isEmpty())
        query.addQueryItem(QStringLiteral("lang"), m_getSummariesLangFilter);
    if (!query.isEmpty())
        url.setQuery(query);

    QNetworkRequest request(url);
    prepareRequest(request, true, true);
    // Only the first page of a sync raises busy; it stays up across the follow-up pages.
    startRequest(GetSummariesRequest, m_networkManager->get(request), cursor.isEmpty());
}

void SummarizerClient::parseGetSummariesResponse(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        qWarning() << "[SummarizerClient] Invalid JSON response format - Error:" << error.errorString()
                   << "at position" << error.offset;
        finishBusy();
        emit getSummariesError(invalidResponseMessage());
        return;
    }
    const QJsonObject object = document.object();

    QJsonArray items;
    const QJsonValue itemsValue = object.value(QLatin1String("items"));
    if (itemsValue.isArray()) {
        items = itemsValue.toArray();
        qDebug() << "[SummarizerClient] Received" << items.size() << "summaries in page" << m_getSummariesPage;
    } else {
        qWarning() << "[SummarizerClient] Response missing 'items' array or 'items' is not an array";
    }

    QString nextCursor;
    const QJsonValue next = object.value(QLatin1String("next_cursor"));
    const QJsonValue legacy = object.value(QLatin1String("cursor"));
    if (next.isString()) {
        nextCursor = next.toString();
        qDebug() << "[SummarizerClient] Next cursor:" << nextCursor;
    } else if (legacy.isString()) {
        nextCursor = legacy.toString();
        qDebug() << "[SummarizerClient] Next cursor (legacy):" << nextCursor;
    }

    emit summariesReceived(items, nextCursor);

    if (!nextCursor.isEmpty()) {
        qDebug() << "[SummarizerClient] Fetching next page with cursor:" << nextCursor;
        getSummaries(m_getSummariesLimit, nextCursor, m_getSummariesStatusFilter, QString());
        return;
    }
    qDebug() << "[SummarizerClient] Sync complete - all pages fetched";
    if (m_currentReply)
        return; // a slot started another request; it owns busy and the page counter now
    setBusy(false);
    m_getSummariesPage = 0;
    emit getSummariesProgress(0);
}

void SummarizerClient::postSummariesStatus(const QVariantList &updates, const QString &status)
{
    if (!requireToken(PostSummariesStatusRequest))
        return;
    const QString baseUrl = baseUrlFor(PostSummariesStatusRequest);
    if (baseUrl.isEmpty())
        return;
    if (updates.isEmpty()) {
        emit statusUpdateSuccess();
        return;
    }
    const QString normalizedStatus = status.trimmed().toLower();
    if (normalizedStatus != QLatin1String("read") && normalizedStatus != QLatin1String("keep")) {
        emit statusUpdateError(QStringLiteral("Invalid status. Use read or keep."));
        return;
    }
    abortCurrentRequest();

    QJsonArray accepted;
    for (const QVariant &element : updates) {
        const QVariantMap update = element.toMap();
        const QString id = update.value(QStringLiteral("id")).toString();
        if (id.isEmpty())
            continue;
        QJsonObject object;
        object.insert(QStringLiteral("id"), id);
        object.insert(QStringLiteral("version"), update.value(QStringLiteral("version")).toInt());
        const QVariant progress = update.value(QStringLiteral("progress"));
        if (progress.isValid() && !progress.isNull()) {
            bool ok = false;
            const double value = progress.toDouble(&ok);
            if (ok && qIsFinite(value) && value >= 0.0 && value <= 1.0)
                object.insert(QStringLiteral("progress"), value);
        }
        const QString readStyle = update.value(QStringLiteral("read_style")).toString().trimmed();
        if (!readStyle.isEmpty())
            object.insert(QStringLiteral("read_style"), readStyle);
        accepted.append(object);
    }
    if (accepted.isEmpty()) {
        emit statusUpdateSuccess();
        return;
    }

    QJsonObject body;
    body.insert(QStringLiteral("updates"), accepted);
    body.insert(QStringLiteral("status"), normalizedStatus);
    QUrl url;
    if (!serviceUrl(PostSummariesStatusRequest, baseUrl + QLatin1String("/summaries/status"), &url))
        return;
    QNetworkRequest request(url);
    prepareRequest(request, true, true);
    startRequest(PostSummariesStatusRequest, m_networkManager->post(request, jsonBody(body)), false);
}

// ---- translation and narration ----

void SummarizerClient::translateSummary(const QString &summaryId, const QString &language)
{
    sendSummaryRequest(TranslateSummaryRequest, summaryId, language);
}

void SummarizerClient::requestSummaryNarration(const QString &summaryId, const QString &language)
{
    sendSummaryRequest(RequestNarrationRequest, summaryId, language);
}

void SummarizerClient::sendSummaryRequest(RequestType type, const QString &summaryId, const QString &language)
{
    const bool translation = type == TranslateSummaryRequest;
    if (summaryId.isEmpty() || language.trimmed().isEmpty()) {
        emitError(type, QStringLiteral("Summary ID and language are required"));
        return;
    }
    if (ServiceRequest::isDotSegment(summaryId)) {
        emitError(type, QStringLiteral("Invalid summary ID"));
        return;
    }
    if (!requireToken(type))
        return;
    const QString baseUrl = baseUrlFor(type);
    if (baseUrl.isEmpty())
        return;
    abortCurrentRequest();

    const QString code = normalizedSummaryLangCode(language);
    const QString suffix = translation ? QStringLiteral("/translate") : QStringLiteral("/tts");
    QUrl url;
    if (!serviceUrl(type, baseUrl + QLatin1String("/summaries/") + ServiceRequest::pathSegment(summaryId) + suffix, &url))
        return;
    if (translation)
        qDebug() << "[Translation] Requested: summary_id=" << summaryId << "language=" << code;
    else
        qDebug() << "[Narration] Requested: summary_id=" << summaryId << "language=" << code;

    QJsonObject body;
    body.insert(QStringLiteral("language"), code);
    QNetworkRequest request(url);
    prepareRequest(request, true, true);
    startRequest(type, m_networkManager->post(request, jsonBody(body)));
}

void SummarizerClient::parseTranslateResponse(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        finishBusy();
        emit translateSummaryError(invalidResponseMessage());
        return;
    }
    finishBusy();
    emit translateSummarySuccess(document.object().toVariantMap());
}

// ---- framing and reply dispatch ----

void SummarizerClient::emitError(RequestType type, const QString &message)
{
    // Taken out of the table first: GCC's bounds check misreads the index when a member
    // pointer is called straight out of an array of a polymorphic class's members.
    const ErrorSignal signal = kErrorSignals[type];
    emit(this->*signal)(message);
}

bool SummarizerClient::requireToken(RequestType type)
{
    if (!m_token.isEmpty())
        return true;
    emitError(type, notLoggedInMessage());
    return false;
}

QString SummarizerClient::baseUrlFor(RequestType type)
{
    const QString baseUrl = getBaseUrl();
    if (baseUrl.isEmpty())
        emitError(type, serverUrlMissingMessage());
    return baseUrl;
}

bool SummarizerClient::serviceUrl(RequestType type, const QString &address, QUrl *url)
{
    *url = QUrl(address, QUrl::TolerantMode);
    if (url->isValid())
        return true;
    emitError(type, invalidServerUrlMessage());
    return false;
}

QString SummarizerClient::getBaseUrl()
{
    const QString value = BuildSettings::baseUrl();
    if (value.isEmpty())
        qWarning() << "SORVANE_SUMMARIZER_BASE_URL not configured at build time";
    return value;
}

QString SummarizerClient::getSecret()
{
    const QString value = BuildSettings::secret();
    if (value.isEmpty())
        qWarning() << "SORVANE_SECRET not configured at build time";
    return value;
}

void SummarizerClient::setToken(const QString &token)
{
    if (m_token == token)
        return;
    m_token = token;
    emit tokenChanged();
}

void SummarizerClient::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    emit busyChanged();
}

void SummarizerClient::finishBusy()
{
    if (!m_currentReply)
        setBusy(false);
}

void SummarizerClient::prepareRequest(QNetworkRequest &request, bool withContentType, bool withAuthorization) const
{
    if (withContentType)
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray(kJsonType));
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray(ServiceRequest::kUserAgent));
    if (withAuthorization)
        request.setRawHeader("Authorization", QByteArray("Bearer ") + m_token.toUtf8());
}

void SummarizerClient::startRequest(RequestType type, QNetworkReply *reply, bool raiseBusy)
{
    // A slot reached from a signal emitted since the abort may have started a request of
    // its own; it ends here as superseded, so that no reply is ever left unattended.
    if (m_currentReply && m_currentReply != reply)
        abortCurrentRequest();
    m_currentRequestType = type;
    m_currentReply = reply;
    connect(reply, &QNetworkReply::finished, this, &SummarizerClient::onNetworkReplyFinished);
    // Replies are held whole in memory: one that announces or delivers more than any real
    // reply is cut off at once. Qt's own buffer is kept small and emptied into the body as
    // bytes arrive, so that what is held stays within the cap and that buffer, however the
    // reply is framed and however long this thread is busy elsewhere.
    reply->setReadBufferSize(kReadBufferBytes);
    auto *body = new ReplyBody(reply);
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply]() {
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > ServiceRequest::kMaxJsonReplyBytes)
            abortAsTooLarge(reply);
    });
    connect(reply, &QNetworkReply::readyRead, this, [reply, body]() {
        if (!readArrived(reply, body))
            abortAsTooLarge(reply);
    });
    if (raiseBusy)
        setBusy(true);
}

void SummarizerClient::abortCurrentRequest()
{
    // Aborting finishes the reply at once: the handler reports it failed, clears busy and
    // releases it before abort() returns. A slot of that report may start yet another
    // request, which is superseded in turn.
    while (m_currentReply) {
        QNetworkReply *reply = m_currentReply;
        reply->abort();
        reply->deleteLater();
        if (m_currentReply == reply) {
            // Already finished without reaching the handler: nothing left to report.
            disconnect(reply, nullptr, this, nullptr);
            m_currentReply = nullptr;
        }
    }
}

void SummarizerClient::discardCurrentReply()
{
    QNetworkReply *reply = m_currentReply;
    m_currentReply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
}

QString SummarizerClient::httpMessage(RequestType type, int status, const QByteArray &body)
{
    QString serverText;
    if (!body.isEmpty()) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(body, &error);
        if (error.error == QJsonParseError::NoError && document.isObject()) {
            const QJsonObject object = document.object();
            if (object.contains(QLatin1String("error")))
                serverText = object.value(QLatin1String("error")).toString();
            else if (object.contains(QLatin1String("message")))
                serverText = object.value(QLatin1String("message")).toString();
        }
    }
    if (serverText.isEmpty())
        serverText = reasonText(status, type == RegisterRequest);
    if (status == 401) {
        // Only the token in memory: the saved one is loaded again at the next start.
        setToken(QString());
        emit tokenExpired();
    }
    return QStringLiteral("HTTP %1: %2").arg(QString::number(status), serverText);
}

void SummarizerClient::emitFailure(RequestType type, bool replyReportedError, int status, const QString &message)
{
    switch (type) {
    case GetSummariesRequest:
        if (replyReportedError)
            qWarning() << "[SummarizerClient] GetSummaries network error:" << message;
        else
            qWarning() << "[SummarizerClient] GetSummaries request failed - Status:" << status << "- Error:" << message;
        emitError(type, message);
        if (m_currentReply)
            return; // a slot started another request; it owns busy and the page counter now
        m_getSummariesPage = 0;
        emit getSummariesProgress(0);
        break;
    case HelloRequest:
        if (!replyReportedError && status == 401) {
            logout();
            emit helloUnauthorized();
        } else {
            emitError(type, message);
        }
        break;
    case UpdatePreferencesRequest:
        qWarning() << "[Profile] Preference update failed:" << message;
        emitError(type, message);
        break;
    default:
        emitError(type, message);
        break;
    }
    finishBusy();
}

void SummarizerClient::onNetworkReplyFinished()
{
    QNetworkReply *reply = m_currentReply;
    if (!reply)
        return;
    QNetworkReply *origin = qobject_cast<QNetworkReply *>(sender());
    if (origin && origin != reply) {
        // Not the current request: it was released already and has nothing left to report.
        disconnect(origin, nullptr, this, nullptr);
        origin->deleteLater();
        return;
    }

    // Kept aside: a slot of a signal below may start another request.
    const RequestType type = m_currentRequestType;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Every current reply was started with its body buffer.
    ReplyBody *held = replyBody(reply);
    Q_ASSERT(held);
    const bool tooLarge = reply->property(kTooLargeProperty).toBool() || !readArrived(reply, held);
    const QByteArray body = tooLarge ? QByteArray() : held->bytes;
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorString = reply->errorString();

    // Released before anything is reported, so that success handling, and any slot of the
    // outcome signals, may start the next request.
    m_currentReply = nullptr;
    reply->deleteLater();

    if (tooLarge) {
        const QString message = replyTooLargeMessage();
        qWarning() << message;
        emitFailure(type, true, status, message);
        return;
    }

    if (error != QNetworkReply::NoError) {
        const QString message = status <= 0 ? QStringLiteral("Network error: ") + errorString
                                             : httpMessage(type, status, body);
        qWarning() << message;
        emitFailure(type, true, status, message);
        return;
    }

    if (status < 200 || status > 299) {
        const QString message = httpMessage(type, status, body);
        qWarning() << message;
        emitFailure(type, false, status, message);
        return;
    }

    switch (type) {
    case RegisterRequest:
        finishBusy();
        emit registrationSuccess();
        break;
    case LoginRequest: {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
            finishBusy();
            emit loginError(invalidResponseMessage());
            break;
        }
        const QJsonObject object = document.object();
        if (!object.contains(QLatin1String("token"))) {
            finishBusy();
            emit loginError(QStringLiteral("Token not found in response"));
            break;
        }
        const QString token = object.value(QLatin1String("token")).toString();
        if (!ServiceRequest::isSendableToken(token)) {
            finishBusy();
            emit loginError(invalidResponseMessage());
            break;
        }
        setToken(token);
        persistTokenToConfig(token);
        finishBusy();
        emit loginSuccess();
        break;
    }
    case SummarizeRequest:
        if (status == 202) {
            qDebug() << "[Summarize] Accepted by server";
            finishBusy();
            emit summarizeStarted();
        } else {
            parseSummarizeResponse(body);
        }
        break;
    case GetSummariesRequest:
        parseGetSummariesResponse(body);
        break;
    case PostSummariesStatusRequest:
        finishBusy();
        emit statusUpdateSuccess();
        break;
    case HelloRequest:
        finishBusy();
        emit helloSuccess();
        break;
    case UpdatePreferencesRequest:
        qDebug() << "[Profile] Preferences updated";
        finishBusy();
        emit preferencesUpdateSuccess();
        break;
    case TranslateSummaryRequest:
        if (status == 202) {
            qDebug() << "[Translation] Accepted by server";
            emit translateSummaryStarted();
            finishBusy();
        } else {
            parseTranslateResponse(body);
        }
        break;
    case RequestNarrationRequest:
        if (status == 202) {
            qDebug() << "[Narration] Accepted by server";
            emit requestNarrationStarted();
            finishBusy();
        } else {
            qDebug() << "[Narration] Completed synchronously";
            finishBusy();
            emit requestNarrationStarted();
        }
        break;
    }
}

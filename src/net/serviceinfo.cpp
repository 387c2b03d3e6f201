#include "net/serviceinfo.h"

#include "net/buildsettings.h"
#include "net/servicerequest.h"

#include <QDebug>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <algorithm>

namespace {

// The list is a few hundred bytes; anything near this is not the service's list.
const qint64 kMaxReplyBytes = 256 * 1024;

bool isCode(const QString &code)
{
    return code.size() == 2 && code.at(0) >= QLatin1Char('a') && code.at(0) <= QLatin1Char('z')
        && code.at(1) >= QLatin1Char('a') && code.at(1) <= QLatin1Char('z');
}

// A language's name in itself, without the country that a locale's own name may add
// ("español de España", "American English"): the shortest of its locales' names.
QString nativeName(QLocale::Language language)
{
    static QHash<int, QString> names;
    const auto known = names.constFind(language);
    if (known != names.constEnd())
        return known.value();
    QString shortest;
    const QList<QLocale> locales = QLocale::matchingLocales(language, QLocale::AnyScript, QLocale::AnyCountry);
    for (const QLocale &locale : locales) {
        const QString name = locale.nativeLanguageName();
        if (!name.isEmpty() && (shortest.isEmpty() || name.size() < shortest.size()))
            shortest = name;
    }
    names.insert(language, shortest);
    return shortest;
}

} // namespace

ServiceInfo::ServiceInfo(QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
{
}

QString ServiceInfo::address() const
{
    const QUrl url(BuildSettings::baseUrl());
    if (url.host().isEmpty())
        return QString();
    const QString host = url.host().contains(QLatin1Char(':')) ? QLatin1Char('[') + url.host() + QLatin1Char(']')
                                                                : url.host();
    return url.port() > 0 ? host + QLatin1Char(':') + QString::number(url.port()) : host;
}

void ServiceInfo::loadLanguages(const QString &token)
{
    if (m_reply)
        return;
    const QString base = BuildSettings::baseUrl();
    if (base.isEmpty()) {
        emit languagesError(QStringLiteral("Server URL not configured"));
        return;
    }
    QNetworkRequest request(QUrl(base + QStringLiteral("/languages")));
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray(ServiceRequest::kUserAgent));
    if (ServiceRequest::isSendableToken(token))
        request.setRawHeader("Authorization", QByteArray("Bearer ") + token.toUtf8());
    m_reply = m_network->get(request);
    connect(m_reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) {
        if (received > kMaxReplyBytes)
            m_reply->abort();
    });
    connect(m_reply, &QNetworkReply::finished, this, &ServiceInfo::finished);
    emit loadingChanged();
}

void ServiceInfo::finished()
{
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    reply->deleteLater();
    emit loadingChanged();

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->bytesAvailable() <= kMaxReplyBytes ? reply->readAll() : QByteArray();
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    QString message;
    if (status <= 0)
        message = QStringLiteral("Network error: ") + reply->errorString();
    else if (status < 200 || status > 299)
        message = QStringLiteral("HTTP %1: %2")
                      .arg(status)
                      .arg(object.value(QStringLiteral("error")).toString(
                          reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
    else if (!object.value(QStringLiteral("translations")).isArray() || !object.value(QStringLiteral("voices")).isArray())
        message = QStringLiteral("Unexpected reply to the language list");
    if (!message.isEmpty()) {
        qWarning().noquote() << "[ServiceInfo]" << message;
        emit languagesError(message);
        return;
    }

    m_translations.clear();
    m_voices.clear();
    const QJsonArray pairs = object.value(QStringLiteral("translations")).toArray();
    for (const QJsonValue &pair : pairs) {
        const QString from = pair.toObject().value(QStringLiteral("from")).toString();
        const QString to = pair.toObject().value(QStringLiteral("to")).toString();
        if (isCode(from) && isCode(to))
            m_translations.append(QVariantMap{{QStringLiteral("from"), from}, {QStringLiteral("to"), to}});
    }
    const QJsonArray voices = object.value(QStringLiteral("voices")).toArray();
    for (const QJsonValue &voice : voices) {
        if (isCode(voice.toString()) && !m_voices.contains(voice.toString()))
            m_voices.append(voice.toString());
    }
    m_loaded = true;
    emit languagesChanged();
}

QVariantList ServiceInfo::targetsFrom(const QString &language) const
{
    QVariantList targets;
    const QString from = language.toLower();
    for (const QVariant &pair : m_translations) {
        const QVariantMap map = pair.toMap();
        if (map.value(QStringLiteral("from")).toString() != from)
            continue;
        const QString to = map.value(QStringLiteral("to")).toString();
        targets.append(QVariantMap{{QStringLiteral("code"), to}, {QStringLiteral("name"), languageName(to)}});
    }
    std::sort(targets.begin(), targets.end(), [](const QVariant &a, const QVariant &b) {
        return QString::localeAwareCompare(a.toMap().value(QStringLiteral("name")).toString(),
                                           b.toMap().value(QStringLiteral("name")).toString()) < 0;
    });
    return targets;
}

QString ServiceInfo::languageName(const QString &code) const
{
    const QString lower = code.toLower();
    const QLocale locale(lower);
    // QLocale reads a code it does not know as the C locale.
    if (!isCode(lower) || locale.language() == QLocale::C || locale.language() == QLocale::AnyLanguage)
        return code.toUpper();
    // Qt knows each language's name in English and in the language itself.
    QString name = QLocale().language() == QLocale::English ? QString() : nativeName(locale.language());
    if (name.isEmpty())
        name = QLocale::languageToString(locale.language());
    return locale.toUpper(name.left(1)) + name.mid(1);
}

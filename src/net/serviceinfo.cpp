#include "net/serviceinfo.h"

#include "net/buildsettings.h"
#include "net/servicerequest.h"

#include <QCoreApplication>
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

// The names of the languages a summarizer service may translate to or narrate in, by
// two-letter code, in English for the translations to give in the user's language (Qt
// itself knows a language's name only in English and in the language itself).
struct LanguageName
{
    const char *code;
    const char *name;
};
const LanguageName kLanguageNames[] = {
    {"af", QT_TRANSLATE_NOOP("LanguageName", "Afrikaans")},
    {"an", QT_TRANSLATE_NOOP("LanguageName", "Aragonese")},
    {"ar", QT_TRANSLATE_NOOP("LanguageName", "Arabic")},
    {"be", QT_TRANSLATE_NOOP("LanguageName", "Belarusian")},
    {"bg", QT_TRANSLATE_NOOP("LanguageName", "Bulgarian")},
    {"br", QT_TRANSLATE_NOOP("LanguageName", "Breton")},
    {"bs", QT_TRANSLATE_NOOP("LanguageName", "Bosnian")},
    {"ca", QT_TRANSLATE_NOOP("LanguageName", "Catalan")},
    {"cs", QT_TRANSLATE_NOOP("LanguageName", "Czech")},
    {"cy", QT_TRANSLATE_NOOP("LanguageName", "Welsh")},
    {"da", QT_TRANSLATE_NOOP("LanguageName", "Danish")},
    {"de", QT_TRANSLATE_NOOP("LanguageName", "German")},
    {"el", QT_TRANSLATE_NOOP("LanguageName", "Greek")},
    {"en", QT_TRANSLATE_NOOP("LanguageName", "English")},
    {"eo", QT_TRANSLATE_NOOP("LanguageName", "Esperanto")},
    {"es", QT_TRANSLATE_NOOP("LanguageName", "Spanish")},
    {"et", QT_TRANSLATE_NOOP("LanguageName", "Estonian")},
    {"eu", QT_TRANSLATE_NOOP("LanguageName", "Basque")},
    {"fa", QT_TRANSLATE_NOOP("LanguageName", "Persian")},
    {"fi", QT_TRANSLATE_NOOP("LanguageName", "Finnish")},
    {"fr", QT_TRANSLATE_NOOP("LanguageName", "French")},
    {"ga", QT_TRANSLATE_NOOP("LanguageName", "Irish")},
    {"gl", QT_TRANSLATE_NOOP("LanguageName", "Galician")},
    {"he", QT_TRANSLATE_NOOP("LanguageName", "Hebrew")},
    {"hi", QT_TRANSLATE_NOOP("LanguageName", "Hindi")},
    {"hr", QT_TRANSLATE_NOOP("LanguageName", "Croatian")},
    {"hu", QT_TRANSLATE_NOOP("LanguageName", "Hungarian")},
    {"id", QT_TRANSLATE_NOOP("LanguageName", "Indonesian")},
    {"is", QT_TRANSLATE_NOOP("LanguageName", "Icelandic")},
    {"it", QT_TRANSLATE_NOOP("LanguageName", "Italian")},
    {"ja", QT_TRANSLATE_NOOP("LanguageName", "Japanese")},
    {"kk", QT_TRANSLATE_NOOP("LanguageName", "Kazakh")},
    {"ko", QT_TRANSLATE_NOOP("LanguageName", "Korean")},
    {"lt", QT_TRANSLATE_NOOP("LanguageName", "Lithuanian")},
    {"lv", QT_TRANSLATE_NOOP("LanguageName", "Latvian")},
    {"mk", QT_TRANSLATE_NOOP("LanguageName", "Macedonian")},
    {"ms", QT_TRANSLATE_NOOP("LanguageName", "Malay")},
    {"mt", QT_TRANSLATE_NOOP("LanguageName", "Maltese")},
    {"nb", QT_TRANSLATE_NOOP("LanguageName", "Norwegian Bokmål")},
    {"nl", QT_TRANSLATE_NOOP("LanguageName", "Dutch")},
    {"nn", QT_TRANSLATE_NOOP("LanguageName", "Norwegian Nynorsk")},
    {"oc", QT_TRANSLATE_NOOP("LanguageName", "Occitan")},
    {"pl", QT_TRANSLATE_NOOP("LanguageName", "Polish")},
    {"pt", QT_TRANSLATE_NOOP("LanguageName", "Portuguese")},
    {"ro", QT_TRANSLATE_NOOP("LanguageName", "Romanian")},
    {"ru", QT_TRANSLATE_NOOP("LanguageName", "Russian")},
    {"sk", QT_TRANSLATE_NOOP("LanguageName", "Slovak")},
    {"sl", QT_TRANSLATE_NOOP("LanguageName", "Slovenian")},
    {"sq", QT_TRANSLATE_NOOP("LanguageName", "Albanian")},
    {"sr", QT_TRANSLATE_NOOP("LanguageName", "Serbian")},
    {"sv", QT_TRANSLATE_NOOP("LanguageName", "Swedish")},
    {"sw", QT_TRANSLATE_NOOP("LanguageName", "Swahili")},
    {"tr", QT_TRANSLATE_NOOP("LanguageName", "Turkish")},
    {"uk", QT_TRANSLATE_NOOP("LanguageName", "Ukrainian")},
    {"ur", QT_TRANSLATE_NOOP("LanguageName", "Urdu")},
    {"vi", QT_TRANSLATE_NOOP("LanguageName", "Vietnamese")},
    {"zh", QT_TRANSLATE_NOOP("LanguageName", "Chinese")},
};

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
    // The name in the texts' language: the translations give the names they know, and the
    // texts are English where no translation was loaded (a phone in a language without one, or
    // no locale at all), whatever the locale says.
    for (const LanguageName &known : kLanguageNames) {
        if (lower == QLatin1String(known.code))
            return QCoreApplication::translate("LanguageName", known.name);
    }
    // A language outside those: its name in itself when the texts are translated, which a
    // reader of that language at least knows; Qt's English name when the texts are English.
    const bool namesTranslated = QCoreApplication::translate("LanguageName", "English") != QLatin1String("English");
    QString name = namesTranslated ? nativeName(locale.language()) : QString();
    if (name.isEmpty())
        name = QLocale::languageToString(locale.language());
    return locale.toUpper(name.left(1)) + name.mid(1);
}

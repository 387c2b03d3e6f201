#ifndef SERVICEINFO_H
#define SERVICEINFO_H

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

class QNetworkAccessManager;
class QNetworkReply;

// What the app knows of its summarizer service beyond the client's requests: the address it
// is reached at, and the languages it translates and narrates, asked of the service once per
// session with the service's own list route. Language names are in the language of the app's
// texts: the translations name the languages a service usually offers, and a language outside
// those is named in itself when the texts are translated, by Qt's English name otherwise.
class ServiceInfo : public QObject
{
    Q_OBJECT
    // The service's host (and port, when the address names one); empty when this build has no
    // service.
    Q_PROPERTY(QString address READ address CONSTANT)
    // The installed language pairs as objects with "from" and "to", two-letter codes.
    Q_PROPERTY(QVariantList translations READ translations NOTIFY languagesChanged)
    // The two-letter codes of the narration voices.
    Q_PROPERTY(QStringList voices READ voices NOTIFY languagesChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY languagesChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)

public:
    explicit ServiceInfo(QObject *parent = nullptr);

    QString address() const;
    QVariantList translations() const { return m_translations; }
    QStringList voices() const { return m_voices; }
    bool loaded() const { return m_loaded; }
    bool loading() const { return m_reply != nullptr; }

    // Asks the service for its languages with the session token; ends in languagesChanged or
    // languagesError. A call while one is under way does nothing.
    Q_INVOKABLE void loadLanguages(const QString &token);
    // The languages a text in the language can be translated into, as objects with "code" and
    // "name", in the order of their names.
    Q_INVOKABLE QVariantList targetsFrom(const QString &language) const;
    // The name of the language of a two-letter code, with a capital; the code in capitals when
    // Qt does not know it.
    Q_INVOKABLE QString languageName(const QString &code) const;

signals:
    void languagesChanged();
    void loadingChanged();
    // "Network error: ..." or "HTTP <status>: <the service's message>", as the client words
    // its failures.
    void languagesError(const QString &errorMessage);

private:
    void finished();

    QNetworkAccessManager *m_network;
    QNetworkReply *m_reply = nullptr;
    QVariantList m_translations;
    QStringList m_voices;
    bool m_loaded = false;
};

#endif // SERVICEINFO_H

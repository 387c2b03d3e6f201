#ifndef SUMMARIZERCLIENT_H
#define SUMMARIZERCLIENT_H

#include <QByteArray>
#include <QJsonArray>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QUrl;

// The client of the remote summarizer service. It keeps the session token and runs at most
// one request at a time. Every request it sends ends in exactly one outcome signal, and so
// does an operation refused by its checks (on its error signal), except hello() without a
// token, which does nothing.
class SummarizerClient : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString token READ token NOTIFY tokenChanged)
    Q_PROPERTY(QString tokenExpiration READ tokenExpiration NOTIFY tokenExpirationChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    enum RequestType {
        RegisterRequest = 0,
        LoginRequest = 1,
        SummarizeRequest = 2,
        GetSummariesRequest = 3,
        PostSummariesStatusRequest = 4,
        HelloRequest = 5,
        UpdatePreferencesRequest = 6,
        TranslateSummaryRequest = 7,
        RequestNarrationRequest = 8
    };

    explicit SummarizerClient(QObject *parent = nullptr);

    QString token() const { return m_token; }
    QString tokenExpiration() const { return m_tokenExpiration; }
    bool busy() const { return m_busy; }

    Q_INVOKABLE void registerUser(const QString &userHandle, const QString &password);
    Q_INVOKABLE void login(const QString &userHandle, const QString &password);
    Q_INVOKABLE void summarize(const QString &url, const QString &translation = QString(), bool narration = false);
    Q_INVOKABLE void loadTokenFromConfig();
    Q_INVOKABLE void logout();
    Q_INVOKABLE void hello();
    Q_INVOKABLE void updatePreferences(bool picksOptIn, const QString &preferredLanguage);
    Q_INVOKABLE void getSummaries(int limit, const QString &cursor, const QString &status = QString(),
                                  const QString &lang = QString());
    Q_INVOKABLE void postSummariesStatus(const QVariantList &updates, const QString &status);
    Q_INVOKABLE void translateSummary(const QString &summaryId, const QString &language);
    Q_INVOKABLE void requestSummaryNarration(const QString &summaryId, const QString &language);

signals:
    void registrationSuccess();
    void registrationError(const QString &errorMessage);
    void loginSuccess();
    void loginError(const QString &errorMessage);
    void summarizeSuccess(const QString &title, const QString &markdown, const QString &source,
                          const QVariantList &images, const QVariantList &links, const QVariantList &tags);
    void summarizeError(const QString &errorMessage);
    void summarizeStarted();
    void summariesReceived(const QJsonArray &items, const QString &nextCursor);
    void getSummariesError(const QString &errorMessage);
    void getSummariesProgress(int currentPage);
    void statusUpdateSuccess();
    void statusUpdateError(const QString &errorMessage);
    void helloSuccess();
    void helloUnauthorized();
    void helloError(const QString &errorMessage);
    void preferencesUpdateSuccess();
    void preferencesUpdateError(const QString &errorMessage);
    void translateSummarySuccess(const QVariantMap &summary);
    void translateSummaryError(const QString &errorMessage);
    void translateSummaryStarted();
    void requestNarrationStarted();
    void requestNarrationError(const QString &errorMessage);
    void tokenChanged();
    void tokenExpirationChanged();
    void tokenExpired();
    void busyChanged();

private slots:
    void onNetworkReplyFinished();

private:
    QString getBaseUrl();
    QString getSecret();
    void setToken(const QString &token);
    void setBusy(bool busy);
    void persistTokenToConfig(const QString &token);
    void parseSummarizeResponse(const QByteArray &body);
    void parseGetSummariesResponse(const QByteArray &body);
    void parseTranslateResponse(const QByteArray &body);

    // Ends the request in flight; its handler reports it failed before this returns.
    void abortCurrentRequest();
    // Drops the page request in flight without reporting it (superseded by a newer page call).
    void discardCurrentReply();
    void prepareRequest(QNetworkRequest &request, bool withContentType, bool withAuthorization) const;
    void startRequest(RequestType type, QNetworkReply *reply, bool raiseBusy = true);
    void emitFailure(RequestType type, bool replyReportedError, int status, const QString &message);
    // The error signal of a kind of request, from one table.
    void emitError(RequestType type, const QString &message);
    // The checks that come before a request is sent; each emits the kind's error when it fails.
    bool requireToken(RequestType type);
    QString baseUrlFor(RequestType type);
    bool serviceUrl(RequestType type, const QString &address, QUrl *url);
    QString httpMessage(RequestType type, int status, const QByteArray &body);
    void sendCredentials(RequestType type, const QString &userHandle, const QString &password);
    void sendSummaryRequest(RequestType type, const QString &summaryId, const QString &language);
    // Clears busy unless a slot started a new request meanwhile. A failure clears it after its
    // error signal; a success before its signal, except translateSummaryStarted and an
    // accepted narration's requestNarrationStarted, which come first.
    void finishBusy();

    QNetworkAccessManager *m_networkManager;
    QNetworkReply *m_currentReply;
    QString m_token;
    QString m_tokenExpiration;
    bool m_busy;
    RequestType m_currentRequestType;
    int m_getSummariesLimit;
    int m_getSummariesPage;
    QString m_getSummariesStatusFilter;
    QString m_getSummariesLangFilter;
};

#endif // SUMMARIZERCLIENT_H

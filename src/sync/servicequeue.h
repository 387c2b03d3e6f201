#ifndef SERVICEQUEUE_H
#define SERVICEQUEUE_H

#include "filemanager.h"
#include "summaryaudiocachefetcher.h"
#include "sync/requestkinds.h"

#include <QHash>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVector>

#include <functional>
#include <utility>

class QNetworkAccessManager;
class QNetworkReply;

// The one owner of the app's traffic with the service and of its session. The client runs one
// request at a time and aborts the one in flight when the next starts, so every call goes
// through this queue; each call ends with one of its kind's outcome signals (see
// requestkinds.h), which starts the next. The session's token is the client's; the queue hands
// it to the narration fetcher, and a refusal (401) by either, or a logout, ends it for both.
// Changes the user makes to the library (deletions, read, keep and unread) wait in an outbox,
// kept in a file beside the configuration, until the service has taken them, so that they
// survive a restart while the service cannot be reached and a sync does not undo them. They
// belong to the account they were made in: a logout drops them, and so does a login of another
// account after the session ended otherwise; each time with a log line.
class ServiceQueue : public QObject
{
    Q_OBJECT
    Q_PROPERTY(SummarizerClient *client READ client WRITE setClient NOTIFY clientChanged)
    Q_PROPERTY(SummaryAudioCacheFetcher *fetcher READ fetcher WRITE setFetcher NOTIFY fetcherChanged)
    Q_PROPERTY(FileManager *fileManager READ fileManager WRITE setFileManager NOTIFY fileManagerChanged)
    Q_PROPERTY(bool loggedIn READ loggedIn NOTIFY loggedInChanged)
    // The session's token, for the app's other senders: it changes only once anything of
    // another account has been let go (see accountChanged).
    Q_PROPERTY(QString token READ token NOTIFY loggedInChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(int outboxSize READ outboxSize NOTIFY outboxChanged)

public:
    explicit ServiceQueue(QObject *parent = nullptr);
    ~ServiceQueue() override;

    SummarizerClient *client() const { return m_client.data(); }
    void setClient(SummarizerClient *client);
    SummaryAudioCacheFetcher *fetcher() const { return m_fetcher.data(); }
    void setFetcher(SummaryAudioCacheFetcher *fetcher);
    FileManager *fileManager() const { return m_fileManager.data(); }
    void setFileManager(FileManager *fileManager);
    bool loggedIn() const;
    QString token() const;
    bool busy() const { return m_running || !m_waiting.isEmpty(); }
    int outboxSize() const { return m_outbox.size(); }

    Q_INVOKABLE void registerUser(const QString &userHandle, const QString &password);
    Q_INVOKABLE void login(const QString &userHandle, const QString &password);
    Q_INVOKABLE void hello();
    Q_INVOKABLE void updatePreferences(bool picksOptIn, const QString &preferredLanguage);
    Q_INVOKABLE void summarize(const QString &url, const QString &translation = QString(), bool narration = false);
    Q_INVOKABLE void translateSummary(const QString &summaryId, const QString &language);
    Q_INVOKABLE void requestSummaryNarration(const QString &summaryId, const QString &language);
    // Ends the session for the client and the fetcher; what waits in the outbox belonged to it
    // and is dropped.
    Q_INVOKABLE void logout();

    // Removes the summary from the phone (with its narrations) and from the service: at once
    // when it can be reached, otherwise at a later sync. False when it is not on the phone.
    Q_INVOKABLE bool deleteSummary(const QString &summaryId);
    // Sends a read, keep or unread decision (progress from 0 to 1 when known) through the outbox.
    Q_INVOKABLE void sendStatus(const QString &summaryId, int version, const QString &status,
                                const QVariant &progress = QVariant());
    // Sends what waits in the outbox and is not on its way.
    Q_INVOKABLE void flushOutbox();

    // A page of the library (see SummarizerClient::getSummaries), queued like every call.
    void getSummaries(int limit, const QString &cursor);
    // What the outbox holds for a summary: "delete", "read", "keep", "unread" or empty.
    QString pendingChange(const QString &summaryId) const;
    // For tests: the outbox file.
    static QString outboxPath();

signals:
    void clientChanged();
    void fetcherChanged();
    void fileManagerChanged();
    void loggedInChanged();
    void busyChanged();
    void outboxChanged();
    // The outcomes of a deletion sent to the service.
    void summaryDeleted(const QString &summaryId);
    void deleteFailed(const QString &summaryId, const QString &errorMessage);
    // The outcomes of an "unread" decision sent to the service.
    void unreadSent(const QString &summaryId);
    void unreadFailed(const QString &summaryId, const QString &errorMessage);
    // The session ended: refused by the service, or logged out.
    void sessionEnded();
    // The user logged out, or another account logged in: what waits for the last account
    // (its jobs, say) is to be let go. Emitted before the new session's token is told.
    void accountChanged();
    // Every call's end, with whether its outcome was a success.
    void callFinished(RequestKind kind, bool ok);

private:
    struct Call
    {
        RequestKind kind = RequestKind::Count;
        std::function<void()> start;
        std::function<void(bool ok)> done;
    };
    struct Change
    {
        QString id;
        QString action; // "delete", "read", "keep" or "unread"
        int version = 0;
        QVariant progress;
        bool sending = false;
        // Which decision this is: a newer one for the same summary replaces it, and the end
        // of the older one's request must not touch the newer.
        quint64 serial = 0;
    };

    // Connects the rows of the outcome table: the queue's own (own) or the client's.
    template <RequestKind Kind>
    void connectOutcomes(bool own);
    template <std::size_t... Index>
    void connectAllOutcomes(std::index_sequence<Index...>, bool own);
    template <typename Sender, typename... Args>
    void connectOutcome(RequestKind kind, const Outcome<void (Sender::*)(Args...)> &outcome, bool own);

    void enqueue(RequestKind kind, std::function<void()> start, std::function<void(bool)> done = nullptr);
    void outcome(RequestKind kind, bool ok);
    void pump();
    void sendDelete(const QString &summaryId);
    void onDeleteFinished(QNetworkReply *reply, const QString &summaryId);
    void sendUnread(const QString &summaryId, const QVariantMap &update);
    void onUnreadFinished(QNetworkReply *reply, const QString &summaryId);
    // A request to the service with the session's token; empty when none can be sent.
    QNetworkRequest serviceRequest(const QString &path, QString *why) const;
    // The account whose session this is, as far as it is known.
    QString sessionUser() const;
    void takeSession();
    void dropOutbox(const QString &why);
    void endSession();
    void handSessionToFetcher();
    int changeIndex(const QString &summaryId) const;
    void setChange(Change change);
    void removeChange(const QString &summaryId);
    void loadOutbox();
    void saveOutbox() const;

    QPointer<SummarizerClient> m_client;
    QPointer<SummaryAudioCacheFetcher> m_fetcher;
    QPointer<FileManager> m_fileManager;
    QNetworkAccessManager *m_network;
    QQueue<Call> m_waiting;
    Call m_current;
    bool m_running = false;
    bool m_pumpScheduled = false;
    QVector<Change> m_outbox;
    quint64 m_nextSerial = 0;
    // The account the outbox's changes were made in (empty when not known), and the one
    // being logged in to.
    QString m_outboxUser;
    QString m_loginUser;
    QString m_sessionUser;
    QVector<QMetaObject::Connection> m_clientConnections;
};

// The deletion row of the outcome table (see requestkinds.h).
constexpr auto OutcomeSignals<RequestKind::Delete>::all()
{
    return std::make_tuple(succeeded(&ServiceQueue::summaryDeleted), failed(&ServiceQueue::deleteFailed));
}
// The "unread" row.
constexpr auto OutcomeSignals<RequestKind::Unread>::all()
{
    return std::make_tuple(succeeded(&ServiceQueue::unreadSent), failed(&ServiceQueue::unreadFailed));
}

#endif // SERVICEQUEUE_H

#ifndef SORVANE_SERVICE_SERVICE_H
#define SORVANE_SERVICE_SERVICE_H

#include "httpserver.h"
#include "loginguard.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

class Narrator;
class Store;
class Translator;
class Workers;

struct ServiceOptions
{
    QString dataDir; // the client secret and the narrations; shared by every process of one service
    QString database; // "postgresql://..." for a shared PostgreSQL store; empty: SQLite in dataDir
    bool api = true;    // answers HTTP
    bool worker = true; // runs the queued work
    int leaseSeconds = 30; // how long a job stays a dead worker's before another takes it (PostgreSQL)
    QString listenAddress = QStringLiteral("127.0.0.1");
    int port = 47700;
    QString certificate;
    QString key;
    bool allowPrivateTargets = false;
    int workers = 2;
    int jobSeconds = 20; // a page's fetch, extraction and summary
    HttpLimits http;
    // Failed logins per handle and per address, and logins at once; null for no limits.
    std::optional<LoginLimits> logins = LoginLimits();
    QString apertium = QStringLiteral("apertium");
};

// The summarizer service: its store, its workers and its HTTP API, started and stopped as one.
class Service
{
public:
    explicit Service(ServiceOptions options);
    ~Service();

    // Opens the data folder (creating it and the client secret on first use) and binds the
    // listening socket. Returns false with a reason.
    bool start(QString *error);
    int port() const { return m_port; }
    // Serves until stop() is called from another thread.
    void serve();
    // Returns false when a worker is still busy after the grace: the process should then end
    // at once, and that job runs again at the next start.
    bool stop();

    // The data folder's client secret, created owner-only when it does not exist yet.
    static QByteArray loadOrCreateSecret(const QString &dataDir, QString *error);
    static bool isLoopbackAddress(const QString &address);

private:
    bool checkOptions(QString *error) const;
    bool prepareDataFolder(const QString &narrationDir, QString *error);
    bool openStore(QString *error);
    bool startRoles(const QString &narrationDir, QString *error);
    bool startApi(const QString &narrationDir, QString *error);

    ServiceOptions m_options;
    QByteArray m_secret;
    std::unique_ptr<Store> m_store;
    std::unique_ptr<Translator> m_translator;
    std::unique_ptr<Narrator> m_narrator;
    std::unique_ptr<Workers> m_workers;
    std::unique_ptr<LoginGuard> m_logins;
    std::unique_ptr<HttpServer> m_server;
    int m_port = 0;
    std::mutex m_stopMutex;
    std::condition_variable m_stopped;
    bool m_stopping = false;
};

#endif

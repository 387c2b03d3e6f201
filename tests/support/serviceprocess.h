#ifndef SERVICEPROCESS_H
#define SERVICEPROCESS_H

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The summarizer service's own program, run for one test in a temporary data folder, on a
// free loopback port unless told otherwise. Its log (standard error) is kept for assertions.
class ServiceProcess
{
public:
    explicit ServiceProcess(QString program);
    ~ServiceProcess();

    // Runs the service in a session of its own, as a service manager would start it on a
    // machine of its own: the kernel then shares the processors between it and the starting
    // program as between two sessions, not within one (before start()).
    void setOwnSession(bool own) { m_process.ownSession = own; }
    // Writes the client secret the service will use (before its first start).
    bool writeSecret(const QByteArray &secret);
    // Starts the service and waits until it has written its port file.
    bool start(const QStringList &arguments = {QStringLiteral("--allow-private-targets")},
               const QString &listen = QStringLiteral("127.0.0.1"), int port = 0);
    // Stops it with SIGTERM; returns whether it ended cleanly with exit code 0.
    bool stop();

    bool isRunning() const { return m_process.state() == QProcess::Running; }
    qint64 processId() const { return m_process.processId(); }
    QString dataDir() const { return m_data.path(); }
    // The PostgreSQL database the service uses when the tests run against that engine
    // (SORVANE_TEST_ENGINE=postgresql); empty with SQLite.
    QString database() const { return m_database; }
    QString baseUrl() const { return QStringLiteral("http://%1:%2").arg(m_listen).arg(m_port); }
    int port() const { return m_port; }
    QByteArray secret() const;
    // Everything the service has logged so far.
    QString log();
    // Waits until a log line contains the text.
    bool waitForLog(const QString &text, int timeoutMs = 20000);

private:
    class Process : public QProcess
    {
    public:
        bool ownSession = false;

    protected:
        void setupChildProcess() override;
    };

    QString m_program;
    QTemporaryDir m_data;
    Process m_process;
    QByteArray m_log;
    QString m_listen;
    QString m_database;
    int m_port = 0;
};

struct HttpResult
{
    int status = 0;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    QJsonObject json() const;
    QString error() const { return json().value(QStringLiteral("error")).toString(); }
    QByteArray header(const QByteArray &name) const;
};

// Plain requests to the service, answered synchronously (the event loop runs meanwhile).
class ServiceHttp
{
public:
    explicit ServiceHttp(QString baseUrl) : m_baseUrl(std::move(baseUrl)) {}

    HttpResult send(const QByteArray &method, const QString &path, const QByteArray &body = QByteArray(),
                    const QList<QPair<QByteArray, QByteArray>> &headers = {});
    HttpResult get(const QString &path, const QByteArray &token);
    HttpResult post(const QString &path, const QJsonObject &body, const QByteArray &token);

    // Registers (with the secret) and logs in; returns the token, empty on failure.
    QByteArray account(const QString &handle, const QString &password, const QByteArray &secret);
    // Pages through /summaries (with an optional status path and query) until the end.
    QJsonArray allSummaries(const QByteArray &token, int limit = 100, const QString &extra = QString());
    // Polls /summaries until a summary of the source appears that satisfies the check.
    QJsonObject waitForSummary(const QByteArray &token, const QString &source,
                               const std::function<bool(const QJsonObject &)> &ready = nullptr,
                               int timeoutMs = 30000);

private:
    QString m_baseUrl;
};

#endif // SERVICEPROCESS_H

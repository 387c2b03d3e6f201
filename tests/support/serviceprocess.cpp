#include "serviceprocess.h"

#include "pgcluster.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <functional>

#include <unistd.h>

void ServiceProcess::Process::setupChildProcess()
{
    if (ownSession)
        ::setsid();
}

ServiceProcess::ServiceProcess(QString program)
    : m_program(std::move(program))
{
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // Read as it comes, so that a talkative service never blocks on a full pipe.
    QObject::connect(&m_process, &QProcess::readyReadStandardError, &m_process,
                     [this] { m_log += m_process.readAllStandardError(); });
}

ServiceProcess::~ServiceProcess()
{
    stop();
}

bool ServiceProcess::writeSecret(const QByteArray &secret)
{
    QFile file(m_data.path() + QStringLiteral("/client-secret"));
    if (!file.open(QIODevice::WriteOnly) || file.write(secret + '\n') != secret.size() + 1)
        return false;
    file.close();
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

bool ServiceProcess::start(const QStringList &arguments, const QString &listen, int port)
{
    const QString portFile = m_data.path() + QStringLiteral("/port");
    QFile::remove(portFile);
    m_listen = listen;
    QStringList engine;
    if (PgCluster::wanted() && !arguments.contains(QStringLiteral("--database"))) {
        if (m_database.isEmpty()) {
            QString error;
            PgCluster *cluster = PgCluster::shared(&error);
            static int made = 0;
            if (cluster)
                m_database = cluster->createDatabase(QStringLiteral("service%1").arg(++made), &error);
            if (m_database.isEmpty()) {
                m_log += "PostgreSQL for the test: " + error.toUtf8() + '\n';
                return false;
            }
        }
        engine = QStringList{QStringLiteral("--database"), m_database};
    }
    m_process.start(m_program, QStringList{QStringLiteral("--data"), m_data.path(), QStringLiteral("--listen"), listen,
                                           QStringLiteral("--port"), QString::number(port),
                                           QStringLiteral("--port-file"), portFile}
                                   + engine + arguments);
    if (!m_process.waitForStarted(10000))
        return false;
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        QFile file(portFile);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray written = file.readAll().trimmed();
            m_port = written.toInt();
            // A worker without the API writes port 0 once it works.
            if (m_port > 0 || written == "0")
                return true;
        }
        m_process.waitForReadyRead(50);
        m_log += m_process.readAllStandardError();
    }
    m_log += m_process.readAllStandardError();
    return false;
}

bool ServiceProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return false;
    m_process.terminate();
    if (!m_process.waitForFinished(30000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
        return false;
    }
    m_log += m_process.readAllStandardError();
    return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

QByteArray ServiceProcess::secret() const
{
    QFile file(m_data.path() + QStringLiteral("/client-secret"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

QString ServiceProcess::log()
{
    m_log += m_process.readAllStandardError();
    return QString::fromUtf8(m_log);
}

bool ServiceProcess::waitForLog(const QString &text, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!log().contains(text)) {
        if (deadline.hasExpired())
            return false;
        // The event loop runs too: a loopback page server in the test must answer meanwhile.
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

QJsonObject HttpResult::json() const
{
    return QJsonDocument::fromJson(body).object();
}

QByteArray HttpResult::header(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return QByteArray();
}

HttpResult ServiceHttp::send(const QByteArray &method, const QString &path, const QByteArray &body,
                             const QList<QPair<QByteArray, QByteArray>> &headers)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(m_baseUrl + path));
    for (const auto &h : headers)
        request.setRawHeader(h.first, h.second);
    QNetworkReply *reply = manager.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    HttpResult result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    result.headers = reply->rawHeaderPairs();
    reply->abort();
    delete reply;
    return result;
}

HttpResult ServiceHttp::get(const QString &path, const QByteArray &token)
{
    return send("GET", path, QByteArray(), {{"Authorization", "Bearer " + token}});
}

HttpResult ServiceHttp::post(const QString &path, const QJsonObject &body, const QByteArray &token)
{
    return send("POST", path, QJsonDocument(body).toJson(),
                {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}});
}

QByteArray ServiceHttp::account(const QString &handle, const QString &password, const QByteArray &secret)
{
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("user_handle"), handle},
                                                      {QStringLiteral("password"), password}})
                                .toJson();
    const HttpResult registered = send("POST", QStringLiteral("/register"), body,
                                       {{"X-Sorvane-Secret", secret}, {"Content-Type", "application/json"}});
    if (registered.status != 201)
        return QByteArray();
    const HttpResult login = send("POST", QStringLiteral("/login"), body, {{"Content-Type", "application/json"}});
    return login.json().value(QStringLiteral("token")).toString().toUtf8();
}

QJsonArray ServiceHttp::allSummaries(const QByteArray &token, int limit, const QString &extra)
{
    QJsonArray all;
    QString cursor;
    for (int page = 0; page < 1000; ++page) {
        QString path = QStringLiteral("/summaries%1?limit=%2").arg(extra).arg(limit);
        if (!cursor.isEmpty())
            path += QStringLiteral("&cursor=") + QString::fromLatin1(QUrl::toPercentEncoding(cursor));
        const HttpResult result = get(path, token);
        if (result.status != 200)
            return QJsonArray();
        const QJsonObject object = result.json();
        for (const QJsonValue &item : object.value(QStringLiteral("items")).toArray())
            all.append(item);
        cursor = object.value(QStringLiteral("next_cursor")).toString();
        if (cursor.isEmpty())
            break;
    }
    return all;
}

QJsonObject ServiceHttp::waitForSummary(const QByteArray &token, const QString &source,
                                        const std::function<bool(const QJsonObject &)> &ready, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        for (const QJsonValue &item : allSummaries(token)) {
            const QJsonObject summary = item.toObject();
            if (summary.value(QStringLiteral("source")).toString() == source && (!ready || ready(summary)))
                return summary;
        }
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return QJsonObject();
}

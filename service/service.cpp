/*
 * Brings the service up step by step and takes it down again. start() checks the options, prepares
 * the data folder, opens the store, then starts the API and the workers; the first step that fails
 * puts its reason in *error and ends the chain. serve() then holds one thread until stop() is
 * called from another. The routes and the workers get pointers or references to the store,
 * translator and narrator owned here, so these are built first.
 */
#include "service.h"

#include "api.h"
#include "credentials.h"
#include "narrator.h"
#include "pgstore.h"
#include "sqlitestore.h"
#include "translator.h"
#include "workers.h"

#include <QDebug>
#include <QDir>
#include <QFile>

#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Service::Service(ServiceOptions options)
    : m_options(std::move(options))
{
}

Service::~Service()
{
    // The workers hold references to the store, the translator and the narrator, so they are
    // stopped and destroyed while all three still exist.
    stop();
    m_workers.reset();
}

bool Service::isLoopbackAddress(const QString &address)
{
    if (address == QLatin1String("localhost"))
        return true;
    // Nothing is resolved: a host name other than "localhost" parses as neither IPv4 nor IPv6 and
    // so counts as not loopback.
    const QByteArray text = address.toLatin1();
    in_addr v4;
    if (inet_pton(AF_INET, text.constData(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6;
    return inet_pton(AF_INET6, text.constData(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

QByteArray Service::loadOrCreateSecret(const QString &dataDir, QString *error)
{
    const QByteArray path = QFile::encodeName(dataDir + QStringLiteral("/client-secret"));
    // O_EXCL makes the call fail with EEXIST when the file is there, so an existing secret is kept
    // and read below.
    int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
        const QByteArray secret = Credentials::newSecret() + '\n';
        const bool written = ::write(fd, secret.constData(), size_t(secret.size())) == secret.size();
        ::close(fd);
        // A short write counts as a failure too; the file is removed, or the next start would take
        // the partial secret as the real one.
        if (!written) {
            ::unlink(path.constData());
            *error = QStringLiteral("cannot write %1").arg(QString::fromLocal8Bit(path));
            return QByteArray();
        }
    } else if (errno != EEXIST) {
        *error = QStringLiteral("cannot create %1: %2").arg(QString::fromLocal8Bit(path), QString::fromLocal8Bit(strerror(errno)));
        return QByteArray();
    }
    // A secret just created is read back as well, so both cases pass the same permission check and
    // trimming.
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1").arg(file.fileName());
        return QByteArray();
    }
    // Mode 0600 or 0400 passes; 0640 is refused for its group read bit.
    if (file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup
                              | QFileDevice::WriteOther)) {
        *error = QStringLiteral("%1 must be readable by its owner only (chmod 600)").arg(file.fileName());
        return QByteArray();
    }
    const QByteArray secret = file.readAll().trimmed();
    if (secret.isEmpty())
        *error = QStringLiteral("%1 is empty").arg(file.fileName());
    // An empty result means failure to the caller, and *error is set by then.
    return secret;
}

bool Service::start(QString *error)
{
    const QString narrationDir = m_options.dataDir + QStringLiteral("/audio");
    return checkOptions(error) && prepareDataFolder(narrationDir, error) && openStore(error)
        && startRoles(narrationDir, error);
}

// The options that cannot work together, refused before anything is made.
bool Service::checkOptions(QString *error) const
{
    if (m_options.dataDir.isEmpty()) {
        *error = QStringLiteral("no data folder given");
        return false;
    }
    // Either option alone already asks for TLS, so a lone certificate is refused rather than
    // ignored in favour of plain HTTP.
    const bool tls = !m_options.certificate.isEmpty() || !m_options.key.isEmpty();
    if (tls && (m_options.certificate.isEmpty() || m_options.key.isEmpty())) {
        *error = QStringLiteral("HTTPS needs both --cert and --key");
        return false;
    }
    if (!tls && !isLoopbackAddress(m_options.listenAddress)) {
        *error = QStringLiteral("listening on %1 needs --cert and --key (HTTPS); plain HTTP is served on loopback only")
                     .arg(m_options.listenAddress);
        return false;
    }
    // Must come before prepareDataFolder(), which may call Credentials::newSecret().
    if (!Credentials::initialize()) {
        *error = QStringLiteral("libsodium cannot start");
        return false;
    }
    return true;
}

// The data folder, owner-only, with its narrations folder and the client secret.
bool Service::prepareDataFolder(const QString &narrationDir, QString *error)
{
    // mkpath() makes missing parents too, so this also creates the data folder itself, and it
    // succeeds when both exist.
    if (!QDir().mkpath(narrationDir)) {
        *error = QStringLiteral("cannot create %1").arg(narrationDir);
        return false;
    }
    QFile::setPermissions(m_options.dataDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_secret = loadOrCreateSecret(m_options.dataDir, error);
    return !m_secret.isEmpty();
}

// SQLite in the data folder, or the shared PostgreSQL database.
bool Service::openStore(QString *error)
{
    if (m_options.database.isEmpty())
        m_store = std::make_unique<SqliteStore>(m_options.dataDir + QStringLiteral("/service.db"));
    else
        m_store = std::make_unique<PgStore>(m_options.database, std::chrono::seconds(m_options.leaseSeconds));
    QString storeError;
    if (!m_store->open(&storeError)) {
        *error = QStringLiteral("cannot open the database: %1").arg(storeError);
        return false;
    }
    return true;
}

// The HTTP API and the worker threads, each when its role asks for it.
bool Service::startRoles(const QString &narrationDir, QString *error)
{
    m_translator = std::make_unique<Translator>(m_options.apertium);
    m_narrator = std::make_unique<Narrator>();
    // The API goes first: if its port cannot be bound, start() fails before a worker thread has
    // been started.
    if (m_options.api && !startApi(narrationDir, error))
        return false;
    FetchLimits limits;
    limits.allowPrivateTargets = m_options.allowPrivateTargets;
    Workers::Options workerOptions;
    workerOptions.jobBudget = std::chrono::seconds(m_options.jobSeconds);
    // Built even without the worker role, which decides only whether start() is called on it.
    m_workers = std::make_unique<Workers>(*m_store, *m_translator, *m_narrator, narrationDir, limits, workerOptions);
    if (m_options.worker)
        m_workers->start(m_options.workers);
    return true;
}

bool Service::startApi(const QString &narrationDir, QString *error)
{
    m_server = std::make_unique<HttpServer>(m_options.http, m_options.certificate, m_options.key);
    if (!m_server->isValid()) {
        *error = QStringLiteral("cannot load the certificate or key");
        return false;
    }
    // Without login limits m_logins stays null, and the routes get a null pointer.
    if (m_options.logins)
        m_logins = std::make_unique<LoginGuard>(*m_options.logins);

    ApiContext context;
    context.store = m_store.get();
    context.translator = m_translator.get();
    context.narrator = m_narrator.get();
    context.secret = m_secret;
    context.narrationDir = narrationDir;
    context.logins = m_logins.get();
    installRoutes(m_server->routes(), context);

    // The port is taken from bind()'s result, not from the option, so port() is meaningful when
    // the option is 0.
    m_port = m_server->bind(m_options.listenAddress.toStdString(), m_options.port);
    if (m_port <= 0) {
        *error = m_options.port == 0 ? QStringLiteral("cannot listen on %1").arg(m_options.listenAddress)
                                     : QStringLiteral("cannot listen on %1 port %2").arg(m_options.listenAddress).arg(m_options.port);
        return false;
    }

    return true;
}

void Service::serve()
{
    if (m_server) {
        m_server->serve();
        return;
    }
    // A worker without the API: its threads do the work until it is stopped.
    std::unique_lock<std::mutex> lock(m_stopMutex);
    // The predicate covers a stop() that came before this wait, which then returns at once, as
    // well as spurious wakeups.
    m_stopped.wait(lock, [this] { return m_stopping; });
}

bool Service::stop()
{
    {
        // Setting the flag under the mutex keeps the notification from falling between serve()'s
        // check and its sleep.
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_stopping = true;
        m_stopped.notify_all();
    }
    if (m_server)
        m_server->stop();
    // True when no workers were built, as after a start() that failed early. The destructor calls
    // stop() again, so it has to bear a second call.
    return !m_workers || m_workers->stop();
}

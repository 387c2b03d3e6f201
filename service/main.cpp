// The Sorvane summarizer service: the HTTP API the app talks to, with its own store, page
// fetcher, summarizer, translator and narrator.
#include "service.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <curl/curl.h>

#include <csignal>
#include <cstdlib>
#include <pthread.h>
#include <thread>

namespace {

bool writePortFile(const QString &path, int port)
{
    QSaveFile file(path);
    const QByteArray text = QByteArray::number(port) + '\n';
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
}

// Signals are taken by one thread with sigwait; every other thread blocks them.
sigset_t blockStopSignals()
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // Past a file size limit a write fails with an error, answered like a full disk, instead
    // of the signal ending the service.
    std::signal(SIGXFSZ, SIG_IGN);
    return stopSignals;
}

// What the command line asks for.
struct Arguments
{
    ServiceOptions options;
    bool writesPortFile = false;
    QString portFile;
    bool init = false;
};

void declareOptions(QCommandLineParser *parser)
{
    parser->setApplicationDescription(QStringLiteral("Sorvane summarizer service"));
    parser->addHelpOption();
    parser->addOptions({
        {QStringLiteral("data"), QStringLiteral("Data folder (database, narrations, client secret)."), QStringLiteral("dir"),
         QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/sorvane-service")},
        {QStringLiteral("listen"), QStringLiteral("Address to listen on (default 127.0.0.1)."), QStringLiteral("address"),
         QStringLiteral("127.0.0.1")},
        {QStringLiteral("port"), QStringLiteral("Port (default 47700; 0 picks a free one)."), QStringLiteral("port"),
         QStringLiteral("47700")},
        {QStringLiteral("port-file"), QStringLiteral("Write the port to this file once the service answers."),
         QStringLiteral("file")},
        {QStringLiteral("cert"), QStringLiteral("TLS certificate (PEM) for HTTPS."), QStringLiteral("file")},
        {QStringLiteral("key"), QStringLiteral("TLS private key (PEM) for HTTPS."), QStringLiteral("file")},
        {QStringLiteral("allow-private-targets"), QStringLiteral("Also fetch pages on loopback and private addresses.")},
        {QStringLiteral("workers"), QStringLiteral("Worker threads (default 2)."), QStringLiteral("count"), QStringLiteral("2")},
        {QStringLiteral("job-seconds"), QStringLiteral("Time for reading one page (default 20)."), QStringLiteral("seconds"),
         QStringLiteral("20")},
        {QStringLiteral("apertium"), QStringLiteral("The apertium program."), QStringLiteral("path"), QStringLiteral("apertium")},
        {QStringLiteral("database"),
         QStringLiteral("A PostgreSQL database shared by several service processes "
                        "(postgresql://...); without it, SQLite in the data folder."),
         QStringLiteral("address")},
        {QStringLiteral("role"), QStringLiteral("api (answer HTTP), worker (run the queued work) or both (default)."),
         QStringLiteral("role"), QStringLiteral("both")},
        {QStringLiteral("lease-seconds"),
         QStringLiteral("With PostgreSQL, how long a stopped worker's job waits before "
                        "another worker takes it (default 30)."),
         QStringLiteral("seconds"), QStringLiteral("30")},
        {QStringLiteral("init"), QStringLiteral("Create the data folder and the client secret, then exit.")},
    });
}

// The processes a role runs, and the store they need: an SQLite store queues again at its
// start whatever was running, so with a second process on the same database a job would run
// twice at once.
bool readRole(const QString &role, ServiceOptions *options)
{
    if (role != QLatin1String("api") && role != QLatin1String("worker") && role != QLatin1String("both")) {
        qCritical().noquote() << "Invalid role:" << role.left(200) << "(api, worker or both)";
        return false;
    }
    options->api = role != QLatin1String("worker");
    options->worker = role != QLatin1String("api");
    if (role != QLatin1String("both") && options->database.isEmpty()) {
        qCritical().noquote() << "--role" << role << "needs a shared PostgreSQL database (--database); SQLite serves one process";
        return false;
    }
    return true;
}

// The options as the service takes them; an invalid value is reported and refused.
bool readOptions(const QCommandLineParser &parser, ServiceOptions *options)
{
    const auto value = [&parser](const char *name) { return parser.value(QString::fromLatin1(name)); };
    options->dataDir = QDir(value("data")).absolutePath();
    options->listenAddress = value("listen");
    bool ok = false;
    options->port = value("port").toInt(&ok);
    if (!ok || options->port < 0 || options->port > 65535) {
        qCritical().noquote() << "Invalid port:" << value("port");
        return false;
    }
    options->workers = std::max(1, value("workers").toInt());
    options->jobSeconds = value("job-seconds").toInt(&ok);
    if (!ok || options->jobSeconds < 1) {
        qCritical().noquote() << "Invalid job time:" << value("job-seconds");
        return false;
    }
    options->database = value("database");
    if (!options->database.isEmpty() && !options->database.startsWith(QLatin1String("postgresql://"))
        && !options->database.startsWith(QLatin1String("postgres://"))) {
        qCritical().noquote() << "Invalid database address: it must start with postgresql://";
        return false;
    }
    if (!readRole(value("role"), options))
        return false;
    options->leaseSeconds = value("lease-seconds").toInt(&ok);
    if (!ok || options->leaseSeconds < 1) {
        qCritical().noquote() << "Invalid lease time:" << value("lease-seconds").left(200);
        return false;
    }
    options->certificate = value("cert");
    options->key = value("key");
    options->allowPrivateTargets = parser.isSet(QStringLiteral("allow-private-targets"));
    options->apertium = value("apertium");
    return true;
}

// Reads the command line; --help and unknown options end the process here.
bool readArguments(const QCoreApplication &app, Arguments *arguments)
{
    QCommandLineParser parser;
    declareOptions(&parser);
    parser.process(app);
    arguments->writesPortFile = parser.isSet(QStringLiteral("port-file"));
    arguments->portFile = parser.value(QStringLiteral("port-file"));
    arguments->init = parser.isSet(QStringLiteral("init"));
    return readOptions(parser, &arguments->options);
}

// --init: the data folder and its client secret, without starting.
bool prepareDataFolder(const ServiceOptions &options)
{
    QString error;
    if (!QDir().mkpath(options.dataDir) || Service::loadOrCreateSecret(options.dataDir, &error).isEmpty()) {
        qCritical().noquote() << "Cannot prepare" << options.dataDir << error;
        return false;
    }
    return true;
}

// Opens the store and starts the roles asked for, then says where the service answers.
bool startService(Service &service, const Arguments &arguments)
{
    const ServiceOptions &options = arguments.options;
    QString error;
    if (!service.start(&error)) {
        qCritical().noquote() << "Cannot start:" << error;
        return false;
    }
    if (options.allowPrivateTargets)
        qWarning().noquote() << "Pages on private and loopback addresses will be fetched (--allow-private-targets)";
    if (options.api)
        qInfo().noquote() << "Listening on" << options.listenAddress << "port" << service.port() << "with data in"
                          << options.dataDir;
    else
        qInfo().noquote() << "Working with data in" << options.dataDir;
    if (arguments.writesPortFile && !writePortFile(arguments.portFile, service.port())) {
        qCritical().noquote() << "Cannot write the port file" << arguments.portFile;
        service.stop();
        return false;
    }
    return true;
}

// Serves until SIGINT or SIGTERM, then stops. Returns the exit status.
int serveUntilStopped(Service &service, const sigset_t &stopSignals)
{
    std::thread signalWaiter([&service, stopSignals] {
        int received = 0;
        sigwait(&stopSignals, &received);
        qInfo().noquote() << "Stopping";
        service.stop();
    });
    service.serve();
    // serve() also returns when the socket fails; wake the waiter so that it ends.
    pthread_kill(signalWaiter.native_handle(), SIGTERM);
    signalWaiter.join();
    if (!service.stop()) {
        // A worker is in a call that cannot be cut short; its job is still marked running and
        // runs again at the next start.
        qWarning().noquote() << "A worker is still busy; stopping without it";
        std::_Exit(0);
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    const sigset_t stopSignals = blockStopSignals();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("sorvane-service"));
    qSetMessagePattern(QStringLiteral("%{time yyyy-MM-ddThh:mm:ss.zzz} %{if-warning}warning %{endif}%{if-critical}error %{endif}%{message}"));

    Arguments arguments;
    if (!readArguments(app, &arguments))
        return 2;
    if (arguments.init)
        return prepareDataFolder(arguments.options) ? 0 : 1;

    curl_global_init(CURL_GLOBAL_DEFAULT);
    Service service(arguments.options);
    const int status = startService(service, arguments) ? serveUntilStopped(service, stopSignals) : 1;
    curl_global_cleanup();
    return status;
}

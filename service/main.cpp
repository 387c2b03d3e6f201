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

} // namespace

int main(int argc, char *argv[])
{
    // Signals are taken by one thread with sigwait; every other thread blocks them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // Past a file size limit a write fails with an error, answered like a full disk, instead
    // of the signal ending the service.
    std::signal(SIGXFSZ, SIG_IGN);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("sorvane-service"));
    qSetMessagePattern(QStringLiteral("%{time yyyy-MM-ddThh:mm:ss.zzz} %{if-warning}warning %{endif}%{if-critical}error %{endif}%{message}"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Sorvane summarizer service"));
    parser.addHelpOption();
    const QCommandLineOption dataOption(QStringLiteral("data"), QStringLiteral("Data folder (database, narrations, client secret)."),
                                        QStringLiteral("dir"),
                                        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                                            + QStringLiteral("/sorvane-service"));
    const QCommandLineOption listenOption(QStringLiteral("listen"), QStringLiteral("Address to listen on (default 127.0.0.1)."),
                                          QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port (default 47700; 0 picks a free one)."),
                                        QStringLiteral("port"), QStringLiteral("47700"));
    const QCommandLineOption portFileOption(QStringLiteral("port-file"),
                                            QStringLiteral("Write the port to this file once the service answers."),
                                            QStringLiteral("file"));
    const QCommandLineOption certOption(QStringLiteral("cert"), QStringLiteral("TLS certificate (PEM) for HTTPS."), QStringLiteral("file"));
    const QCommandLineOption keyOption(QStringLiteral("key"), QStringLiteral("TLS private key (PEM) for HTTPS."), QStringLiteral("file"));
    const QCommandLineOption privateOption(QStringLiteral("allow-private-targets"),
                                           QStringLiteral("Also fetch pages on loopback and private addresses."));
    const QCommandLineOption workersOption(QStringLiteral("workers"), QStringLiteral("Worker threads (default 2)."),
                                           QStringLiteral("count"), QStringLiteral("2"));
    const QCommandLineOption jobSecondsOption(QStringLiteral("job-seconds"),
                                              QStringLiteral("Time for reading one page (default 20)."),
                                              QStringLiteral("seconds"), QStringLiteral("20"));
    const QCommandLineOption apertiumOption(QStringLiteral("apertium"), QStringLiteral("The apertium program."),
                                            QStringLiteral("path"), QStringLiteral("apertium"));
    const QCommandLineOption databaseOption(QStringLiteral("database"),
                                            QStringLiteral("A PostgreSQL database shared by several service processes "
                                                           "(postgresql://...); without it, SQLite in the data folder."),
                                            QStringLiteral("address"));
    const QCommandLineOption roleOption(QStringLiteral("role"),
                                        QStringLiteral("api (answer HTTP), worker (run the queued work) or both (default)."),
                                        QStringLiteral("role"), QStringLiteral("both"));
    const QCommandLineOption leaseOption(QStringLiteral("lease-seconds"),
                                         QStringLiteral("With PostgreSQL, how long a stopped worker's job waits before "
                                                        "another worker takes it (default 30)."),
                                         QStringLiteral("seconds"), QStringLiteral("30"));
    const QCommandLineOption initOption(QStringLiteral("init"),
                                        QStringLiteral("Create the data folder and the client secret, then exit."));
    parser.addOptions({dataOption, listenOption, portOption, portFileOption, certOption, keyOption, privateOption,
                       workersOption, jobSecondsOption, apertiumOption, databaseOption, roleOption, leaseOption,
                       initOption});
    parser.process(app);

    ServiceOptions options;
    options.dataDir = QDir(parser.value(dataOption)).absolutePath();
    options.listenAddress = parser.value(listenOption);
    bool ok = false;
    options.port = parser.value(portOption).toInt(&ok);
    if (!ok || options.port < 0 || options.port > 65535) {
        qCritical().noquote() << "Invalid port:" << parser.value(portOption);
        return 2;
    }
    options.workers = std::max(1, parser.value(workersOption).toInt());
    options.jobSeconds = parser.value(jobSecondsOption).toInt(&ok);
    if (!ok || options.jobSeconds < 1) {
        qCritical().noquote() << "Invalid job time:" << parser.value(jobSecondsOption);
        return 2;
    }
    options.database = parser.value(databaseOption);
    if (!options.database.isEmpty() && !options.database.startsWith(QLatin1String("postgresql://"))
        && !options.database.startsWith(QLatin1String("postgres://"))) {
        qCritical().noquote() << "Invalid database address: it must start with postgresql://";
        return 2;
    }
    const QString role = parser.value(roleOption);
    if (role != QLatin1String("api") && role != QLatin1String("worker") && role != QLatin1String("both")) {
        qCritical().noquote() << "Invalid role:" << role.left(200) << "(api, worker or both)";
        return 2;
    }
    options.api = role != QLatin1String("worker");
    options.worker = role != QLatin1String("api");
    // An SQLite store queues again at its start whatever was running: with a second process
    // on the same database, a job would run twice at once.
    if (role != QLatin1String("both") && options.database.isEmpty()) {
        qCritical().noquote() << "--role" << role << "needs a shared PostgreSQL database (--database); SQLite serves one process";
        return 2;
    }
    options.leaseSeconds = parser.value(leaseOption).toInt(&ok);
    if (!ok || options.leaseSeconds < 1) {
        qCritical().noquote() << "Invalid lease time:" << parser.value(leaseOption).left(200);
        return 2;
    }
    options.certificate = parser.value(certOption);
    options.key = parser.value(keyOption);
    options.allowPrivateTargets = parser.isSet(privateOption);
    options.apertium = parser.value(apertiumOption);

    if (parser.isSet(initOption)) {
        QString error;
        if (!QDir().mkpath(options.dataDir) || Service::loadOrCreateSecret(options.dataDir, &error).isEmpty()) {
            qCritical().noquote() << "Cannot prepare" << options.dataDir << error;
            return 1;
        }
        return 0;
    }

    curl_global_init(CURL_GLOBAL_DEFAULT);
    Service service(options);
    QString error;
    if (!service.start(&error)) {
        qCritical().noquote() << "Cannot start:" << error;
        curl_global_cleanup();
        return 1;
    }
    if (options.allowPrivateTargets)
        qWarning().noquote() << "Pages on private and loopback addresses will be fetched (--allow-private-targets)";
    if (options.api)
        qInfo().noquote() << "Listening on" << options.listenAddress << "port" << service.port() << "with data in"
                          << options.dataDir;
    else
        qInfo().noquote() << "Working with data in" << options.dataDir;
    if (parser.isSet(portFileOption) && !writePortFile(parser.value(portFileOption), service.port())) {
        qCritical().noquote() << "Cannot write the port file" << parser.value(portFileOption);
        service.stop();
        curl_global_cleanup();
        return 1;
    }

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
    curl_global_cleanup();
    return 0;
}

// The library sync of the app's own objects (service queue, syncer, writer, store) against the
// real service over loopback, with 20,000 summaries on the service: the first sync as the
// baseline, then a sync with nothing changed, one after a summary changed, and a summary
// deleted on one device and then synced on another. A counting relay between the app and the
// service sees every request and byte; the writer tells the files written.
//   bench_sync [SUMMARIES]
#include "credentials.h"
#include "servicelibrary.h"
#include "serviceprocess.h"
#include "sqlitestore.h"

#include "filemanager.h"
#include "summarizerclient.h"
#include "summaryaudiocachefetcher.h"
#include "summarycachewriter.h"
#include "sync/librarysyncer.h"
#include "sync/servicequeue.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <QUrl>

#include <memory>

namespace {

QTextStream out(stdout);

// Passes every connection on to the service and counts what goes through.
class CountingRelay : public QTcpServer
{
public:
    int targetPort = 0;
    qint64 bytes = 0;
    int requests = 0;

    void clear()
    {
        bytes = 0;
        requests = 0;
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *inbound = new QTcpSocket(this);
        inbound->setSocketDescriptor(descriptor);
        auto *outbound = new QTcpSocket(this);
        outbound->connectToHost(QStringLiteral("127.0.0.1"), quint16(targetPort));
        connect(inbound, &QTcpSocket::readyRead, this, [this, inbound, outbound]() {
            const QByteArray data = inbound->readAll();
            bytes += data.size();
            requests += data.count(" HTTP/1.1\r\n");
            outbound->write(data);
        });
        connect(outbound, &QTcpSocket::readyRead, this, [this, inbound, outbound]() {
            const QByteArray data = outbound->readAll();
            bytes += data.size();
            inbound->write(data);
        });
        connect(inbound, &QTcpSocket::disconnected, outbound, &QTcpSocket::disconnectFromHost);
        connect(outbound, &QTcpSocket::disconnected, inbound, &QTcpSocket::disconnectFromHost);
        connect(inbound, &QTcpSocket::disconnected, inbound, &QObject::deleteLater);
        connect(outbound, &QTcpSocket::disconnected, outbound, &QObject::deleteLater);
    }
};

// The files the writer saved, from its progress: each save counts one up; a batch's start
// repeats the count, and a new batch starts again from 0.
int filesWritten(const QSignalSpy &progress)
{
    int written = 0;
    int last = 0;
    for (const QList<QVariant> &arguments : progress) {
        const int completed = arguments.at(0).toInt();
        if (completed > 0 && completed != last)
            ++written;
        last = completed;
    }
    return written;
}

// One phone: its own data folder and the app's objects as App.qml assembles them.
struct Device
{
    QTemporaryDir home;
    std::unique_ptr<FileManager> files;
    std::unique_ptr<SummaryCacheWriter> writer;
    std::unique_ptr<SummarizerClient> client;
    std::unique_ptr<SummaryAudioCacheFetcher> fetcher;
    std::unique_ptr<ServiceQueue> queue;
    std::unique_ptr<LibrarySyncer> syncer;

    // Every operation runs with the device's own folders.
    void use() const { qputenv("XDG_DATA_HOME", home.path().toLocal8Bit()); }

    void assemble(const QByteArray &token)
    {
        use();
        QDir().mkpath(FileManager::dataDirPath());
        FileManager::writeConfigObject(QJsonObject{{QStringLiteral("token"), QString::fromLatin1(token)}});
        files = std::make_unique<FileManager>();
        writer = std::make_unique<SummaryCacheWriter>();
        client = std::make_unique<SummarizerClient>();
        fetcher = std::make_unique<SummaryAudioCacheFetcher>();
        queue = std::make_unique<ServiceQueue>();
        queue->setClient(client.get());
        queue->setFetcher(fetcher.get());
        queue->setFileManager(files.get());
        syncer = std::make_unique<LibrarySyncer>();
        syncer->setFileManager(files.get());
        syncer->setWriter(writer.get());
        // No sync at start here: each one is measured on its own.
        syncer->setQueue(nullptr);
    }

    struct Figures
    {
        bool ok = false;
        int requests = 0;
        qint64 bytes = 0;
        int written = 0;
        qint64 ms = 0;
    };

    Figures sync(CountingRelay &relay)
    {
        use();
        relay.clear();
        QSignalSpy finished(syncer.get(), &LibrarySyncer::finished);
        QSignalSpy saved(writer.get(), &SummaryCacheWriter::saveProgress);
        QElapsedTimer timer;
        timer.start();
        Figures f;
        // Started at once: the sync the queue would start at the next turn finds it running.
        syncer->setQueue(queue.get());
        syncer->start();
        if (!finished.wait(600000))
            return f;
        while (writer->busy()) {
            QSignalSpy done(writer.get(), &SummaryCacheWriter::saveAllFinished);
            done.wait(600000);
        }
        f.ms = timer.elapsed();
        // The store's index reaches its file a little later, while this device's folders
        // are the ones in use.
        QTest::qWait(2500);
        f.ok = finished.first().at(0).toBool();
        f.requests = relay.requests;
        f.bytes = relay.bytes;
        f.written = filesWritten(saved);
        syncer->setQueue(nullptr);
        return f;
    }
};

void report(const char *what, const Device::Figures &f, const char *target = nullptr)
{
    out << what << (f.ok ? "" : " (FAILED)") << ": " << f.requests << " requests, " << f.bytes << " bytes, "
        << f.written << " files written, " << f.ms << " ms";
    if (target)
        out << "   [target: " << target << "]";
    out << "\n";
    out.flush();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int library = argc > 1 ? QString::fromLatin1(argv[1]).toInt() : 20000;
    const QUrl base(QStringLiteral(SORVANE_BENCH_SYNC_URL));

    // The service's library, written straight into its database before it starts.
    ServiceProcess service(QStringLiteral(SORVANE_SERVICE_PATH));
    Credentials::initialize();
    const QByteArray token = Credentials::newToken();
    {
        SqliteStore store(service.dataDir() + QStringLiteral("/service.db"));
        QString error;
        if (!store.open(&error)) {
            out << "cannot open the store: " << error << "\n";
            return 1;
        }
        store.createUser(QStringLiteral("bench"), Credentials::hashPassword("bench password"));
        const qint64 user = store.credentials(QStringLiteral("bench"))->first;
        store.addToken(user, Credentials::tokenHash(token));
        for (int i = 0; i < library; ++i)
            store.insertSummary(librarySummary(user, i), std::nullopt, 0);
    }
    if (!service.start({}, QStringLiteral("127.0.0.1"), 0)) {
        out << "cannot start the service:\n" << service.log() << "\n";
        return 1;
    }
    CountingRelay relay;
    relay.targetPort = service.port();
    if (!relay.listen(QHostAddress(base.host()), quint16(base.port()))) {
        out << "cannot listen on " << base.toString() << "\n";
        return 1;
    }
    out << "Library of " << library << " summaries on the service\n";

    Device phone;
    Device tablet;
    phone.assemble(token);
    tablet.assemble(token);

    const Device::Figures first = phone.sync(relay);
    report("first sync, phone (baseline)", first);
    const Device::Figures tabletFirst = tablet.sync(relay);
    report("first sync, tablet          ", tabletFirst);

    const Device::Figures unchanged = phone.sync(relay);
    report("nothing changed             ", unchanged, "1 request, at most 2 KB, no file written");

    ServiceHttp http(service.baseUrl());
    const QString changedId = QStringLiteral("bench-%1").arg(library / 2, 6, 10, QLatin1Char('0'));
    http.post(QStringLiteral("/summaries/status"),
              {{QStringLiteral("status"), QStringLiteral("keep")},
               {QStringLiteral("updates"), QJsonArray{QJsonObject{{QStringLiteral("id"), changedId}}}}},
              token);
    const Device::Figures oneChanged = phone.sync(relay);
    report("one summary changed         ", oneChanged, "at most 1 page, 1 file written");

    // Deleted on the phone; the tablet, which has its narration, syncs.
    const QString doomed = QStringLiteral("bench-%1").arg(7, 6, 10, QLatin1Char('0'));
    tablet.use();
    const QString narration = tablet.files->audioCachePath(doomed, QStringLiteral("en"));
    QDir().mkpath(QFileInfo(narration).path());
    {
        QFile audio(narration);
        audio.open(QIODevice::WriteOnly);
        audio.write("ID3");
    }
    phone.use();
    QSignalSpy deleted(phone.queue.get(), &ServiceQueue::summaryDeleted);
    phone.queue->deleteSummary(doomed);
    deleted.wait(10000);
    const Device::Figures onTablet = tablet.sync(relay);
    tablet.use();
    const bool gone = tablet.files->getSummaryById(doomed).isEmpty() && !QFile::exists(narration);
    report("deleted on the phone, tablet", onTablet, "gone there, its narrations too");
    out << "  on the tablet: summary " << (tablet.files->getSummaryById(doomed).isEmpty() ? "gone" : "STILL THERE")
        << ", narration " << (QFile::exists(narration) ? "STILL THERE" : "gone") << "\n";

    out << "ratios against the first sync: nothing changed " << double(unchanged.bytes) / double(std::max<qint64>(1, first.bytes))
        << " of the bytes, one changed " << double(oneChanged.bytes) / double(std::max<qint64>(1, first.bytes)) << "\n";
    out.flush();
    service.stop();
    const bool met = unchanged.ok && unchanged.requests == 1 && unchanged.bytes <= 2048 && unchanged.written == 0
        && oneChanged.ok && oneChanged.requests <= 1 && oneChanged.written == 1 && onTablet.ok && gone;
    out << (met ? "all targets met" : "a target is NOT met") << "\n";
    return met ? 0 : 1;
}

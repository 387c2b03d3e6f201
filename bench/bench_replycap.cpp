// The cap on JSON replies against a reply that never ends: the peak memory of the process
// while a page of the library sync arrives in endless chunked framing over loopback, until the
// reply is reported too large (target: the peak at most the 32 MiB cap plus 16 MiB above the
// idle process), against a baseline that reads the reply the earlier way (bytesAvailable()
// checked on readyRead, Qt's read buffer unbounded).
//
// Each case runs in a process of its own, so that every peak starts from a fresh process:
// the client and the baseline, each with this thread idle and with it held up for 2 s once the
// reply has begun (as a GUI thread is while it lays out a long list). The server is a
// thread of its own that sends as fast as the client takes the bytes, at most 1 GiB.

#include "endlessreplyserver.h"
#include "filemanager.h"
#include "processfigures.h"
#include "net/servicerequest.h"
#include "summarizerclient.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QUrl>

namespace {

const qint64 kSendLimit = qint64(1024) * 1024 * 1024;
const qint64 kLimitKb = (ServiceRequest::kMaxJsonReplyBytes + qint64(16) * 1024 * 1024) / 1024;

struct Figures
{
    qint64 idleKb = -1;
    qint64 peakKb = -1;
    qint64 taken = -1;
    qint64 ms = -1;
    QString outcome;
};

// One case in this process; prints "idle peak taken ms outcome".
int runCase(const QString &reader, bool heldUp)
{
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toUtf8());
    QTextStream out(stdout);

    EndlessReplyServer server(kSendLimit);
    if (!server.start(QStringLiteral(SORVANE_BENCH_CLIENT_URL))) {
        out << "cannot listen on " << SORVANE_BENCH_CLIENT_URL << "\n";
        return 1;
    }
    FileManager files;
    QDir().mkpath(FileManager::dataDirPath());
    files.saveConfigValue(QStringLiteral("token"), QStringLiteral("bench-token"));

    QEventLoop loop;
    QString outcome;
    qint64 taken = -1;
    SummarizerClient client;
    QNetworkAccessManager manager;
    QObject::connect(&client, &SummarizerClient::getSummariesError, &loop, [&](const QString &message) {
        taken = server.bytesSent();
        outcome = message;
        loop.quit();
    });
    // The server gives up after kSendLimit: a reader that never reports is stopped there.
    QTimer gaveUp;
    QObject::connect(&gaveUp, &QTimer::timeout, &loop, [&]() {
        if (server.bytesSent() >= kSendLimit) {
            taken = server.bytesSent();
            outcome = QStringLiteral("no error before the server stopped sending");
            loop.quit();
        }
    });

    if (!resetPeakMemory()) {
        out << "peak memory: /proc/self/clear_refs not available, not measured\n";
        return 1;
    }
    const qint64 idleKb = statusKb("VmRSS");
    QElapsedTimer timer;
    timer.start();
    if (reader == QLatin1String("client")) {
        client.getSummaries(20, QString());
    } else {
        QNetworkReply *reply =
            manager.get(QNetworkRequest(QUrl(QStringLiteral(SORVANE_BENCH_CLIENT_URL "/summaries?limit=20"))));
        QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&, reply]() {
            if (reply->bytesAvailable() > ServiceRequest::kMaxJsonReplyBytes) {
                taken = server.bytesSent();
                outcome = QStringLiteral("Server reply too large (over 32 MiB)");
                reply->abort();
                loop.quit();
            }
        });
    }
    if (heldUp) {
        while (server.bytesSent() == 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::msleep(2000);
    }
    gaveUp.start(100);
    loop.exec();
    out << idleKb << ' ' << statusKb("VmHWM") << ' ' << taken << ' ' << timer.elapsed() << ' ' << outcome << "\n";
    return 0;
}

Figures measure(const QString &reader, bool heldUp)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--case"), reader, heldUp ? QStringLiteral("held-up") : QStringLiteral("idle")});
    Figures figures;
    if (!child.waitForFinished(120000) || child.exitCode() != 0) {
        figures.outcome = QStringLiteral("failed: ") + QString::fromLocal8Bit(child.readAllStandardOutput()).trimmed();
        return figures;
    }
    const QStringList fields = QString::fromLocal8Bit(child.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
    figures.idleKb = fields.value(0).toLongLong();
    figures.peakKb = fields.value(1).toLongLong();
    figures.taken = fields.value(2).toLongLong();
    figures.ms = fields.value(3).toLongLong();
    figures.outcome = fields.mid(4).join(QLatin1Char(' '));
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 4 && arguments.at(1) == QLatin1String("--case"))
        return runCase(arguments.at(2), arguments.at(3) == QLatin1String("held-up"));

    QTextStream out(stdout);
    out << "endless chunked reply to GET /summaries, cap " << ServiceRequest::kMaxJsonReplyBytes / 1024
        << " kB; target: peak at most " << kLimitKb << " kB above the idle process\n";
    for (const bool heldUp : {false, true}) {
        const Figures client = measure(QStringLiteral("client"), heldUp);
        const Figures baseline = measure(QStringLiteral("baseline"), heldUp);
        const qint64 increaseKb = client.peakKb - client.idleKb;
        const qint64 baselineIncreaseKb = baseline.peakKb - baseline.idleKb;
        out << (heldUp ? "thread held up for 2 s" : "thread idle") << ":\n";
        out << "  client:   idle " << client.idleKb << " kB, peak " << client.peakKb << " kB, increase " << increaseKb
            << " kB, taken " << client.taken << " bytes in " << client.ms << " ms (" << client.outcome << "): "
            << (increaseKb <= kLimitKb ? "OK" : "OVER") << "\n";
        out << "  baseline: idle " << baseline.idleKb << " kB, peak " << baseline.peakKb << " kB, increase "
            << baselineIncreaseKb << " kB, taken " << baseline.taken << " bytes in " << baseline.ms << " ms ("
            << baseline.outcome << ")\n";
        out << "  ratio of increases client/baseline: "
            << double(increaseKb) / double(qMax<qint64>(baselineIncreaseKb, 1)) << "\n";
    }
    return 0;
}

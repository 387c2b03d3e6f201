// Narration download: the peak memory of the fetcher while a 200 MB narration arrives over
// loopback (target: at most 16 MB above the idle process), against a baseline in the same
// process that holds the same body whole the way a plain QNetworkReply::readAll does.
//
// The service is a small thread of our own that sends the body from one 64 KiB buffer, so
// that the server side adds nothing to the figures.

#include "filemanager.h"
#include "processfigures.h"
#include "summaryaudiocachefetcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryDir>
#include <QTextStream>
#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Decimal megabytes: 200,000,000 bytes are about 195,312 kB, roughly twelve times kLimitKb, so a
// fetcher that held the whole body would clearly exceed the limit.
const qint64 kBodyBytes = qint64(200) * 1000 * 1000;
const qint64 kLimitKb = 16 * 1024;

// Answers each connection with one 200 reply of kBodyBytes bytes, then closes it.
class StreamingServer
{
public:
    // Binds in the caller's thread, so once this returns true a client can connect and wait in the
    // backlog even before serve() accepts. The address must be numeric IPv4, since inet_pton
    // resolves no names.
    bool listen(const char *address, quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Lets a new run bind the port while connections closed by an earlier run still linger in
        // TIME_WAIT.
        const int on = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in where {};
        where.sin_family = AF_INET;
        where.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &where.sin_addr);
        return m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr *>(&where), sizeof where) == 0
               && ::listen(m_fd, 4) == 0;
    }

    // Call it after listen() has succeeded. The thread takes its connections one after another and
    // ends after the given number, which must match what the clients open because the destructor
    // waits for it.
    void serve(int connections)
    {
        m_thread = std::thread([this, connections]() {
            QByteArray chunk(64 * 1024, '\xff');
            for (int i = 0; i < connections; ++i) {
                const int client = ::accept(m_fd, nullptr, nullptr);
                if (client < 0)
                    return;
                QByteArray request;
                char buffer[4096];
                // The request may arrive in pieces, so it is gathered up to the blank line that
                // ends its header. Its content is not examined: every path gets the same body.
                while (!request.contains("\r\n\r\n")) {
                    const ssize_t got = ::read(client, buffer, sizeof buffer);
                    if (got <= 0)
                        break;
                    request.append(buffer, int(got));
                }
                const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: "
                                        + QByteArray::number(kBodyBytes) + "\r\nConnection: close\r\n\r\n";
                bool ok = ::write(client, head.constData(), size_t(head.size())) == head.size();
                for (qint64 sent = 0; ok && sent < kBodyBytes;) {
                    // The last piece is cut to fit Content-Length: with full writes, 3,051 chunks
                    // make 199,950,336 bytes and the final one carries 49,664.
                    const size_t size = size_t(qMin<qint64>(chunk.size(), kBodyBytes - sent));
                    // A blocking write holds the server to the client's pace. After a short write
                    // the next one starts at the chunk's beginning again, which is fine because
                    // all its bytes are equal.
                    const ssize_t put = ::write(client, chunk.constData(), size);
                    ok = put > 0;
                    sent += put;
                }
                ::close(client);
            }
        });
    }

    ~StreamingServer()
    {
        // Join before closing, since the thread still accepts on m_fd. Without serve() there is no
        // thread to join.
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }

private:
    int m_fd = -1;
    std::thread m_thread;
};

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    // Set before any path is asked for, so that the data, configuration and cache folders fall
    // inside the temporary folder.
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toUtf8());
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);

    const QUrl base(QStringLiteral(SORVANE_BENCH_FETCHER_URL));
    StreamingServer server;
    if (!server.listen(qPrintable(base.host()), quint16(base.port()))) {
        out << "cannot listen on " << base.toString() << "\n";
        return 1;
    }
    // One connection for the fetcher and one for the baseline request.
    server.serve(2);

    FileManager files;
    QDir().mkpath(FileManager::summariesDirPath());
    files.saveConfigValue(QStringLiteral("token"), QStringLiteral("bench-token"));
    QVariantMap summary;
    summary.insert(QStringLiteral("id"), QStringLiteral("long"));
    summary.insert(QStringLiteral("title"), QStringLiteral("Long"));
    summary.insert(QStringLiteral("markdown_summary"), QStringLiteral("Text"));
    summary.insert(QStringLiteral("language"), QStringLiteral("en"));
    summary.insert(QStringLiteral("audio_languages"), QStringList(QStringLiteral("en")));
    files.saveSummaryWithoutRefresh(summary);
    const QString path = files.audioCachePath(QStringLiteral("long"), QStringLiteral("en"));

    // The fetcher, as the app runs it.
    SummaryAudioCacheFetcher fetcher;
    fetcher.setDownloadTimeoutMs(600000);
    QEventLoop loop;
    QObject::connect(&fetcher, &SummaryAudioCacheFetcher::fetchAllFinished, &loop, &QEventLoop::quit);
    if (!resetPeakMemory()) {
        out << "peak memory: /proc/self/clear_refs not available, not measured\n";
        return 1;
    }
    const qint64 idleKb = statusKb("VmRSS");
    QElapsedTimer timer;
    timer.start();
    fetcher.fetchMissingForAllSummaries(&files, QString());
    // If the fetch had already ended inside the call above, its quit() would have come before
    // exec() and the loop would never return.
    if (fetcher.busy())
        loop.exec();
    const qint64 fetchMs = timer.elapsed();
    // Must be read before the baseline, whose resetPeakMemory() discards this peak.
    const qint64 fetchPeakKb = statusKb("VmHWM");
    const qint64 stored = QFileInfo(path).size();
    QFile::remove(path);

    // Baseline: the same body held whole in memory until the end.
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(base.toString() + QStringLiteral("/summaries/long/audio?lang=en")));
    resetPeakMemory();
    // The baseline gets its own starting point because the fetch may have left the process larger;
    // increases are compared, not absolute peaks.
    const qint64 baselineIdleKb = statusKb("VmRSS");
    timer.start();
    QNetworkReply *reply = manager.get(request);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Nothing reads from the reply before it finishes, so the body gathers in its buffer. The
    // temporary array is gone after this line, but the peak still counts it.
    const qint64 held = reply->readAll().size();
    const qint64 baselineMs = timer.elapsed();
    const qint64 baselinePeakKb = statusKb("VmHWM");
    delete reply;

    const qint64 increaseKb = fetchPeakKb - idleKb;
    const qint64 baselineIncreaseKb = baselinePeakKb - baselineIdleKb;
    out << "narration of " << kBodyBytes << " bytes, stored " << stored << " bytes in " << fetchMs << " ms\n";
    // OK needs the complete body on disk too, so a download cut short cannot pass by using little
    // memory.
    out << "fetcher: idle " << idleKb << " kB, peak " << fetchPeakKb << " kB, increase " << increaseKb
        << " kB; limit 16 MB = " << kLimitKb << " kB: " << (increaseKb <= kLimitKb && stored == kBodyBytes ? "OK" : "OVER")
        << "\n";
    out << "baseline holding the body (" << held << " bytes) in " << baselineMs << " ms: idle " << baselineIdleKb
        << " kB, peak " << baselinePeakKb << " kB, increase " << baselineIncreaseKb << " kB\n";
    // At least 1 kB in the divisor avoids dividing by zero. Increases of 8,192 and 204,800 kB
    // would give 0.04.
    out << "ratio of increases fetcher/baseline: " << double(increaseKb) / double(qMax<qint64>(baselineIncreaseKb, 1))
        << "\n";
    return 0;
}

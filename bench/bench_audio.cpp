// Narration audio: how long measuring and repairing a long narration takes.
//
// Builds a 60-minute 128 kbit/s MPEG-1 stream (about 57 MB) in a temporary folder, then
// compares in one process:
//  - durationMsFromDevice against the floor of its work, reading the same file in the
//    scanner's chunk size of 256 KB into one reused buffer (target: at most 1.5 times the
//    floor; the earlier baseline, QFile::readAll, is printed beside it), and the peak memory of the
//    scan (target: no more than the file's size plus 16 MB);
//  - ffprobe -count_packets on the same file, when ffprobe is installed, for comparison;
//  - scrubMisleadingLeadSeekTags, its time and the bytes it reads.

#include "mp3durationscanner.h"
#include "mp3framebuilder.h"
#include "processfigures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const int kRuns = 7;
const qint64 kDurationMs = 60 * 60 * 1000;

// Writes the stream frame by frame, padded like an encoder so that the average bitrate is
// exact, without holding it in memory. The first frame carries an Info tag.
bool writeStream(const QString &path, qint64 *frameCount)
{
    const Mp3Frame frame = Mp3Frame::mpeg1(128, 44100);
    const QByteArray plain = frame.bytes();
    const QByteArray padded = frame.withPadding(true).bytes();
    const qint64 frames = (kDurationMs * frame.sampleRate / 1000 + frame.samplesPerFrame() - 1)
                          / frame.samplesPerFrame();
    const qint64 bytesPerFrameTimesRate = 144LL * frame.bitrateKbps * 1000;

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    qint64 written = 0;
    for (qint64 i = 0; i < frames; ++i) {
        const qint64 due = (i + 1) * bytesPerFrameTimesRate / frame.sampleRate;
        QByteArray bytes = due - written > plain.size() ? padded : plain;
        if (i == 0)
            bytes.replace(frame.seekTagOffset(), 4, "Info");
        if (file.write(bytes) != bytes.size())
            return false;
        written += bytes.size();
    }
    *frameCount = frames;
    return file.flush();
}

double medianMs(std::vector<qint64> nanoseconds)
{
    std::sort(nanoseconds.begin(), nanoseconds.end());
    return nanoseconds[nanoseconds.size() / 2] / 1e6;
}

double minMs(const std::vector<qint64> &nanoseconds)
{
    return *std::min_element(nanoseconds.begin(), nanoseconds.end()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);

    QTemporaryDir dir;
    if (!dir.isValid()) {
        out << "cannot create a temporary folder\n";
        return 1;
    }
    const QString path = dir.filePath(QStringLiteral("narration.mp3"));
    qint64 frames = 0;
    if (!writeStream(path, &frames)) {
        out << "cannot write the test stream\n";
        return 1;
    }
    const qint64 fileSize = QFile(path).size();
    out << "stream: " << frames << " frames, " << fileSize << " bytes, expected duration about "
        << kDurationMs << " ms\n";

    // Warm the page cache so that both sides read from memory.
    {
        QFile warm(path);
        warm.open(QIODevice::ReadOnly);
        warm.readAll();
    }

    std::vector<qint64> baseline;
    std::vector<qint64> readAllTimes;
    std::vector<qint64> scan;
    qint64 duration = 0;
    qint64 baselineBytes = 0;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        {
            QFile file(path);
            timer.start();
            file.open(QIODevice::ReadOnly);
            const QByteArray all = file.readAll();
            readAllTimes.push_back(timer.nsecsElapsed());
        }
        {
            QFile file(path);
            timer.start();
            file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
            QByteArray chunk(256 * 1024, Qt::Uninitialized);
            qint64 total = 0;
            for (qint64 got; (got = file.read(chunk.data(), chunk.size())) > 0;)
                total += got;
            baselineBytes = total;
            baseline.push_back(timer.nsecsElapsed());
        }
        {
            QFile file(path);
            timer.start();
            duration = Mp3DurationScanner::durationMsFromDevice(&file);
            scan.push_back(timer.nsecsElapsed());
        }
    }
    // The fastest run of each is the least disturbed by other work on the machine.
    const double baselineMs = minMs(baseline);
    const double scanMs = minMs(scan);
    const double ratio = scanMs / baselineMs;
    out << "floor, reading in 256 KB chunks: " << baselineMs << " ms fastest, " << medianMs(baseline) << " ms median of "
        << kRuns << " (" << baselineBytes << " bytes); the earlier baseline, readAll: " << minMs(readAllTimes)
        << " ms fastest, ratio against it " << minMs(scan) / minMs(readAllTimes) << "\n";
    out << "durationMsFromDevice: " << scanMs << " ms fastest, " << medianMs(scan) << " ms median of " << kRuns
        << ", result " << duration << " ms\n";
    out << "ratio scan/baseline (fastest runs): " << ratio << " (target <= 1.5): " << (ratio <= 1.5 ? "OK" : "OVER")
        << "\n";

    // Peak memory of one scan, measured from the resident size just before it.
    const qint64 limitKb = (fileSize + 16 * 1024 * 1024) / 1024;
    if (resetPeakMemory()) {
        const qint64 beforeKb = statusKb("VmRSS");
        {
            QFile file(path);
            duration = Mp3DurationScanner::durationMsFromDevice(&file);
        }
        const qint64 peakKb = statusKb("VmHWM");
        out << "peak resident memory during the scan: " << peakKb << " kB (before: " << beforeKb
            << " kB, increase " << (peakKb - beforeKb) << " kB); limit file size + 16 MB = " << limitKb
            << " kB: " << (peakKb <= limitKb ? "OK" : "OVER") << "\n";
    } else {
        out << "peak memory: /proc/self/clear_refs not available, not measured\n";
    }

    const QString ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
    if (ffprobe.isEmpty()) {
        out << "ffprobe: not installed, skipped\n";
    } else {
        std::vector<qint64> probe;
        QByteArray packets;
        for (int run = 0; run < 3; ++run) {
            QProcess process;
            QElapsedTimer timer;
            timer.start();
            process.start(ffprobe, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_packets"),
                                    QStringLiteral("-show_entries"), QStringLiteral("stream=nb_read_packets"),
                                    QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
            process.waitForFinished(120000);
            probe.push_back(timer.nsecsElapsed());
            packets = process.readAllStandardOutput().trimmed();
        }
        out << "ffprobe -count_packets: " << medianMs(probe) << " ms (median of 3, whole process), "
            << packets << " packets\n";
    }

    // The repair: the first run changes the Info tag, later runs find nothing to change.
    {
        const qint64 readBefore = bytesReadSoFar();
        QElapsedTimer timer;
        timer.start();
        const bool changed = Mp3DurationScanner::scrubMisleadingLeadSeekTags(path);
        const double firstMs = timer.nsecsElapsed() / 1e6;
        const qint64 readBytes = bytesReadSoFar() - readBefore;
        std::vector<qint64> again;
        for (int run = 0; run < kRuns; ++run) {
            timer.start();
            Mp3DurationScanner::scrubMisleadingLeadSeekTags(path);
            again.push_back(timer.nsecsElapsed());
        }
        out << "scrubMisleadingLeadSeekTags: first run " << firstMs << " ms (changed: "
            << (changed ? "yes" : "no") << ", about " << readBytes << " bytes read, window 131072), "
            << "later runs " << medianMs(again) << " ms (median of " << kRuns << ")\n";
    }
    return 0;
}

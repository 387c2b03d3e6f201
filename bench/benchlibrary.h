#ifndef BENCHLIBRARY_H
#define BENCHLIBRARY_H

// What the library benchmarks share: summaries written the way the store writes them, the
// floor of reading them back, and the measuring helpers.

#include <QJsonObject>
#include <QString>
#include <QTextStream>
#include <QVariantList>

#include <functional>
#include <vector>

class FileManager;

namespace BenchLibrary {

// Summary i of a library: about 5.5 KB with two translations, created a minute after
// summary i - 1; prefix makes the ids of different libraries differ.
QJsonObject makeSummary(int i, const QString &prefix);
// Writes count summaries into dir as indented JSON files; returns the bytes written.
qint64 writeLibrary(const QString &dir, int count, const QString &prefix);
// The floor of a full read: every file of the folder read with plain system calls and
// turned into the record the store returns (QJsonDocument, toVariantMap), nothing else.
QVariantList floorRead(const QString &dir);

// A first sync into fm: count summaries in pages of page through the batched writer,
// afterPage called once each page is saved and announced.
void syncInPages(FileManager *fm, int count, int page, const std::function<void()> &afterPage);

double median(std::vector<double> values);
double timeMs(const std::function<void()> &run);
// The bytes the heap hands out right now.
qint64 heapInUse();
QString fixed(double value, int decimals = 2);
// " (target T: met)" or " (target T: MISSED)".
QString verdict(double value, double target);
// One line of a growth table: "  name: 4.02x", with " MISSED" past target or " (baseline)"
// when not judged; returns whether it is within target.
bool growthLine(QTextStream &out, const QString &name, double small, double large, double target, bool judged = true);
// A message handler that drops everything (the store's log lines are not what is measured).
void dropMessages(QtMsgType, const QMessageLogContext &, const QString &);

} // namespace BenchLibrary

#endif // BENCHLIBRARY_H

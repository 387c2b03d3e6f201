// The library model against what the interface would pay without it, at 5,000 and 20,000
// summaries of about 5.5 KB with translations, a quarter of them narrated: the model's update
// after one summary is saved against reading summaryList into QML; the model's first fill
// against the store's first listing; the model's memory against one summaryList result; a
// first sync with the model following; the growth of each from 5,000 to 20,000; and, at
// 20,000, the pages' questions about the whole library from the list fields against the same
// answers from whole records. Run in a release build.

#include "benchlibrary.h"
#include "filemanager.h"
#include "store/summaryindex.h"
#include "ui/summarylibrary.h"
#include "ui/summarylistmodel.h"
#include "testhome.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJSValue>
#include <QQmlEngine>
#include <QTextStream>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

using namespace BenchLibrary;

namespace {

const int kRounds = 9;

struct Figures
{
    double qmlListMs = 0;
    double insertMs = 0;
    double changeMs = 0;
    double firstFillMs = 0;
    double firstListingMs = 0;
    double floorMs = 0;
    double modelBytes = 0;
    double resultBytes = 0;
    double syncModelMs = 0;
    double keystrokeMs = 0;
};

// Empty narration files for every fourth summary, as a cache of narrations names them.
void writeNarrations(const QString &summariesDir, int count, const QString &prefix)
{
    const QString audio = summariesDir + QStringLiteral("/audio");
    QDir().mkpath(audio);
    for (int i = 0; i < count; i += 4) {
        QFile file(audio + QLatin1Char('/') + makeSummary(i, prefix).value(QStringLiteral("id")).toString()
                   + QStringLiteral("_en.mp3"));
        file.open(QIODevice::WriteOnly);
    }
}

// The pages' three questions about the whole library (the next narration after a summary,
// the Listen page's list, the ids a sync leaves behind) asked of the index's list fields,
// against the same answers from summaryList's whole records, as the pages computed them.
void benchListFields(FileManager &fm, QTextStream &out, int *sink)
{
    SummaryLibrary library;
    library.setFileManager(&fm);
    const QString lang = QStringLiteral("en");
    const QVariantList first = fm.summaryList();
    // A summary in the middle of the order whose next narration on the phone is a few steps on.
    const QString current = first.at(first.size() / 2).toMap().value(QStringLiteral("id")).toString();
    QVariantMap seen;
    for (int i = 0; i < first.size(); i += 2)
        seen.insert(first.at(i).toMap().value(QStringLiteral("id")).toString(), true);

    const auto nextBefore = [&] {
        QVariantList list = fm.summaryList();
        std::stable_sort(list.begin(), list.end(), [](const QVariant &a, const QVariant &b) {
            return a.toMap().value(QStringLiteral("created_at")).toString()
                   > b.toMap().value(QStringLiteral("created_at")).toString();
        });
        int start = -1;
        for (int i = 0; i < list.size(); ++i) {
            if (list.at(i).toMap().value(QStringLiteral("id")).toString() == current) {
                start = i;
                break;
            }
        }
        for (int step = 1; step <= list.size(); ++step) {
            const QVariantMap record = list.at((start + step) % list.size()).toMap();
            if (record.value(QStringLiteral("id")).toString() != current && fm.summaryHasLocalAudio(record, lang)) {
                *sink += record.size();
                return;
            }
        }
    };
    const auto listenBefore = [&] {
        const QVariantList list = fm.summaryList();
        QVariantList result;
        for (const QVariant &item : list) {
            const QVariantMap record = item.toMap();
            if (fm.summaryHasNarration(record, lang))
                result.append(QVariantMap{{QStringLiteral("id"), record.value(QStringLiteral("id"))},
                                          {QStringLiteral("title"), record.value(QStringLiteral("title"))},
                                          {QStringLiteral("local"), fm.summaryHasLocalAudio(record, lang)}});
        }
        *sink += result.size();
    };
    const auto staleBefore = [&] {
        const QVariantList list = fm.summaryList();
        QStringList stale;
        for (const QVariant &item : list) {
            const QVariantMap record = item.toMap();
            const QString id = record.value(QStringLiteral("id")).toString();
            if (!seen.value(id).toBool() && !record.value(QStringLiteral("source")).toString().startsWith(QLatin1String("local file")))
                stale.append(id);
        }
        *sink += stale.size();
    };
    struct Case
    {
        const char *name;
        std::function<void()> before;
        std::function<void()> after;
    };
    const std::vector<Case> cases{
        {"next narration", nextBefore, [&] { *sink += library.nextNarrated(current, lang).size(); }},
        {"Listen page list", listenBefore, [&] { *sink += library.narrated(lang).size(); }},
        {"stale ids at the end of a sync", staleBefore, [&] { *sink += library.idsNotSeen(seen).size(); }},
    };
    out << "whole library questions at " << first.size() << " summaries (median of 3; before = summaryList's records):\n";
    for (const Case &c : cases) {
        std::vector<double> before, after;
        const qint64 readBefore = SummaryIndex::filesReadInProcess();
        for (int round = 0; round < 3; ++round) {
            before.push_back(timeMs(c.before));
            after.push_back(timeMs(c.after));
        }
        const double b = median(before);
        const double a = median(after);
        out << "  " << c.name << ": before " << fixed(b, 1) << " ms, after " << fixed(a, 2) << " ms, ratio "
            << fixed(a / b, 4) << ", index files read " << SummaryIndex::filesReadInProcess() - readBefore << "\n";
    }
}

Figures benchLibrary(int count, QTextStream &out, bool *ok)
{
    Figures f;
    TestHome home;
    const QString dir = FileManager::summariesDirPath();
    QDir().mkpath(dir);
    const QString prefix = QStringLiteral("6d1e");
    const qint64 bytes = writeLibrary(dir, count, prefix);
    writeNarrations(dir, count, prefix);
    out << "\n== " << count << " summaries, " << bytes / count << " bytes each on average, " << (count + 3) / 4
        << " narrated\n";
    int sink = 0;

    // First fill of a model on a new store against the first listing of a new store.
    {
        std::vector<double> fills, listings;
        for (int round = 0; round < 3; ++round) {
            {
                FileManager fresh;
                listings.push_back(timeMs([&] { sink += fresh.summaryList().size(); }));
            }
            FileManager fresh;
            SummaryListModel model;
            // The rows the index kept come first, the others once the events are handled.
            fills.push_back(timeMs([&] {
                model.setFileManager(&fresh);
                QElapsedTimer waited;
                waited.start();
                while (model.count() != count && waited.elapsed() < 60000)
                    QCoreApplication::processEvents();
            }));
            sink += model.count();
            if (model.count() != count) {
                out << "the model lists " << model.count() << " summaries, not " << count << "\n";
                *ok = false;
                return f;
            }
        }
        f.firstFillMs = median(fills);
        f.firstListingMs = median(listings);
        const double ratio = f.firstFillMs / f.firstListingMs;
        out << "first fill of a model: " << fixed(f.firstFillMs) << " ms; first summaryList of a new store "
            << fixed(f.firstListingMs) << " ms; ratio " << fixed(ratio, 3) << verdict(ratio, 1.3) << "\n";
        *ok = *ok && ratio <= 1.3;
    }

    FileManager fm;
    sink += fm.summaryList().size();
    if (count >= 20000)
        benchListFields(fm, out, &sink);
    {
        std::vector<double> floors;
        for (int round = 0; round < 3; ++round)
            floors.push_back(timeMs([&] { sink += floorRead(dir).size(); }));
        f.floorMs = median(floors);
        out << "floor (plain read calls + QJsonDocument + toVariantMap): " << fixed(f.floorMs) << " ms\n";
    }

    // Memory: the model's own allocations on a store whose index is built, against one
    // summaryList result that holds its records (as a result does once the store has moved on).
    {
        const qint64 before = heapInUse();
        QVariantList held = floorRead(dir);
        f.resultBytes = double(heapInUse() - before);
        held.clear();
        const qint64 beforeModel = heapInUse();
        std::unique_ptr<SummaryListModel> model(new SummaryListModel);
        model->setFileManager(&fm);
        f.modelBytes = double(heapInUse() - beforeModel);
        const double ratio = f.modelBytes / f.resultBytes;
        out << "memory: one summaryList result " << qint64(f.resultBytes) / 1024 << " KB, the model "
            << qint64(f.modelBytes) / 1024 << " KB, ratio " << fixed(ratio, 4) << verdict(ratio, 0.10) << "\n";
        *ok = *ok && ratio <= 0.10;
    }

    // Reading summaryList into QML, as a page bound to it does after every change.
    QQmlEngine engine;
    QQmlEngine::setObjectOwnership(&fm, QQmlEngine::CppOwnership);
    QJSValue read = engine.evaluate(QStringLiteral("(function (store) { return store.summaryList.length; })"));
    const QJSValue store = engine.newQObject(&fm);
    const auto readIntoQml = [&] { sink += read.call(QJSValueList{store}).toInt(); };

    // The model's update after one save: timed from the first to the last handler of the
    // store's change signal, with the model's own handler between them.
    SummaryListModel model;
    QElapsedTimer timer;
    double updateMs = 0;
    QObject::connect(&fm, &FileManager::summaryListChanged, [&] { timer.start(); });
    model.setFileManager(&fm);
    QObject::connect(&fm, &FileManager::summaryListChanged, [&] { updateMs = timer.nsecsElapsed() / 1e6; });

    std::vector<double> qml, inserts, changes;
    for (int round = 0; round < kRounds; ++round) {
        qml.push_back(timeMs(readIntoQml));
        // A new summary, the newest of the library.
        QVariantMap added = makeSummary(count + round, prefix).toVariantMap();
        fm.saveSummary(added);
        inserts.push_back(updateMs);
        // A summary of the middle marked read.
        QVariantMap changed = makeSummary((round * 7919) % count, prefix).toVariantMap();
        changed.insert(QStringLiteral("status"), round % 2 ? QStringLiteral("keep") : QStringLiteral("read"));
        changed.insert(QStringLiteral("title"), QStringLiteral("Changed %1").arg(round));
        fm.saveSummary(changed);
        changes.push_back(updateMs);
    }
    const QString newest = makeSummary(count + kRounds - 1, prefix).value(QStringLiteral("id")).toString();
    if (model.count() != count + kRounds || model.indexOfId(newest) != 0) {
        out << "the model does not follow the saves\n";
        *ok = false;
    }
    // Typing into the search field: each keystroke narrows the rows through the store's
    // full-text search; then the field is cleared.
    {
        std::vector<double> keystrokes;
        for (const QString &word : {QStringLiteral("figures"), QStringLiteral("mayer")}) {
            for (int length = 1; length <= word.size(); ++length)
                keystrokes.push_back(timeMs([&] { model.setSearchText(word.left(length)); }));
            out << "search typed \"" << word << "\": " << model.count() << " rows\n";
        }
        const double clearMs = timeMs([&] { model.setSearchText(QString()); });
        f.keystrokeMs = *std::max_element(keystrokes.begin(), keystrokes.end());
        out << "model search, slowest keystroke: " << fixed(f.keystrokeMs, 2) << " ms" << verdict(f.keystrokeMs, 30)
            << ", median " << fixed(median(keystrokes), 2) << " ms; clearing the search " << fixed(clearMs, 2) << " ms\n";
        *ok = *ok && f.keystrokeMs <= 30;
    }
    f.qmlListMs = median(qml);
    f.insertMs = median(inserts);
    f.changeMs = median(changes);
    const double insertRatio = f.insertMs / f.qmlListMs;
    const double changeRatio = f.changeMs / f.qmlListMs;
    out << "summaryList read into QML: " << fixed(f.qmlListMs) << " ms\n"
        << "model updated after a new summary is saved: " << fixed(f.insertMs, 3) << " ms, ratio " << fixed(insertRatio, 4)
        << verdict(insertRatio, 0.02) << "\n"
        << "model updated after a summary is changed: " << fixed(f.changeMs, 3) << " ms, ratio " << fixed(changeRatio, 4)
        << verdict(changeRatio, 0.02) << " (" << sink % 2 << ")\n";
    *ok = *ok && insertRatio <= 0.02 && changeRatio <= 0.02;
    return f;
}

// A first sync into an empty library, pages of 100 through the writer, with a model on the
// store as the library page has: the time the model spends following, the files read.
void benchSync(int count, double floorMs, Figures *f, QTextStream &out)
{
    TestHome home;
    FileManager fm;
    SummaryListModel model;
    QElapsedTimer timer;
    double modelMs = 0;
    QObject::connect(&fm, &FileManager::summaryListChanged, [&] { timer.start(); });
    model.setFileManager(&fm);
    QObject::connect(&fm, &FileManager::summaryListChanged, [&] { modelMs += timer.nsecsElapsed() / 1e6; });
    const qint64 readBefore = SummaryIndex::filesReadInProcess();
    const int page = 100;
    syncInPages(&fm, count, page, [] {});
    const qint64 filesRead = SummaryIndex::filesReadInProcess() - readBefore;
    f->syncModelMs = modelMs;
    out << "first sync of " << count << " in pages of " << page << " with the model following: " << model.count()
        << " rows, " << filesRead << " files read, " << fixed(modelMs, 1) << " ms in the model, "
        << fixed(modelMs / floorMs, 4) << "x one full read + parse\n";
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    qInstallMessageHandler(dropMessages);
    const int sizes[2] = {5000, 20000};
    bool ok = true;
    Figures figures[2];
    for (int k = 0; k < 2; ++k) {
        figures[k] = benchLibrary(sizes[k], out, &ok);
        benchSync(sizes[k], figures[k].floorMs, &figures[k], out);
        out.flush();
    }

    out << "\ngrowth 5,000 -> 20,000 (target at most 4.5x each):\n";
    const auto growth = [&](const char *name, double small, double large, bool judged) {
        ok = growthLine(out, QString::fromLatin1(name), small, large, 4.5, judged) && ok;
    };
    growth("summaryList read into QML", figures[0].qmlListMs, figures[1].qmlListMs, false);
    growth("first summaryList of a new store", figures[0].firstListingMs, figures[1].firstListingMs, false);
    growth("model updated after a new summary", figures[0].insertMs, figures[1].insertMs, true);
    growth("model updated after a change", figures[0].changeMs, figures[1].changeMs, true);
    growth("first fill", figures[0].firstFillMs, figures[1].firstFillMs, true);
    growth("memory of the model", figures[0].modelBytes, figures[1].modelBytes, true);
    growth("first sync, time in the model", figures[0].syncModelMs, figures[1].syncModelMs, true);
    growth("model search, slowest keystroke", figures[0].keystrokeMs, figures[1].keystrokeMs, true);
    out << (ok ? "all within target\n" : "some figures over target\n");
    return ok ? 0 : 2;
}

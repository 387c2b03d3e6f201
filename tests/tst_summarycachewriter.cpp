#include "filemanager.h"
#include "logrecorder.h"
#include "summarycachewriter.h"
#include "testhome.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QScopedPointer>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

namespace {

QVariantMap record(const QString &id)
{
    QVariantMap map;
    if (!id.isNull())
        map.insert(QStringLiteral("id"), id);
    map.insert(QStringLiteral("title"), QStringLiteral("Title"));
    map.insert(QStringLiteral("markdown_summary"), QStringLiteral("Text"));
    return map;
}

int summaryFileCount()
{
    return QDir(FileManager::summariesDirPath()).entryList(QStringList(QStringLiteral("*.json")), QDir::Files).size();
}

// Every signal of the writer and the store's list signal, in the order they came. A progress
// entry also notes how many summary files were on disk at that moment.
class SignalLog : public QObject
{
public:
    SignalLog(SummaryCacheWriter *writer, FileManager *fileManager)
    {
        connect(writer, &SummaryCacheWriter::busyChanged, this,
                [this, writer] { events.append(QStringLiteral("busy %1").arg(writer->busy())); });
        connect(writer, &SummaryCacheWriter::saveProgress, this, [this](int completed, int total) {
            events.append(QStringLiteral("progress %1/%2 files %3").arg(completed).arg(total).arg(summaryFileCount()));
        });
        connect(writer, &SummaryCacheWriter::saveError, this,
                [this](const QString &message) { events.append(QStringLiteral("error ") + message); });
        connect(writer, &SummaryCacheWriter::saveAllFinished, this, [this] { events.append(QStringLiteral("finished")); });
        connect(fileManager, &FileManager::summaryListChanged, this, [this] { events.append(QStringLiteral("list")); });
    }
    QStringList events;
};

// Lets every event already posted run: zero-delay timers are delivered in the order posted.
void drainPostedEvents()
{
    bool reached = false;
    QTimer::singleShot(0, [&reached] { reached = true; });
    QTRY_VERIFY(reached);
}

} // namespace

class TestSummaryCacheWriter : public QObject
{
    Q_OBJECT

private slots:
    void batchGoesOnPastRefusedRecord();
    void enqueueDuringBatchExtendsIt();
    void refusedCallsLeaveBatchAlone();
    void storeDestroyedDuringBatchEndsIt();
    void enqueueFromQml();
};

void TestSummaryCacheWriter::batchGoesOnPastRefusedRecord()
{
    TestHome home;
    FileManager fm;
    SummaryCacheWriter writer;
    SignalLog log(&writer, &fm);
    LogRecorder messages;

    writer.enqueue(&fm, {record(QStringLiteral("one")), record(QString()), record(QStringLiteral("three"))});
    // Nothing is saved inside the call itself.
    QCOMPARE(log.events, QStringList({QStringLiteral("busy 1"), QStringLiteral("progress 0/3 files 0")}));
    QVERIFY(writer.busy());

    QSignalSpy finished(&writer, &SummaryCacheWriter::saveAllFinished);
    QVERIFY(finished.wait());
    drainPostedEvents();
    QCOMPARE(log.events, QStringList({
        QStringLiteral("busy 1"),
        QStringLiteral("progress 0/3 files 0"),
        QStringLiteral("progress 1/3 files 1"),
        QStringLiteral("error Failed to save summary "),
        QStringLiteral("progress 2/3 files 1"),
        QStringLiteral("progress 3/3 files 2"),
        QStringLiteral("list"),
        QStringLiteral("busy 0"),
        QStringLiteral("finished"),
    }));
    QVERIFY(!writer.busy());
    QCOMPARE(summaryFileCount(), 2);
    // Only the store speaks about the refused record; the writer logs nothing.
    QCOMPARE(messages.lines(QtWarningMsg),
             QStringList(QStringLiteral("[FileManager] Cannot save summary: missing or empty ID")));
    QCOMPARE(messages.lines(QtDebugMsg), QStringList());
}

void TestSummaryCacheWriter::enqueueDuringBatchExtendsIt()
{
    TestHome home;
    FileManager fm;
    SummaryCacheWriter writer;
    SignalLog log(&writer, &fm);

    bool extended = false;
    connect(&writer, &SummaryCacheWriter::saveProgress, this, [&](int completed, int total) {
        if (completed == 1 && total == 2 && !extended) {
            extended = true;
            writer.enqueue(&fm, {record(QStringLiteral("c")), record(QStringLiteral("d"))});
        }
        // A marker posted here shows which records share an event-loop turn: from now on
        // two chains of runs take turns.
        if (completed == 2 && total == 4)
            QTimer::singleShot(0, &log, [&log] { log.events.append(QStringLiteral("turn")); });
    });
    writer.enqueue(&fm, {record(QStringLiteral("a")), record(QStringLiteral("b"))});

    QSignalSpy finished(&writer, &SummaryCacheWriter::saveAllFinished);
    QVERIFY(finished.wait());
    // The second chain finds the writer idle and stops without a signal.
    drainPostedEvents();
    drainPostedEvents();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(log.events, QStringList({
        QStringLiteral("busy 1"),
        QStringLiteral("progress 0/2 files 0"),
        QStringLiteral("progress 1/2 files 1"),
        QStringLiteral("progress 1/4 files 1"),
        QStringLiteral("progress 2/4 files 2"),
        QStringLiteral("progress 3/4 files 3"),
        QStringLiteral("turn"),
        QStringLiteral("progress 4/4 files 4"),
        QStringLiteral("list"),
        QStringLiteral("busy 0"),
        QStringLiteral("finished"),
    }));
    QCOMPARE(summaryFileCount(), 4);
}

void TestSummaryCacheWriter::refusedCallsLeaveBatchAlone()
{
    TestHome home;
    FileManager fm;
    FileManager other;
    SummaryCacheWriter writer;
    SignalLog log(&writer, &fm);

    writer.enqueue(nullptr, {record(QStringLiteral("x"))});
    writer.enqueue(&fm, QVariantList());
    QCOMPARE(log.events, QStringList(QStringLiteral("error FileManager is null")));
    QVERIFY(!writer.busy());
    drainPostedEvents();
    QCOMPARE(summaryFileCount(), 0);

    log.events.clear();
    writer.enqueue(&fm, {record(QStringLiteral("a"))});
    writer.enqueue(nullptr, {record(QStringLiteral("b"))});
    writer.enqueue(&other, {record(QStringLiteral("c"))});
    writer.enqueue(&fm, QVariantList());
    QSignalSpy finished(&writer, &SummaryCacheWriter::saveAllFinished);
    QVERIFY(finished.wait());
    drainPostedEvents();
    QCOMPARE(log.events, QStringList({
        QStringLiteral("busy 1"),
        QStringLiteral("progress 0/1 files 0"),
        QStringLiteral("error FileManager is null"),
        QStringLiteral("error Cannot queue summaries for a different FileManager"),
        QStringLiteral("progress 1/1 files 1"),
        QStringLiteral("list"),
        QStringLiteral("busy 0"),
        QStringLiteral("finished"),
    }));
    QVERIFY(!fm.getSummaryById(QStringLiteral("a")).isEmpty());
    QCOMPARE(summaryFileCount(), 1);

    // The next batch may use another store.
    QSignalSpy otherChanged(&other, &FileManager::summaryListChanged);
    writer.enqueue(&other, {record(QStringLiteral("c"))});
    QVERIFY(finished.wait());
    QCOMPARE(otherChanged.count(), 1);
    QCOMPARE(summaryFileCount(), 2);
}

void TestSummaryCacheWriter::storeDestroyedDuringBatchEndsIt()
{
    TestHome home;
    QScopedPointer<FileManager> fm(new FileManager);
    SummaryCacheWriter writer;
    QStringList events;
    connect(&writer, &SummaryCacheWriter::busyChanged, &writer,
            [&events, &writer] { events.append(QStringLiteral("busy %1").arg(writer.busy())); });
    connect(&writer, &SummaryCacheWriter::saveProgress, &writer, [&events, &fm](int completed, int total) {
        events.append(QStringLiteral("progress %1/%2").arg(completed).arg(total));
        if (completed == 1)
            fm.reset(); // the user interface lets its store go after the first record
    });
    connect(&writer, &SummaryCacheWriter::saveError, &writer,
            [&events](const QString &message) { events.append(QStringLiteral("error ") + message); });
    connect(&writer, &SummaryCacheWriter::saveAllFinished, &writer, [&events] { events.append(QStringLiteral("finished")); });

    writer.enqueue(fm.data(), {record(QStringLiteral("one")), record(QStringLiteral("two")), record(QStringLiteral("three"))});
    QTRY_VERIFY(!writer.busy());
    drainPostedEvents();
    QCOMPARE(events, QStringList({QStringLiteral("busy 1"), QStringLiteral("progress 0/3"), QStringLiteral("progress 1/3"),
                                  QStringLiteral("busy 0"), QStringLiteral("error FileManager is null"),
                                  QStringLiteral("finished")}));
    QCOMPARE(summaryFileCount(), 1);
}

void TestSummaryCacheWriter::enqueueFromQml()
{
    TestHome home;
    qmlRegisterType<FileManager>("harbour.sorvane", 1, 0, "FileManager");
    qmlRegisterType<SummaryCacheWriter>("harbour.sorvane", 1, 0, "SummaryCacheWriter");
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQml 2.0
        import harbour.sorvane 1.0
        QtObject {
            property FileManager store: FileManager {}
            property SummaryCacheWriter writer: SummaryCacheWriter {}
            function save() {
                writer.enqueue(store, [{ id: "q1", title: "T", markdown_summary: "M", tags: ["a"] },
                                       { id: "q2", title: "T", markdown_summary: "M" }])
            }
        })", QUrl());
    QScopedPointer<QObject> root(component.create());
    QVERIFY2(root, qPrintable(component.errorString()));
    auto *writer = root->property("writer").value<SummaryCacheWriter *>();
    auto *store = root->property("store").value<FileManager *>();
    QVERIFY(writer && store);

    QSignalSpy progress(writer, &SummaryCacheWriter::saveProgress);
    QSignalSpy finished(writer, &SummaryCacheWriter::saveAllFinished);
    QVERIFY(QMetaObject::invokeMethod(root.data(), "save"));
    QVERIFY(writer->property("busy").toBool());
    QVERIFY(finished.wait());
    QCOMPARE(progress.count(), 3);
    QCOMPARE(progress.last(), QVariantList({2, 2}));
    QCOMPARE(store->getSummaryById(QStringLiteral("q1")).value(QStringLiteral("tags")).toStringList(),
             QStringList(QStringLiteral("a")));
    QCOMPARE(summaryFileCount(), 2);
}

QTEST_GUILESS_MAIN(TestSummaryCacheWriter)
#include "tst_summarycachewriter.moc"

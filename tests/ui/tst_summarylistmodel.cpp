#include "filemanager.h"
#include "summarycachewriter.h"
#include "store/summaryfiles.h"
#include "store/summaryindex.h"
#include "ui/summarylibrary.h"
#include "ui/summarylistmodel.h"
#include "testfiles.h"
#include "testhome.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>


namespace {

QVariantMap record(const QString &id, const QString &createdAt, const QVariantMap &extra = QVariantMap())
{
    QVariantMap map = extra;
    map.insert(QStringLiteral("id"), id);
    if (!map.contains(QStringLiteral("title")))
        map.insert(QStringLiteral("title"), QStringLiteral("Title of ") + id);
    map.insert(QStringLiteral("markdown_summary"), QStringLiteral("# Text of ") + id);
    map.insert(QStringLiteral("created_at"), createdAt);
    return map;
}

QString summaryPath(const QString &id)
{
    return FileManager::summariesDirPath() + QLatin1Char('/') + id + QLatin1String(".json");
}

// Writes a summary file as another program would, with its own modification time.
bool writeSummaryFile(const QVariantMap &summary, const QDateTime &modified = QDateTime())
{
    QDir().mkpath(FileManager::summariesDirPath());
    return writeFile(summaryPath(summary.value(QStringLiteral("id")).toString()),
                     QJsonDocument(QJsonObject::fromVariantMap(summary)).toJson(), modified);
}

QStringList rowIds(const SummaryListModel &model)
{
    QStringList ids;
    for (int row = 0; row < model.rowCount(); ++row)
        ids.append(model.data(model.index(row), SummaryListModel::SummaryIdRole).toString());
    return ids;
}

// The row signals of one model, each as text in the order of its spy.
class RowSignals
{
public:
    explicit RowSignals(SummaryListModel *model)
        : inserted(model, &QAbstractItemModel::rowsInserted)
        , removed(model, &QAbstractItemModel::rowsRemoved)
        , moved(model, &QAbstractItemModel::rowsMoved)
        , changed(model, &QAbstractItemModel::dataChanged)
        , reset(model, &QAbstractItemModel::modelReset)
        , layout(model, &QAbstractItemModel::layoutChanged)
        , count(model, &SummaryListModel::countChanged)
    {
    }

    QStringList all() const
    {
        QStringList result;
        for (const QList<QVariant> &arguments : inserted)
            result.append(QStringLiteral("inserted %1-%2").arg(arguments.at(1).toInt()).arg(arguments.at(2).toInt()));
        for (const QList<QVariant> &arguments : removed)
            result.append(QStringLiteral("removed %1-%2").arg(arguments.at(1).toInt()).arg(arguments.at(2).toInt()));
        for (const QList<QVariant> &arguments : moved)
            result.append(QStringLiteral("moved %1-%2 to %3")
                              .arg(arguments.at(1).toInt())
                              .arg(arguments.at(2).toInt())
                              .arg(arguments.at(4).toInt()));
        for (const QList<QVariant> &arguments : changed)
            result.append(QStringLiteral("changed %1-%2")
                              .arg(arguments.at(0).toModelIndex().row())
                              .arg(arguments.at(1).toModelIndex().row()));
        for (int i = 0; i < reset.count(); ++i)
            result.append(QStringLiteral("reset"));
        for (int i = 0; i < layout.count(); ++i)
            result.append(QStringLiteral("layout"));
        return result;
    }

    void clear()
    {
        inserted.clear();
        removed.clear();
        moved.clear();
        changed.clear();
        reset.clear();
        layout.clear();
        count.clear();
    }

    QSignalSpy inserted, removed, moved, changed, reset, layout, count;
};

// Five summaries a, b, c, d, e, created a day apart (e newest), so the default order is e..a.
bool writeFiveSummaries()
{
    const QStringList ids{"a", "b", "c", "d", "e"};
    for (int i = 0; i < ids.size(); ++i) {
        QVariantMap extra;
        extra.insert(QStringLiteral("status"), i % 2 == 0 ? QStringLiteral("unread") : QStringLiteral("read"));
        if (!writeSummaryFile(record(ids.at(i), QStringLiteral("2024-03-0%1T09:00:00Z").arg(i + 1), extra)))
            return false;
    }
    return true;
}

// The five summaries in a private home, a store, and a model with the status filter on it,
// checked by a model tester; the row signals are recorded from the first fill on.
struct FiveSummaries
{
    explicit FiveSummaries(const QString &statusFilter = QString())
        : written(writeFiveSummaries())
        , tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest)
        , rowSignals(&model)
    {
        model.setStatusFilter(statusFilter);
        model.setFileManager(&manager);
        rowSignals.clear();
    }

    TestHome home;
    bool written;
    FileManager manager;
    SummaryListModel model;
    QAbstractItemModelTester tester;
    RowSignals rowSignals;
};

// The threads that logged one exact warning line while it lives.
class WarningThreads
{
public:
    explicit WarningThreads(const QString &line)
        : m_line(line)
    {
        s_current = this;
        m_previous = qInstallMessageHandler(handler);
    }
    ~WarningThreads()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    QList<QThread *> threads() const
    {
        QMutexLocker lock(&m_mutex);
        return m_threads;
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        WarningThreads *self = s_current;
        if (type == QtWarningMsg && message == self->m_line) {
            QMutexLocker lock(&self->m_mutex);
            self->m_threads.append(QThread::currentThread());
            return;
        }
        self->m_previous(type, context, message);
    }

    static WarningThreads *s_current;
    const QString m_line;
    mutable QMutex m_mutex;
    QList<QThread *> m_threads;
    QtMessageHandler m_previous;
};

WarningThreads *WarningThreads::s_current = nullptr;

} // namespace

class TestSummaryListModel : public QObject
{
    Q_OBJECT

private slots:
    void rowsAndRolesFromFiles();
    void filterSearchAndOrder_data();
    void filterSearchAndOrder();
    void searchFindsTheText_data();
    void searchFindsTheText();
    void storeChangesGiveRowSignals_data();
    void storeChangesGiveRowSignals();
    void batchFromTheWriter();
    void outsideChangesAfterRefresh();
    void outsideChangesWhileClosedFollowTheFirstRows_data();
    void outsideChangesWhileClosedFollowTheFirstRows();
    void oneRowPerId();
    void narrationsAndReplacedFolderFollowed();
    void libraryAnswersFromListFields_data();
    void libraryAnswersFromListFields();
    void firstStartBuildsTheIndexOffTheUiThread_data();
    void firstStartBuildsTheIndexOffTheUiThread();
};

void TestSummaryListModel::rowsAndRolesFromFiles()
{
    TestHome home;
    QVariantMap extra;
    extra.insert(QStringLiteral("source"), QStringLiteral("https://example.org/article"));
    extra.insert(QStringLiteral("read_status"), true);
    extra.insert(QStringLiteral("language"), QStringLiteral("en"));
    extra.insert(QStringLiteral("translation_languages"), QVariantList{QStringLiteral("de")});
    QVariantMap translations;
    translations.insert(QStringLiteral("fr"), QStringLiteral("Texte"));
    extra.insert(QStringLiteral("translations"), translations);
    extra.insert(QStringLiteral("audio_languages"), QVariantList{QStringLiteral("en"), QStringLiteral("de")});
    QVERIFY(writeSummaryFile(record(QStringLiteral("full"), QStringLiteral("2024-03-02T10:00:00Z"), extra)));
    QVERIFY(writeSummaryFile(record(QStringLiteral("bare"), QStringLiteral("2024-03-01T10:00:00Z"))));
    QVERIFY(writeFile(FileManager::summariesDirPath() + QLatin1String("/broken.json"), "{ not json"));
    QVERIFY(QDir().mkpath(FileManager::summariesDirPath() + QLatin1String("/audio")));
    QVERIFY(writeFile(FileManager::summariesDirPath() + QLatin1String("/audio/full_en.mp3"), "ID3"));

    FileManager manager;
    SummaryListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.count(), 0);
    QSignalSpy countSpy(&model, &SummaryListModel::countChanged);
    model.setFileManager(&manager);
    QCOMPARE(countSpy.count(), 1);
    QCOMPARE(model.count(), 2);
    QCOMPARE(rowIds(model), (QStringList{"full", "bare"}));

    const QHash<int, QByteArray> names = model.roleNames();
    QCOMPARE(names.value(SummaryListModel::SummaryIdRole), QByteArray("summaryId"));
    QVERIFY(!names.values().contains("id"));
    QCOMPARE(names.value(SummaryListModel::CreatedAtRole), QByteArray("createdAt"));
    QCOMPARE(names.value(SummaryListModel::NarrationOnPhoneRole), QByteArray("narrationOnPhone"));

    const QModelIndex full = model.index(0);
    QCOMPARE(model.data(full, SummaryListModel::TitleRole).toString(), QStringLiteral("Title of full"));
    QCOMPARE(model.data(full, SummaryListModel::SourceRole).toString(), QStringLiteral("https://example.org/article"));
    QCOMPARE(model.data(full, SummaryListModel::StatusRole).toString(), QStringLiteral("read"));
    QCOMPARE(model.data(full, SummaryListModel::CreatedAtRole).toString(), QStringLiteral("2024-03-02T10:00:00Z"));
    QCOMPARE(model.data(full, SummaryListModel::LanguageRole).toString(), QStringLiteral("en"));
    QCOMPARE(model.data(full, SummaryListModel::TranslationLanguagesRole).toStringList(), (QStringList{"de", "fr"}));
    QCOMPARE(model.data(full, SummaryListModel::NarrationLanguagesRole).toStringList(), (QStringList{"en", "de"}));
    QCOMPARE(model.data(full, SummaryListModel::NarrationOnPhoneRole).toBool(), true);
    QCOMPARE(model.data(full, SummaryListModel::HostRole).toString(), QStringLiteral("example.org"));
    QCOMPARE(model.data(full, SummaryListModel::LocalFileRole).toBool(), false);
    QCOMPARE(names.value(SummaryListModel::HostRole), QByteArray("host"));
    QCOMPARE(names.value(SummaryListModel::LocalFileRole), QByteArray("localFile"));

    const QModelIndex bare = model.index(1);
    QCOMPARE(model.data(bare, SummaryListModel::StatusRole).toString(), QStringLiteral("unread"));
    QCOMPARE(model.data(bare, SummaryListModel::SourceRole).toString(), QString());
    QCOMPARE(model.data(bare, SummaryListModel::TranslationLanguagesRole).toStringList(), QStringList());
    QCOMPARE(model.data(bare, SummaryListModel::NarrationOnPhoneRole).toBool(), false);
    QCOMPARE(model.data(bare, SummaryListModel::HostRole).toString(), QString());
    QCOMPARE(model.indexOfId(QStringLiteral("bare")), 1);
    QCOMPARE(model.indexOfId(QStringLiteral("broken")), -1);

    // A narration downloaded later shows after the store reports it.
    QVERIFY(writeFile(FileManager::summariesDirPath() + QLatin1String("/audio/bare_de.mp3"), "ID3"));
    RowSignals rowSignals(&model);
    manager.notifyAudioCacheChanged();
    QCOMPARE(rowSignals.all(), QStringList{"changed 1-1"});
    QCOMPARE(model.data(bare, SummaryListModel::NarrationOnPhoneRole).toBool(), true);

    // Without a store, the model is empty.
    model.setFileManager(nullptr);
    QCOMPARE(model.count(), 0);
}

void TestSummaryListModel::filterSearchAndOrder_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("search");
    QTest::addColumn<int>("order");
    QTest::addColumn<QStringList>("ids");

    QTest::addRow("all, newest first") << QString() << QString() << int(SummaryListModel::NewestFirst)
                                       << QStringList{"e", "d", "c", "b", "a"};
    QTest::addRow("oldest first") << QString() << QString() << int(SummaryListModel::OldestFirst)
                                  << QStringList{"a", "b", "c", "d", "e"};
    QTest::addRow("by title") << QString() << QString() << int(SummaryListModel::TitleAscending)
                              << QStringList{"a", "b", "c", "d", "e"};
    QTest::addRow("unread") << QStringLiteral("unread") << QString() << int(SummaryListModel::NewestFirst)
                            << QStringList{"e", "c", "a"};
    QTest::addRow("read, upper case") << QStringLiteral("READ") << QString() << int(SummaryListModel::NewestFirst)
                                      << QStringList{"d", "b"};
    QTest::addRow("search ignores case") << QString() << QStringLiteral("OF C") << int(SummaryListModel::NewestFirst)
                                         << QStringList{"c"};
    QTest::addRow("search and status") << QStringLiteral("read") << QStringLiteral("title")
                                       << int(SummaryListModel::OldestFirst) << QStringList{"b", "d"};
    QTest::addRow("nothing matches") << QString() << QStringLiteral("absent") << int(SummaryListModel::NewestFirst)
                                     << QStringList();
}

void TestSummaryListModel::filterSearchAndOrder()
{
    QFETCH(QString, status);
    QFETCH(QString, search);
    QFETCH(int, order);
    QFETCH(QStringList, ids);

    FiveSummaries library;
    QVERIFY(library.written);
    SummaryListModel &model = library.model;
    RowSignals &rowSignals = library.rowSignals;
    model.setStatusFilter(status);
    model.setSearchText(search);
    model.setSortOrder(SummaryListModel::SortOrder(order));
    QCOMPARE(rowIds(model), ids);
    QCOMPARE(model.count(), ids.size());
    QCOMPARE(rowSignals.reset.count(), 0);
    QCOMPARE(rowSignals.layout.count(), 0);

    // Back to everything, newest first: the same rows as a fresh model.
    model.setStatusFilter(QString());
    model.setSearchText(QString());
    model.setSortOrder(SummaryListModel::NewestFirst);
    QCOMPARE(rowIds(model), (QStringList{"e", "d", "c", "b", "a"}));
    QCOMPARE(rowSignals.reset.count(), 0);
}

void TestSummaryListModel::searchFindsTheText_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<QStringList>("ids");
    QTest::addRow("a word of the text only") << QStringLiteral("mayer") << QStringList{"m"};
    QTest::addRow("the start of a word, accents folded") << QStringLiteral("CAFE MAY") << QStringList{"m"};
    QTest::addRow("a translation") << QStringLiteral("jardín") << QStringList{"c"};
    QTest::addRow("inside a title as before") << QStringLiteral("itle of b") << QStringList{"b"};
    QTest::addRow("inside a word of the text") << QStringLiteral("ayer") << QStringList();
}

// The search takes the summaries' text and translations too, and follows the store's changes.
void TestSummaryListModel::searchFindsTheText()
{
    QFETCH(QString, search);
    QFETCH(QStringList, ids);
    FiveSummaries library;
    QVERIFY(library.written);
    QVariantMap withText = record(QStringLiteral("m"), QStringLiteral("2024-03-09T09:00:00Z"));
    withText.insert(QStringLiteral("markdown_summary"), QStringLiteral("At the Café of Hans Mayer."));
    QVERIFY(writeSummaryFile(withText));
    QVariantMap translated = record(QStringLiteral("c"), QStringLiteral("2024-03-03T09:00:00Z"));
    QVariantMap translations;
    translations.insert(QStringLiteral("es"), QStringLiteral("El jardin"));
    translated.insert(QStringLiteral("translations"), translations);
    QVERIFY(writeSummaryFile(translated));
    // Written outside, with no refresh: the search itself brings the rows up to date.
    SummaryListModel &model = library.model;
    model.setSearchText(search);
    QCOMPARE(rowIds(model), ids);

    // A summary saved while the search stands, whose text holds the words, shows.
    QVariantMap saved = record(QStringLiteral("n"), QStringLiteral("2024-03-10T09:00:00Z"));
    saved.insert(QStringLiteral("markdown_summary"), search);
    QVERIFY(library.manager.saveSummary(saved));
    ids.prepend(QStringLiteral("n"));
    QCOMPARE(rowIds(model), ids);
}

void TestSummaryListModel::storeChangesGiveRowSignals_data()
{
    QTest::addColumn<QString>("statusFilter");
    QTest::addColumn<QString>("action"); // save or delete
    QTest::addColumn<QVariantMap>("summary");
    QTest::addColumn<QStringList>("signalTexts");
    QTest::addColumn<QStringList>("ids");

    QVariantMap extra;
    QTest::addRow("one saved, newest") << QString() << "save" << record("f", "2024-03-09T09:00:00Z")
                                       << QStringList{"inserted 0-0"} << QStringList{"f", "e", "d", "c", "b", "a"};
    QTest::addRow("one saved, in the middle") << QString() << "save" << record("f", "2024-03-02T12:00:00Z")
                                              << QStringList{"inserted 3-3"}
                                              << QStringList{"e", "d", "c", "f", "b", "a"};
    QTest::addRow("one saved, filtered out") << QStringLiteral("read") << "save" << record("f", "2024-03-09T09:00:00Z")
                                             << QStringList() << QStringList{"d", "b"};
    QTest::addRow("one deleted") << QString() << "delete" << record("c", QString()) << QStringList{"removed 2-2"}
                                 << QStringList{"e", "d", "b", "a"};
    extra.insert(QStringLiteral("title"), QStringLiteral("New title"));
    QTest::addRow("title changed") << QString() << "save" << record("b", "2024-03-02T09:00:00Z", extra)
                                   << QStringList{"changed 3-3"} << QStringList{"e", "d", "c", "b", "a"};
    QTest::addRow("made newest") << QString() << "save" << record("b", "2024-03-09T09:00:00Z")
                                 << QStringList{"moved 3-3 to 0", "changed 0-0"}
                                 << QStringList{"b", "e", "d", "c", "a"};
    QTest::addRow("made oldest") << QString() << "save" << record("d", "2024-02-01T09:00:00Z")
                                 << QStringList{"moved 1-1 to 5", "changed 4-4"}
                                 << QStringList{"e", "c", "b", "a", "d"};
    extra.clear();
    extra.insert(QStringLiteral("status"), QStringLiteral("read"));
    QTest::addRow("marked read leaves the unread list")
        << QStringLiteral("unread") << "save" << record("c", "2024-03-03T09:00:00Z", extra)
        << QStringList{"removed 1-1"} << QStringList{"e", "a"};
    QTest::addRow("marked read joins the read list")
        << QStringLiteral("read") << "save" << record("c", "2024-03-03T09:00:00Z", extra)
        << QStringList{"inserted 1-1"} << QStringList{"d", "c", "b"};
}

void TestSummaryListModel::storeChangesGiveRowSignals()
{
    QFETCH(QString, statusFilter);
    QFETCH(QString, action);
    QFETCH(QVariantMap, summary);
    QFETCH(QStringList, signalTexts);
    QFETCH(QStringList, ids);

    FiveSummaries library(statusFilter);
    QVERIFY(library.written);
    FileManager &manager = library.manager;
    SummaryListModel &model = library.model;
    const int countBefore = model.count();
    RowSignals &rowSignals = library.rowSignals;
    if (action == QLatin1String("save"))
        QVERIFY(manager.saveSummary(summary));
    else
        QVERIFY(manager.deleteSummary(summary.value(QStringLiteral("id")).toString()));
    QCOMPARE(rowSignals.all(), signalTexts);
    QCOMPARE(rowIds(model), ids);
    QCOMPARE(rowSignals.count.count(), countBefore == ids.size() ? 0 : 1);

    // The rows are those a fresh model reads from the files.
    SummaryListModel fresh;
    fresh.setStatusFilter(statusFilter);
    fresh.setFileManager(&manager);
    QCOMPARE(rowIds(fresh), ids);
    for (int row = 0; row < ids.size(); ++row) {
        for (int role : model.roleNames().keys())
            QCOMPARE(model.data(model.index(row), role), fresh.data(fresh.index(row), role));
    }
}

void TestSummaryListModel::batchFromTheWriter()
{
    FiveSummaries library;
    QVERIFY(library.written);
    FileManager &manager = library.manager;
    SummaryListModel &model = library.model;
    RowSignals &rowSignals = library.rowSignals;

    // 100 new summaries between c and d, one of the five retitled and one made the oldest.
    QVariantList batch;
    QStringList expected{"e", "d"};
    for (int i = 99; i >= 0; --i) {
        const QString id = QStringLiteral("n%1").arg(i, 3, 10, QLatin1Char('0'));
        batch.prepend(record(id, QDateTime(QDate(2024, 3, 3), QTime(10, 0), Qt::UTC).addSecs(60 * i).toString(Qt::ISODate)));
        expected.append(id);
    }
    QVariantMap retitled;
    retitled.insert(QStringLiteral("title"), QStringLiteral("Retitled"));
    batch.append(record(QStringLiteral("e"), QStringLiteral("2024-03-05T09:00:00Z"), retitled));
    batch.append(record(QStringLiteral("b"), QStringLiteral("2024-01-01T09:00:00Z")));
    expected << "c" << "a" << "b";

    SummaryCacheWriter writer;
    QSignalSpy finished(&writer, &SummaryCacheWriter::saveAllFinished);
    writer.enqueue(&manager, batch);
    // The writer saves without telling the model; only its closing refresh does.
    QVERIFY(finished.wait(60000));
    QCOMPARE(rowSignals.all(), (QStringList{"inserted 2-101", "moved 3-3 to 5", "changed 0-0", "changed 104-104"}));
    QCOMPARE(rowIds(model), expected);
    QCOMPARE(model.count(), 105);
    QCOMPARE(rowSignals.count.count(), 1);
    QCOMPARE(model.data(model.index(0), SummaryListModel::TitleRole).toString(), QStringLiteral("Retitled"));
}

void TestSummaryListModel::outsideChangesAfterRefresh()
{
    FiveSummaries library;
    QVERIFY(library.written);
    FileManager &manager = library.manager;
    SummaryListModel &model = library.model;
    RowSignals &rowSignals = library.rowSignals;

    // Another program retitles d, adds g and removes a; the model learns it at the next refresh.
    const QDateTime later = QDateTime::currentDateTimeUtc().addSecs(-3600);
    QVariantMap extra;
    extra.insert(QStringLiteral("title"), QStringLiteral("Retitled elsewhere"));
    extra.insert(QStringLiteral("status"), QStringLiteral("read"));
    QVERIFY(writeSummaryFile(record(QStringLiteral("d"), QStringLiteral("2024-03-04T09:00:00Z"), extra), later));
    QVERIFY(writeSummaryFile(record(QStringLiteral("g"), QStringLiteral("2024-03-02T12:00:00Z")), later));
    QVERIFY(QFile::remove(summaryPath(QStringLiteral("a"))));
    QCOMPARE(rowSignals.all(), QStringList());

    manager.refreshSummaryList();
    QCOMPARE(rowSignals.all(), (QStringList{"inserted 3-3", "removed 4-4", "changed 1-1"}));
    QCOMPARE(rowIds(model), (QStringList{"e", "d", "c", "g", "b"}));
    QCOMPARE(model.data(model.index(1), SummaryListModel::TitleRole).toString(), QStringLiteral("Retitled elsewhere"));

    // The model's own refresh reads the files as well.
    rowSignals.clear();
    QVERIFY(QFile::remove(summaryPath(QStringLiteral("e"))));
    model.refresh();
    QCOMPARE(rowSignals.all(), QStringList{"removed 0-0"});
    QCOMPARE(rowIds(model), (QStringList{"d", "c", "g", "b"}));
}

void TestSummaryListModel::outsideChangesWhileClosedFollowTheFirstRows_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QStringList>("rowChanges");

    QTest::newRow("retitled") << "retitle d" << QStringList{"e", "d", "c", "b", "a"} << QStringList{"changed 1-1"};
    QTest::newRow("removed") << "remove a" << QStringList{"e", "d", "c", "b"} << QStringList{"removed 4-4"};
    QTest::newRow("added") << "add g" << QStringList{"e", "d", "c", "g", "b", "a"} << QStringList{"inserted 3-3"};
}

// A start shows the rows the index kept from the last run before it reads any file, then
// learns what another program changed while the application was closed, as row changes.
void TestSummaryListModel::outsideChangesWhileClosedFollowTheFirstRows()
{
    QFETCH(QString, change);
    QFETCH(QStringList, ids);
    QFETCH(QStringList, rowChanges);

    TestHome home;
    QVERIFY(writeFiveSummaries());
    QTest::qSleep(100); // past the clock step of the files' change times, so their stamps vouch for them
    {
        FileManager earlier;
        SummaryListModel model;
        model.setFileManager(&earlier);
        QCOMPARE(model.count(), 5);
    }
    const QDateTime later = QDateTime::currentDateTimeUtc().addSecs(-3600);
    QVariantMap extra;
    extra.insert(QStringLiteral("title"), QStringLiteral("Retitled elsewhere"));
    if (change == QLatin1String("retitle d"))
        QVERIFY(writeSummaryFile(record(QStringLiteral("d"), QStringLiteral("2024-03-04T09:00:00Z"), extra), later));
    else if (change == QLatin1String("remove a"))
        QVERIFY(QFile::remove(summaryPath(QStringLiteral("a"))));
    else
        QVERIFY(writeSummaryFile(record(QStringLiteral("g"), QStringLiteral("2024-03-02T12:00:00Z")), later));

    FileManager manager;
    SummaryListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const qint64 filesRead = SummaryIndex::filesReadInProcess();
    model.setFileManager(&manager);
    QCOMPARE(rowIds(model), (QStringList{"e", "d", "c", "b", "a"}));
    QCOMPARE(SummaryIndex::filesReadInProcess(), filesRead);

    RowSignals rowSignals(&model);
    QTRY_VERIFY(!rowSignals.all().isEmpty());
    QCOMPARE(rowSignals.all(), rowChanges);
    QCOMPARE(rowIds(model), ids);
    QCOMPARE(model.data(model.index(1), SummaryListModel::TitleRole).toString(),
             change == QLatin1String("retitle d") ? QStringLiteral("Retitled elsewhere") : QStringLiteral("Title of d"));
}

void TestSummaryListModel::oneRowPerId()
{
    TestHome home;
    QVERIFY(writeFiveSummaries());
    // Another file holding c's id: c is listed once, from c.json (the first in listing order).
    QVariantMap extra;
    extra.insert(QStringLiteral("title"), QStringLiteral("A copy of c"));
    QVERIFY(writeFile(FileManager::summariesDirPath() + QLatin1String("/copy.json"),
                      QJsonDocument(QJsonObject::fromVariantMap(record(QStringLiteral("c"), QStringLiteral("2024-03-03T09:00:00Z"), extra)))
                          .toJson()));
    FileManager manager;
    SummaryListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setFileManager(&manager);
    QCOMPARE(rowIds(model), (QStringList{"e", "d", "c", "b", "a"}));
    QCOMPARE(model.data(model.index(2), SummaryListModel::TitleRole).toString(), QStringLiteral("Title of c"));

    // Saves go on with the id shared; once c.json is gone, the copy is the one listed.
    RowSignals rowSignals(&model);
    QVERIFY(manager.saveSummary(record(QStringLiteral("f"), QStringLiteral("2024-03-09T09:00:00Z"))));
    QCOMPARE(rowSignals.all(), QStringList{"inserted 0-0"});
    rowSignals.clear();
    QVERIFY(QFile::remove(summaryPath(QStringLiteral("c"))));
    model.refresh();
    QCOMPARE(rowSignals.all(), QStringList{"changed 3-3"});
    QCOMPARE(model.data(model.index(3), SummaryListModel::TitleRole).toString(), QStringLiteral("A copy of c"));

    // The copy deleted as well: the row goes, and the rows follow the store's saves again.
    rowSignals.clear();
    QVERIFY(QFile::remove(FileManager::summariesDirPath() + QLatin1String("/copy.json")));
    QVERIFY(manager.saveSummary(record(QStringLiteral("c"), QStringLiteral("2024-03-03T09:00:00Z"))));
    QCOMPARE(rowSignals.all(), QStringList{"changed 3-3"});
    QCOMPARE(model.data(model.index(3), SummaryListModel::TitleRole).toString(), QStringLiteral("Title of c"));
    rowSignals.clear();
    QVERIFY(manager.deleteSummary(QStringLiteral("c")));
    QCOMPARE(rowSignals.all(), QStringList{"removed 3-3"});
    QCOMPARE(rowIds(model), (QStringList{"f", "e", "d", "b", "a"}));
}

void TestSummaryListModel::narrationsAndReplacedFolderFollowed()
{
    FiveSummaries library;
    QVERIFY(library.written);
    FileManager &manager = library.manager;
    SummaryListModel &model = library.model;
    RowSignals &rowSignals = library.rowSignals;

    // A narration written outside the store's knowledge shows at the store's next change.
    const QString audio = FileManager::summariesDirPath() + QLatin1String("/audio");
    QVERIFY(QDir().mkpath(audio));
    QVERIFY(writeFile(audio + QLatin1String("/b_en.mp3"), "ID3"));
    QVERIFY(manager.saveSummary(record(QStringLiteral("f"), QStringLiteral("2024-03-09T09:00:00Z"))));
    QCOMPARE(rowSignals.all(), (QStringList{"inserted 0-0", "changed 4-4"}));
    QCOMPARE(model.data(model.index(4), SummaryListModel::NarrationOnPhoneRole).toBool(), true);
    // Deleting a summary deletes its narrations.
    rowSignals.clear();
    QVERIFY(writeFile(audio + QLatin1String("/d_en.mp3"), "ID3"));
    QVERIFY(manager.deleteSummary(QStringLiteral("b")));
    QCOMPARE(rowSignals.all(), (QStringList{"removed 4-4", "changed 2-2"}));
    QCOMPARE(model.data(model.index(2), SummaryListModel::NarrationOnPhoneRole).toBool(), true);

    // The summaries folder replaced by another one: its rows, without a reset.
    rowSignals.clear();
    const QString summaries = FileManager::summariesDirPath();
    QVERIFY(QDir().rename(summaries, library.home.path() + QLatin1String("/old-summaries")));
    QVERIFY(writeSummaryFile(record(QStringLiteral("x"), QStringLiteral("2025-01-01T09:00:00Z"))));
    QVERIFY(writeSummaryFile(record(QStringLiteral("e"), QStringLiteral("2024-03-05T09:00:00Z"))));
    model.refresh();
    QCOMPARE(rowIds(model), (QStringList{"x", "e"}));
    QCOMPARE(rowSignals.reset.count(), 0);
    QCOMPARE(model.data(model.index(1), SummaryListModel::NarrationOnPhoneRole).toBool(), false);
    // And gone: no rows.
    QVERIFY(QDir(summaries).removeRecursively());
    model.refresh();
    QCOMPARE(model.count(), 0);
}

void TestSummaryListModel::libraryAnswersFromListFields_data()
{
    QTest::addColumn<QString>("preferred");
    QTest::newRow("no preference") << QString();
    QTest::newRow("english") << QStringLiteral("en");
    QTest::newRow("spanish") << QStringLiteral("es");
    QTest::newRow("french, upper case") << QStringLiteral("FR");
}

// The library's answers from the index's list fields equal those of the whole records, for
// narrated, not narrated and reading-folder summaries, and read no summary file.
void TestSummaryListModel::libraryAnswersFromListFields()
{
    QFETCH(QString, preferred);
    TestHome home;
    const auto add = [](const QString &id, const QString &createdAt, const QVariantMap &extra) {
        return writeSummaryFile(record(id, createdAt, extra));
    };
    const QVariantList en{QStringLiteral("en")};
    const QVariantList es{QStringLiteral("es")};
    QVERIFY(add("plain", "2024-03-01T09:00:00Z", {{"language", "en"}}));
    QVERIFY(add("narrated-en", "2024-03-02T09:00:00Z", {{"language", "en"}, {"audio_languages", en}}));
    QVERIFY(add("translated-es", "2024-03-03T09:00:00Z",
                {{"language", "en"}, {"translations", QVariantMap{{"es", "Texto"}}}, {"audio_languages", es}}));
    // Listed as translated but with a blank text: read in its own language.
    QVERIFY(add("blank-es", "2024-03-03T09:00:00Z",
                {{"language", "en"}, {"translation_languages", es}, {"translations", QVariantMap{{"es", "  "}}},
                 {"audio_languages", es}}));
    QVERIFY(add("view", "2024-03-04T09:00:00Z",
                {{"language", "de"}, {"markdown_summary_view", "Vista"}, {"audio_languages", QVariantList{"es", "fr"}}}));
    QVERIFY(add("object-fr", "2024-03-05T09:00:00Z",
                {{"language", "EN"}, {"translations", QVariantMap{{"fr", QVariantMap{{"markdown", "Texte"}}}}},
                 {"audio_languages", QVariantList{"FR", "en"}}}));
    QVERIFY(add("local", "2024-03-06T09:00:00Z",
                {{"language", "en"}, {"source", "local file notes.txt"}, {"audio_languages", en}}));
    QVERIFY(add("untitled", "2024-03-02T09:00:00Z", {{"language", "es"}, {"title", ""}, {"audio_languages", es}}));
    const QString audio = FileManager::summariesDirPath() + QLatin1String("/audio");
    QVERIFY(QDir().mkpath(audio));
    for (const char *name : {"narrated-en_en", "translated-es_es", "object-fr_fr", "object-fr_en", "local_en", "untitled_es"})
        QVERIFY(writeFile(audio + QLatin1Char('/') + QLatin1String(name) + QLatin1String(".mp3"), "ID3"));

    FileManager manager;
    SummaryLibrary library;
    library.setFileManager(&manager);

    // What the whole records answer, as the pages asked them before.
    QVariantList records = manager.summaryList();
    QCOMPARE(records.size(), 8);
    QVariantList narrated;
    QVariantList narratedOtherwise; // listed with a narration in another language than it is read in
    QHash<QString, QString> playable; // the language of the narration on the phone to play
    QStringList stale;
    QVariantMap seen{{"narrated-en", true}, {"plain", false}};
    for (const QVariant &item : std::as_const(records)) {
        const QVariantMap summary = item.toMap();
        const QString id = summary.value("id").toString();
        const QString readLang = manager.audioTargetLang(summary, preferred);
        QString localLang = manager.summaryHasLocalAudio(summary, preferred) ? readLang : QString();
        for (const QVariant &code : summary.value("audio_languages").toList()) {
            if (localLang.isEmpty() && code.toString() != readLang
                && QFile::exists(manager.audioCachePath(id, code.toString())))
                localLang = code.toString();
        }
        if (!localLang.isEmpty())
            playable.insert(id, localLang);
        if (manager.summaryHasNarration(summary, preferred) || !localLang.isEmpty()) {
            const QString lang = localLang.isEmpty() ? readLang : localLang;
            (lang == readLang ? narrated : narratedOtherwise)
                .append(QVariantMap{{"id", id}, {"title", summary.value("title")}, {"local", !localLang.isEmpty()},
                                    {"lang", lang}, {"preferred", lang == readLang}});
        }
        if (!seen.value(id).toBool() && !summary.value("source").toString().startsWith("local file"))
            stale.append(id);
    }
    // The list's order: newest first, those made in the same second by id.
    std::sort(records.begin(), records.end(), [](const QVariant &a, const QVariant &b) {
        const QVariantMap left = a.toMap();
        const QVariantMap right = b.toMap();
        const auto ms = [](const QVariantMap &summary) {
            const QDateTime time = QDateTime::fromString(summary.value("created_at").toString(), Qt::ISODate);
            return time.isValid() ? time.toMSecsSinceEpoch() : qint64(0);
        };
        const qint64 leftTime = ms(left);
        const qint64 rightTime = ms(right);
        return leftTime != rightTime ? leftTime > rightTime
                                     : left.value("id").toString() < right.value("id").toString();
    });
    QHash<QString, QString> next;
    QStringList current{QString(), QStringLiteral("unknown")};
    for (const QVariant &item : std::as_const(records))
        current.append(item.toMap().value("id").toString());
    for (const QString &id : std::as_const(current)) {
        int start = -1;
        for (int i = 0; i < records.size(); ++i) {
            if (records.at(i).toMap().value("id").toString() == id) {
                start = i;
                break;
            }
        }
        for (int step = 1; step <= records.size(); ++step) {
            const QVariantMap summary = records.at((start + step) % records.size()).toMap();
            if (summary.value("id").toString() != id && playable.contains(summary.value("id").toString())) {
                next.insert(id, summary.value("id").toString());
                break;
            }
        }
    }
    // The table covers both answers.
    QVERIFY(!narrated.isEmpty());
    // Read in English without a preference, its Spanish narration is the one on the phone.
    if (preferred.isEmpty())
        QVERIFY(narratedOtherwise.size() == 1 && narratedOtherwise.first().toMap().value("id") == "translated-es");
    QVERIFY(stale.contains("plain") && !stale.contains("local") && !stale.contains("narrated-en"));

    const qint64 readBefore = SummaryIndex::filesReadInProcess();
    QCOMPARE(library.narrated(preferred), narrated + narratedOtherwise);
    for (const QString &id : std::as_const(current))
        QCOMPARE(library.playableLanguage(id, preferred), playable.value(id));
    QCOMPARE(library.idsNotSeen(seen), stale);
    for (const QString &id : std::as_const(current))
        QCOMPARE(library.nextNarrated(id, preferred), next.value(id));
    QCOMPARE(SummaryIndex::filesReadInProcess(), readBefore);

    // A narration removed behind the store's back is no longer on the phone.
    QVERIFY(QFile::remove(audio + QLatin1String("/local_en.mp3")));
    const QVariantList after = library.narrated(preferred);
    for (const QVariant &item : after) {
        if (item.toMap().value("id") == "local")
            QCOMPARE(item.toMap().value("local").toBool(), false);
    }
}

void TestSummaryListModel::firstStartBuildsTheIndexOffTheUiThread_data()
{
    QTest::addColumn<QString>("store");
    QTest::addRow("no index yet") << "none";
    QTest::addRow("index damaged") << "damage";
}

// A large library without a usable index: the index is built on a worker thread while the
// event loop runs; a save and a delete made meanwhile are in the rows once it is built.
void TestSummaryListModel::firstStartBuildsTheIndexOffTheUiThread()
{
    QFETCH(QString, store);
    TestHome home;
    const int files = 2 * FileManager::kBackgroundBuildFiles;
    for (int i = 0; i < files; ++i) {
        const QString id = QStringLiteral("s%1").arg(i, 4, 10, QLatin1Char('0'));
        QVERIFY(writeSummaryFile(record(id, QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC).addSecs(i).toString(Qt::ISODate))));
    }
    const QString empty = summaryPath(QStringLiteral("empty"));
    QVERIFY(writeFile(empty, QByteArray()));
    if (store == QLatin1String("damage"))
        QVERIFY(writeFile(FileManager::dataDirPath() + QLatin1Char('/') + QLatin1String(SummaryFiles::kIndexStoreName),
                          QByteArray(4096, 'x')));
    // The empty file's warning comes from where the files are read.
    WarningThreads readers(QStringLiteral("[FileManager] Summary file is empty: \"%1\"").arg(empty));

    FileManager manager;
    SummaryListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy busy(&model, &SummaryListModel::busyChanged);
    int ticksWhileBusy = 0;
    QTimer ticker;
    ticker.setInterval(5);
    connect(&ticker, &QTimer::timeout, &model, [&model, &ticksWhileBusy]() {
        if (model.busy())
            ++ticksWhileBusy;
    });
    ticker.start();
    model.setFileManager(&manager);
    QVERIFY(model.busy());
    QCOMPARE(model.count(), 0);

    QVERIFY(manager.saveSummary(record(QStringLiteral("saved"), QStringLiteral("2025-01-01T00:00:00Z"))));
    QVERIFY(manager.deleteSummary(QStringLiteral("s0000")));
    QVERIFY(model.busy());
    QCOMPARE(model.count(), 0);

    QTRY_VERIFY_WITH_TIMEOUT(!model.busy(), 60000);
    QVERIFY2(ticksWhileBusy >= 1, qPrintable(QString::number(ticksWhileBusy)));
    QVERIFY(busy.count() >= 2);
    QTRY_COMPARE(model.count(), files);
    QCOMPARE(model.indexOfId(QStringLiteral("saved")), 0);
    QCOMPARE(model.indexOfId(QStringLiteral("s0000")), -1);
    QVERIFY(model.indexOfId(QStringLiteral("s0001")) >= 0);
    QVERIFY(!readers.threads().isEmpty());
    QVERIFY(readers.threads().first() != QThread::currentThread());
    QCOMPARE(manager.loadSummaries().size(), files);

    // The next start takes the built index: no build, every row at once.
    FileManager next;
    SummaryListModel again;
    again.setFileManager(&next);
    QVERIFY(!again.busy());
    QVERIFY(again.count() > 0);
    QTRY_COMPARE(again.count(), files);
}

QTEST_GUILESS_MAIN(TestSummaryListModel)
#include "tst_summarylistmodel.moc"

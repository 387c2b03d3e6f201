/*
 * Starts the application as a child process with small QML programs and judges it from outside: by
 * its exit code, its output and the owner of its D-Bus name. The QML picks the exit code, so an
 * unusual value such as 7 or 5 shows that startup got as far as the user interface. Each run has a
 * folder of its own from installApp, removed by cleanup once the test is over. The first two tests
 * need a session bus on which the application's name is free; the last one gives its child a bus
 * address that leads nowhere.
 */
#include "testhome.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

// Runs the real program with a main QML file of the test's own: a copy of the binary in a
// temporary folder finds qml/harbour-sorvane.qml beside it, as in the build tree.
class TestStartup : public QObject
{
    Q_OBJECT

private:
    TestHome m_home;
    // Held by pointer because a QTemporaryDir cannot be copied and deletes its folder when
    // destroyed, while the program needs the folder for as long as it runs.
    QList<QTemporaryDir *> m_dirs;

    // Returns the path of the copied binary, or an empty string if the copy or the QML file could
    // not be made; callers check for that before starting it.
    QString installApp(const QByteArray &mainQml)
    {
        QTemporaryDir *dir = new QTemporaryDir;
        // Listed before anything can fail, so cleanup also removes a half-made folder.
        m_dirs.append(dir);
        const QString binary = dir->path() + QStringLiteral("/harbour-sorvane");
        if (!QFile::copy(QStringLiteral(SORVANE_APP_PATH), binary))
            return QString();
        QFile::setPermissions(binary, QFile::permissions(binary) | QFileDevice::ExeOwner);
        QDir().mkpath(dir->path() + QStringLiteral("/qml"));
        QFile qml(dir->path() + QStringLiteral("/qml/harbour-sorvane.qml"));
        if (!qml.open(QIODevice::WriteOnly))
            return QString();
        // The file is closed, and its buffer written out, when qml goes out of scope on return, so
        // the program finds it complete.
        qml.write(mainQml);
        return binary;
    }

    static QString busName() { return QStringLiteral("org.sorvane.harbour-sorvane"); }

private slots:
    // Qt Test calls this after each test function and after each data row, also when one has
    // failed.
    void cleanup()
    {
        qDeleteAll(m_dirs);
        m_dirs.clear();
    }

    void exitCodeComesFromTheUserInterface_data()
    {
        QTest::addColumn<QByteArray>("qml");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output");

        // Every type of the module is creatable under its class name; a FileManager can be
        // handed to the two invokables that take one.
        QTest::addRow("all nine types") << QByteArray(R"(
import QtQuick 2.0
import harbour.sorvane 1.0
Item {
    id: root
    FileManager { id: manager }
    SummaryCacheWriter { id: writer }
    SummaryAudioCacheFetcher { id: fetcher }
    Component.onCompleted: {
        try {
            var names = ["FileReader", "FileManager", "ScreenSaver", "MarkdownParser", "UrlOpener",
                         "MprisService", "SummarizerClient", "SummaryAudioCacheFetcher", "SummaryCacheWriter"];
            var created = [];
            for (var i = 0; i < names.length; ++i) {
                var object = Qt.createQmlObject("import harbour.sorvane 1.0; " + names[i] + " {}", root);
                if (object && object.toString().indexOf(names[i]) === 0)
                    created.push(names[i]);
            }
            writer.enqueue(manager, [{"id": "qml-record", "title": "t", "markdown_summary": "m"}]);
            fetcher.fetchMissingForAllSummaries(manager, "");
            console.log("created:", created.join(","));
            Qt.exit(created.length === names.length ? 0 : 3);
        } catch (error) {
            console.log("error:", error);
            Qt.exit(4);
        }
    }
}
)") << 0 << QStringLiteral("created: FileReader,FileManager,ScreenSaver,MarkdownParser,UrlOpener,MprisService,"
                              "SummarizerClient,SummaryAudioCacheFetcher,SummaryCacheWriter");
        // The row is looked up right after saveSummary returns, so the model must have taken in
        // the new summary by then. The second "true" in the output says that newest first is the
        // sort order when none is set.
        QTest::addRow("tenth type: the library model") << QByteArray(R"(
import QtQuick 2.0
import harbour.sorvane 1.0
Item {
    FileManager { id: manager }
    SummaryListModel { id: library; fileManager: manager }
    Component.onCompleted: {
        manager.saveSummary({"id": "qml-model", "title": "Model title", "markdown_summary": "m"});
        var row = library.indexOfId("qml-model")
        console.log("library row:", row >= 0 && row < library.count, library.sortOrder === SummaryListModel.NewestFirst);
        Qt.exit(row >= 0 ? 0 : 3);
    }
}
)") << 0 << QStringLiteral("library row: true true");
        QTest::addRow("quit") << QByteArray("import QtQuick 2.0\nItem { Component.onCompleted: Qt.quit() }\n") << 0 << QString();
        QTest::addRow("exit code") << QByteArray("import QtQuick 2.0\nItem { Component.onCompleted: Qt.exit(7) }\n") << 7 << QString();
    }

    void exitCodeComesFromTheUserInterface()
    {
        QFETCH(QByteArray, qml);
        QFETCH(int, exitCode);
        QFETCH(QString, output);
        const QString binary = installApp(qml);
        QVERIFY(!binary.isEmpty());
        QProcess app;
        // Qt writes console.log and its warnings to standard error by default; merging puts them
        // in what readAll returns.
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(binary, QStringList());
        QVERIFY(app.waitForFinished(60000));
        const QString log = QString::fromUtf8(app.readAll());
        // An exit code means nothing after a crash, so the manner of exit is checked first.
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QVERIFY2(app.exitCode() == exitCode, qPrintable(log));
        if (!output.isEmpty())
            QVERIFY2(log.contains(output), qPrintable(log));
        // With a bus at hand the name must be registered without complaint, which fails if another
        // instance is still running.
        QVERIFY2(!log.contains(QStringLiteral("DBus service registration failed")), qPrintable(log));
    }

    void secondInstanceWarnsAndStillStarts()
    {
        // This program has no exit call, so it keeps running and holds the name while the second
        // one starts.
        const QString first = installApp("import QtQuick 2.0\nItem {}\n");
        const QString second = installApp(
            "import QtQuick 2.0\nimport harbour.sorvane 1.0\n"
            "Item { FileManager { id: m } Component.onCompleted: { console.log(\"ui loaded\"); Qt.exit(0) } }\n");
        QVERIFY(!first.isEmpty() && !second.isEmpty());

        QProcess running;
        running.start(first, QStringList());
        QVERIFY(running.waitForStarted());
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        QVERIFY(bus);
        // A started process has not necessarily reached its registration yet, so the name is
        // waited for.
        QTRY_VERIFY_WITH_TIMEOUT(bus->isServiceRegistered(busName()).value(), 30000);
        // The owner is the unique name of the first program's connection; finding the same one at
        // the end shows that the second did not take the name over.
        const QString firstOwner = bus->serviceOwner(busName()).value();
        QVERIFY(!firstOwner.isEmpty());

        QProcess again;
        again.setProcessChannelMode(QProcess::MergedChannels);
        again.start(second, QStringList());
        QVERIFY(again.waitForFinished(60000));
        // Split into lines because the anchors in the pattern match a whole string, which here
        // must be a single line.
        const QStringList lines = QString::fromUtf8(again.readAll()).split(QLatin1Char('\n'));
        QCOMPARE(again.exitCode(), 0);
        const QRegularExpression warning(QStringLiteral("^DBus service registration failed: \".*\"$"));
        QCOMPARE(lines.filter(warning).size(), 1);
        // Qt may put a prefix such as "qml: " before the text, so one line containing it is
        // enough.
        QVERIFY(lines.contains(QStringLiteral("ui loaded")) || lines.filter(QStringLiteral("ui loaded")).size() == 1);
        // The first instance keeps its name.
        QCOMPARE(bus->serviceOwner(busName()).value(), firstOwner);

        // Waiting for the end frees the bus name for the tests that follow.
        running.terminate();
        QVERIFY(running.waitForFinished(30000));
    }

    void noSessionBusWarnsAndStillStarts()
    {
        const QString binary = installApp("import QtQuick 2.0\nItem { Component.onCompleted: Qt.exit(5) }\n");
        QVERIFY(!binary.isEmpty());
        QProcess app;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Changed in the child's environment alone; the test's own process keeps its bus.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/sorvane-no-bus"));
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(binary, QStringList());
        QVERIFY(app.waitForFinished(60000));
        const QStringList lines = QString::fromUtf8(app.readAll()).split(QLatin1Char('\n'));
        QCOMPARE(app.exitCode(), 5);
        // Here the quoted reason must not be empty, while the test of the second instance accepts
        // an empty one.
        QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^DBus service registration failed: \".+\"$"))).size(), 1);
    }
};

// The windows belong to the child processes, so the test itself manages without a GUI application.
QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"

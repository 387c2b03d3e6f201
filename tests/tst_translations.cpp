#include "testhome.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

struct Message
{
    QString context;
    QString source;
    QString translation;
};

// The finished, single-form messages of a .ts file.
QList<Message> finishedMessages(const QString &tsPath, QString *error)
{
    QList<Message> messages;
    QFile file(tsPath);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return messages;
    }
    QXmlStreamReader xml(&file);
    QString context;
    Message message;
    bool finished = false;
    bool numerus = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (xml.name() == QLatin1String("name")) {
                context = xml.readElementText();
            } else if (xml.name() == QLatin1String("message")) {
                message = Message{context, QString(), QString()};
                numerus = xml.attributes().value(QLatin1String("numerus")) == QLatin1String("yes");
            } else if (xml.name() == QLatin1String("source")) {
                message.source = xml.readElementText();
            } else if (xml.name() == QLatin1String("translation")) {
                finished = xml.attributes().value(QLatin1String("type")).isEmpty();
                message.translation = xml.readElementText(QXmlStreamReader::SkipChildElements);
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("message")) {
            if (finished && !numerus && !message.translation.isEmpty())
                messages.append(message);
        }
    }
    if (xml.hasError())
        *error = xml.errorString();
    return messages;
}

} // namespace

// Runs the real program with a main QML file of the test's own that translates texts
// through the translation the program loaded, as it does for the interface.
class TestTranslations : public QObject
{
    Q_OBJECT

private slots:
    void loadsTheTranslationOfTheUsersLanguage_data();
    void loadsTheTranslationOfTheUsersLanguage();
    void spanishTranslationIsBuiltWhole();
    void accountPageSpeaksSpanish();

private:
    // A copy of the program beside qml/harbour-sorvane.qml and translations/ with the
    // given .qm files, and with the files of the interface when withInterface is true;
    // empty on failure.
    QString installApp(const QByteArray &mainQml, const QStringList &qmFiles, bool withInterface = false);
    // The texts that the program printed as "qml: <prefix>: <JSON array>".
    static QStringList printedList(const QString &output, const QString &prefix);
    // Runs the program under a locale; returns what it printed.
    QString run(const QString &binary, const QString &locale, int *exitCode);

    TestHome m_home;
    QScopedPointer<QTemporaryDir> m_dir;
};

QString TestTranslations::installApp(const QByteArray &mainQml, const QStringList &qmFiles, bool withInterface)
{
    m_dir.reset(new QTemporaryDir);
    const QString root = m_dir->path();
    const QString binary = root + QStringLiteral("/harbour-sorvane");
    if (!QFile::copy(QStringLiteral(SORVANE_APP_PATH), binary))
        return QString();
    QFile::setPermissions(binary, QFile::permissions(binary) | QFileDevice::ExeOwner);
    if (!QDir().mkpath(root + QStringLiteral("/qml")) || !QDir().mkpath(root + QStringLiteral("/translations")))
        return QString();
    for (const QString &qm : qmFiles) {
        if (!QFile::copy(qm, root + QStringLiteral("/translations/") + QFileInfo(qm).fileName().replace(
                                 QStringLiteral("translation-probe"), QStringLiteral("harbour-sorvane"))))
            return QString();
    }
    if (withInterface) {
        const QDir source(QStringLiteral(SORVANE_QML_DIR));
        QDirIterator files(source.path(), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString target = root + QStringLiteral("/qml/") + source.relativeFilePath(files.next());
            if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(files.filePath(), target))
                return QString();
        }
        QFile::remove(root + QStringLiteral("/qml/harbour-sorvane.qml"));
    }
    QFile qml(root + QStringLiteral("/qml/harbour-sorvane.qml"));
    if (!qml.open(QIODevice::WriteOnly) || qml.write(mainQml) != mainQml.size())
        return QString();
    return binary;
}

QString TestTranslations::run(const QString &binary, const QString &locale, int *exitCode)
{
    QProcess app;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // LANGUAGE would take precedence over the locale for the interface's language.
    environment.remove(QStringLiteral("LANGUAGE"));
    environment.insert(QStringLiteral("LC_ALL"), locale);
    environment.insert(QStringLiteral("LANG"), locale);
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(binary, QStringList());
    if (!app.waitForFinished(60000)) {
        app.kill();
        app.waitForFinished();
        *exitCode = -1;
    } else {
        *exitCode = app.exitStatus() == QProcess::NormalExit ? app.exitCode() : -1;
    }
    return QString::fromUtf8(app.readAll());
}

QStringList TestTranslations::printedList(const QString &output, const QString &prefix)
{
    const QString start = QStringLiteral("qml: ") + prefix + QStringLiteral(": ");
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        if (line.startsWith(start)) {
            QStringList texts;
            for (const QJsonValue &value : QJsonDocument::fromJson(line.mid(start.size()).toUtf8()).array())
                texts.append(value.toString());
            return texts;
        }
    }
    return QStringList();
}

// Prints "translated: " and the JSON array of qsTranslate() for each [context, source] pair.
static QByteArray translatingQml(const QJsonArray &pairs)
{
    return QByteArray("import QtQuick 2.0\nItem {\n    Component.onCompleted: {\n        var pairs = ")
        + QJsonDocument(pairs).toJson(QJsonDocument::Compact)
        + QByteArray(";\n        var out = [];\n"
                     "        for (var i = 0; i < pairs.length; ++i) out.push(qsTranslate(pairs[i][0], pairs[i][1]));\n"
                     "        console.log(\"translated: \" + JSON.stringify(out));\n"
                     "        Qt.exit(0);\n    }\n}\n");
}

void TestTranslations::loadsTheTranslationOfTheUsersLanguage_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("expected");

    QTest::addRow("Spanish, Spain") << QStringLiteral("es_ES.UTF-8") << QStringLiteral("Biblioteca");
    QTest::addRow("Spanish, Mexico") << QStringLiteral("es_MX.UTF-8") << QStringLiteral("Biblioteca");
    QTest::addRow("Spanish") << QStringLiteral("es") << QStringLiteral("Biblioteca");
    QTest::addRow("German, no translation") << QStringLiteral("de_DE.UTF-8") << QStringLiteral("Library");
    QTest::addRow("C") << QStringLiteral("C") << QStringLiteral("Library");
}

void TestTranslations::loadsTheTranslationOfTheUsersLanguage()
{
    QFETCH(QString, locale);
    QFETCH(QString, expected);

    const QJsonArray pairs{QJsonArray{QStringLiteral("TranslationProbe"), QStringLiteral("Library")}};
    const QString binary = installApp(translatingQml(pairs), QStringList() << QStringLiteral(SORVANE_PROBE_QM));
    QVERIFY(!binary.isEmpty());
    int exitCode = 0;
    const QString output = run(binary, locale, &exitCode);
    QVERIFY2(exitCode == 0, qPrintable(output));
    const QString line = QStringLiteral("qml: translated: [\"%1\"]").arg(expected);
    QVERIFY2(output.split(QLatin1Char('\n')).contains(line), qPrintable(output));
}

void TestTranslations::spanishTranslationIsBuiltWhole()
{
    // Every finished text of the Spanish source comes out of the built translation.
    QString error;
    const QList<Message> messages = finishedMessages(QStringLiteral(SORVANE_TS_DIR "/harbour-sorvane-es.ts"), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(!messages.isEmpty());
    QJsonArray pairs;
    QStringList expected;
    for (const Message &message : messages) {
        pairs.append(QJsonArray{message.context, message.source});
        expected.append(message.translation);
    }
    const QString binary = installApp(translatingQml(pairs),
                                      QStringList() << QStringLiteral(SORVANE_QM_DIR "/harbour-sorvane-es.qm"));
    QVERIFY(!binary.isEmpty());
    int exitCode = 0;
    const QString output = run(binary, QStringLiteral("es_ES.UTF-8"), &exitCode);
    QVERIFY2(exitCode == 0, qPrintable(output));
    QCOMPARE(printedList(output, QStringLiteral("translated")), expected);
}

void TestTranslations::accountPageSpeaksSpanish()
{
    // The real interface, started without an account, shows the account page; its texts
    // are read from the window's items under an English and a Spanish locale.
    const QByteArray mainQml(R"(
import QtQuick 2.6
Item {
    width: 540
    height: 960
    App { id: app; anchors.fill: parent }
    function collect(item, texts) {
        for (var key in { "text": 0, "title": 0, "placeholderText": 0 }) {
            if (typeof item[key] === "string" && item[key].length > 0)
                texts.push(item[key])
        }
        for (var i = 0; i < item.children.length; ++i)
            collect(item.children[i], texts)
        return texts
    }
    Timer {
        interval: 0
        running: true
        onTriggered: {
            var page = app.stack.currentPage
            console.log("page: " + JSON.stringify([page ? page.objectName : ""]))
            console.log("texts: " + JSON.stringify(page ? collect(page, []) : []))
            Qt.exit(0)
        }
    }
}
)");
    QString error;
    QList<Message> messages = finishedMessages(QStringLiteral(SORVANE_TS_DIR "/harbour-sorvane-es.ts"), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    QStringList english;
    QStringList spanish;
    for (const QString &locale : {QStringLiteral("C"), QStringLiteral("es_ES.UTF-8")}) {
        m_home.reset();
        const QString binary = installApp(mainQml, QStringList() << QStringLiteral(SORVANE_QM_DIR "/harbour-sorvane-es.qm"),
                                          true);
        QVERIFY(!binary.isEmpty());
        int exitCode = 0;
        const QString output = run(binary, locale, &exitCode);
        QVERIFY2(exitCode == 0, qPrintable(output));
        QCOMPARE(printedList(output, QStringLiteral("page")), QStringList() << QStringLiteral("accountPage"));
        (locale == QLatin1String("C") ? english : spanish) = printedList(output, QStringLiteral("texts"));
    }

    // Each text of the page that the Spanish translation has is shown in Spanish.
    int translated = 0;
    for (const Message &message : messages) {
        if (message.context != QLatin1String("AccountPage") || !english.contains(message.source))
            continue;
        QVERIFY2(spanish.contains(message.translation),
                 qPrintable(message.translation + QStringLiteral(" missing from ") + spanish.join(QStringLiteral(" | "))));
        if (message.translation != message.source)
            QVERIFY2(!spanish.contains(message.source), qPrintable(message.source));
        ++translated;
    }
    QVERIFY2(translated >= 3, qPrintable(english.join(QStringLiteral(" | "))));
}

QTEST_GUILESS_MAIN(TestTranslations)
#include "tst_translations.moc"

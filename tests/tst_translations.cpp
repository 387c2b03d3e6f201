#include "testhome.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Runs the real program with a main QML file of the test's own that translates texts
// through the translation the program loaded, as it does for the interface.
class TestTranslations : public QObject
{
    Q_OBJECT

private slots:
    void loadsTheTranslationOfTheUsersLanguage_data();
    void loadsTheTranslationOfTheUsersLanguage();

private:
    // A copy of the program beside qml/harbour-sorvane.qml and translations/ with the
    // given .qm files; empty on failure.
    QString installApp(const QByteArray &mainQml, const QStringList &qmFiles);
    // Runs the program under a locale; returns what it printed.
    QString run(const QString &binary, const QString &locale, int *exitCode);

    TestHome m_home;
    QScopedPointer<QTemporaryDir> m_dir;
};

QString TestTranslations::installApp(const QByteArray &mainQml, const QStringList &qmFiles)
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

QTEST_GUILESS_MAIN(TestTranslations)
#include "tst_translations.moc"

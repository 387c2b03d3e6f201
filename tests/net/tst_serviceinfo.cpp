#include "net/serviceinfo.h"

#include <QHash>
#include <QTranslator>
#include <QtTest>

namespace {

// A translation of the language names only, as the Spanish texts give them.
class NameTranslator : public QTranslator
{
public:
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        static const QHash<QString, QString> names{{QStringLiteral("English"), QStringLiteral("inglés")},
                                                   {QStringLiteral("Spanish"), QStringLiteral("español")}};
        if (qstrcmp(context, "LanguageName") != 0)
            return QString();
        return names.value(QString::fromUtf8(sourceText));
    }
    bool isEmpty() const override { return false; }
};

} // namespace

class TestServiceInfo : public QObject
{
    Q_OBJECT

private slots:
    void namesLanguagesInTheTextsLanguage_data();
    void namesLanguagesInTheTextsLanguage();
};

// The names follow the language the texts are shown in, not the locale: a phone whose language
// has no translation shows English texts, and English names beside them.
void TestServiceInfo::namesLanguagesInTheTextsLanguage_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("translated");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("name");
    QTest::newRow("no locale, English texts") << "C" << false << "es" << "Spanish";
    QTest::newRow("English") << "en_GB" << false << "es" << "Spanish";
    QTest::newRow("German without a translation") << "de_DE" << false << "es" << "Spanish";
    QTest::newRow("German without a translation, a language outside the list") << "de_DE" << false << "fy"
                                                                                 << "Western Frisian";
    QTest::newRow("Spanish texts") << "es_ES" << true << "ES" << "español";
    QTest::newRow("Spanish texts, a language outside the list, in itself") << "es_ES" << true << "fy" << "Frysk";
    QTest::newRow("a code Qt does not know") << "es_ES" << true << "zz" << "ZZ";
    QTest::newRow("not a code") << "en_GB" << false << "english" << "ENGLISH";
}

void TestServiceInfo::namesLanguagesInTheTextsLanguage()
{
    QFETCH(QString, locale);
    QFETCH(bool, translated);
    QFETCH(QString, code);
    QFETCH(QString, name);
    QLocale::setDefault(QLocale(locale));
    NameTranslator translator;
    if (translated)
        QVERIFY(QCoreApplication::installTranslator(&translator));
    ServiceInfo info;
    const QString shown = info.languageName(code);
    if (translated)
        QCoreApplication::removeTranslator(&translator);
    QCOMPARE(shown, name);
}

QTEST_GUILESS_MAIN(TestServiceInfo)
#include "tst_serviceinfo.moc"

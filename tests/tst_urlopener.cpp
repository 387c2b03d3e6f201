#include "logrecorder.h"
#include "urlopener.h"

#include <QDesktopServices>
#include <QUrl>
#include <QtTest>

// Takes the place of the platform's URL handler, so that no browser starts.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls.append(url); }
};

class TestUrlOpener : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void opensPreparedAddress_data();
    void opensPreparedAddress();
    void refusesUnusableText_data();
    void refusesUnusableText();

private:
    UrlCatcher m_catcher;
};

void TestUrlOpener::initTestCase()
{
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_catcher, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_catcher, "open");
}

void TestUrlOpener::cleanupTestCase()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

void TestUrlOpener::opensPreparedAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("opened");

    QTest::addRow("with scheme") << QStringLiteral("https://example.org/a/b?c=d#e")
                                 << QStringLiteral("https://example.org/a/b?c=d#e");
    QTest::addRow("bare host and path") << QStringLiteral("example.org/news/1")
                                        << QStringLiteral("http://example.org/news/1");
    QTest::addRow("scheme without slashes") << QStringLiteral("mailto:reader@example.org")
                                            << QStringLiteral("http://mailto:reader@example.org");
}

void TestUrlOpener::opensPreparedAddress()
{
    QFETCH(QString, text);
    QFETCH(QString, opened);

    m_catcher.urls.clear();
    LogRecorder log;
    UrlOpener opener;
    QVERIFY(opener.openUrl(text));
    QCOMPARE(m_catcher.urls, QList<QUrl>() << QUrl(opened));
    QCOMPARE(m_catcher.urls.first().toString(), opened);
    QCOMPARE(log.lines(QtWarningMsg), QStringList());
}

void TestUrlOpener::refusesUnusableText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("warning");

    QTest::addRow("empty") << QString() << QStringLiteral("UrlOpener: Empty URL provided");
    QTest::addRow("invalid host") << QStringLiteral("exa mple.org/x")
                                  << QStringLiteral("Invalid URL: \"http://exa mple.org/x\"");
}

void TestUrlOpener::refusesUnusableText()
{
    QFETCH(QString, text);
    QFETCH(QString, warning);

    m_catcher.urls.clear();
    LogRecorder log;
    UrlOpener opener;
    QVERIFY(!opener.openUrl(text));
    QCOMPARE(log.lines(QtWarningMsg), QStringList() << warning);
    QCOMPARE(m_catcher.urls, QList<QUrl>());
}

// QDesktopServices hands the address to the installed handler without a GUI application.
QTEST_GUILESS_MAIN(TestUrlOpener)
#include "tst_urlopener.moc"

// The QML user interface against a loopback fake of the summarizer service, in a real window.
// The QML test files in tests/qml drive the pages; the object "control" registered here
// scripts the fake, reads files and collects what went to the phone's services. Built with
// SORVANE_UI_ROAD, the service is the real local one instead, fetching its articles from a
// loopback web server (tests/qml-road).

#include "fakeservice.h"
#include "mp3framebuilder.h"
#include "privatebus.h"
#include "ui/qmltypes.h"
#include "testhome.h"
#ifdef SORVANE_UI_ROAD
#include "articleserver.h"
#include "serviceprocess.h"
#endif

#include <QBuffer>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QEventLoop>
#include <QTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QLocale>
#include <QProcess>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTranslator>
#include <QUrlQuery>
#include <QtQml>
#include <QtQuickTest>

// A translation 40 % longer than English, for layouts that must hold in longer languages:
// every text keeps its own words and placeholders, between brackets and with filling added.
class PseudoTranslator : public QTranslator
{
public:
    using QTranslator::QTranslator;
    bool isEmpty() const override { return false; }
    QString translate(const char *, const char *sourceText, const char *, int) const override
    {
        const QString source = QString::fromUtf8(sourceText);
        if (source.isEmpty())
            return source;
        const int extra = qMax(2, (source.size() * 4 + 9) / 10) - 2;
        return QStringLiteral("[") + source + QString(extra, QChar(0x00e9)) + QStringLiteral("]");
    }
};

class UiTestControl : public QObject
{
    Q_OBJECT
public:
    explicit UiTestControl(TestHome *home, QObject *parent = nullptr)
        : QObject(parent), m_home(home)
    {
        m_service.setHandler([this](const FakeRequest &request) { return answer(request); });
    }

    bool start(QString *error)
    {
#ifdef SORVANE_UI_ROAD
        const QUrl base(QStringLiteral(SORVANE_TEST_UI_URL));
        if (!m_pages.start() || !m_realService.writeSecret(SORVANE_TEST_SECRET)
            || !m_realService.start({QStringLiteral("--allow-private-targets")}, base.host(), base.port())) {
            *error = QStringLiteral("the local service did not start: ") + m_realService.log();
            return false;
        }
#else
        if (!m_service.listenOn(QStringLiteral(SORVANE_TEST_UI_URL))) {
            *error = QStringLiteral("cannot listen on ") + QStringLiteral(SORVANE_TEST_UI_URL);
            return false;
        }
#endif
        if (!m_bus.start(QStringLiteral(DBUS_DAEMON_PATH))) {
            *error = m_bus.errorString();
            return false;
        }
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_bus.address().toUtf8());
        m_standin.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_standin.start(QStringLiteral(MCE_STANDIN_PATH), QStringList() << QStringLiteral("--address") << m_bus.address());
        if (!m_standin.waitForStarted(10000)) {
            *error = QStringLiteral("the MCE stand-in did not start");
            return false;
        }
        while (!m_standin.canReadLine()) {
            if (!m_standin.waitForReadyRead(10000)) {
                *error = QStringLiteral("the MCE stand-in did not get ready");
                return false;
            }
        }
        m_standin.readLine();
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "openUrl");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
        return true;
    }

    void stop()
    {
#ifdef SORVANE_UI_ROAD
        m_realService.stop();
#endif
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        if (m_standin.state() != QProcess::NotRunning) {
            m_standin.terminate();
            m_standin.waitForFinished(5000);
        }
    }

    // A fresh home: no configuration, no summaries, no narrations; no routes, no requests.
    Q_INVOKABLE void reset()
    {
        m_home->reset();
        m_routes.clear();
        m_service.clearRequests();
        m_opened.clear();
        takeMceCalls();
    }
    Q_INVOKABLE QString dataDir() const { return m_home->dataDir(); }

#ifdef SORVANE_UI_ROAD
    // The address of an article page of tests/data/articles on the loopback web server.
    Q_INVOKABLE QString articleUrl(const QString &name) const { return m_pages.url(name); }
    Q_INVOKABLE QString serviceLog() { return m_realService.log(); }
#endif

    // Answers every request whose method and target (path with query) or path match.
    Q_INVOKABLE void route(const QString &method, const QString &target, int status, const QString &body,
                           int delayMs = 0)
    {
        FakeResponse response = FakeResponse::json(status, body.toUtf8());
        response.delayMs = delayMs;
        m_routes.insert(method + QLatin1Char(' ') + target, response);
    }
    // Answers with an MP3 stream of the given playing time, after a delay when given.
    Q_INVOKABLE void routeAudio(const QString &target, int durationMs, int delayMs = 0)
    {
        FakeResponse response;
        response.delayMs = delayMs;
        response.status = 200;
        response.body = Mp3Build::cbrStream(Mp3Frame::mpeg1(64, 44100), durationMs);
        response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("audio/mpeg")));
        m_routes.insert(QStringLiteral("GET ") + target, response);
    }
    // Answers with a PNG picture of the given size.
    Q_INVOKABLE void routeImage(const QString &target, int width, int height)
    {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(QColor(QStringLiteral("#4fb3a9")));
        FakeResponse response;
        response.status = 200;
        QBuffer buffer(&response.body);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("image/png")));
        m_routes.insert(QStringLiteral("GET ") + target, response);
    }
    // Closes the connection without an answer, a network failure for the client.
    Q_INVOKABLE void routeBroken(const QString &method, const QString &target)
    {
        FakeResponse response;
        response.mode = FakeResponse::CloseAtOnce;
        m_routes.insert(method + QLatin1Char(' ') + target, response);
    }
    // The language of the texts of applications started from now on: "" for English, "pseudo"
    // for the pseudo-translation, or a language of translations/.
    Q_INVOKABLE bool setLanguage(const QString &language)
    {
        // The phone loads the translation of its own locale, so the two go together here too.
        QLocale::setDefault(QLocale(language.isEmpty() || language == QLatin1String("pseudo") ? QStringLiteral("en_GB")
                                                                                               : language));
        if (m_translator) {
            QCoreApplication::removeTranslator(m_translator);
            delete m_translator;
            m_translator = nullptr;
        }
        // English is the texts as written with their plural forms, from the file without a
        // language, which the phone loads when it has no translation for its language.
        const QString file = language.isEmpty() ? QStringLiteral("harbour-sorvane.qm")
                                                : QStringLiteral("harbour-sorvane-") + language + QStringLiteral(".qm");
        m_translator = language == QLatin1String("pseudo") ? new PseudoTranslator(this) : new QTranslator(this);
        if (language != QLatin1String("pseudo") && !m_translator->load(QStringLiteral(SORVANE_QM_DIR "/") + file))
            return false;
        return QCoreApplication::installTranslator(m_translator);
    }
    Q_INVOKABLE void unroute(const QString &method, const QString &target)
    {
        m_routes.remove(method + QLatin1Char(' ') + target);
    }

    // Every request received, oldest first: method, path, query, body, authorization.
    Q_INVOKABLE QVariantList requests() const
    {
        QVariantList list;
        for (const FakeRequest &request : m_service.requests()) {
            QVariantMap entry;
            entry.insert(QStringLiteral("method"), QString::fromLatin1(request.method));
            entry.insert(QStringLiteral("path"), request.path);
            entry.insert(QStringLiteral("query"), request.query);
            entry.insert(QStringLiteral("body"), QString::fromUtf8(request.body));
            entry.insert(QStringLiteral("authorization"), QString::fromUtf8(request.header("authorization")));
            list.append(entry);
        }
        return list;
    }
    Q_INVOKABLE int count(const QString &method, const QString &path) const
    {
        int n = 0;
        for (const FakeRequest &request : m_service.requests()) {
            if (QString::fromLatin1(request.method) == method && request.path == path)
                ++n;
        }
        return n;
    }
    Q_INVOKABLE void clearRequests() { m_service.clearRequests(); }

    Q_INVOKABLE bool writeFile(const QString &path, const QString &text)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        const QByteArray bytes = text.toUtf8();
        return file.write(bytes) == bytes.size();
    }
    Q_INVOKABLE bool exists(const QString &path) const { return QFileInfo::exists(path); }
    Q_INVOKABLE QVariant readJson(const QString &path) const
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QVariant();
        return QJsonDocument::fromJson(file.readAll()).toVariant();
    }

    // The display-blanking requests MCE received since the last call.
    Q_INVOKABLE QStringList takeMceCalls()
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("com.nokia.mce"), QStringLiteral("/standin"),
                                                           QStringLiteral("org.sorvane.MceStandin"),
                                                           QStringLiteral("TakeCalls"));
        const QDBusMessage reply = QDBusConnection::systemBus().call(call);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
            return QStringList() << QStringLiteral("<TakeCalls failed: %1>").arg(reply.errorMessage());
        return reply.arguments().at(0).toStringList();
    }

    Q_INVOKABLE QStringList openedUrls() const { return m_opened; }

    // Runs a program (such as playerctl) and returns its standard output, trimmed. The event
    // loop goes on meanwhile, so that the program can talk to this process over D-Bus.
    Q_INVOKABLE QString run(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        QEventLoop loop;
        connect(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop, &QEventLoop::quit);
        connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        process.start(program, arguments);
        loop.exec();
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
            return QStringLiteral("<timed out>");
        }
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

    // Saves what the window shows of an item, for people to look at.
    Q_INVOKABLE bool saveScreenshot(QQuickItem *item, const QString &name)
    {
        if (!item || !item->window())
            return false;
        const QImage image = item->window()->grabWindow();
        const QPointF origin = item->mapToScene(QPointF(0, 0));
        const qreal ratio = image.devicePixelRatio();
        const QRect area(qRound(origin.x() * ratio), qRound(origin.y() * ratio), qRound(item->width() * ratio),
                         qRound(item->height() * ratio));
        QDir().mkpath(QStringLiteral(SORVANE_SCREENSHOT_DIR));
        return image.copy(area).save(QStringLiteral(SORVANE_SCREENSHOT_DIR "/") + name + QStringLiteral(".png"));
    }

public slots:
    void openUrl(const QUrl &url) { m_opened.append(url.toString()); }

private:
    FakeResponse answer(const FakeRequest &request)
    {
        const QString method = QString::fromLatin1(request.method);
        const QString full = method + QLatin1Char(' ') + QString::fromUtf8(request.target);
        if (m_routes.contains(full))
            return m_routes.value(full);
        const QString byPath = method + QLatin1Char(' ') + request.path;
        if (m_routes.contains(byPath))
            return m_routes.value(byPath);
        return FakeResponse::json(404, "{\"error\":\"Not Found\"}");
    }

    TestHome *m_home;
#ifdef SORVANE_UI_ROAD
    ArticleServer m_pages;
    ServiceProcess m_realService{QStringLiteral(SORVANE_SERVICE_PATH)};
#endif
    FakeService m_service;
    PrivateBus m_bus;
    QProcess m_standin;
    QMap<QString, FakeResponse> m_routes;
    QStringList m_opened;
    QTranslator *m_translator = nullptr;
};

class Setup : public QObject
{
    Q_OBJECT
public slots:
    void applicationAvailable()
    {
        m_control = new UiTestControl(&m_home, this);
        QString error;
        if (!m_control->start(&error))
            qFatal("Cannot set up the interface test: %s", qPrintable(error));
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        registerSorvaneQmlTypes();
        engine->rootContext()->setContextProperty(QStringLiteral("control"), m_control);
        engine->rootContext()->setContextProperty(QStringLiteral("playerctlPath"), QStringLiteral(PLAYERCTL_PATH));
    }

    void cleanupTestCase() { m_control->stop(); }

private:
    TestHome m_home;
    UiTestControl *m_control = nullptr;
};

QUICK_TEST_MAIN_WITH_SETUP(userinterface, Setup)

#include "tst_userinterface.moc"

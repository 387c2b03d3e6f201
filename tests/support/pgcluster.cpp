#include "pgcluster.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *const kUser = "nobody";
const int kPort = 5432; // names the socket file only: the server listens on no TCP address

QString findBin()
{
    const QStringList versions = QDir(QStringLiteral("/usr/lib/postgresql"))
                                     .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::Reversed);
    for (const QString &version : versions) {
        const QString bin = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(version);
        if (QFile::exists(bin + QStringLiteral("/initdb")))
            return bin;
    }
    return QString();
}

} // namespace

PgCluster::PgCluster() = default;

PgCluster::~PgCluster()
{
    if (m_running) {
        QString output;
        tool(QStringLiteral("pg_ctl"), {QStringLiteral("-D"), m_dir.path() + QStringLiteral("/data"), QStringLiteral("-m"),
                                        QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")},
             &output);
    }
}

bool PgCluster::wanted()
{
    return qgetenv("SORVANE_TEST_ENGINE") == "postgresql";
}

PgCluster *PgCluster::shared(QString *error)
{
    static std::unique_ptr<PgCluster> cluster;
    static QString failure;
    if (!cluster && failure.isEmpty()) {
        auto made = std::make_unique<PgCluster>();
        if (made->start(&failure))
            cluster = std::move(made);
    }
    if (!cluster)
        *error = failure;
    return cluster.get();
}

bool PgCluster::tool(const QString &name, const QStringList &arguments, QString *output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (geteuid() == 0)
        process.start(QStringLiteral("runuser"),
                      QStringList{QStringLiteral("-u"), QString::fromLatin1(kUser), QStringLiteral("--"), m_bin + '/' + name}
                          + arguments);
    else
        process.start(m_bin + '/' + name, arguments);
    const bool finished = process.waitForFinished(60000);
    *output = QString::fromLocal8Bit(process.readAll()).trimmed();
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool PgCluster::start(QString *error)
{
    m_bin = findBin();
    if (m_bin.isEmpty()) {
        *error = QStringLiteral("PostgreSQL is not installed (scripts/setup.sh installs it)");
        return false;
    }
    if (!m_dir.isValid()) {
        *error = QStringLiteral("cannot make a temporary folder");
        return false;
    }
    if (geteuid() == 0) {
        const passwd *user = getpwnam(kUser);
        if (!user || chown(QFile::encodeName(m_dir.path()).constData(), user->pw_uid, user->pw_gid) != 0) {
            *error = QStringLiteral("cannot give the cluster's folder to %1").arg(QString::fromLatin1(kUser));
            return false;
        }
    }
    const QString data = m_dir.path() + QStringLiteral("/data");
    QString output;
    if (!tool(QStringLiteral("initdb"), {QStringLiteral("-D"), data, QStringLiteral("-U"), QStringLiteral("postgres"),
                                         QStringLiteral("-A"), QStringLiteral("trust"), QStringLiteral("-E"),
                                         QStringLiteral("UTF8"), QStringLiteral("--no-sync"), QStringLiteral("--no-instructions")},
              &output)) {
        *error = QStringLiteral("initdb failed: %1").arg(output);
        return false;
    }
    const QString options = QStringLiteral("-k %1 -c listen_addresses= -p %2 -F -c max_connections=200")
                                .arg(m_dir.path())
                                .arg(kPort);
    if (!tool(QStringLiteral("pg_ctl"), {QStringLiteral("-D"), data, QStringLiteral("-o"), options, QStringLiteral("-l"),
                                         m_dir.path() + QStringLiteral("/server.log"), QStringLiteral("-w"),
                                         QStringLiteral("start")},
              &output)) {
        *error = QStringLiteral("pg_ctl start failed: %1").arg(output);
        return false;
    }
    m_running = true;
    return true;
}

bool PgCluster::run(const QString &database, const QString &sql, QString *error)
{
    QProcess psql;
    psql.setProcessChannelMode(QProcess::MergedChannels);
    psql.start(m_bin + QStringLiteral("/psql"),
               {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                QStringLiteral("-h"), m_dir.path(), QStringLiteral("-p"), QString::number(kPort), QStringLiteral("-U"),
                QStringLiteral("postgres"), QStringLiteral("-d"), database, QStringLiteral("-c"), sql});
    const bool finished = psql.waitForFinished(60000);
    const QString output = QString::fromLocal8Bit(psql.readAll()).trimmed();
    if (finished && psql.exitStatus() == QProcess::NormalExit && psql.exitCode() == 0)
        return true;
    *error = output;
    return false;
}

QString PgCluster::createDatabase(const QString &name, QString *error)
{
    if (!run(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE %1").arg(name), error))
        return QString();
    // Concatenated, not arg()-ed: the encoded folder holds "%2F".
    return QStringLiteral("postgresql:///") + name + QStringLiteral("?host=")
        + QString::fromLatin1(QUrl::toPercentEncoding(m_dir.path())) + QStringLiteral("&port=") + QString::number(kPort)
        + QStringLiteral("&user=postgres");
}

QByteArray PgCluster::dump(const QString &address)
{
    QProcess pgDump;
    pgDump.start(findBin() + QStringLiteral("/pg_dump"), {QStringLiteral("--data-only"), QStringLiteral("-d"), address});
    if (!pgDump.waitForFinished(60000))
        return QByteArray();
    QByteArray bytes = pgDump.readAllStandardOutput();
    const QString text = QString::fromUtf8(bytes);
    const QRegularExpression bytea(QStringLiteral("\\\\x([0-9a-f]+)"));
    for (auto match = bytea.globalMatch(text); match.hasNext();)
        bytes += '\n' + QByteArray::fromHex(match.next().captured(1).toLatin1());
    return bytes;
}

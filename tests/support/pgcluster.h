#ifndef PGCLUSTER_H
#define PGCLUSTER_H

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A PostgreSQL server of its own for the tests: a cluster made by initdb in a temporary
// folder, run by pg_ctl under an unprivileged user (the server refuses root) and reached only
// through a socket in that folder (no TCP port). Stopped and removed with the object.
class PgCluster
{
public:
    PgCluster();
    ~PgCluster();
    PgCluster(const PgCluster &) = delete;
    PgCluster &operator=(const PgCluster &) = delete;

    bool start(QString *error);
    // Makes an empty database and returns its "postgresql://" address; empty on failure.
    QString createDatabase(const QString &name, QString *error);
    // Runs SQL in a database with psql; false with psql's message on failure.
    bool run(const QString &database, const QString &sql, QString *error);
    // Everything a database holds, as pg_dump writes it, with each bytea value also decoded:
    // what someone who reads the database sees.
    static QByteArray dump(const QString &address);

    // The cluster shared by a test program's services when SORVANE_TEST_ENGINE is
    // "postgresql", started on first use; null (with the reason) when it cannot start.
    static PgCluster *shared(QString *error);
    static bool wanted();

private:
    bool tool(const QString &name, const QStringList &arguments, QString *output);

    QTemporaryDir m_dir;
    QString m_bin;
    bool m_running = false;
};

#endif

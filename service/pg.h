#ifndef SORVANE_SERVICE_PG_H
#define SORVANE_SERVICE_PG_H

#include <QByteArray>
#include <QHash>
#include <QString>

#include <memory>
#include <vector>

struct pg_conn;
struct pg_result;

// One connection to PostgreSQL, with the statements it has prepared: a query text is parsed
// and planned once per connection.
class PgConnection
{
public:
    explicit PgConnection(pg_conn *connection) : m_connection(connection) {}
    ~PgConnection();
    PgConnection(const PgConnection &) = delete;
    PgConnection &operator=(const PgConnection &) = delete;

    // A connection to the server of a "postgresql://" address; null with the reason.
    static std::unique_ptr<PgConnection> connect(const QString &address, QString *error);
    pg_conn *get() const { return m_connection; }
    bool healthy() const;
    // The name of the prepared statement for a query, preparing it when new; empty on error.
    QByteArray prepared(const QByteArray &sql, const std::vector<unsigned int> &types, QString *error);
    // On a connection that has run LISTEN: waits until the server sends a notification, or
    // until wakeFd can be read. False when the connection is lost; heard says whether a
    // notification came (any that came are taken).
    bool awaitNotification(int wakeFd, bool *heard, QString *error);

private:
    pg_conn *m_connection;
    QHash<QByteArray, QByteArray> m_prepared;
};

// A statement's values, bound as $1, $2, ... in the order added, each with its type so that a
// query may leave one unused.
class PgParams
{
public:
    PgParams &add(const QString &text);
    PgParams &add(qint64 value);
    PgParams &add(int value) { return add(qint64(value)); }
    PgParams &add(double value);
    PgParams &add(bool value);
    PgParams &addBytes(const QByteArray &bytes);
    PgParams &addNull();

private:
    friend class PgQuery;
    std::vector<QByteArray> m_values;
    std::vector<bool> m_null;
    std::vector<int> m_formats;
    std::vector<unsigned int> m_types;
};

// One run of a statement and its rows. Errors are kept, not thrown.
class PgQuery
{
public:
    PgQuery(PgConnection &connection, const QByteArray &sql, const PgParams &params = PgParams());
    ~PgQuery();
    PgQuery(const PgQuery &) = delete;
    PgQuery &operator=(const PgQuery &) = delete;

    bool ok() const { return m_ok; }
    QString error() const { return m_error; }
    int rows() const;
    // Rows the statement changed (INSERT, UPDATE, DELETE).
    int changed() const;

    QString text(int row, int column) const;
    QByteArray bytes(int row, int column) const; // a bytea column
    QByteArray raw(int row, int column) const;   // the value as the server sent it
    qint64 integer(int row, int column) const;
    double real(int row, int column) const;
    bool boolean(int row, int column) const;
    bool isNull(int row, int column) const;

private:
    pg_result *m_result = nullptr;
    bool m_ok = false;
    QString m_error;
};

// Runs statements without values (schema, BEGIN, COMMIT); true when all succeeded.
bool pgExec(PgConnection &connection, const char *sql, QString *error = nullptr);

// BEGIN on construction; rolls back unless commit() succeeded.
class PgTransaction
{
public:
    explicit PgTransaction(PgConnection &connection);
    ~PgTransaction();
    PgTransaction(const PgTransaction &) = delete;
    PgTransaction &operator=(const PgTransaction &) = delete;
    bool ok() const { return m_open; }
    bool commit();

private:
    PgConnection &m_connection;
    bool m_open = false;
};

#endif

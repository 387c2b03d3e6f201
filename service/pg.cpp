#include "pg.h"

#include <libpq-fe.h>

#include <cerrno>
#include <cstring>
#include <poll.h>

namespace {

// Type identifiers of the server's built-in types (pg_type.oid).
const Oid kBool = 16;
const Oid kBytea = 17;
const Oid kInt8 = 20;
const Oid kText = 25;
const Oid kFloat8 = 701;

QString lastError(PGconn *connection)
{
    return QString::fromUtf8(PQerrorMessage(connection)).trimmed();
}

} // namespace

PgConnection::~PgConnection()
{
    PQfinish(m_connection);
}

std::unique_ptr<PgConnection> PgConnection::connect(const QString &address, QString *error)
{
    PGconn *connection = PQconnectdb(address.toUtf8().constData());
    if (PQstatus(connection) != CONNECTION_OK) {
        *error = lastError(connection);
        PQfinish(connection);
        return nullptr;
    }
    // Notices (such as "relation already exists, skipping") are not the service's log.
    PQsetNoticeProcessor(connection, [](void *, const char *) {}, nullptr);
    return std::make_unique<PgConnection>(connection);
}

bool PgConnection::healthy() const
{
    return PQstatus(m_connection) == CONNECTION_OK;
}

QByteArray PgConnection::prepared(const QByteArray &sql, const std::vector<unsigned int> &types, QString *error)
{
    QByteArray key = sql;
    for (unsigned int type : types)
        key += ':' + QByteArray::number(type);
    const auto found = m_prepared.constFind(key);
    if (found != m_prepared.constEnd())
        return found.value();
    const QByteArray name = "s" + QByteArray::number(m_prepared.size() + 1);
    PGresult *result = PQprepare(m_connection, name.constData(), sql.constData(), int(types.size()),
                                 reinterpret_cast<const Oid *>(types.data()));
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    if (!ok)
        *error = QString::fromUtf8(PQresultErrorMessage(result)).trimmed();
    PQclear(result);
    if (!ok)
        return QByteArray();
    m_prepared.insert(key, name);
    return name;
}

bool PgConnection::awaitNotification(int wakeFd, bool *heard, QString *error)
{
    *heard = false;
    pollfd fds[2] = {{PQsocket(m_connection), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    if (fds[0].fd < 0) {
        *error = lastError(m_connection);
        return false;
    }
    if (poll(fds, 2, -1) < 0 && errno != EINTR) {
        *error = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    if (fds[0].revents != 0 && !PQconsumeInput(m_connection)) {
        *error = lastError(m_connection);
        return false;
    }
    while (PGnotify *notification = PQnotifies(m_connection)) {
        *heard = true;
        PQfreemem(notification);
    }
    return true;
}

PgParams &PgParams::add(const QString &text)
{
    m_values.push_back(text.toUtf8());
    m_null.push_back(false);
    m_formats.push_back(0);
    m_types.push_back(kText);
    return *this;
}

PgParams &PgParams::add(qint64 value)
{
    m_values.push_back(QByteArray::number(value));
    m_null.push_back(false);
    m_formats.push_back(0);
    m_types.push_back(kInt8);
    return *this;
}

PgParams &PgParams::add(double value)
{
    m_values.push_back(QByteArray::number(value, 'g', 17));
    m_null.push_back(false);
    m_formats.push_back(0);
    m_types.push_back(kFloat8);
    return *this;
}

PgParams &PgParams::add(bool value)
{
    m_values.push_back(value ? "t" : "f");
    m_null.push_back(false);
    m_formats.push_back(0);
    m_types.push_back(kBool);
    return *this;
}

PgParams &PgParams::addBytes(const QByteArray &bytes)
{
    m_values.push_back(bytes);
    m_null.push_back(false);
    m_formats.push_back(1);
    m_types.push_back(kBytea);
    return *this;
}

PgParams &PgParams::addNull()
{
    m_values.push_back(QByteArray());
    m_null.push_back(true);
    m_formats.push_back(0);
    m_types.push_back(kText);
    return *this;
}

PgQuery::PgQuery(PgConnection &connection, const QByteArray &sql, const PgParams &params)
{
    const QByteArray name = connection.prepared(sql, params.m_types, &m_error);
    if (name.isEmpty())
        return;
    const int count = int(params.m_values.size());
    std::vector<const char *> values(count);
    std::vector<int> lengths(count);
    for (int i = 0; i < count; ++i) {
        values[i] = params.m_null[i] ? nullptr : params.m_values[i].constData();
        lengths[i] = params.m_values[i].size();
    }
    m_result = PQexecPrepared(connection.get(), name.constData(), count, values.data(), lengths.data(),
                              params.m_formats.data(), 0);
    const ExecStatusType status = PQresultStatus(m_result);
    m_ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (!m_ok)
        m_error = QString::fromUtf8(PQresultErrorMessage(m_result)).trimmed();
}

PgQuery::~PgQuery()
{
    PQclear(m_result);
}

int PgQuery::rows() const
{
    return m_ok ? PQntuples(m_result) : 0;
}

int PgQuery::changed() const
{
    return m_ok ? QByteArray(PQcmdTuples(m_result)).toInt() : 0;
}

QString PgQuery::text(int row, int column) const
{
    return QString::fromUtf8(PQgetvalue(m_result, row, column), PQgetlength(m_result, row, column));
}

QByteArray PgQuery::raw(int row, int column) const
{
    return QByteArray(PQgetvalue(m_result, row, column), PQgetlength(m_result, row, column));
}

QByteArray PgQuery::bytes(int row, int column) const
{
    size_t length = 0;
    unsigned char *data = PQunescapeBytea(reinterpret_cast<const unsigned char *>(PQgetvalue(m_result, row, column)),
                                          &length);
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(length));
    PQfreemem(data);
    return bytes;
}

qint64 PgQuery::integer(int row, int column) const
{
    return QByteArray(PQgetvalue(m_result, row, column)).toLongLong();
}

double PgQuery::real(int row, int column) const
{
    return QByteArray(PQgetvalue(m_result, row, column)).toDouble();
}

bool PgQuery::boolean(int row, int column) const
{
    return PQgetvalue(m_result, row, column)[0] == 't';
}

bool PgQuery::isNull(int row, int column) const
{
    return PQgetisnull(m_result, row, column) != 0;
}

bool pgExec(PgConnection &connection, const char *sql, QString *error)
{
    PGresult *result = PQexec(connection.get(), sql);
    const ExecStatusType status = PQresultStatus(result);
    const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (!ok && error)
        *error = QString::fromUtf8(PQresultErrorMessage(result)).trimmed();
    PQclear(result);
    return ok;
}

PgTransaction::PgTransaction(PgConnection &connection)
    : m_connection(connection)
{
    m_open = pgExec(connection, "BEGIN");
}

PgTransaction::~PgTransaction()
{
    if (m_open)
        pgExec(m_connection, "ROLLBACK");
}

bool PgTransaction::commit()
{
    if (!m_open)
        return false;
    m_open = false;
    return pgExec(m_connection, "COMMIT");
}

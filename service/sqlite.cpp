/*
 * Wraps SQLite statements and transactions so that errors are kept as state. A Statement is
 * prepared, bound, stepped and read by column; after its first failure, binds and steps do
 * nothing, so a caller can chain them and check once at the end. A Transaction rolls back in its
 * destructor unless its commit succeeded.
 */
#include "sqlite.h"

#include <sqlite3.h>

Statement::Statement(sqlite3 *db, const char *sql)
    : m_db(db)
{
    if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK)
        fail();
}

Statement::~Statement()
{
    sqlite3_finalize(m_stmt);
}

void Statement::fail()
{
    // Only the first error is kept, as the later ones tend to follow from it.
    if (m_ok)
        m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
    m_ok = false;
}

Statement &Statement::bind(int index, const QString &value)
{
    const QByteArray utf8 = value.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, since utf8 is gone when this returns.
    if (m_ok && sqlite3_bind_text(m_stmt, index, utf8.constData(), utf8.size(), SQLITE_TRANSIENT) != SQLITE_OK)
        fail();
    return *this;
}

Statement &Statement::bind(int index, const QByteArray &blob)
{
    if (m_ok && sqlite3_bind_blob(m_stmt, index, blob.constData(), blob.size(), SQLITE_TRANSIENT) != SQLITE_OK)
        fail();
    return *this;
}

Statement &Statement::bind(int index, qint64 value)
{
    if (m_ok && sqlite3_bind_int64(m_stmt, index, value) != SQLITE_OK)
        fail();
    return *this;
}

Statement &Statement::bind(int index, double value)
{
    if (m_ok && sqlite3_bind_double(m_stmt, index, value) != SQLITE_OK)
        fail();
    return *this;
}

Statement &Statement::bindNull(int index)
{
    if (m_ok && sqlite3_bind_null(m_stmt, index) != SQLITE_OK)
        fail();
    return *this;
}

bool Statement::step()
{
    if (!m_ok)
        return false;
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE)
        fail();
    return false;
}

bool Statement::exec()
{
    // Rows are discarded; the loop ends at SQLITE_DONE or on an error, and m_ok tells which.
    while (step()) {
    }
    return m_ok;
}

void Statement::reset()
{
    if (m_stmt) {
        sqlite3_reset(m_stmt);
        // sqlite3_reset() keeps the bound values, so they are cleared separately back to NULL.
        // m_ok is untouched: a failed statement stays failed.
        sqlite3_clear_bindings(m_stmt);
    }
}

QString Statement::text(int column) const
{
    // The text is fetched before its length, because the fetch may convert the value and change
    // its byte count.
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    return QString::fromUtf8(data, sqlite3_column_bytes(m_stmt, column));
}

QByteArray Statement::blob(int column) const
{
    const auto *data = static_cast<const char *>(sqlite3_column_blob(m_stmt, column));
    return QByteArray(data, sqlite3_column_bytes(m_stmt, column));
}

qint64 Statement::integer(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

double Statement::real(int column) const
{
    return sqlite3_column_double(m_stmt, column);
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

Transaction::Transaction(sqlite3 *db)
    : m_db(db)
{
    // IMMEDIATE takes the write lock now, so a busy database shows in ok() and not at the first
    // write.
    m_open = execSql(db, "BEGIN IMMEDIATE");
}

Transaction::~Transaction()
{
    if (m_open)
        execSql(m_db, "ROLLBACK");
}

bool Transaction::commit()
{
    if (!m_open)
        return false;
    // After a failed COMMIT m_open stays true, so the destructor still rolls back.
    if (!execSql(m_db, "COMMIT"))
        return false;
    m_open = false;
    return true;
}

bool execSql(sqlite3 *db, const char *sql, QString *error)
{
    char *message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    if (error)
        *error = QString::fromUtf8(message ? message : sqlite3_errmsg(db));
    sqlite3_free(message);
    return false;
}

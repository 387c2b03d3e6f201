#ifndef SORVANE_SERVICE_SQLITE_H
#define SORVANE_SERVICE_SQLITE_H

#include <QByteArray>
#include <QString>

struct sqlite3;
struct sqlite3_stmt;

// A prepared statement bound to one connection. Errors are kept, not thrown: a statement
// that failed to prepare or bind steps to nothing and reports !ok().
class Statement
{
public:
    Statement(sqlite3 *db, const char *sql);
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    Statement &bind(int index, const QString &value);
    Statement &bind(int index, const QByteArray &blob);
    Statement &bind(int index, qint64 value);
    Statement &bind(int index, int value) { return bind(index, qint64(value)); }
    Statement &bind(int index, double value);
    Statement &bindNull(int index);

    // True while a row is ready; false at the end or on an error (see ok()).
    bool step();
    // Runs the statement to its end; true when it completed without an error.
    bool exec();
    void reset();

    bool ok() const { return m_ok; }
    QString error() const { return m_error; }

    QString text(int column) const;
    QByteArray blob(int column) const;
    qint64 integer(int column) const;
    double real(int column) const;
    bool isNull(int column) const;

private:
    void fail();
    sqlite3 *m_db;
    sqlite3_stmt *m_stmt = nullptr;
    bool m_ok = true;
    QString m_error;
};

// BEGIN IMMEDIATE on construction; rolls back unless commit() succeeded.
class Transaction
{
public:
    explicit Transaction(sqlite3 *db);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    bool ok() const { return m_open; }
    bool commit();

private:
    sqlite3 *m_db;
    bool m_open = false;
};

bool execSql(sqlite3 *db, const char *sql, QString *error = nullptr);

#endif

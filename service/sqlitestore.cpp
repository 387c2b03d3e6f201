/*
 * Keeps accounts, sessions, summaries, queued jobs and the record of deletions in one SQLite
 * database. open() comes first: it migrates the schema, drops expired sessions, writes missing
 * summary JSON and settles interrupted jobs. The other operations borrow a connection from a
 * shared pool, and those that must change several rows together do so in one transaction. A change
 * to a summary ends in refreshItem(), which rebuilds its stored JSON and gives it the next number
 * of the change counter, so that page and change queries can return stored text. Jobs go from
 * queued to running to done or failed, and a result is stored together with the ending of its job.
 */
#include "sqlitestore.h"

#include "sqlite.h"
#include "userhandle.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonDocument>

#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <iterator>

namespace {

// The schema is numbered: the database records its version and each migration below brings
// a database of the version before it to its own. A new database runs them all from the first.
// Migrations are never edited once released; a change of the schema is a new one at the end.

// 1: accounts, sessions, summaries and jobs.
const char *const kSchema1 = R"sql(
CREATE TABLE users(
    id INTEGER PRIMARY KEY,
    handle TEXT NOT NULL UNIQUE,
    password_hash BLOB NOT NULL,
    picks_opt_in INTEGER NOT NULL DEFAULT 0,
    preferred_language TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL);
CREATE TABLE tokens(
    hash BLOB PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id),
    created_at TEXT NOT NULL) WITHOUT ROWID;
CREATE TABLE summaries(
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    id TEXT NOT NULL UNIQUE,
    user_id INTEGER NOT NULL REFERENCES users(id),
    source TEXT NOT NULL,
    title TEXT NOT NULL,
    markdown TEXT NOT NULL,
    body TEXT NOT NULL,
    appendix TEXT NOT NULL,
    images TEXT NOT NULL,
    links TEXT NOT NULL,
    tags TEXT NOT NULL,
    language TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'unread',
    progress REAL,
    read_style TEXT NOT NULL DEFAULT '',
    version INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL,
    translations TEXT NOT NULL DEFAULT '{}',
    audio TEXT NOT NULL DEFAULT '{}',
    UNIQUE(user_id, source));
CREATE INDEX summaries_by_user ON summaries(user_id, seq);
CREATE INDEX summaries_by_user_status ON summaries(user_id, status, seq);
CREATE TABLE jobs(
    id INTEGER PRIMARY KEY,
    key TEXT NOT NULL UNIQUE,
    kind INTEGER NOT NULL,
    user_id INTEGER NOT NULL,
    source TEXT NOT NULL DEFAULT '',
    summary_seq INTEGER NOT NULL DEFAULT 0,
    language TEXT NOT NULL DEFAULT '',
    narration INTEGER NOT NULL DEFAULT 0,
    running INTEGER NOT NULL DEFAULT 0);
)sql";

// 2: each summary's JSON kept beside it; the items are written once all migrations ran.
const char *const kSchema2 = "ALTER TABLE summaries ADD COLUMN item TEXT NOT NULL DEFAULT '';";

// 3: jobs keep their state; a job that was running then has had one attempt.
const char *const kSchema3 = R"sql(
ALTER TABLE jobs ADD COLUMN state TEXT NOT NULL DEFAULT 'queued';
ALTER TABLE jobs ADD COLUMN attempts INTEGER NOT NULL DEFAULT 0;
ALTER TABLE jobs ADD COLUMN reason TEXT NOT NULL DEFAULT '';
ALTER TABLE jobs ADD COLUMN message TEXT NOT NULL DEFAULT '';
UPDATE jobs SET state = 'running', attempts = 1 WHERE running <> 0;
)sql";

// 4: handles compared by their key, sessions that expire (see keyHandles()).
const char *const kSchema4 = R"sql(
ALTER TABLE users ADD COLUMN handle_key TEXT;
ALTER TABLE tokens ADD COLUMN used_at INTEGER NOT NULL DEFAULT 0;
CREATE UNIQUE INDEX users_by_key ON users(handle_key);
CREATE INDEX tokens_by_use ON tokens(used_at);
CREATE INDEX tokens_by_user ON tokens(user_id);
)sql";

// 5: every change of a summary and every deletion numbered by one counter. Each summary
// counts as changed once, in the order it was made, and the counter starts after the last.
const char *const kSchema5 = R"sql(
ALTER TABLE summaries ADD COLUMN change_seq INTEGER NOT NULL DEFAULT 0;
UPDATE summaries SET change_seq = seq;
CREATE INDEX summaries_by_change ON summaries(user_id, change_seq);
CREATE TABLE deletions(
    user_id INTEGER NOT NULL,
    id TEXT NOT NULL,
    change_seq INTEGER NOT NULL,
    PRIMARY KEY(user_id, id)) WITHOUT ROWID;
CREATE INDEX deletions_by_change ON deletions(user_id, change_seq);
CREATE TABLE change_counter(
    one INTEGER PRIMARY KEY CHECK(one = 1),
    last INTEGER NOT NULL);
INSERT INTO change_counter(one, last) SELECT 1, coalesce(max(change_seq), 0) FROM summaries;
)sql";

// readJob() reads these by position, so a column added or moved here must be added or moved there
// too. claimJob() uses the list in its RETURNING clause.
const char *const kJobColumns = "id, kind, user_id, source, summary_seq, language, narration, attempts";

// The row must hold kJobColumns in their order. When it comes from claimJob(), attempts already
// counts the attempt now starting, which failJob() relies on.
Job readJob(const Statement &row)
{
    Job job;
    job.id = row.integer(0);
    job.kind = static_cast<Job::Kind>(row.integer(1));
    job.userId = row.integer(2);
    job.source = row.text(3);
    job.summarySeq = row.integer(4);
    job.language = row.text(5);
    job.narration = row.integer(6) != 0;
    job.attempts = int(row.integer(7));
    return job;
}

// The ending of a job inside the transaction that stores its result; a page's job keeps the
// summary it made, so that its owner can fetch that one summary.
bool finishJob(sqlite3 *db, qint64 jobId, qint64 summarySeq = 0)
{
    // A summarySeq of 0 leaves the stored one as it is, which is what translations and narrations
    // want: their job already points at its summary. Reason and message are cleared so that
    // nothing of an earlier failure stays on a finished job.
    Statement done(db, "UPDATE jobs SET state = 'done', reason = '', message = '', "
                       "summary_seq = CASE WHEN ?2 <> 0 THEN ?2 ELSE summary_seq END WHERE id = ?1");
    done.bind(1, jobId).bind(2, summarySeq);
    return done.exec();
}

// readSummary() reads these by position, 0 for seq up to 18 for audio. A new column goes at the
// end of both, or the later indexes there shift.
const char *const kSummaryColumns =
    "seq, user_id, id, source, title, markdown, body, appendix, images, links, tags, language, status, "
    "progress, read_style, version, created_at, translations, audio";

// Text such as 2024-05-01T12:00:00Z, used for the created_at columns. Session expiry counts in
// whole seconds instead, see nowSeconds().
QString nowUtc()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
}

QString toJsonText(const QJsonArray &array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

QString toJsonText(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Text that is not a JSON array gives an empty array rather than an error, so one bad column does
// not keep a summary from being read.
QJsonArray arrayFrom(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).array();
}

// Like arrayFrom(), this gives an empty object for text that is not a JSON object.
QJsonObject objectFrom(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

SummaryRecord readSummary(const Statement &row)
{
    SummaryRecord s;
    s.seq = row.integer(0);
    s.userId = row.integer(1);
    s.id = row.text(2);
    s.source = row.text(3);
    s.title = row.text(4);
    s.markdown = row.text(5);
    s.body = row.text(6);
    s.appendix = row.text(7);
    s.images = arrayFrom(row.text(8));
    s.links = arrayFrom(row.text(9));
    s.tags = arrayFrom(row.text(10));
    s.language = row.text(11);
    s.status = row.text(12);
    // NULL means that no progress was ever stored, which is not the same as 0, so the field is
    // then left as it was constructed.
    if (!row.isNull(13))
        s.progress = row.real(13);
    s.readStyle = row.text(14);
    s.version = row.integer(15);
    s.createdAt = row.text(16);
    s.translations = objectFrom(row.text(17));
    s.narrationDurations = objectFrom(row.text(18));
    // The audio column maps a language to its duration, say {"de":93000,"en":88000}; the list of
    // narrated languages is just its keys, so the two cannot disagree.
    for (auto it = s.narrationDurations.constBegin(); it != s.narrationDurations.constEnd(); ++it)
        s.narrationLanguages.append(it.key());
    return s;
}



// A session ends after this long without a request; its use is written at most this often,
// so that reading the library stays a read.
const qint64 kTokenIdleSeconds = 90 * 24 * 3600;
// With one hour, a session noted at 10:00 is written again by the first request from 11:00 on. The
// stored time can thus lag the real last use by almost an hour, and the idle period is counted
// from the stored time.
const qint64 kTokenTouchSeconds = 3600;

qint64 nowSeconds()
{
    return QDateTime::currentSecsSinceEpoch();
}

bool columnExists(sqlite3 *db, const char *table, const char *column)
{
    Statement select(db, "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
    select.bind(1, QString::fromLatin1(table)).bind(2, QString::fromLatin1(column));
    return select.step();
}

// Removes the sessions unused for longer than they last.
bool removeExpiredTokens(sqlite3 *db)
{
    // The limit itself counts as expired, as in userForToken(): a session last noted exactly 90
    // days ago goes. The two comparisons must stay alike.
    Statement remove(db, "DELETE FROM tokens WHERE used_at <= ?1");
    remove.bind(1, nowSeconds() - kTokenIdleSeconds);
    return remove.exec();
}

// The rest of version 4: every account gets its handle's key; where two older accounts share
// one (say "alice" and "Alice"), the first keeps it and the other logs in by its handle as
// written. Sessions that were open count as used now.
bool keyHandles(sqlite3 *db, QString *error)
{
    // The column added by kSchema4 starts at 0, which would read as unused since 1970. Without
    // this step open() would delete these sessions right after the migration.
    Statement touch(db, "UPDATE tokens SET used_at = ?1 WHERE used_at = 0");
    touch.bind(1, nowSeconds());
    if (!touch.exec()) {
        *error = touch.error();
        return false;
    }
    // The accounts are gathered before the first update, because the updates change the very
    // column that the query filters on.
    std::vector<std::pair<qint64, QString>> unkeyed;
    {
        // The order by id decides who gets a shared key: the account with the lowest id is updated
        // first and takes it.
        Statement select(db, "SELECT id, handle FROM users WHERE handle_key IS NULL ORDER BY id");
        while (select.step())
            unkeyed.emplace_back(select.integer(0), select.text(1));
    }
    for (const auto &user : unkeyed) {
        // An account whose key is taken keeps NULL. The unique index users_by_key allows many
        // NULLs, so such accounts do not clash with one another, and credentials() still finds
        // them by their exact handle.
        Statement update(db, "UPDATE users SET handle_key = ?2 WHERE id = ?1 "
                             "AND NOT EXISTS(SELECT 1 FROM users WHERE handle_key = ?2)");
        update.bind(1, user.first).bind(2, UserHandle::key(user.second));
        if (!update.exec()) {
            *error = update.error();
            return false;
        }
        if (sqlite3_changes(db) == 0)
            qInfo().noquote() << "[store] Account" << user.first
                              << "looks like an older account's handle; it logs in with its handle as written";
    }
    return true;
}

// One step of the schema: the SQL runs first, then the function if there is one, both in the
// transaction that also records the new version.
struct Migration
{
    const char *sql;
    bool (*then)(sqlite3 *db, QString *error); // what SQL alone cannot do, or null
};

// Migration n (from 1) brings a database of version n - 1 to version n.
const Migration kMigrations[] = {
    {kSchema1, nullptr},
    {kSchema2, nullptr},
    {kSchema3, nullptr},
    {kSchema4, keyHandles},
    {kSchema5, nullptr},
};

bool tableExists(sqlite3 *db, const char *table)
{
    Statement select(db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1");
    select.bind(1, QString::fromLatin1(table));
    return select.step();
}

// Databases made before the schema was numbered carry no version; their shape tells it.
int unnumberedVersion(sqlite3 *db)
{
    // The tests go from the oldest change to the newest, and the first thing missing gives the
    // version. A database with summaries.item but no jobs.state, for example, has had migration 2
    // but not 3, so it is at 2.
    if (!tableExists(db, "users"))
        return 0;
    if (!columnExists(db, "summaries", "item"))
        return 1;
    if (!columnExists(db, "jobs", "state"))
        return 2;
    if (!columnExists(db, "users", "handle_key"))
        return 3;
    if (!columnExists(db, "summaries", "change_seq"))
        return 4;
    // This stays 5 when migrations are added: migrate() has a number recorded in the same
    // transaction as the first migration it runs, so an unnumbered database cannot have a later
    // shape.
    return 5;
}

// The database's version, read inside the caller's transaction so that two processes opening
// one database migrate it once.
int schemaVersion(sqlite3 *db, QString *error)
{
    // A missing version table means a new or unnumbered database. Its version is worked out from
    // its shape and written down at once, so later calls just read the number. The CHECK keeps the
    // table to a single row.
    if (!tableExists(db, "schema_version")) {
        const int version = unnumberedVersion(db);
        if (!execSql(db, "CREATE TABLE schema_version(one INTEGER PRIMARY KEY CHECK(one = 1), "
                         "version INTEGER NOT NULL)",
                     error))
            return -1;
        Statement insert(db, "INSERT INTO schema_version(one, version) VALUES(1, ?1)");
        insert.bind(1, qint64(version));
        if (!insert.exec()) {
            *error = insert.error();
            return -1;
        }
        return version;
    }
    Statement select(db, "SELECT version FROM schema_version");
    // The table can exist without its row; that is reported apart from a failed query, and neither
    // is taken for version 0, which would run the first migration on existing tables.
    if (!select.step()) {
        *error = select.ok() ? QStringLiteral("the schema version is missing") : select.error();
        return -1;
    }
    return int(select.integer(0));
}

// Takes one migration per pass, each in its own transaction, until the recorded version is the
// latest. A database at 3 runs migration 4, then 5, and a third pass finds nothing left to do. If
// a step fails, the steps before it stay committed and the next start goes on from there.
bool migrate(sqlite3 *db, QString *error)
{
    const int latest = int(std::size(kMigrations));
    // Remembers the version found by the first pass, just for the log line at the end.
    int from = -1;
    for (;;) {
        Transaction transaction(db);
        if (!transaction.ok()) {
            *error = QStringLiteral("cannot start a transaction: %1").arg(QString::fromUtf8(sqlite3_errmsg(db)));
            return false;
        }
        // Read again in each pass instead of counted up locally, since another process may have
        // migrated the database between two transactions.
        const int version = schemaVersion(db, error);
        if (version < 0)
            return false;
        if (from < 0)
            from = version;
        // This must come before the array is indexed: a version above the latest has no entry in
        // kMigrations.
        if (version > latest) {
            *error = QStringLiteral("the database has schema version %1, newer than this service's %2")
                         .arg(version)
                         .arg(latest);
            return false;
        }
        if (version == latest) {
            // Even with no migration to run, this pass may have created the version table for an
            // unnumbered database, and the commit keeps it.
            if (!transaction.commit()) {
                *error = QString::fromUtf8(sqlite3_errmsg(db));
                return false;
            }
            break;
        }
        // The array starts at 0 while migrations count from 1, so the entry at index 3 is
        // migration 4, the one that a database of version 3 needs.
        const Migration &step = kMigrations[version];
        Statement bump(db, "UPDATE schema_version SET version = ?1");
        bump.bind(1, qint64(version + 1));
        if (!execSql(db, step.sql, error) || (step.then && !step.then(db, error)))
            return false;
        if (!bump.exec() || !transaction.commit()) {
            *error = QStringLiteral("cannot record schema version %1: %2").arg(version + 1).arg(bump.error());
            return false;
        }
    }
    // A new database starts from 0 and is not worth a message; neither is one that was up to date.
    if (from > 0 && from < latest)
        qInfo().noquote() << "[store] Schema version" << from << "brought to" << latest;
    return true;
}

// The page query for one case: only the filters given, and the cursor as a range on the
// index, so that a page deep in the library costs what the first one does. Nothing but these
// fixed pieces is spliced; every value is bound (?1 user, ?2 status, ?3 language, ?4 cursor,
// ?5 limit).
QByteArray pageSql(const char *columns, bool byStatus, bool byLanguage, bool afterCursor)
{
    // The parameters keep their numbers whichever pieces are left out, so the caller binds the
    // same number to the same meaning in all cases.
    QByteArray sql = QByteArray("SELECT ") + columns + " FROM summaries WHERE user_id = ?1";
    if (byStatus)
        sql += " AND status = ?2";
    // A summary matches when it was written in the language or has a translation into it. For "de"
    // the path is '$.de', and json_type() gives NULL when there is no such key.
    if (byLanguage)
        sql += " AND (language = ?3 OR json_type(translations, '$.' || ?3) IS NOT NULL)";
    if (afterCursor)
        sql += " AND seq < ?4";
    // Newest first. The seq of a page's last item is the cursor for the next: after a page that
    // ended at 41, the next one asks for seq < 41. Summaries added meanwhile get higher numbers
    // and do not shift the pages.
    return sql + " ORDER BY seq DESC LIMIT ?5";
}

// The stored JSON is returned as it is unless a translation into the asked language exists; then
// its markdown takes the place of markdown_summary_view and the other fields stay. The test for an
// empty language comes first, because '$.' alone is no valid path.
const char *const kPageItemColumns =
    "seq, CASE WHEN ?3 <> '' AND json_type(translations, '$.' || ?3) IS NOT NULL"
    " THEN json_set(item, '$.markdown_summary_view', json_extract(translations, '$.' || ?3 || '.markdown'))"
    " ELSE item END";

} // namespace

// Gives the exact text that pageItems() runs, so its query plan can be looked at without copying
// the SQL.
QByteArray SqliteStore::pageItemsSql(bool byStatus, bool byLanguage, bool afterCursor)
{
    return pageSql(kPageItemColumns, byStatus, byLanguage, afterCursor);
}

// A connection borrowed from the pool for the length of one scope.
class Borrowed
{
public:
    // Takes over a connection from acquire(), which may be null when opening failed; the holder
    // must test for that before using get().
    Borrowed(SqliteStore &store, sqlite3 *db) : m_store(store), m_db(db) {}
    ~Borrowed() { if (m_db) m_store.release(m_db); }
    // A copy would release the same connection twice. It would then be in the idle list twice, and
    // two threads could be handed it at once.
    Borrowed(const Borrowed &) = delete;
    Borrowed &operator=(const Borrowed &) = delete;
    sqlite3 *get() const { return m_db; }
    explicit operator bool() const { return m_db != nullptr; }

private:
    SqliteStore &m_store;
    sqlite3 *m_db;
};

// Declares a connection called name and leaves the calling method with failure if there is none.
// It expands to several statements, so it needs a block of its own and cannot follow an if without
// braces. Use it before any Statement or Transaction: locals are destroyed in reverse order, so
// those end before the connection goes back to the pool.
#define BORROW(name, failure)                 \
    Borrowed name##_(*this, acquire());        \
    if (!name##_)                              \
        return failure;                        \
    sqlite3 *const name = name##_.get()

// Nothing is opened yet; a connection is made when acquire() finds none idle, the first time in
// open().
SqliteStore::SqliteStore(QString path)
    : m_path(std::move(path))
{
}

// Closes the connections through m_all, which also holds those that are lent out, so no operation
// may still be running when the store is destroyed.
SqliteStore::~SqliteStore()
{
    for (sqlite3 *db : m_all)
        sqlite3_close_v2(db);
}

// Reuses the connection released last, or opens a new one when none is idle. The pool has no upper
// limit: it grows to the largest number of connections in use at one time. Opening happens outside
// the lock, so a slow open does not hold up threads that could take an idle connection.
sqlite3 *SqliteStore::acquire()
{
    {
        std::lock_guard<std::mutex> lock(m_poolMutex);
        if (!m_idle.empty()) {
            sqlite3 *db = m_idle.back();
            m_idle.pop_back();
            return db;
        }
    }
    sqlite3 *db = nullptr;
    // NOMUTEX turns off SQLite's own lock on the connection. That is allowed because a connection
    // is used by one borrower at a time; do not share one between threads.
    if (sqlite3_open_v2(m_path.toUtf8().constData(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        qWarning() << "[store] Cannot open database:" << m_path << QString::fromUtf8(sqlite3_errmsg(db));
        // SQLite usually hands back a handle even when opening fails. It carries the error
        // message, so it is closed only after that was logged.
        sqlite3_close_v2(db);
        return nullptr;
    }
    // A connection that meets another's lock waits up to ten seconds before it fails with a busy
    // error.
    sqlite3_busy_timeout(db, 10000);
    // These settings belong to the connection and not to the file, so they are made for each new
    // one. The journal mode is kept in the file, which is why open() sets it once.
    execSql(db, "PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL;");
    std::lock_guard<std::mutex> lock(m_poolMutex);
    m_all.push_back(db);
    return db;
}

void SqliteStore::release(sqlite3 *db)
{
    std::lock_guard<std::mutex> lock(m_poolMutex);
    m_idle.push_back(db);
}

// Takes the next change number, rebuilds the JSON from the row's current columns and stores both.
// Methods that change a summary must call it after their own update and inside the same
// transaction; otherwise the stored JSON is out of date, or clients that ask for changes miss this
// one.
bool SqliteStore::refreshItem(sqlite3 *db, qint64 seq)
{
    qint64 change = 0;
    {
        Statement next(db, "UPDATE change_counter SET last = last + 1 RETURNING last");
        if (!next.step())
            return false;
        // The number is read first, because exec() moves the statement on past the returned row.
        change = next.integer(0);
        next.exec();
    }
    const QByteArray sql = QByteArray("SELECT ") + kSummaryColumns + " FROM summaries WHERE seq = ?1";
    Statement select(db, sql.constData());
    select.bind(1, seq);
    // No such summary: the caller fails and its transaction is rolled back, and the counter goes
    // back with it.
    if (!select.step())
        return false;
    const QByteArray json = QJsonDocument(summaryJson(readSummary(select))).toJson(QJsonDocument::Compact);
    Statement update(db, "UPDATE summaries SET item = ?2, change_seq = ?3 WHERE seq = ?1");
    update.bind(1, seq).bind(2, QString::fromUtf8(json)).bind(3, change);
    return update.exec();
}

std::vector<SqliteStore::PageItem> SqliteStore::pageItems(qint64 userId, const QString &status, const QString &language,
                                              qint64 beforeSeq, int limit, bool *ok)
{
    std::vector<PageItem> result;
    *ok = false;
    // ok is false before this point, so the return hidden in BORROW reports a failure and not an
    // empty library.
    BORROW(db, result);
    // The language is checked by the caller to be two letters; it is bound, never spliced.
    Statement select(db, pageItemsSql(!status.isEmpty(), !language.isEmpty(), beforeSeq > 0).constData());
    // The language is bound even when it is empty, since the column list refers to ?3 whether or
    // not the language filter is there.
    select.bind(1, userId).bind(3, language).bind(5, qint64(limit));
    if (!status.isEmpty())
        select.bind(2, status);
    // A cursor of 0 or less asks for the first page.
    if (beforeSeq > 0)
        select.bind(4, beforeSeq);
    while (select.step())
        result.push_back({select.integer(0), select.blob(1)});
    *ok = select.ok();
    if (!select.ok())
        qWarning() << "[store] Page query failed:" << select.error();
    return result;
}

// Lists what changed after a given number, oldest change first; the caller passes the last number
// it got to continue. After 40, with summaries changed as 41 and 43 and a deletion as 42, a limit
// of 2 gives 41 and 42, and the next call with 42 gives 43. A summary changed several times
// appears once, under its latest number.
std::vector<SqliteStore::PageItem> SqliteStore::changedItems(qint64 userId, qint64 afterChange, int limit, bool *ok)
{
    std::vector<PageItem> result;
    *ok = false;
    BORROW(db, result);
    // Both tables draw from one counter, so their rows merge into one order. Deletions are left
    // out when afterChange is 0: a client that starts from nothing has nothing to remove.
    // json('true') makes a real JSON boolean, where a plain 'true' would become a string.
    Statement select(db, "SELECT change_seq, json_set(item, '$.change_seq', change_seq) FROM summaries "
                         "WHERE user_id = ?1 AND change_seq > ?2 "
                         "UNION ALL SELECT change_seq, json_object('id', id, 'deleted', json('true'), "
                         "'change_seq', change_seq) FROM deletions WHERE user_id = ?1 AND change_seq > ?2 AND ?2 > 0 "
                         "ORDER BY 1 LIMIT ?3");
    select.bind(1, userId).bind(2, afterChange).bind(3, qint64(limit));
    while (select.step())
        result.push_back({select.integer(0), select.blob(1)});
    *ok = select.ok();
    if (!select.ok())
        qWarning() << "[store] Change query failed:" << select.error();
    return result;
}

// Removes the summary with its jobs and leaves a numbered note of the deletion, all in one
// transaction. The narration languages are filled in before the row goes, as its audio column is
// where they are recorded; they count only when the result is Deleted.
Store::DeleteResult SqliteStore::deleteSummary(qint64 userId, const QString &id, QStringList *narrationLanguages)
{
    BORROW(db, DeleteResult::Failed);
    Transaction transaction(db);
    if (!transaction.ok())
        return DeleteResult::Failed;
    qint64 seq = 0;
    QString source;
    {
        Statement select(db, "SELECT seq, source, audio FROM summaries WHERE user_id = ?1 AND id = ?2");
        select.bind(1, userId).bind(2, id);
        // No row without an error means that this user has no such summary; a failed query must
        // not be reported as that.
        if (!select.step())
            return select.ok() ? DeleteResult::UnknownId : DeleteResult::Failed;
        seq = select.integer(0);
        source = select.text(1);
        *narrationLanguages = objectFrom(select.text(2)).keys();
    }
    // Jobs are found by the summary they point to and also by the key made from user and source,
    // because a page's job can exist while its summary_seq is still 0.
    Job probe;
    probe.userId = userId;
    probe.source = source;
    Statement jobs(db, "DELETE FROM jobs WHERE summary_seq = ?1 OR key = ?2");
    jobs.bind(1, seq).bind(2, jobKey(probe));
    Statement remove(db, "DELETE FROM summaries WHERE seq = ?1");
    remove.bind(1, seq);
    Statement next(db, "UPDATE change_counter SET last = last + 1 RETURNING last");
    if (!jobs.exec() || !remove.exec() || !next.step())
        return DeleteResult::Failed;
    const qint64 change = next.integer(0);
    next.exec();
    // There is one note per user and id. If the same id is stored and deleted again, the note
    // moves to the newer number, so clients already past the old one still learn of it.
    Statement note(db, "INSERT INTO deletions(user_id, id, change_seq) VALUES(?1, ?2, ?3) "
                       "ON CONFLICT(user_id, id) DO UPDATE SET change_seq = excluded.change_seq");
    note.bind(1, userId).bind(2, id).bind(3, change);
    if (!note.exec() || !transaction.commit())
        return DeleteResult::Failed;
    return DeleteResult::Deleted;
}

bool SqliteStore::open(QString *error)
{
    // Borrowed by hand and not through BORROW, because a failure here has to fill in the error
    // text first.
    sqlite3 *db = acquire();
    if (!db) {
        *error = QStringLiteral("cannot open %1").arg(m_path);
        return false;
    }
    Borrowed borrowed(*this, db);
    // The journal mode cannot be changed inside a transaction, so it is set before migrate()
    // starts its first one. With WAL, readers can go on while another connection writes.
    if (!execSql(db, "PRAGMA journal_mode=WAL;", error) || !migrate(db, error))
        return false;
    // This has to follow the migration: the used_at column exists from version 4 on, and
    // keyHandles() has by then given the older sessions a time.
    if (!removeExpiredTokens(db)) {
        *error = QStringLiteral("cannot remove expired sessions");
        return false;
    }
    // Summaries stored before their JSON was kept beside them get it now.
    std::vector<qint64> stale;
    {
        // An empty item is the default from kSchema2. The numbers are gathered first because
        // refreshItem() writes the column this query filters on.
        Statement missing(db, "SELECT seq FROM summaries WHERE item = ''");
        while (missing.step())
            stale.push_back(missing.integer(0));
    }
    // Each refresh stands alone, without a surrounding transaction. If the service stops halfway,
    // the rest are still empty and are found at the next start.
    for (qint64 seq : stale)
        refreshItem(db, seq);
    // Work that was running when the service stopped starts again from the beginning (its
    // results are only ever written in one transaction at its end), unless it has had all its
    // attempts: a job that takes the process down must not do so at every start.
    Statement interrupted(db, "UPDATE jobs SET state = CASE WHEN attempts >= ?1 THEN 'failed' ELSE 'queued' END, "
                              "reason = CASE WHEN attempts >= ?1 THEN 'interrupted' ELSE '' END, "
                              "message = CASE WHEN attempts >= ?1 THEN ?2 ELSE '' END "
                              "WHERE state = 'running' RETURNING state");
    // claimJob() counts an attempt when it starts. With a limit of 3, a job interrupted in its
    // second attempt is queued again, and one interrupted in its third is marked failed.
    interrupted.bind(1, qint64(kMaxJobAttempts))
        .bind(2, QStringLiteral("The work stopped before it ended, %1 times").arg(kMaxJobAttempts));
    int requeued = 0;
    int failed = 0;
    // RETURNING gives the state after the update, so each row tells which way its job went.
    while (interrupted.step())
        ++(interrupted.text(0) == QLatin1String("failed") ? failed : requeued);
    if (!interrupted.ok()) {
        *error = interrupted.error();
        return false;
    }
    if (requeued + failed > 0)
        qInfo().noquote() << "[store] Interrupted jobs:" << requeued << "queued again," << failed << "failed";
    return true;
}

Store::CreateResult SqliteStore::createUser(const QString &handle, const QByteArray &passwordHash)
{
    BORROW(db, CreateResult::Failed);
    // Both the handle and its key are unique: a clash on either is an existing account.
    Statement insert(db, "INSERT INTO users(handle, password_hash, created_at, handle_key) VALUES(?1, ?2, ?3, ?4) "
                         "ON CONFLICT DO NOTHING");
    insert.bind(1, handle).bind(2, passwordHash).bind(3, nowUtc()).bind(4, UserHandle::key(handle));
    if (!insert.exec()) {
        qWarning() << "[store] Cannot create user:" << insert.error();
        return CreateResult::Failed;
    }
    // The insert itself decides whether the handle is free, so two requests for one handle cannot
    // both succeed. A clash is no error here: the statement runs and changes 0 rows.
    return sqlite3_changes(db) == 1 ? CreateResult::Created : CreateResult::Exists;
}

std::optional<std::pair<qint64, QByteArray>> SqliteStore::credentials(const QString &handle)
{
    BORROW(db, std::nullopt);
    // The comparison in ORDER BY yields 1 or 0, so an account with exactly this handle comes
    // before one that just shares the key. With older accounts "alice" and "Alice", where "alice"
    // holds the key, logging in as "Alice" matches both rows and gets the second account.
    Statement select(db, "SELECT id, password_hash FROM users WHERE handle = ?1 OR handle_key = ?2 "
                         "ORDER BY handle = ?1 DESC LIMIT 1");
    select.bind(1, handle).bind(2, UserHandle::key(handle));
    // An unknown handle and a failed query look the same to the caller.
    if (!select.step())
        return std::nullopt;
    return std::make_pair(select.integer(0), select.blob(1));
}

std::optional<QByteArray> SqliteStore::passwordHash(qint64 userId)
{
    BORROW(db, std::nullopt);
    Statement select(db, "SELECT password_hash FROM users WHERE id = ?1");
    select.bind(1, userId);
    if (!select.step())
        return std::nullopt;
    return select.blob(0);
}

// Sets the password and ends the account's other sessions in one transaction, so a new password is
// not stored with the old sessions still open. The session with keptTokenHash, normally the one
// making the change, stays.
bool SqliteStore::setPassword(qint64 userId, const QByteArray &passwordHash, const QByteArray &keptTokenHash)
{
    BORROW(db, false);
    Transaction transaction(db);
    if (!transaction.ok())
        return false;
    Statement update(db, "UPDATE users SET password_hash = ?2 WHERE id = ?1");
    update.bind(1, userId).bind(2, passwordHash);
    Statement revoke(db, "DELETE FROM tokens WHERE user_id = ?1 AND hash <> ?2");
    revoke.bind(1, userId).bind(2, keptTokenHash);
    // The order matters: sqlite3_changes() tells of the latest statement, so it must be read
    // before revoke runs. A count other than 1 means there is no such account, and the transaction
    // ends without a commit.
    return update.exec() && sqlite3_changes(db) == 1 && revoke.exec() && transaction.commit();
}

bool SqliteStore::addToken(qint64 userId, const QByteArray &tokenHash)
{
    BORROW(db, false);
    Statement insert(db, "INSERT INTO tokens(hash, user_id, created_at, used_at) VALUES(?1, ?2, ?3, ?4)");
    insert.bind(1, tokenHash).bind(2, userId).bind(3, nowUtc()).bind(4, nowSeconds());
    if (!insert.exec())
        return false;
    // A login is a write anyway, so old sessions are cleared here too. The new one is already
    // stored, so a failed cleanup is just logged.
    if (!removeExpiredTokens(db))
        qWarning() << "[store] Cannot remove expired sessions";
    return true;
}

// Gives the account of a session, and on the way ends it if it was idle too long or notes its use
// if the last note is old enough. Most requests within the hour therefore write nothing.
std::optional<qint64> SqliteStore::userForToken(const QByteArray &tokenHash)
{
    BORROW(db, std::nullopt);
    qint64 user = 0;
    qint64 usedAt = 0;
    {
        Statement select(db, "SELECT user_id, used_at FROM tokens WHERE hash = ?1");
        select.bind(1, tokenHash);
        if (!select.step())
            return std::nullopt;
        user = select.integer(0);
        usedAt = select.integer(1);
    }
    const qint64 now = nowSeconds();
    // Checked at the time of use, because removeExpiredTokens() runs just at start and at logins,
    // and a session can expire in between. Whether or not the delete works, the session is
    // refused.
    if (usedAt <= now - kTokenIdleSeconds) {
        Statement remove(db, "DELETE FROM tokens WHERE hash = ?1");
        remove.bind(1, tokenHash).exec();
        return std::nullopt;
    }
    // If this write fails, the request still goes through; the next one tries again.
    if (now - usedAt >= kTokenTouchSeconds) {
        Statement touch(db, "UPDATE tokens SET used_at = ?2 WHERE hash = ?1");
        touch.bind(1, tokenHash).bind(2, now);
        if (!touch.exec())
            qWarning() << "[store] Cannot note the use of a session:" << touch.error();
    }
    return user;
}

bool SqliteStore::removeToken(const QByteArray &tokenHash)
{
    BORROW(db, false);
    Statement remove(db, "DELETE FROM tokens WHERE hash = ?1");
    remove.bind(1, tokenHash);
    // Ending a session that is already gone succeeds as well, since a delete that matches no row
    // is no error.
    return remove.exec();
}

std::optional<Profile> SqliteStore::profile(qint64 userId)
{
    BORROW(db, std::nullopt);
    Statement select(db, "SELECT handle, picks_opt_in, preferred_language FROM users WHERE id = ?1");
    select.bind(1, userId);
    if (!select.step())
        return std::nullopt;
    Profile p;
    p.userId = userId;
    p.handle = select.text(0);
    p.picksOptIn = select.integer(1) != 0;
    p.preferredLanguage = select.text(2);
    return p;
}

bool SqliteStore::setPreferences(qint64 userId, bool picksOptIn, const QString &language)
{
    BORROW(db, false);
    Statement update(db, "UPDATE users SET picks_opt_in = ?2, preferred_language = ?3 WHERE id = ?1");
    update.bind(1, userId).bind(2, qint64(picksOptIn ? 1 : 0)).bind(3, language);
    return update.exec();
}

// The condition is spliced into the SQL, so it must be a constant from the code; values go in
// through the bind callback, numbered from ?1. The record is read out in full before the
// connection returns to the pool.
std::optional<SummaryRecord> SqliteStore::selectOne(const char *where, const std::function<void(Statement &)> &bind)
{
    BORROW(db, std::nullopt);
    const QByteArray sql = QByteArray("SELECT ") + kSummaryColumns + " FROM summaries WHERE " + where;
    Statement select(db, sql.constData());
    bind(select);
    if (!select.step())
        return std::nullopt;
    return readSummary(select);
}

// At most one row can match, because the table is unique on user and source.
std::optional<SummaryRecord> SqliteStore::summaryBySource(qint64 userId, const QString &source)
{
    return selectOne("user_id = ?1 AND source = ?2", [&](Statement &s) { s.bind(1, userId).bind(2, source); });
}

// The user is part of the condition, so an id that belongs to another account gives nothing.
std::optional<SummaryRecord> SqliteStore::summaryById(qint64 userId, const QString &id)
{
    return selectOne("user_id = ?1 AND id = ?2", [&](Statement &s) { s.bind(1, userId).bind(2, id); });
}

// Takes no user, unlike the two above; a caller that answers a user's request has to check the
// record's userId itself.
std::optional<SummaryRecord> SqliteStore::summaryBySeq(qint64 seq)
{
    return selectOne("seq = ?1", [&](Statement &s) { s.bind(1, seq); });
}

// Gives a batch of summaries one status, all or none: an unknown id or an error returns before the
// commit and undoes the updates made so far.
Store::UpdateResult SqliteStore::updateStatuses(qint64 userId, const QVector<StatusUpdate> &updates, const QString &status)
{
    BORROW(db, UpdateResult::Failed);
    Transaction transaction(db);
    if (!transaction.ok())
        return UpdateResult::Failed;
    // A NULL for progress or read style keeps the stored value. A summary at 0.4 updated without
    // progress stays at 0.4, while its status changes and its version goes up by 1.
    Statement update(db, "UPDATE summaries SET status = ?3, progress = coalesce(?4, progress), "
                         "read_style = coalesce(?5, read_style), version = version + 1 "
                         "WHERE user_id = ?1 AND id = ?2");
    for (const StatusUpdate &u : updates) {
        // SQLite refuses new values on a statement that has run and was not reset. The reset keeps
        // the old values, which is why the missing ones below are bound to NULL: otherwise an
        // update without progress would take that of the one before it.
        update.reset();
        update.bind(1, userId).bind(2, u.id).bind(3, status);
        if (u.progress)
            update.bind(4, *u.progress);
        else
            update.bindNull(4);
        if (u.readStyle.isEmpty())
            update.bindNull(5);
        else
            update.bind(5, u.readStyle);
        if (!update.exec())
            return UpdateResult::Failed;
        // Read before refreshItem() runs, whose own updates would replace the count.
        if (sqlite3_changes(db) != 1)
            return UpdateResult::UnknownId; // rolled back: nothing of the batch is stored
        Statement seq(db, "SELECT seq FROM summaries WHERE user_id = ?1 AND id = ?2");
        seq.bind(1, userId).bind(2, u.id);
        if (!seq.step() || !refreshItem(db, seq.integer(0)))
            return UpdateResult::Failed;
    }
    return transaction.commit() ? UpdateResult::Updated : UpdateResult::Failed;
}

// Stores a new summary, queues the work that follows from it, if there is some, and ends the job
// that made it, in one transaction. After a crash there is either the summary with its job done,
// or neither. A second summary of the same source for one user breaks the table's unique rule and
// returns false.
bool SqliteStore::insertSummary(const SummaryRecord &s, const std::optional<Job> &followUp, qint64 finishedJob)
{
    BORROW(db, false);
    Transaction transaction(db);
    if (!transaction.ok())
        return false;
    // Status, version, read style, audio and item are not named and take their defaults; item
    // stays empty only until refreshItem() fills it below.
    Statement insert(db, "INSERT INTO summaries(id, user_id, source, title, markdown, body, appendix, images, "
                         "links, tags, language, created_at, translations) "
                         "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
    insert.bind(1, s.id).bind(2, s.userId).bind(3, s.source).bind(4, s.title).bind(5, s.markdown)
        .bind(6, s.body).bind(7, s.appendix).bind(8, toJsonText(s.images)).bind(9, toJsonText(s.links))
        .bind(10, toJsonText(s.tags)).bind(11, s.language).bind(12, s.createdAt)
        .bind(13, toJsonText(s.translations));
    if (!insert.exec()) {
        qWarning() << "[store] Cannot store summary:" << insert.error();
        return false;
    }
    // seq is the table's rowid, so this is the new summary's number. It must be read before the
    // insert into jobs, which would replace it.
    const qint64 seq = sqlite3_last_insert_rowid(db);
    if (!refreshItem(db, seq))
        return false;
    if (followUp) {
        // The caller could not know the number of a summary not yet stored, so it is filled in on
        // a copy of the job here.
        Job job = *followUp;
        job.summarySeq = seq;
        // If the same work is already queued or running it is left alone; if it had ended, it is
        // queued again with no attempts counted.
        Statement queue(db, "INSERT INTO jobs(key, kind, user_id, summary_seq, language) VALUES(?1, ?2, ?3, ?4, ?5) "
                            "ON CONFLICT(key) DO UPDATE SET state = 'queued', attempts = 0, reason = '', message = '' "
                            "WHERE state IN ('done', 'failed')");
        queue.bind(1, jobKey(job)).bind(2, qint64(job.kind)).bind(3, job.userId).bind(4, job.summarySeq)
            .bind(5, job.language);
        if (!queue.exec())
            return false;
    }
    if (!finishJob(db, finishedJob, seq) || !transaction.commit())
        return false;
    // Announced after the commit, so that whoever takes the job up finds its row.
    if (followUp)
        jobsQueued();
    return true;
}

bool SqliteStore::addTranslation(qint64 seq, const QString &language, const QJsonObject &entry, qint64 finishedJob)
{
    BORROW(db, false);
    Transaction transaction(db);
    if (!transaction.ok())
        return false;
    // json(?3) stores the entry as an object; without it the translation would be kept as one
    // quoted string and pageSql()'s paths would not reach into it. An earlier translation into the
    // same language is replaced.
    Statement update(db, "UPDATE summaries SET translations = json_set(translations, '$.' || ?2, json(?3)), "
                         "version = version + 1 WHERE seq = ?1");
    update.bind(1, seq).bind(2, language).bind(3, toJsonText(entry));
    // A summary deleted while the work ran is noticed in refreshItem(): the update above matches
    // no row without failing, but there the row is not found. Nothing is then committed and the
    // job is not marked done.
    return update.exec() && refreshItem(db, seq) && finishJob(db, finishedJob) && transaction.commit();
}

bool SqliteStore::addNarration(qint64 seq, const QString &language, qint64 durationMs, qint64 finishedJob)
{
    BORROW(db, false);
    Transaction transaction(db);
    if (!transaction.ok())
        return false;
    // Keeps the duration in milliseconds under the language, as in {"en":93000}. A second
    // narration in the same language overwrites the first.
    Statement update(db, "UPDATE summaries SET audio = json_set(audio, '$.' || ?2, ?3), version = version + 1 "
                         "WHERE seq = ?1");
    update.bind(1, seq).bind(2, language).bind(3, durationMs);
    return update.exec() && refreshItem(db, seq) && finishJob(db, finishedJob) && transaction.commit();
}

// Queues work under a key that is unique in the table, so asking twice for the same thing gives
// one job. While that job is queued or running, a new request leaves its row unchanged, its
// language and narration choice included.
Store::EnqueueResult SqliteStore::enqueue(const Job &job, qint64 *jobId)
{
    BORROW(db, EnqueueResult::Failed);
    // Work that ended (done, or failed) is asked for again: it starts afresh with all its attempts.
    Statement insert(db, "INSERT INTO jobs(key, kind, user_id, source, summary_seq, language, narration) "
                         "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(key) DO UPDATE SET state = 'queued', "
                         "attempts = 0, reason = '', message = '', language = excluded.language, "
                         "narration = excluded.narration, summary_seq = excluded.summary_seq "
                         "WHERE state IN ('done', 'failed')");
    insert.bind(1, jobKey(job)).bind(2, qint64(job.kind)).bind(3, job.userId).bind(4, job.source)
        .bind(5, job.summarySeq).bind(6, job.language).bind(7, qint64(job.narration ? 1 : 0));
    if (!insert.exec()) {
        qWarning() << "[store] Cannot queue work:" << insert.error();
        return EnqueueResult::Failed;
    }
    // The count is 0 when the key exists and its job has not ended, because the update's WHERE
    // clause then skips the row.
    const bool queued = sqlite3_changes(db) > 0;
    if (jobId) {
        // The id is looked up by key because on a conflict no row is inserted. The caller thus
        // also gets the id of a job that was already queued, and can follow it.
        Statement select(db, "SELECT id FROM jobs WHERE key = ?1");
        select.bind(1, jobKey(job));
        *jobId = select.step() ? select.integer(0) : 0;
    }
    if (!queued)
        return EnqueueResult::AlreadyQueued;
    jobsQueued();
    return EnqueueResult::Queued;
}

bool SqliteStore::hasPendingSummarize(qint64 userId, const QString &source)
{
    BORROW(db, false);
    // The key must be built as in enqueue(), from the same user and source, or the job is not
    // found.
    Job probe;
    probe.userId = userId;
    probe.source = source;
    Statement select(db, "SELECT 1 FROM jobs WHERE key = ?1 AND state IN ('queued', 'running')");
    select.bind(1, jobKey(probe));
    return select.step();
}

// Returns false when the claim failed. With an empty queue it returns true and leaves the caller's
// job as it was, so the caller has to look at both. Picking and marking are one statement, so two
// workers cannot claim the same job.
bool SqliteStore::claimJob(std::optional<Job> *job)
{
    BORROW(db, false);
    // Fresh work before retries, so that a page that keeps failing waits behind others.
    const QByteArray sql = QByteArray("UPDATE jobs SET state = 'running', attempts = attempts + 1 WHERE id = "
                                      "(SELECT id FROM jobs WHERE state = 'queued' ORDER BY attempts, id LIMIT 1) "
                                      "RETURNING ") + kJobColumns;
    // With job 3 queued after one failed attempt and job 7 not tried yet, the order by attempts
    // and then id gives 7 first.
    Statement claim(db, sql.constData());
    if (claim.step()) {
        *job = readJob(claim);
        claim.exec();
    }
    return claim.ok();
}

// Returns true only if the job was queued for another attempt; false means it is failed for good
// or the change could not be recorded.
bool SqliteStore::failJob(const Job &job, const QString &reason, const QString &message, bool retry)
{
    BORROW(db, false);
    // The attempt that just failed is already counted. With a limit of 3, a job that may be
    // retried goes back after attempts 1 and 2 and fails after the third.
    const bool again = retry && job.attempts < kMaxJobAttempts;
    // A job that is no longer running, or was deleted with its summary, is left as it is.
    Statement update(db, "UPDATE jobs SET state = ?2, reason = ?3, message = ?4 WHERE id = ?1 AND state = 'running'");
    update.bind(1, job.id)
        .bind(2, again ? QStringLiteral("queued") : QStringLiteral("failed"))
        .bind(3, again ? QString() : reason)
        .bind(4, again ? QString() : message);
    if (!update.exec()) {
        qWarning() << "[store] Cannot record a failed job:" << update.error();
        return false;
    }
    if (again)
        jobsQueued();
    return again;
}

// Gives the states in the order of the ids asked for. An id that is unknown or belongs to another
// user is skipped, so the result can be shorter than the list and must be matched by id, not by
// position.
std::vector<JobState> SqliteStore::jobStates(qint64 userId, const QVector<qint64> &ids, bool *ok)
{
    std::vector<JobState> result;
    *ok = false;
    BORROW(db, result);
    // A page asked for with its narration names the narration's job once the summary is made.
    Statement select(db, "SELECT j.id, j.kind, j.state, j.reason, j.message, j.source, coalesce(s.id, ''), "
                         "j.language, j.attempts, CASE WHEN j.kind = ?3 AND j.narration <> 0 AND j.summary_seq <> 0 "
                         "THEN (SELECT min(n.id) FROM jobs n WHERE n.kind = ?4 AND n.summary_seq = j.summary_seq) "
                         "END FROM jobs j LEFT JOIN summaries s ON s.seq = j.summary_seq "
                         "AND j.summary_seq <> 0 WHERE j.id = ?1 AND j.user_id = ?2");
    for (qint64 id : ids) {
        select.reset();
        select.bind(1, id).bind(2, userId).bind(3, qint64(Job::Summarize)).bind(4, qint64(Job::Narrate));
        if (select.step()) {
            JobState state;
            state.id = select.integer(0);
            state.kind = static_cast<Job::Kind>(select.integer(1));
            state.state = select.text(2);
            state.reason = select.text(3);
            state.message = select.text(4);
            state.source = select.text(5);
            // Empty while the summary is not made yet, and also when it is gone.
            state.summaryId = select.text(6);
            state.language = select.text(7);
            state.attempts = int(select.integer(8));
            // NULL stands for a job without narration, a page whose summary is not made yet, or a
            // narration not queued; the caller sees 0 for these. With several narrations of one
            // summary the lowest job id is taken.
            state.narrationJobId = select.isNull(9) ? 0 : select.integer(9);
            result.push_back(state);
        }
        // step() is false both for a skipped id and for an error, so the two are told apart here.
        // On an error ok stays false and the states read so far are incomplete.
        if (!select.ok()) {
            qWarning() << "[store] Job query failed:" << select.error();
            return result;
        }
    }
    *ok = true;
    return result;
}

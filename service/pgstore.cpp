/*
 * Keeps accounts, sessions, summaries and the job queue in PostgreSQL, for several processes that
 * may share one database. Operations borrow a pooled connection; a change to a summary runs in a
 * transaction that takes its number from a single counter row just before the commit. Workers
 * claim jobs under a lease and a random claim number, which a mutex-guarded map remembers until
 * the job ends. One thread renews those leases and another turns database notifications into
 * wake-ups for this process. open() has to succeed first, because it brings the schema up to date
 * and starts the renewing thread.
 */
#include "pgstore.h"

#include "pg.h"
#include "userhandle.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <algorithm>
#include <iterator>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// The schema is numbered as in the SQLite store: the database records its version and each
// migration brings a database of the version before it to its own. Never edit a released one.
const char *const kMigrations[] = {
    // 1: accounts, sessions, summaries with their numbered changes and deletions, and jobs
    // with their leases.
    R"sql(
CREATE TABLE users(
    id BIGSERIAL PRIMARY KEY,
    handle TEXT NOT NULL UNIQUE,
    password_hash BYTEA NOT NULL,
    picks_opt_in BOOLEAN NOT NULL DEFAULT false,
    preferred_language TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL,
    handle_key TEXT UNIQUE);
CREATE TABLE tokens(
    hash BYTEA PRIMARY KEY,
    user_id BIGINT NOT NULL REFERENCES users(id),
    created_at TEXT NOT NULL,
    used_at BIGINT NOT NULL DEFAULT 0);
CREATE INDEX tokens_by_use ON tokens(used_at);
CREATE INDEX tokens_by_user ON tokens(user_id);
CREATE TABLE summaries(
    seq BIGSERIAL PRIMARY KEY,
    id TEXT NOT NULL UNIQUE,
    user_id BIGINT NOT NULL REFERENCES users(id),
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
    progress DOUBLE PRECISION,
    read_style TEXT NOT NULL DEFAULT '',
    version BIGINT NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL,
    translations JSONB NOT NULL DEFAULT '{}',
    audio JSONB NOT NULL DEFAULT '{}',
    item TEXT NOT NULL DEFAULT '',
    change_seq BIGINT NOT NULL DEFAULT 0,
    UNIQUE(user_id, source));
CREATE INDEX summaries_by_user ON summaries(user_id, seq);
CREATE INDEX summaries_by_user_status ON summaries(user_id, status, seq);
CREATE INDEX summaries_by_change ON summaries(user_id, change_seq);
CREATE TABLE deletions(
    user_id BIGINT NOT NULL,
    id TEXT NOT NULL,
    change_seq BIGINT NOT NULL,
    PRIMARY KEY(user_id, id));
CREATE INDEX deletions_by_change ON deletions(user_id, change_seq);
CREATE TABLE change_counter(
    one INTEGER PRIMARY KEY CHECK(one = 1),
    last BIGINT NOT NULL);
INSERT INTO change_counter(one, last) VALUES(1, 0);
CREATE TABLE jobs(
    id BIGSERIAL PRIMARY KEY,
    key TEXT NOT NULL UNIQUE,
    kind INTEGER NOT NULL,
    user_id BIGINT NOT NULL,
    source TEXT NOT NULL DEFAULT '',
    summary_seq BIGINT NOT NULL DEFAULT 0,
    language TEXT NOT NULL DEFAULT '',
    narration BOOLEAN NOT NULL DEFAULT false,
    state TEXT NOT NULL DEFAULT 'queued',
    attempts INTEGER NOT NULL DEFAULT 0,
    reason TEXT NOT NULL DEFAULT '',
    message TEXT NOT NULL DEFAULT '',
    claim BIGINT NOT NULL DEFAULT 0,
    lease_until TIMESTAMPTZ);
CREATE INDEX jobs_queued ON jobs(attempts, id) WHERE state = 'queued';
CREATE INDEX jobs_leased ON jobs(lease_until) WHERE state = 'running';
CREATE INDEX jobs_by_summary ON jobs(summary_seq);
)sql",
};

// Held by the transaction that migrates, so that processes starting together migrate once.
const qint64 kMigrationLock = 0x736f7276616e65; // "sorvane"

// readJob() reads these by position, so a column added, removed or moved here needs the same
// change there.
const char *const kJobColumns = "id, kind, user_id, source, summary_seq, language, narration, attempts";
// The order is what readSummary() counts on, from 0 for seq to 18 for audio. The two JSONB columns
// are cast to text so that they parse like the JSON kept in TEXT columns.
const char *const kSummaryColumns =
    "seq, user_id, id, source, title, markdown, body, appendix, images, links, tags, language, status, "
    "progress, read_style, version, created_at, translations::text, audio::text";

// The channel on which queued work is announced to the workers of every process.
#define JOBS_CHANNEL "jobs_queued"

// How often one store looks for jobs whose lease ran out, at most.
const std::chrono::milliseconds kSweepInterval(1000);

// 7,776,000 seconds: a session unused for this long has ended. removeExpiredTokens() and
// userForToken() apply the same limit, both counting the exact second as expired.
const qint64 kTokenIdleSeconds = 90 * 24 * 3600;
// used_at is rewritten at most about once an hour per session, so looking up a token is usually a
// plain read. The price is that a session can end up to an hour sooner than its idle limit counted
// from the true last use.
const qint64 kTokenTouchSeconds = 3600;

// Seconds since the epoch, the unit of tokens.used_at. Leases don't use this clock; they are set
// and compared with the database's now().
qint64 nowSeconds()
{
    return QDateTime::currentSecsSinceEpoch();
}

// ISO text in UTC, to the second and ending in Z, for the created_at columns, which are TEXT. With
// one fixed form, the order of the text is the order of time.
QString nowUtc()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
}

// Compact JSON as text for a bound parameter; an empty array becomes "[]", which satisfies the NOT
// NULL columns.
QString toJsonText(const QJsonArray &array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

QString toJsonText(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Row r must come from a query that returns kJobColumns in that order. After a claim, attempts
// already counts the run about to start, because RETURNING gives the updated row: a job's first
// run sees 1.
Job readJob(const PgQuery &row, int r)
{
    Job job;
    job.id = row.integer(r, 0);
    job.kind = static_cast<Job::Kind>(row.integer(r, 1));
    job.userId = row.integer(r, 2);
    job.source = row.text(r, 3);
    job.summarySeq = row.integer(r, 4);
    job.language = row.text(r, 5);
    job.narration = row.boolean(r, 6);
    job.attempts = int(row.integer(r, 7));
    return job;
}

// Row r must come from a query that selects kSummaryColumns in that order. Text that isn't valid
// JSON, the empty string included, gives an empty array or object rather than an error.
SummaryRecord readSummary(const PgQuery &row, int r)
{
    SummaryRecord s;
    s.seq = row.integer(r, 0);
    s.userId = row.integer(r, 1);
    s.id = row.text(r, 2);
    s.source = row.text(r, 3);
    s.title = row.text(r, 4);
    s.markdown = row.text(r, 5);
    s.body = row.text(r, 6);
    s.appendix = row.text(r, 7);
    // The raw bytes go straight to the JSON parser, which takes UTF-8, without a detour through
    // QString.
    s.images = QJsonDocument::fromJson(row.raw(r, 8)).array();
    s.links = QJsonDocument::fromJson(row.raw(r, 9)).array();
    s.tags = QJsonDocument::fromJson(row.raw(r, 10)).array();
    s.language = row.text(r, 11);
    s.status = row.text(r, 12);
    // NULL means that no progress was ever stored, which differs from a stored 0, so the optional
    // stays empty.
    if (!row.isNull(r, 13))
        s.progress = row.real(r, 13);
    s.readStyle = row.text(r, 14);
    s.version = row.integer(r, 15);
    s.createdAt = row.text(r, 16);
    s.translations = QJsonDocument::fromJson(row.raw(r, 17)).object();
    s.narrationDurations = QJsonDocument::fromJson(row.raw(r, 18)).object();
    // The languages aren't stored on their own: they are the keys of the audio column, which maps
    // a language to a duration in milliseconds. {"de": 61500} gives the one language "de".
    for (auto it = s.narrationDurations.constBegin(); it != s.narrationDurations.constEnd(); ++it)
        s.narrationLanguages.append(it.key());
    return s;
}

// Runs when the store opens and after each new session, so expired rows go without a timer of
// their own. The index on used_at keeps the search short.
bool removeExpiredTokens(PgConnection &db)
{
    PgQuery remove(db, "DELETE FROM tokens WHERE used_at <= $1", PgParams().add(nowSeconds() - kTokenIdleSeconds));
    return remove.ok();
}

} // namespace

// A connection borrowed from the pool for the length of one scope; a broken one is dropped.
class PgBorrowed
{
public:
    // May connect to the server when the pool has no idle connection, so it can block and can
    // fail; test the object before calling get().
    explicit PgBorrowed(PgStore &store) : m_store(store), m_connection(store.acquire()) {}
    ~PgBorrowed()
    {
        // A failed acquire() left nothing to give back. Otherwise ownership returns to the store,
        // which decides whether the connection is fit to be kept.
        if (m_connection)
            m_store.release(std::move(m_connection));
    }
    PgBorrowed(const PgBorrowed &) = delete;
    PgBorrowed &operator=(const PgBorrowed &) = delete;
    explicit operator bool() const { return m_connection != nullptr; }
    PgConnection &get() const { return *m_connection; }

private:
    PgStore &m_store;
    std::unique_ptr<PgConnection> m_connection;
};

// Declares the loan and a reference to its connection in the enclosing block, and returns from the
// method when there is none. It expands to several statements, so it can't be the unbraced body of
// an if. Queries and transactions declared after it are destroyed before it, so an open
// transaction is rolled back before the connection returns to the pool.
#define BORROW(name, failure)        \
    PgBorrowed name##_(*this);       \
    if (!name##_)                    \
        return failure;              \
    PgConnection &name = name##_.get()

// Nothing is connected here; the address is first used by open().
PgStore::PgStore(QString address, std::chrono::seconds lease)
    : m_address(std::move(address))
    , m_lease(lease)
{
}

// Both threads use members of this object, so they are stopped and joined before any member goes.
PgStore::~PgStore()
{
    {
        // m_closing is set under the mutex that the renewer holds between testing it and starting
        // to wait, so the notification can't fall in between and be lost.
        std::lock_guard<std::mutex> lock(m_heldMutex);
        m_closing = true;
        m_renewWake.notify_all();
    }
    if (m_renewer.joinable())
        m_renewer.join();
    // Set before the wake-up is written: a listener woken by the descriptor tests this flag next
    // and must find it true.
    m_listenerStop = true;
    if (m_listenerWake >= 0) {
        const uint64_t one = 1;
        // Nobody reads the eventfd, so it stays readable after this write and every later poll on
        // it returns at once. It doesn't matter whether the listener is waiting for a notification
        // or pausing between two attempts to connect.
        if (::write(m_listenerWake, &one, sizeof one) != sizeof one)
            qWarning() << "[store] Cannot wake the queue's listener";
    }
    if (m_listener.joinable())
        m_listener.join();
    // Closed after the join, as the listener polls this descriptor until it ends.
    if (m_listenerWake >= 0)
        ::close(m_listenerWake);
}

// Starts the listening thread once, however many callers there are. std::call_once makes
// concurrent callers wait until the first has finished, so none goes on before the LISTEN has been
// tried.
void PgStore::watchQueue()
{
    std::call_once(m_watchOnce, [this] {
        m_listenerWake = eventfd(0, EFD_CLOEXEC);
        // Without a descriptor to wake it, the thread could not be stopped, so it isn't started.
        // The destructor copes with this: it tests the descriptor and whether the thread is
        // joinable.
        if (m_listenerWake < 0) {
            qWarning() << "[store] Cannot listen for queued work; looking for it twice a second";
            return;
        }
        // Listening before the first claim: work queued after that claim is heard of.
        QString error;
        std::unique_ptr<PgConnection> connection = PgConnection::connect(m_address, &error);
        // A connection without LISTEN would never hear anything, so it counts as no connection at
        // all.
        if (connection && !pgExec(*connection, "LISTEN " JOBS_CHANNEL, &error))
            connection.reset();
        if (!connection)
            qWarning().noquote() << "[store] Cannot listen for queued work yet:" << error;
        // The thread starts even with a null connection; listenForJobs() then begins with its
        // reconnecting branch. The lambda is mutable because it moves the captured connection on.
        m_listener = std::thread([this, c = std::move(connection)]() mutable { listenForJobs(std::move(c)); });
    });
}

// Owns its connection for the whole life of the thread and never takes one from the pool, since
// LISTEN belongs to the connection it was run on. A null connection stands for "not listening" and
// leads to the next attempt.
void PgStore::listenForJobs(std::unique_ptr<PgConnection> connection)
{
    while (!m_listenerStop) {
        if (!connection) {
            // Lost: try again after a pause, then look for what was announced meanwhile.
            pollfd wake{m_listenerWake, POLLIN, 0};
            // The pause is a poll on the wake descriptor rather than a sleep, so that the
            // destructor doesn't have to wait out the second.
            poll(&wake, 1, 1000);
            if (m_listenerStop)
                return;
            QString error;
            connection = PgConnection::connect(m_address, &error);
            if (connection && !pgExec(*connection, "LISTEN " JOBS_CHANNEL, &error))
                connection.reset();
            // PostgreSQL doesn't keep notifications for a connection that wasn't listening. Work
            // may have been announced during the gap, so this acts as if one had come, after
            // LISTEN is in place so that no new gap opens.
            if (connection)
                jobsQueued();
            continue;
        }
        bool heard = false;
        QString error;
        if (!connection->awaitNotification(m_listenerWake, &heard, &error)) {
            qWarning().noquote() << "[store] Lost the connection that hears of queued work:" << error;
            connection.reset();
            continue;
        }
        // A return without a notification means that the wake descriptor was readable; the loop
        // condition then sees the stop flag.
        if (heard)
            jobsQueued();
    }
}

// Hands out the connection returned last, with the statements it has already prepared, or makes a
// new one. The pool sets no limit: there are as many connections as were ever borrowed at the same
// time. Null when the server can't be reached.
std::unique_ptr<PgConnection> PgStore::acquire()
{
    {
        std::lock_guard<std::mutex> lock(m_poolMutex);
        if (!m_idle.empty()) {
            std::unique_ptr<PgConnection> connection = std::move(m_idle.back());
            m_idle.pop_back();
            return connection;
        }
    }
    // Connecting happens outside the lock, so a slow server doesn't hold up threads that could
    // take or return an idle connection.
    QString error;
    std::unique_ptr<PgConnection> connection = PgConnection::connect(m_address, &error);
    if (!connection)
        qWarning().noquote() << "[store] Cannot connect to the database:" << error;
    return connection;
}

// An unhealthy connection is closed as the pointer goes out of scope, and the next acquire() that
// finds the pool empty replaces it. The argument must not be null.
void PgStore::release(std::unique_ptr<PgConnection> connection)
{
    if (!connection->healthy())
        return;
    std::lock_guard<std::mutex> lock(m_poolMutex);
    m_idle.push_back(std::move(connection));
}

// Migrates the schema, drops expired sessions, then starts the lease renewer. It may succeed once
// per store: assigning to m_renewer while its thread is joinable would terminate the program. On a
// false return no thread was started and *error is the place for the reason.
bool PgStore::open(QString *error)
{
    std::unique_ptr<PgConnection> connection = PgConnection::connect(m_address, error);
    if (!connection)
        return false;
    PgConnection &db = *connection;
    const int latest = int(std::size(kMigrations));
    int from = -1;
    // Each round takes one step in its own transaction, then reads the version again. On an empty
    // database with one migration, round one finds 0, runs migration 1 and commits version 1;
    // round two finds 1 and leaves the loop.
    for (;;) {
        PgTransaction transaction(db);
        // The advisory lock lasts until the transaction ends, by commit or rollback. A second
        // process waits here, then reads the version that the first one committed. The lock comes
        // before the table is created, so that creation is serialized too.
        PgQuery lock(db, "SELECT pg_advisory_xact_lock($1)", PgParams().add(kMigrationLock));
        if (!transaction.ok() || !lock.ok()) {
            *error = lock.error();
            return false;
        }
        // Both statements can be repeated: an existing table is kept, and the row with version 0
        // goes in just the first time. CHECK(one = 1) on the primary key limits the table to a
        // single row.
        if (!pgExec(db, "CREATE TABLE IF NOT EXISTS schema_version(one INTEGER PRIMARY KEY CHECK(one = 1), "
                        "version INTEGER NOT NULL);"
                        "INSERT INTO schema_version(one, version) VALUES(1, 0) ON CONFLICT DO NOTHING",
                    error))
            return false;
        PgQuery current(db, "SELECT version FROM schema_version");
        if (current.rows() != 1) {
            *error = current.error();
            return false;
        }
        const int version = int(current.integer(0, 0));
        // Remembers the version found in the first round, for the log line after the loop.
        if (from < 0)
            from = version;
        // A newer service has been at this database. This one doesn't know that schema, so it
        // refuses to start instead of reading or writing it by the old rules.
        if (version > latest) {
            *error = QStringLiteral("the database has schema version %1, newer than this service's %2")
                         .arg(version)
                         .arg(latest);
            return false;
        }
        if (version == latest) {
            if (!transaction.commit()) {
                *error = QStringLiteral("cannot read the schema version");
                return false;
            }
            break;
        }
        // Migration n sits at index n - 1, so kMigrations[version] is the step to version + 1. The
        // new number and the schema change commit together: if either fails, the rollback leaves
        // the database at the version it had.
        PgQuery bump(db, "UPDATE schema_version SET version = $1", PgParams().add(qint64(version + 1)));
        if (!pgExec(db, kMigrations[version], error))
            return false;
        if (!bump.ok() || !transaction.commit()) {
            *error = QStringLiteral("cannot record schema version %1: %2").arg(version + 1).arg(bump.error());
            return false;
        }
    }
    // A database created just now starts from 0 and isn't reported as an upgrade.
    if (from > 0 && from < latest)
        qInfo().noquote() << "[store] Schema version" << from << "brought to" << latest;
    if (!removeExpiredTokens(db)) {
        *error = QStringLiteral("cannot remove expired sessions");
        return false;
    }
    // The connection that did the setup becomes the first idle one in the pool.
    release(std::move(connection));
    m_renewer = std::thread([this] { renewLeases(); });
    return true;
}

// Extends the leases of the jobs this store holds, three times per lease: with a lease of 60
// seconds, every 20. A job can therefore run far longer than one lease, while the jobs of a
// process that died lapse within one.
void PgStore::renewLeases()
{
    std::unique_lock<std::mutex> lock(m_heldMutex);
    while (!m_closing) {
        // Converted to milliseconds before the division, so a lease of 10 seconds gives 3333 ms
        // and not 3 seconds. An early wake-up does no harm: it leads to the end or to an early
        // renewal.
        m_renewWake.wait_for(lock, std::chrono::milliseconds(m_lease) / 3);
        if (m_closing || m_held.empty())
            continue;
        QString ids;
        QString claims;
        // Two lists in the same order, so that unnest() pairs each id with its own claim. Jobs 7
        // and 9 with claims 31 and 55 become "7,9" and "31,55", that is the rows (7, 31) and (9,
        // 55).
        for (const auto &held : m_held) {
            ids += (ids.isEmpty() ? QString() : QStringLiteral(",")) + QString::number(held.first);
            claims += (claims.isEmpty() ? QString() : QStringLiteral(",")) + QString::number(held.second);
        }
        // The mutex is free during the query, so workers can claim and finish jobs meanwhile. A
        // job that ends in that time is left alone, because the update asks for state 'running'
        // and the same claim.
        lock.unlock();
        {
            BORROW(db, );
            PgQuery renew(db, "UPDATE jobs SET lease_until = now() + make_interval(secs => $3) FROM "
                              "unnest(string_to_array($1, ',')::bigint[], string_to_array($2, ',')::bigint[]) "
                              "AS held(id, claim) WHERE jobs.id = held.id AND jobs.claim = held.claim "
                              "AND jobs.state = 'running'",
                          PgParams().add(ids).add(claims).add(double(m_lease.count())));
            if (!renew.ok())
                qWarning().noquote() << "[store] Cannot renew the leases of running jobs:" << renew.error();
        }
        // Taken again before the loop tests m_closing and waits, as both need the mutex.
        lock.lock();
    }
}

// After this renewLeases() no longer extends the job's lease. An id that isn't held, such as 0 for
// "no job", changes nothing.
void PgStore::forget(qint64 jobId)
{
    std::lock_guard<std::mutex> lock(m_heldMutex);
    m_held.erase(jobId);
}

// ON CONFLICT DO NOTHING covers both unique columns, handle and handle_key. No row inserted
// therefore means that one of them is taken, and two simultaneous sign-ups can't both succeed.
Store::CreateResult PgStore::createUser(const QString &handle, const QByteArray &passwordHash)
{
    BORROW(db, CreateResult::Failed);
    PgQuery insert(db, "INSERT INTO users(handle, password_hash, created_at, handle_key) VALUES($1, $2, $3, $4) "
                       "ON CONFLICT DO NOTHING",
                   PgParams().add(handle).addBytes(passwordHash).add(nowUtc()).add(UserHandle::key(handle)));
    if (!insert.ok()) {
        qWarning() << "[store] Cannot create user:" << insert.error();
        return CreateResult::Failed;
    }
    return insert.changed() == 1 ? CreateResult::Created : CreateResult::Exists;
}

// Finds the account by the exact handle or by its key. The two could match different rows; true
// sorts after false, so DESC puts the exact handle first and LIMIT 1 keeps that one.
std::optional<std::pair<qint64, QByteArray>> PgStore::credentials(const QString &handle)
{
    BORROW(db, std::nullopt);
    PgQuery select(db, "SELECT id, password_hash FROM users WHERE handle = $1 OR handle_key = $2 "
                       "ORDER BY handle = $1 DESC LIMIT 1",
                   PgParams().add(handle).add(UserHandle::key(handle)));
    // A failed query and an unknown handle look the same to the caller.
    if (select.rows() != 1)
        return std::nullopt;
    return std::make_pair(select.integer(0, 0), select.bytes(0, 1));
}

std::optional<QByteArray> PgStore::passwordHash(qint64 userId)
{
    BORROW(db, std::nullopt);
    PgQuery select(db, "SELECT password_hash FROM users WHERE id = $1", PgParams().add(userId));
    if (select.rows() != 1)
        return std::nullopt;
    return select.bytes(0, 0);
}

// Changes the password and ends the user's other sessions in one transaction, so a new password is
// never stored while the old sessions remain. The session of keptTokenHash stays signed in.
bool PgStore::setPassword(qint64 userId, const QByteArray &passwordHash, const QByteArray &keptTokenHash)
{
    BORROW(db, false);
    PgTransaction transaction(db);
    if (!transaction.ok())
        return false;
    PgQuery update(db, "UPDATE users SET password_hash = $2 WHERE id = $1", PgParams().add(userId).addBytes(passwordHash));
    // No such user: returning here rolls the transaction back as it goes out of scope.
    if (update.changed() != 1)
        return false;
    PgQuery revoke(db, "DELETE FROM tokens WHERE user_id = $1 AND hash <> $2",
                   PgParams().add(userId).addBytes(keptTokenHash));
    return revoke.ok() && transaction.commit();
}

// The new session counts as used now, which also keeps the clean-up that follows from removing it.
bool PgStore::addToken(qint64 userId, const QByteArray &tokenHash)
{
    BORROW(db, false);
    PgQuery insert(db, "INSERT INTO tokens(hash, user_id, created_at, used_at) VALUES($1, $2, $3, $4)",
                   PgParams().addBytes(tokenHash).add(userId).add(nowUtc()).add(nowSeconds()));
    if (!insert.ok())
        return false;
    // The token is already stored, so trouble with the clean-up is logged and doesn't fail the
    // sign-in.
    if (!removeExpiredTokens(db))
        qWarning() << "[store] Cannot remove expired sessions";
    return true;
}

// Finds the user of a session and keeps the session alive by noting its use.
std::optional<qint64> PgStore::userForToken(const QByteArray &tokenHash)
{
    BORROW(db, std::nullopt);
    PgQuery select(db, "SELECT user_id, used_at FROM tokens WHERE hash = $1", PgParams().addBytes(tokenHash));
    if (select.rows() != 1)
        return std::nullopt;
    const qint64 user = select.integer(0, 0);
    const qint64 usedAt = select.integer(0, 1);
    const qint64 now = nowSeconds();
    // An expired row may still be there, since removeExpiredTokens() runs only at opening and at
    // new sessions; the age is therefore tested here too. The answer is the same whether or not
    // the deletion works.
    if (usedAt <= now - kTokenIdleSeconds) {
        PgQuery remove(db, "DELETE FROM tokens WHERE hash = $1", PgParams().addBytes(tokenHash));
        return std::nullopt;
    }
    // A token last noted 30 minutes ago is left as it is; one noted 61 minutes ago gets the
    // current time. If the update fails the user is still returned, and the next lookup tries
    // again.
    if (now - usedAt >= kTokenTouchSeconds) {
        PgQuery touch(db, "UPDATE tokens SET used_at = $2 WHERE hash = $1", PgParams().addBytes(tokenHash).add(now));
        if (!touch.ok())
            qWarning() << "[store] Cannot note the use of a session:" << touch.error();
    }
    return user;
}

// True means that the statement ran, not that a session was there: removing an unknown token
// succeeds as well.
bool PgStore::removeToken(const QByteArray &tokenHash)
{
    BORROW(db, false);
    PgQuery remove(db, "DELETE FROM tokens WHERE hash = $1", PgParams().addBytes(tokenHash));
    return remove.ok();
}

std::optional<Profile> PgStore::profile(qint64 userId)
{
    BORROW(db, std::nullopt);
    PgQuery select(db, "SELECT handle, picks_opt_in, preferred_language FROM users WHERE id = $1", PgParams().add(userId));
    if (select.rows() != 1)
        return std::nullopt;
    Profile p;
    p.userId = userId;
    p.handle = select.text(0, 0);
    p.picksOptIn = select.boolean(0, 1);
    p.preferredLanguage = select.text(0, 2);
    return p;
}

// Succeeds for an unknown user too, as the number of changed rows isn't looked at.
bool PgStore::setPreferences(qint64 userId, bool picksOptIn, const QString &language)
{
    BORROW(db, false);
    PgQuery update(db, "UPDATE users SET picks_opt_in = $2, preferred_language = $3 WHERE id = $1",
                   PgParams().add(userId).add(picksOptIn).add(language));
    return update.ok();
}

// The condition is pasted into the SQL, so it must be fixed text from this class, with each value
// passed in params. It should name at most one row: two matches would be treated like none.
std::optional<SummaryRecord> PgStore::selectOne(const char *where, const PgParams &params)
{
    BORROW(db, std::nullopt);
    PgQuery select(db, QByteArray("SELECT ") + kSummaryColumns + " FROM summaries WHERE " + where, params);
    if (select.rows() != 1)
        return std::nullopt;
    return readSummary(select, 0);
}

// UNIQUE(user_id, source) allows one summary of a source per user.
std::optional<SummaryRecord> PgStore::summaryBySource(qint64 userId, const QString &source)
{
    return selectOne("user_id = $1 AND source = $2", PgParams().add(userId).add(source));
}

// The id is unique by itself; the user is part of the condition so that nobody gets another user's
// summary by its id.
std::optional<SummaryRecord> PgStore::summaryById(qint64 userId, const QString &id)
{
    return selectOne("user_id = $1 AND id = $2", PgParams().add(userId).add(id));
}

// Returns the row whoever owns it, as no user is compared.
std::optional<SummaryRecord> PgStore::summaryBySeq(qint64 seq)
{
    return selectOne("seq = $1", PgParams().add(seq));
}

// Rewrites the JSON kept beside a summary after it changed; the change is numbered later, by
// numberChanges(), as the last step of the transaction.
bool PgStore::refreshItem(PgConnection &db, qint64 seq)
{
    // Reads the row back inside the caller's transaction and so sees its uncommitted changes. It
    // has to run after the update it is meant to reflect, otherwise the stored JSON would keep the
    // old values.
    PgQuery select(db, QByteArray("SELECT ") + kSummaryColumns + " FROM summaries WHERE seq = $1", PgParams().add(seq));
    if (select.rows() != 1)
        return false;
    const QByteArray json = QJsonDocument(summaryJson(readSummary(select, 0))).toJson(QJsonDocument::Compact);
    PgQuery update(db, "UPDATE summaries SET item = $2 WHERE seq = $1", PgParams().add(seq).add(QString::fromUtf8(json)));
    return update.ok();
}

// Numbers the changes of a transaction just before it commits. The counter row stays locked
// until the commit, so numbers are taken in the order changes become visible: a device that
// listed up to a number never misses a change that commits later, as that change takes a
// higher number. Taken last, after every row the transaction changes is already its own, the
// lock is held only for the commit, and a transaction holding it never waits for another.
bool PgStore::numberChanges(PgConnection &db, const std::vector<qint64> &seqs)
{
    QString list;
    int count = 0;
    for (size_t i = 0; i < seqs.size(); ++i) {
        // A batch may name a summary twice. A second entry would take a number that no row gets,
        // and the count compared at the end would no longer fit the rows changed.
        if (std::find(seqs.begin(), seqs.begin() + qptrdiff(i), seqs[i]) != seqs.begin() + qptrdiff(i))
            continue;
        // The place in this list decides the number. With the counter at 40 and the list "7,3",
        // the counter moves to 42; seq 7 gets 42 - 2 + 1 = 41 and seq 3 gets 42.
        list += (list.isEmpty() ? QString() : QStringLiteral(",")) + QString::number(seqs[i]);
        ++count;
    }
    // Nothing to number, so the counter row isn't locked.
    if (count == 0)
        return true;
    // The rows are found by their key (an index scan), whatever the size of the table.
    PgQuery number(db, "WITH counter AS (UPDATE change_counter SET last = last + $2 RETURNING last) "
                       "UPDATE summaries SET change_seq = counter.last - $2 "
                       "+ array_position(string_to_array($1, ',')::bigint[], summaries.seq) FROM counter "
                       "WHERE summaries.seq = ANY(string_to_array($1, ',')::bigint[])",
                   PgParams().add(list).add(qint64(count)));
    if (!number.ok())
        qWarning() << "[store] Cannot number a change:" << number.error();
    // Fewer rows than numbers means that a summary is gone; the caller then doesn't commit.
    return number.ok() && number.changed() == count;
}

// One page, newest first; beforeSeq is the seq of the last item of the page before, or 0 to start
// at the newest. With a language given, an item that has that translation carries its markdown
// under markdown_summary_view in place of the stored text, because the right side of || wins for
// an equal key.
std::vector<Store::PageItem> PgStore::pageItems(qint64 userId, const QString &status, const QString &language,
                                                qint64 beforeSeq, int limit, bool *ok)
{
    std::vector<PageItem> result;
    *ok = false;
    // *ok is already false at this point, so a missing connection can be told from an empty page.
    BORROW(db, result);
    // Only the filters given, and the cursor as a range on the index; every value is bound.
    QByteArray sql = "SELECT seq, CASE WHEN $3 <> '' AND translations ? $3 THEN (item::jsonb || "
                     "jsonb_build_object('markdown_summary_view', translations -> $3 -> 'markdown'))::text "
                     "ELSE item END FROM summaries WHERE user_id = $1";
    // A filter that isn't given leaves its placeholder out of the text, yet all five values are
    // bound, so the numbers stay fixed. Three optional parts make at most eight texts, each
    // prepared once per connection.
    if (!status.isEmpty())
        sql += " AND status = $2";
    if (!language.isEmpty())
        sql += " AND (language = $3 OR translations ? $3)";
    if (beforeSeq > 0)
        sql += " AND seq < $4";
    sql += " ORDER BY seq DESC LIMIT $5";
    PgQuery select(db, sql, PgParams().add(userId).add(status).add(language).add(beforeSeq).add(qint64(limit)));
    for (int r = 0; r < select.rows(); ++r)
        result.push_back({select.integer(r, 0), select.raw(r, 1)});
    *ok = select.ok();
    if (!select.ok())
        qWarning() << "[store] Page query failed:" << select.error();
    return result;
}

// Lists what changed after a given number, oldest change first, so that a device can go on from
// the last number it received. A summary changed several times appears once, under its latest
// number. Deletions come in the same sequence as short records; a device starting from 0 has
// nothing to delete and gets none.
std::vector<Store::PageItem> PgStore::changedItems(qint64 userId, qint64 afterChange, int limit, bool *ok)
{
    std::vector<PageItem> result;
    *ok = false;
    BORROW(db, result);
    // The number is added while reading, because the stored JSON is written before numberChanges()
    // hands the number out.
    PgQuery select(db, "SELECT change_seq, (item::jsonb || jsonb_build_object('change_seq', change_seq))::text "
                       "FROM summaries WHERE user_id = $1 AND change_seq > $2 "
                       "UNION ALL SELECT change_seq, jsonb_build_object('id', id, 'deleted', true, "
                       "'change_seq', change_seq)::text FROM deletions WHERE user_id = $1 AND change_seq > $2 AND $2 > 0 "
                       "ORDER BY 1 LIMIT $3",
                   PgParams().add(userId).add(afterChange).add(qint64(limit)));
    for (int r = 0; r < select.rows(); ++r)
        result.push_back({select.integer(r, 0), select.raw(r, 1)});
    *ok = select.ok();
    if (!select.ok())
        qWarning() << "[store] Change query failed:" << select.error();
    return result;
}

// Removes a summary with its jobs and leaves a numbered deletion for devices to find.
// *narrationLanguages is filled before the commit, so act on it only when the result is Deleted.
Store::DeleteResult PgStore::deleteSummary(qint64 userId, const QString &id, QStringList *narrationLanguages)
{
    BORROW(db, DeleteResult::Failed);
    PgTransaction transaction(db);
    if (!transaction.ok())
        return DeleteResult::Failed;
    // FOR UPDATE keeps other transactions from changing the row, for instance adding a narration,
    // between reading its audio here and deleting it.
    PgQuery select(db, "SELECT seq, source, audio::text FROM summaries WHERE user_id = $1 AND id = $2 FOR UPDATE",
                   PgParams().add(userId).add(id));
    // The query worked but found nothing, or it failed: the two get different results.
    if (select.rows() != 1)
        return select.ok() ? DeleteResult::UnknownId : DeleteResult::Failed;
    const qint64 seq = select.integer(0, 0);
    *narrationLanguages = QJsonDocument::fromJson(select.raw(0, 2)).object().keys();
    // A Job holding just the user and the source yields the key under which hasPendingSummarize()
    // looks too. Deleting that job as well frees the key. A worker still running one of the
    // deleted jobs finds no row in finishJob(), and its result is dropped.
    Job probe;
    probe.userId = userId;
    probe.source = select.text(0, 1);
    PgQuery jobs(db, "DELETE FROM jobs WHERE summary_seq = $1 OR key = $2", PgParams().add(seq).add(jobKey(probe)));
    if (!jobs.ok())
        return DeleteResult::Failed;
    PgQuery remove(db, "DELETE FROM summaries WHERE seq = $1", PgParams().add(seq));
    if (!remove.ok())
        return DeleteResult::Failed;
    // Numbered last, as numberChanges() does.
    PgQuery note(db, "WITH counter AS (UPDATE change_counter SET last = last + 1 RETURNING last) "
                     "INSERT INTO deletions(user_id, id, change_seq) SELECT $1, $2, last FROM counter "
                     "ON CONFLICT(user_id, id) DO UPDATE SET change_seq = excluded.change_seq",
                 PgParams().add(userId).add(id));
    // The deletion record outlives the summary. Should the same user's id be deleted again later,
    // the existing record moves to the new number instead of causing a conflict.
    if (!note.ok() || !transaction.commit())
        return DeleteResult::Failed;
    return DeleteResult::Deleted;
}

// Applies one status to a batch of summaries, all or nothing: an early return leaves the
// transaction open and its destructor rolls it back.
Store::UpdateResult PgStore::updateStatuses(qint64 userId, const QVector<StatusUpdate> &updates, const QString &status)
{
    BORROW(db, UpdateResult::Failed);
    PgTransaction transaction(db);
    if (!transaction.ok())
        return UpdateResult::Failed;
    std::vector<qint64> changed;
    for (const StatusUpdate &u : updates) {
        PgParams params;
        params.add(userId).add(u.id).add(status);
        // NULL makes coalesce() keep the stored value, so an update without progress doesn't erase
        // the progress there is.
        if (u.progress)
            params.add(*u.progress);
        else
            params.addNull();
        // An empty style means "leave it", which also means that a stored style can't be emptied
        // through this method.
        if (u.readStyle.isEmpty())
            params.addNull();
        else
            params.add(u.readStyle);
        PgQuery update(db, "UPDATE summaries SET status = $3, progress = coalesce($4::float8, progress), "
                           "read_style = coalesce($5, read_style), version = version + 1 "
                           "WHERE user_id = $1 AND id = $2 RETURNING seq",
                       params);
        if (!update.ok())
            return UpdateResult::Failed;
        if (update.rows() != 1)
            return UpdateResult::UnknownId; // rolled back: nothing of the batch is stored
        // The same id twice in a batch pushes the same seq twice; its version rises by two, and
        // numberChanges() drops the repetition.
        changed.push_back(update.integer(0, 0));
        if (!refreshItem(db, changed.back()))
            return UpdateResult::Failed;
    }
    // Numbering waits until every row is updated, so that the counter, which all writers share, is
    // locked just for the last step.
    return numberChanges(db, changed) && transaction.commit() ? UpdateResult::Updated : UpdateResult::Failed;
}

// The ending of a job inside the transaction that stores its result. A job whose lease ran
// out and that another worker took is not this one's to end: false, and the result goes.
bool PgStore::finishJob(PgConnection &db, qint64 jobId, qint64 summarySeq)
{
    // The result didn't come from a job, so there is nothing to end.
    if (jobId == 0)
        return true;
    // Stays 0 when this store doesn't hold the job. claimJob() never gives out 0, so the update
    // below then matches no running job.
    qint64 claim = 0;
    {
        std::lock_guard<std::mutex> lock(m_heldMutex);
        const auto held = m_held.find(jobId);
        if (held != m_held.end())
            claim = held->second;
    }
    // The row stays locked until the caller commits. A sweep in another process that wants it
    // waits and, under PostgreSQL's default isolation, then finds it no longer 'running'.
    // summary_seq changes only when one is given.
    PgQuery done(db, "UPDATE jobs SET state = 'done', reason = '', message = '', lease_until = NULL, "
                     "summary_seq = CASE WHEN $2 <> 0 THEN $2 ELSE summary_seq END "
                     "WHERE id = $1 AND claim = $3 AND state = 'running'",
                 PgParams().add(jobId).add(summarySeq).add(claim));
    if (done.ok() && done.changed() == 0)
        qWarning().noquote() << "[store] Job" << jobId << "was taken over by another worker; its result is dropped";
    // False makes the caller return without a commit, so neither the result nor the job's new
    // state is stored.
    return done.changed() == 1;
}

// Stores a new summary, ends the job that made it and queues the follow-up in one transaction:
// either all three happen or none. finishedJob is 0 when no job is behind it.
bool PgStore::insertSummary(const SummaryRecord &s, const std::optional<Job> &followUp, qint64 finishedJob)
{
    bool stored = false;
    {
        BORROW(db, false);
        PgTransaction transaction(db);
        if (!transaction.ok())
            return false;
        // A new summary is unread, at its first version, without narrations: its JSON is made
        // here, as refreshItem() would make it from the row.
        SummaryRecord fresh = s;
        fresh.status = QStringLiteral("unread");
        fresh.progress.reset();
        fresh.readStyle.clear();
        fresh.version = 1;
        fresh.narrationLanguages = QJsonArray();
        fresh.narrationDurations = QJsonObject();
        const QByteArray item = QJsonDocument(summaryJson(fresh)).toJson(QJsonDocument::Compact);
        // Its key is taken first, so that the job ends (its row is locked) and the follow-up is
        // queued before the row goes in with its change number, as the last step: the row is
        // written once, numbered as it is made.
        PgQuery next(db, "SELECT nextval(pg_get_serial_sequence('summaries', 'seq'))");
        if (next.rows() != 1)
            return false;
        // A sequence isn't rolled back, so an attempt that fails later leaves a gap in seq. The
        // order of seq is what matters, not that it is unbroken.
        const qint64 seq = next.integer(0, 0);
        // Tested before anything else is written: a worker that lost its claim stops here.
        if (!finishJob(db, finishedJob, seq))
            return false;
        // The seq goes into the copy before jobKey() sees it. If the key belongs to a job already
        // queued or running, that job is left as it is, nothing is announced, and the query still
        // counts as successful.
        if (followUp) {
            Job job = *followUp;
            job.summarySeq = seq;
            PgQuery queue(db, "WITH queued AS (INSERT INTO jobs(key, kind, user_id, summary_seq, language) "
                              "VALUES($1, $2, $3, $4, $5) ON CONFLICT(key) DO UPDATE SET state = 'queued', "
                              "attempts = 0, reason = '', message = '' WHERE jobs.state IN ('done', 'failed') "
                              "RETURNING id) SELECT pg_notify('" JOBS_CHANNEL "', '') FROM queued",
                          PgParams().add(jobKey(job)).add(qint64(job.kind)).add(job.userId).add(job.summarySeq)
                              .add(job.language));
            if (!queue.ok())
                return false;
        }
        PgQuery insert(db, "WITH counter AS (UPDATE change_counter SET last = last + 1 RETURNING last) "
                           "INSERT INTO summaries(seq, id, user_id, source, title, markdown, body, appendix, images, "
                           "links, tags, language, created_at, translations, item, change_seq) "
                           "SELECT $15, $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13::jsonb, $14, last "
                           "FROM counter",
                       PgParams().add(s.id).add(s.userId).add(s.source).add(s.title).add(s.markdown).add(s.body)
                           .add(s.appendix).add(toJsonText(s.images)).add(toJsonText(s.links)).add(toJsonText(s.tags))
                           .add(s.language).add(s.createdAt).add(toJsonText(s.translations))
                           .add(QString::fromUtf8(item)).add(seq));
        // Also reached when the user already has a summary of this source, which the unique
        // constraint refuses. The rollback then undoes the job's ending and the follow-up too.
        if (insert.changed() != 1) {
            qWarning() << "[store] Cannot store summary:" << insert.error();
            return false;
        }
        stored = transaction.commit();
    }
    // The early returns above skip this and leave the claim in m_held, where failJob() looks for
    // it.
    forget(finishedJob);
    // Called after the commit and after the connection is back in the pool, so a worker woken by
    // it finds the new row and may borrow that connection.
    if (stored && followUp)
        jobsQueued();
    return stored;
}

// Adds the translation for a language or replaces the one there is, as jsonb_set() creates a
// missing key.
bool PgStore::addTranslation(qint64 seq, const QString &language, const QJsonObject &entry, qint64 finishedJob)
{
    bool stored = false;
    {
        BORROW(db, false);
        PgTransaction transaction(db);
        if (!transaction.ok())
            return false;
        PgQuery update(db, "UPDATE summaries SET translations = jsonb_set(translations, ARRAY[$2], $3::jsonb), "
                           "version = version + 1 WHERE seq = $1",
                       PgParams().add(seq).add(language).add(toJsonText(entry)));
        // The order matters, and && stops at the first failure. The JSON is rebuilt from the
        // updated row, the job is ended, then the change is numbered and committed. An unknown seq
        // updates nothing without an error; refreshItem() then finds no row, and everything is
        // rolled back.
        stored = update.ok() && refreshItem(db, seq) && finishJob(db, finishedJob) && numberChanges(db, {seq})
            && transaction.commit();
    }
    forget(finishedJob);
    return stored;
}

// Records a narration's duration under its language, in the same steps as addTranslation(). With
// "de" and 61500, audio '{}' becomes {"de": 61500}, which readSummary() reads back as both
// language and duration.
bool PgStore::addNarration(qint64 seq, const QString &language, qint64 durationMs, qint64 finishedJob)
{
    bool stored = false;
    {
        BORROW(db, false);
        PgTransaction transaction(db);
        if (!transaction.ok())
            return false;
        PgQuery update(db, "UPDATE summaries SET audio = jsonb_set(audio, ARRAY[$2], to_jsonb($3)), "
                           "version = version + 1 WHERE seq = $1",
                       PgParams().add(seq).add(language).add(durationMs));
        stored = update.ok() && refreshItem(db, seq) && finishJob(db, finishedJob) && numberChanges(db, {seq})
            && transaction.commit();
    }
    forget(finishedJob);
    return stored;
}

// Queues a job under its key, at most one per key. A key that is already queued or running is left
// untouched and gives AlreadyQueued. jobId may be null when the caller doesn't need the id.
Store::EnqueueResult PgStore::enqueue(const Job &job, qint64 *jobId)
{
    BORROW(db, EnqueueResult::Failed);
    // Work that ended (done, or failed) is asked for again: it starts afresh with all its attempts.
    // Announced to the workers of every process as it commits.
    PgQuery insert(db, "WITH queued AS (INSERT INTO jobs(key, kind, user_id, source, summary_seq, language, narration) "
                       "VALUES($1, $2, $3, $4, $5, $6, $7) ON CONFLICT(key) DO UPDATE SET state = 'queued', "
                       "attempts = 0, reason = '', message = '', language = excluded.language, "
                       "narration = excluded.narration, summary_seq = excluded.summary_seq "
                       "WHERE jobs.state IN ('done', 'failed') RETURNING id) "
                       "SELECT id, pg_notify('" JOBS_CHANNEL "', '') FROM queued",
                   PgParams().add(jobKey(job)).add(qint64(job.kind)).add(job.userId).add(job.source)
                       .add(job.summarySeq).add(job.language).add(job.narration));
    if (!insert.ok()) {
        qWarning() << "[store] Cannot queue work:" << insert.error();
        return EnqueueResult::Failed;
    }
    // A row comes back when the job was inserted or revived. When the conflict's WHERE refuses,
    // the statement returns none, and no notification is sent either, since it selects from those
    // rows.
    const bool queued = insert.rows() == 1;
    if (jobId) {
        // For a job already waiting or running, the id is looked up by its key. It is 0 if that
        // job was deleted between the two statements.
        if (queued) {
            *jobId = insert.integer(0, 0);
        } else {
            PgQuery select(db, "SELECT id FROM jobs WHERE key = $1", PgParams().add(jobKey(job)));
            *jobId = select.rows() == 1 ? select.integer(0, 0) : 0;
        }
    }
    if (!queued)
        return EnqueueResult::AlreadyQueued;
    // The insert ran outside a transaction block and is committed by now, so workers told here can
    // see the job.
    jobsQueued();
    return EnqueueResult::Queued;
}

// A job that is done or failed doesn't count. Neither does one that couldn't be looked up: a
// database error also gives false.
bool PgStore::hasPendingSummarize(qint64 userId, const QString &source)
{
    BORROW(db, false);
    Job probe;
    probe.userId = userId;
    probe.source = source;
    PgQuery select(db, "SELECT 1 FROM jobs WHERE key = $1 AND state IN ('queued', 'running')",
                   PgParams().add(jobKey(probe)));
    return select.rows() == 1;
}

// Queues again the jobs whose lease ran out, or fails those that had all their attempts; the
// workers of every process hear of the ones queued again.
bool PgStore::sweepExpired(PgConnection &db)
{
    // Lease and comparison both use the database's clock, so the clocks of the machines needn't
    // agree. attempts already counts the interrupted run: with a limit of 3, a job lost in its
    // second run is queued again and one lost in its third fails. Two sweeps at once don't handle
    // a job twice, as the second finds it no longer running.
    PgQuery expired(db, "UPDATE jobs SET state = CASE WHEN attempts >= $1 THEN 'failed' ELSE 'queued' END, "
                        "reason = CASE WHEN attempts >= $1 THEN 'interrupted' ELSE '' END, "
                        "message = CASE WHEN attempts >= $1 THEN $2 ELSE '' END, lease_until = NULL "
                        "WHERE state = 'running' AND lease_until < now() RETURNING state",
                    PgParams().add(qint64(kMaxJobAttempts))
                        .add(QStringLiteral("The work stopped before it ended, %1 times").arg(kMaxJobAttempts)));
    if (!expired.ok())
        return false;
    if (expired.rows() > 0) {
        int failed = 0;
        for (int r = 0; r < expired.rows(); ++r)
            failed += expired.text(r, 0) == QLatin1String("failed") ? 1 : 0;
        qInfo().noquote() << "[store] Interrupted jobs:" << expired.rows() - failed << "queued again," << failed
                          << "failed";
        // Sent when at least one job went back to the queue; one notification is enough for them
        // all, since it carries no job id.
        if (failed < expired.rows())
            return PgQuery(db, "SELECT pg_notify('" JOBS_CHANNEL "', '')").ok();
    }
    return true;
}

// Takes the next job for a worker. True with *job untouched means that the queue is empty, so pass
// an empty optional; false means database trouble.
bool PgStore::claimJob(std::optional<Job> *job)
{
    BORROW(db, false);
    // Jobs whose worker stopped renewing their lease (its process ended) run again, unless
    // they have had all their attempts: a job that takes its process down must not do so on
    // every machine in turn. Looked for once a second at most, not at every claim.
    const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch()).count();
    // Several workers may find the sweep due at once. The exchange succeeds for one of them, which
    // sweeps, and the others go straight on to claim. With the last sweep at 5000 ms, a call at
    // 5900 skips it and one at 6000 runs it. The time is noted before the sweep, so a failed one
    // is tried again after the interval.
    qint64 last = m_lastSweep;
    if (now - last >= kSweepInterval.count() && m_lastSweep.compare_exchange_strong(last, now)
        && !sweepExpired(db))
        return false;
    // Fresh work before retries; a row another worker is claiming is skipped, not waited for.
    const qint64 claim = qint64(QRandomGenerator::system()->generate64() >> 1) | 1;
    // The claim is 63 random bits with the lowest set, so it is positive and never 0, the value
    // that stands for "not held". It tells this run of the job from an earlier or later one: a
    // worker whose lease ran out can't end the job once another claim is on it.
    PgQuery take(db, QByteArray("UPDATE jobs SET state = 'running', attempts = attempts + 1, claim = $1, "
                                "lease_until = now() + make_interval(secs => $2) WHERE id = "
                                "(SELECT id FROM jobs WHERE state = 'queued' ORDER BY attempts, id LIMIT 1 "
                                "FOR UPDATE SKIP LOCKED) RETURNING ") + kJobColumns,
                 PgParams().add(claim).add(double(m_lease.count())));
    if (take.rows() == 1) {
        *job = readJob(take, 0);
        std::lock_guard<std::mutex> lock(m_heldMutex);
        // From here on renewLeases() extends the lease, until forget() or failJob() removes the
        // entry.
        m_held[(*job)->id] = claim;
    }
    return take.ok();
}

// Ends a run that failed: the job goes back to the queue if a retry makes sense and attempts are
// left, otherwise it fails for good with the reason and message. Returns true when it is to run
// again.
bool PgStore::failJob(const Job &job, const QString &reason, const QString &message, bool retry)
{
    qint64 claim = 0;
    {
        std::lock_guard<std::mutex> lock(m_heldMutex);
        const auto held = m_held.find(job.id);
        if (held != m_held.end())
            claim = held->second;
        // Removed before a connection is borrowed. If the database can't be reached, the lease is
        // no longer renewed, runs out, and sweepExpired() deals with the job later.
        m_held.erase(job.id);
    }
    BORROW(db, false);
    // job.attempts includes the run that just failed. With a limit of 3, failures of runs 1 and 2
    // may be retried and the third is final.
    const bool again = retry && job.attempts < kMaxJobAttempts;
    // Changes nothing if the claim is no longer this worker's. RETURNING gives the new state, so
    // workers elsewhere are notified just when the job was really queued again. A retry stores no
    // reason or message.
    PgQuery update(db, "WITH ended AS (UPDATE jobs SET state = $2, reason = $3, message = $4, lease_until = NULL "
                       "WHERE id = $1 AND claim = $5 AND state = 'running' RETURNING state) "
                       "SELECT pg_notify('" JOBS_CHANNEL "', '') FROM ended WHERE state = 'queued'",
                   PgParams().add(job.id).add(again ? QStringLiteral("queued") : QStringLiteral("failed"))
                       .add(again ? QString() : reason).add(again ? QString() : message).add(claim));
    if (!update.ok()) {
        qWarning() << "[store] Cannot record a failed job:" << update.error();
        return false;
    }
    if (again)
        jobsQueued();
    return again;
}

// The states of a user's jobs, in the order asked for. Ids that are unknown or belong to another
// user are left out without an error, so the result can be shorter than ids and has to be matched
// by id, not by position.
std::vector<JobState> PgStore::jobStates(qint64 userId, const QVector<qint64> &ids, bool *ok)
{
    std::vector<JobState> result;
    *ok = false;
    BORROW(db, result);
    // The ids travel as one text parameter, so the query text stays the same for any number of
    // them and is prepared once. With no ids there are no rows, and *ok still becomes true.
    QString list;
    for (qint64 id : ids)
        list += (list.isEmpty() ? QString() : QStringLiteral(",")) + QString::number(id);
    // A page asked for with its narration names the narration's job once the summary is made.
    PgQuery select(db, "SELECT j.id, j.kind, j.state, j.reason, j.message, j.source, coalesce(s.id, ''), "
                       "j.language, j.attempts, CASE WHEN j.kind = $3 AND j.narration AND j.summary_seq <> 0 "
                       "THEN (SELECT min(n.id) FROM jobs n WHERE n.kind = $4 AND n.summary_seq = j.summary_seq) "
                       "END FROM unnest(string_to_array($1, ',')::bigint[]) WITH ORDINALITY AS asked(id, n) "
                       "JOIN jobs j ON j.id = asked.id LEFT JOIN summaries s ON s.seq = j.summary_seq "
                       "AND j.summary_seq <> 0 WHERE j.user_id = $2 ORDER BY asked.n",
                   PgParams().add(list).add(userId).add(qint64(Job::Summarize)).add(qint64(Job::Narrate)));
    if (!select.ok()) {
        qWarning() << "[store] Job query failed:" << select.error();
        return result;
    }
    for (int r = 0; r < select.rows(); ++r) {
        JobState state;
        state.id = select.integer(r, 0);
        state.kind = static_cast<Job::Kind>(select.integer(r, 1));
        state.state = select.text(r, 2);
        state.reason = select.text(r, 3);
        state.message = select.text(r, 4);
        state.source = select.text(r, 5);
        // Empty as long as the job has no summary, or when that summary has been deleted.
        state.summaryId = select.text(r, 6);
        state.language = select.text(r, 7);
        state.attempts = int(select.integer(r, 8));
        // NULL for jobs of another kind, for pages asked for without narration, and until a
        // narration job exists for the summary; 0 stands for all of these.
        state.narrationJobId = select.isNull(r, 9) ? 0 : select.integer(r, 9);
        result.push_back(state);
    }
    *ok = true;
    return result;
}

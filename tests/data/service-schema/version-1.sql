CREATE TABLE IF NOT EXISTS users(
    id INTEGER PRIMARY KEY,
    handle TEXT NOT NULL UNIQUE,
    password_hash BLOB NOT NULL,
    picks_opt_in INTEGER NOT NULL DEFAULT 0,
    preferred_language TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS tokens(
    hash BLOB PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id),
    created_at TEXT NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS summaries(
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
CREATE INDEX IF NOT EXISTS summaries_by_user ON summaries(user_id, seq);
CREATE INDEX IF NOT EXISTS summaries_by_user_status ON summaries(user_id, status, seq);
CREATE TABLE IF NOT EXISTS jobs(
    id INTEGER PRIMARY KEY,
    key TEXT NOT NULL UNIQUE,
    kind INTEGER NOT NULL,
    user_id INTEGER NOT NULL,
    source TEXT NOT NULL DEFAULT '',
    summary_seq INTEGER NOT NULL DEFAULT 0,
    language TEXT NOT NULL DEFAULT '',
    narration INTEGER NOT NULL DEFAULT 0,
    running INTEGER NOT NULL DEFAULT 0);

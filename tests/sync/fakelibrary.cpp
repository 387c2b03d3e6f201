#include "fakelibrary.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <vector>

namespace {

QByteArray page(const QJsonArray &items, const QString &next)
{
    QJsonObject body{{QStringLiteral("items"), items}};
    body.insert(QStringLiteral("next_cursor"), next.isEmpty() ? QJsonValue() : QJsonValue(next));
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

QByteArray error(const QString &message)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("error"), message}}).toJson(QJsonDocument::Compact);
}

} // namespace

FakeLibrary::FakeLibrary(QObject *parent)
    : FakeService(parent)
{
    setHandler([this](const FakeRequest &request) { return answer(request); });
}

void FakeLibrary::clearLibrary()
{
    reset();
    clearRequests();
    setHandler([this](const FakeRequest &request) { return answer(request); });
    m_items.clear();
    m_deleted.clear();
    m_lastChange = 0;
    m_made = 0;
    m_plainOnly = false;
    m_down = false;
    m_failStatus = 0;
    m_failCount = 0;
    m_failSkip = 0;
    m_statusFails = false;
    m_pageSize = 0;
}

void FakeLibrary::put(const QString &id, const QString &title, const QString &status)
{
    QJsonObject item = m_items.value(id);
    if (item.isEmpty()) {
        item.insert(QStringLiteral("id"), id);
        item.insert(QStringLiteral("source"), QStringLiteral("https://example.org/") + id);
        item.insert(QStringLiteral("created_at"), QStringLiteral("2026-01-01T00:00:00Z"));
        item.insert(QStringLiteral("made"), ++m_made);
        item.insert(QStringLiteral("version"), 0);
    }
    item.insert(QStringLiteral("title"), title);
    item.insert(QStringLiteral("markdown_summary"), QStringLiteral("Text of ") + title);
    item.insert(QStringLiteral("status"), status);
    item.insert(QStringLiteral("version"), item.value(QStringLiteral("version")).toInt() + 1);
    item.insert(QStringLiteral("change_seq"), ++m_lastChange);
    m_items.insert(id, item);
    m_deleted.remove(id);
}

void FakeLibrary::remove(const QString &id)
{
    if (m_items.remove(id) > 0)
        m_deleted.insert(id, ++m_lastChange);
}

int FakeLibrary::count(const QByteArray &method, const QString &pathStart) const
{
    const QList<FakeRequest> all = requests();
    return int(std::count_if(all.cbegin(), all.cend(), [&](const FakeRequest &r) {
        return r.method == method && r.path.startsWith(pathStart);
    }));
}

FakeResponse FakeLibrary::answer(const FakeRequest &request)
{
    FakeResponse down;
    down.mode = FakeResponse::CloseAtOnce;
    if (m_down)
        return down;
    if (request.header("authorization") != "Bearer token-1")
        return FakeResponse::json(401, error(QStringLiteral("Unauthorized")));
    if (request.method == "GET" && request.path == QLatin1String("/summaries"))
        return listing(request);
    if (request.method == "GET" && request.path == QLatin1String("/me"))
        return FakeResponse::json(200, R"({"user_handle":"ann"})");
    if (request.method == "DELETE" && request.path.startsWith(QLatin1String("/summaries/"))) {
        const QString id = request.path.mid(11);
        if (!m_items.contains(id))
            return FakeResponse::json(404, error(QStringLiteral("Unknown summary: ") + id));
        remove(id);
        FakeResponse gone;
        gone.status = 204;
        return gone;
    }
    if (request.method == "POST" && request.path == QLatin1String("/summaries/status")) {
        if (m_statusFails)
            return FakeResponse::json(500, error(QStringLiteral("Cannot store the status")));
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        const QString status = body.value(QStringLiteral("status")).toString();
        for (const QJsonValue &update : body.value(QStringLiteral("updates")).toArray()) {
            const QString id = update.toObject().value(QStringLiteral("id")).toString();
            if (m_items.contains(id))
                put(id, m_items.value(id).value(QStringLiteral("title")).toString(), status);
        }
        return FakeResponse::json(200, R"({"updated":1})");
    }
    return FakeResponse::json(404, error(QStringLiteral("Not Found")));
}

FakeResponse FakeLibrary::listing(const FakeRequest &request)
{
    if (m_failCount != 0) {
        if (m_failSkip > 0) {
            --m_failSkip;
        } else {
            if (m_failCount > 0)
                --m_failCount;
            if (m_failStatus == 0)
                return FakeResponse::silent();
            return FakeResponse::json(m_failStatus, error(QStringLiteral("Cannot read the library")));
        }
    }
    const QString cursor = request.queryItem(QStringLiteral("cursor"));
    int limit = request.queryItem(QStringLiteral("limit")).isEmpty()
        ? 20 : request.queryItem(QStringLiteral("limit")).toInt();
    m_pageSize = limit;
    std::vector<QJsonObject> rows;
    QString next;
    if (cursor.startsWith(QLatin1String("changes:"))) {
        bool ok = false;
        const QStringList parts = cursor.mid(8).split(QLatin1Char(':'));
        const qint64 after = parts.at(0).toLongLong(&ok);
        if (parts.size() == 2)
            limit = parts.at(1).toInt();
        m_pageSize = limit;
        if (m_plainOnly || !ok || after < 0)
            return FakeResponse::json(400, error(QStringLiteral("Invalid cursor")));
        for (const QJsonObject &item : m_items) {
            if (item.value(QStringLiteral("change_seq")).toVariant().toLongLong() > after)
                rows.push_back(item);
        }
        if (after > 0) {
            for (auto it = m_deleted.cbegin(); it != m_deleted.cend(); ++it) {
                if (it.value() > after)
                    rows.push_back(QJsonObject{{QStringLiteral("id"), it.key()}, {QStringLiteral("deleted"), true},
                                               {QStringLiteral("change_seq"), it.value()}});
            }
        }
        std::sort(rows.begin(), rows.end(), [](const QJsonObject &a, const QJsonObject &b) {
            return a.value(QStringLiteral("change_seq")).toVariant().toLongLong()
                < b.value(QStringLiteral("change_seq")).toVariant().toLongLong();
        });
        if (int(rows.size()) > limit) {
            rows.resize(size_t(limit));
            next = QStringLiteral("changes:%1:%2")
                       .arg(rows.back().value(QStringLiteral("change_seq")).toVariant().toLongLong())
                       .arg(limit);
        }
    } else {
        // Newest first, older than the cursor's made number.
        const qint64 before = cursor.isEmpty() ? 0 : cursor.toLongLong();
        for (const QJsonObject &item : m_items) {
            const qint64 made = item.value(QStringLiteral("made")).toVariant().toLongLong();
            if (before == 0 || made < before)
                rows.push_back(item);
        }
        std::sort(rows.begin(), rows.end(), [](const QJsonObject &a, const QJsonObject &b) {
            return a.value(QStringLiteral("made")).toVariant().toLongLong()
                > b.value(QStringLiteral("made")).toVariant().toLongLong();
        });
        if (int(rows.size()) > limit) {
            rows.resize(size_t(limit));
            next = QString::number(rows.back().value(QStringLiteral("made")).toVariant().toLongLong());
        }
        for (QJsonObject &row : rows)
            row.remove(QStringLiteral("change_seq"));
    }
    QJsonArray items;
    for (const QJsonObject &row : rows)
        items.append(row);
    return FakeResponse::json(200, page(items, next));
}

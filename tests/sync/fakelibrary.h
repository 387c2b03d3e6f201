#ifndef FAKELIBRARY_H
#define FAKELIBRARY_H

#include "fakeservice.h"

#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QString>

// A user's library as a loopback fake of the service keeps it: summaries with the change
// number of their last change, deletions noted the same way, the changes listing
// ("changes:N" cursors) or, when told, only the plain listing newest first. DELETE and status
// updates change it as the service would. Every request is recorded by the fake.
class FakeLibrary : public FakeService
{
    Q_OBJECT
public:
    explicit FakeLibrary(QObject *parent = nullptr);

    // Adds or changes a summary (a new change number).
    void put(const QString &id, const QString &title, const QString &status = QStringLiteral("unread"));
    // Deletes it, leaving a note of the deletion.
    void remove(const QString &id);
    bool has(const QString &id) const { return m_items.contains(id); }
    QJsonObject item(const QString &id) const { return m_items.value(id); }
    int size() const { return m_items.size(); }

    // Without the changes listing: a changes cursor is answered 400 "Invalid cursor".
    void setPlainOnly(bool plainOnly) { m_plainOnly = plainOnly; }
    // Forgets the library, the requests and every setting, and closes every connection.
    void clearLibrary();
    // After answering `skip` more listing requests normally, answers `count` of them with the
    // status (negative count: all until set again; status 0: never answers).
    void failListings(int status, int count = -1, int skip = 0)
    {
        m_failStatus = status;
        m_failCount = count;
        m_failSkip = skip;
    }
    // Status updates are answered 500 and change nothing.
    void setStatusFails(bool fails) { m_statusFails = fails; }
    // Answers everything by closing the connection, as a service that is down.
    void setDown(bool down) { m_down = down; }
    int pageSize() const { return m_pageSize; }

    // The requests of a method and path start, since the last clearRequests().
    int count(const QByteArray &method, const QString &pathStart = QString()) const;

private:
    FakeResponse answer(const FakeRequest &request);
    FakeResponse listing(const FakeRequest &request);

    QMap<QString, QJsonObject> m_items;
    QMap<QString, qint64> m_deleted;
    qint64 m_lastChange = 0;
    qint64 m_made = 0;
    bool m_plainOnly = false;
    bool m_down = false;
    int m_failStatus = 0;
    int m_failCount = 0;
    int m_failSkip = 0;
    bool m_statusFails = false;
    int m_pageSize = 0;
};

#endif // FAKELIBRARY_H

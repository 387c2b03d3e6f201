#include "store/settingstable.h"

#include "language/languageselection.h"

#include <QJsonArray>
#include <QStringList>

#include <cmath>
#include <limits>

namespace SettingsTable {

namespace {

template<typename T> Kind kindOf();
template<> Kind kindOf<int>() { return Kind::Int; }
template<> Kind kindOf<bool>() { return Kind::Bool; }
template<> Kind kindOf<QString>() { return Kind::String; }

QVector<Row> makeSettingRows()
{
    QVector<Row> rows;
#define SORVANE_SETTING_ROW(type, key, Key, defaultValue, olderKey, fromOlder, minimum, maximum, loaded, saved)     \
    rows.append(Row{#key, kindOf<type>(), QVariant::fromValue<type>(defaultValue), olderKey, fromOlder, minimum,    \
                    maximum, Loaded::loaded, Saved::saved});
    SORVANE_SETTINGS(SORVANE_SETTING_ROW)
#undef SORVANE_SETTING_ROW
    return rows;
}

// Kept for their own owners: the reading folder (FileManager, whose folder is the default),
// the session (the service client), the sync and the migration of the reading folder's files.
QVector<Row> makeStateRows()
{
    return {
        {"defaultFolderPath", Kind::String, QVariant(), nullptr, nullptr, 0, 0, Loaded::WhenStored, Saved::Written},
        {"readFiles", Kind::Names, QVariant(), nullptr, nullptr, 0, 0, Loaded::Never, Saved::Written},
        {"userHandle", Kind::String, QVariant(), nullptr, nullptr, 0, 0, Loaded::WhenStored, Saved::Kept},
        {"token", Kind::String, QVariant(), nullptr, nullptr, 0, 0, Loaded::WhenStored, Saved::Kept},
        {"last_sync_time", Kind::String, QVariant(), nullptr, nullptr, 0, 0, Loaded::WhenStored, Saved::Kept},
        {"last_cursor", Kind::String, QVariant(), nullptr, nullptr, 0, 0, Loaded::WhenStored, Saved::Kept},
        {"sync_in_progress", Kind::Bool, QVariant(), nullptr, nullptr, 0, 0, Loaded::WhenStored, Saved::Kept},
        {"sync_error", Kind::String, QVariant(), nullptr, nullptr, 0, 0, Loaded::WhenStored, Saved::Kept},
        {"localFilesMigrated", Kind::Bool, QVariant(), nullptr, nullptr, 0, 0, Loaded::Never, Saved::Kept},
        // The last change of the library the sync has seen (LibrarySyncer).
        {"libraryChangesSeen", Kind::String, QVariant(), nullptr, nullptr, 0, 0, Loaded::Never, Saved::Kept},
    };
}

} // namespace

bool Row::readFrom(const QJsonObject &stored, QVariant *value) const
{
    const QLatin1String name(key);
    if (stored.contains(name)) {
        *value = storedAs(kind, stored.value(name));
        return true;
    }
    if (olderKey && stored.contains(QLatin1String(olderKey))) {
        const QJsonValue older = stored.value(QLatin1String(olderKey));
        *value = fromOlder ? fromOlder(older) : storedAs(kind, older);
        return true;
    }
    return false;
}

QVariant Row::bounded(const QVariant &value) const
{
    if (kind != Kind::Int)
        return value;
    return qBound(minimum, value.toInt(), maximum);
}

bool Row::withinLimits(const QVariant &value) const
{
    return kind != Kind::Int || (value.toInt() >= minimum && value.toInt() <= maximum);
}

const QVector<Row> &settingRows()
{
    static const QVector<Row> rows = makeSettingRows();
    return rows;
}

const Row &settingRow(Id id)
{
    return settingRows().at(id);
}

const QVector<Row> &stateRows()
{
    static const QVector<Row> rows = makeStateRows();
    return rows;
}

const Row *find(const QString &key)
{
    for (const QVector<Row> *rows : {&settingRows(), &stateRows()}) {
        for (const Row &row : *rows) {
            if (key == QLatin1String(row.key))
                return &row;
        }
    }
    return nullptr;
}

int storedInt(const QJsonValue &value)
{
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    // Also 0 for numbers an int cannot hold.
    if (!(number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max())
        || std::floor(number) != number)
        return 0;
    return static_cast<int>(number);
}

QVariant storedAs(Kind kind, const QJsonValue &value)
{
    switch (kind) {
    case Kind::Int:
        return storedInt(value);
    case Kind::Bool:
        return value.toBool();
    case Kind::String:
        return value.toString();
    case Kind::Names: {
        QStringList names;
        const QJsonArray array = value.toArray();
        for (const QJsonValue &name : array)
            names.append(name.toString());
        return names;
    }
    }
    return QVariant();
}

QVariant wordsPerMinuteFromInterval(const QJsonValue &interval)
{
    const int milliseconds = storedInt(interval);
    return milliseconds >= 1 ? 60000 / milliseconds : settingRow(wordsPerMinute).defaultValue.toInt();
}

} // namespace SettingsTable

#include "store/settings.h"

#include "language/langcode.h"
#include "store/configfile.h"
#include "store/wholefilewriter.h"

#include <QDebug>

Settings::Settings(QObject *parent)
    : QObject(parent)
    , m_values(storedValues())
{
    connect(ConfigFile::Notifier::instance(), &ConfigFile::Notifier::written, this, &Settings::followFile);
}

QVector<QVariant> Settings::storedValues()
{
    const QJsonObject stored = ConfigFile::readObject();
    QVector<QVariant> values;
    for (const SettingsTable::Row &row : SettingsTable::settingRows()) {
        QVariant value;
        if (!row.readFrom(stored, &value) || !row.withinLimits(value))
            value = row.defaultValue;
        values.append(value);
    }
    return values;
}

// Takes what the file now holds; the values are all in place before any signal goes out.
void Settings::followFile()
{
    const QVector<QVariant> stored = storedValues();
    QVector<SettingsTable::Id> changed;
    for (int id = 0; id < stored.size(); ++id) {
        if (stored.at(id) != m_values.at(id)) {
            m_values[id] = stored.at(id);
            changed.append(SettingsTable::Id(id));
        }
    }
    for (SettingsTable::Id id : changed)
        emitChanged(id);
}

int Settings::minimum(const QString &key) const
{
    const SettingsTable::Row *row = SettingsTable::find(key);
    return row ? row->minimum : 0;
}

int Settings::maximum(const QString &key) const
{
    const SettingsTable::Row *row = SettingsTable::find(key);
    return row ? row->maximum : 0;
}

void Settings::set(SettingsTable::Id id, const QVariant &value)
{
    const SettingsTable::Row &row = SettingsTable::settingRow(id);
    QVariant wanted = row.bounded(value);
    // The language is stored in the one form every reader compares.
    if (id == SettingsTable::preferredSummaryLanguage)
        wanted = normalizedSummaryLangCode(wanted.toString());
    if (wanted == m_values.at(id))
        return;
    makePrivatePath(ConfigFile::dataDirPath());
    const bool written = ConfigFile::update(
        [&](QJsonObject &object) { object.insert(QLatin1String(row.key), QJsonValue::fromVariant(wanted)); });
    if (!written) {
        qWarning() << "Cannot write config file:" << ConfigFile::filePath();
        return;
    }
    // followFile has taken the written value already, unless the file reads back otherwise.
    if (m_values.at(id) != wanted) {
        m_values[id] = wanted;
        emitChanged(id);
    }
}

void Settings::emitChanged(SettingsTable::Id id)
{
    switch (id) {
#define SORVANE_SETTING_EMIT(type, key, ...)                                                                        \
    case SettingsTable::key:                                                                                       \
        emit key##Changed();                                                                                        \
        break;
        SORVANE_SETTINGS(SORVANE_SETTING_EMIT)
#undef SORVANE_SETTING_EMIT
    case SettingsTable::SettingCount:
        break;
    }
}

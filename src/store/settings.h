#ifndef SETTINGS_H
#define SETTINGS_H

#include "store/settingstable.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVector>

// The settings of the settings table for the interface: one property per row, named as its
// key, with its change signal. It reads the configuration file when made, and again whenever
// the file is written in this process (a saveConfig or saveConfigValue elsewhere): each
// property that now differs changes and signals once. A stored value that is not usable (an
// integer outside its limits) shows as the default. Setting a property holds an integer
// within its limits and merges that one key into the file; a change that cannot be written
// is logged and the property keeps its value.
class Settings : public QObject
{
    Q_OBJECT
#define SORVANE_SETTING_PROPERTY(type, key, Key, ...) Q_PROPERTY(type key READ key WRITE set##Key NOTIFY key##Changed)
    SORVANE_SETTINGS(SORVANE_SETTING_PROPERTY)
#undef SORVANE_SETTING_PROPERTY

public:
    explicit Settings(QObject *parent = nullptr);

#define SORVANE_SETTING_ACCESSORS(type, key, Key, ...)                                                              \
    type key() const { return m_values.at(SettingsTable::key).value<type>(); }                                     \
    void set##Key(const type &value) { set(SettingsTable::key, QVariant::fromValue<type>(value)); }
    SORVANE_SETTINGS(SORVANE_SETTING_ACCESSORS)
#undef SORVANE_SETTING_ACCESSORS

    // The limits of an integer setting, the same for every page; 0 for other keys.
    Q_INVOKABLE int minimum(const QString &key) const;
    Q_INVOKABLE int maximum(const QString &key) const;

signals:
#define SORVANE_SETTING_SIGNAL(type, key, ...) void key##Changed();
    SORVANE_SETTINGS(SORVANE_SETTING_SIGNAL)
#undef SORVANE_SETTING_SIGNAL

private:
    static QVector<QVariant> storedValues();
    void followFile();
    void set(SettingsTable::Id id, const QVariant &value);
    void emitChanged(SettingsTable::Id id);

    QVector<QVariant> m_values;
};

#endif // SETTINGS_H

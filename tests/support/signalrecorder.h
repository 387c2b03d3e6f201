#ifndef SIGNALRECORDER_H
#define SIGNALRECORDER_H

#include <QList>
#include <QMetaMethod>
#include <QObject>
#include <QStringList>

// Records every signal of an object, in the order they are emitted, as readable text:
// "name(arg, arg)" with strings as they are, numbers and booleans in text, lists, maps and
// JSON arrays in compact JSON. A property's notify signal is recorded as "property=value",
// the value read when the signal is emitted (so busyChanged reads "busy=true").
class SignalRecorder : public QObject
{
public:
    explicit SignalRecorder(QObject *target);

    QStringList entries() const { return m_entries; }
    void clear() { m_entries.clear(); }

    int qt_metacall(QMetaObject::Call call, int methodId, void **arguments) override;

private:
    void record(int index, void **arguments);

    QObject *m_target;
    QList<QMetaMethod> m_signals;
    QStringList m_entries;
};

#endif // SIGNALRECORDER_H

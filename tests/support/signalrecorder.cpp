#include "signalrecorder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMetaProperty>
#include <QVariant>

namespace {

QString render(const QVariant &value)
{
    switch (static_cast<int>(value.type())) {
    case QMetaType::QString:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::Bool:
        return value.toString();
    default:
        break;
    }
    const QJsonValue json = QJsonValue::fromVariant(value);
    if (json.isArray())
        return QString::fromUtf8(QJsonDocument(json.toArray()).toJson(QJsonDocument::Compact));
    if (json.isObject())
        return QString::fromUtf8(QJsonDocument(json.toObject()).toJson(QJsonDocument::Compact));
    return value.toString();
}

} // namespace

SignalRecorder::SignalRecorder(QObject *target)
    : m_target(target)
{
    const QMetaObject *meta = target->metaObject();
    const int slotBase = QObject::staticMetaObject.methodCount();
    for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() != QMetaMethod::Signal)
            continue;
        QMetaObject::connect(target, i, this, slotBase + m_signals.size(), Qt::DirectConnection, nullptr);
        m_signals.append(method);
    }
}

int SignalRecorder::qt_metacall(QMetaObject::Call call, int methodId, void **arguments)
{
    methodId = QObject::qt_metacall(call, methodId, arguments);
    if (methodId < 0)
        return methodId;
    if (call == QMetaObject::InvokeMetaMethod) {
        if (methodId < m_signals.size())
            record(methodId, arguments);
        methodId -= m_signals.size();
    }
    return methodId;
}

void SignalRecorder::record(int index, void **arguments)
{
    const QMetaMethod method = m_signals.at(index);
    const QMetaObject *meta = m_target->metaObject();
    for (int p = 0; p < meta->propertyCount(); ++p) {
        const QMetaProperty property = meta->property(p);
        if (property.hasNotifySignal() && property.notifySignalIndex() == method.methodIndex()) {
            m_entries.append(QString::fromLatin1(property.name()) + QLatin1Char('=')
                             + render(property.read(m_target)));
            return;
        }
    }
    QStringList values;
    for (int a = 0; a < method.parameterCount(); ++a)
        values.append(render(QVariant(method.parameterType(a), arguments[a + 1])));
    QString entry = QString::fromLatin1(method.name());
    if (!values.isEmpty())
        entry += QLatin1Char('(') + values.join(QLatin1String(", ")) + QLatin1Char(')');
    m_entries.append(entry);
}

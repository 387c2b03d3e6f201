#include "recordlists.h"

#include <QVariantMap>

QStringList memberOfEach(const QVariantList &maps, const QString &key)
{
    QStringList values;
    values.reserve(maps.size());
    for (const QVariant &map : maps)
        values.append(map.toMap().value(key).toString());
    return values;
}

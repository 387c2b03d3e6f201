#ifndef RECORDLISTS_H
#define RECORDLISTS_H

#include <QString>
#include <QStringList>
#include <QVariantList>

// One member of every map in a list, as text, in list order ("id" of each summary record,
// "url" of each link), so that a test compares one readable list.
QStringList memberOfEach(const QVariantList &maps, const QString &key);

#endif // RECORDLISTS_H

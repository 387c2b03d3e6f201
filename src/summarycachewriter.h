#ifndef SUMMARYCACHEWRITER_H
#define SUMMARYCACHEWRITER_H

#include <QObject>

class SummaryCacheWriter : public QObject
{
    Q_OBJECT
public:
    explicit SummaryCacheWriter(QObject *parent = nullptr);
};

#endif // SUMMARYCACHEWRITER_H

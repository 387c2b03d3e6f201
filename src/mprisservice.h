#ifndef MPRISSERVICE_H
#define MPRISSERVICE_H

#include <QObject>

class MprisService : public QObject
{
    Q_OBJECT
public:
    explicit MprisService(QObject *parent = nullptr);
};

#endif // MPRISSERVICE_H

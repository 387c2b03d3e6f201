#ifndef SUMMARIZERCLIENT_H
#define SUMMARIZERCLIENT_H

#include <QObject>

class SummarizerClient : public QObject
{
    Q_OBJECT
public:
    explicit SummarizerClient(QObject *parent = nullptr);
};

#endif // SUMMARIZERCLIENT_H

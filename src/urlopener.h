#ifndef URLOPENER_H
#define URLOPENER_H

#include <QObject>

class UrlOpener : public QObject
{
    Q_OBJECT
public:
    explicit UrlOpener(QObject *parent = nullptr);
};

#endif // URLOPENER_H

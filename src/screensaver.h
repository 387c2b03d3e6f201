#ifndef SCREENSAVER_H
#define SCREENSAVER_H

#include <QObject>

class ScreenSaver : public QObject
{
    Q_OBJECT
public:
    explicit ScreenSaver(QObject *parent = nullptr);
};

#endif // SCREENSAVER_H

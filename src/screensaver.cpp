#include "screensaver.h"

ScreenSaver::ScreenSaver(QObject *parent)
    : QObject(parent)
{
}

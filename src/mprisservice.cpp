#include "mprisservice.h"

MprisService::MprisService(QObject *parent)
    : QObject(parent)
{
}

#include "urlopener.h"

UrlOpener::UrlOpener(QObject *parent)
    : QObject(parent)
{
}

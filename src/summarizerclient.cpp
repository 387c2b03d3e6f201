#include "summarizerclient.h"

SummarizerClient::SummarizerClient(QObject *parent)
    : QObject(parent)
{
}

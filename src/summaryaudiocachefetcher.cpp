#include "summaryaudiocachefetcher.h"

SummaryAudioCacheFetcher::SummaryAudioCacheFetcher(QObject *parent)
    : QObject(parent)
{
}

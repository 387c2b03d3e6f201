#ifndef SUMMARYAUDIOCACHEFETCHER_H
#define SUMMARYAUDIOCACHEFETCHER_H

#include <QObject>

class SummaryAudioCacheFetcher : public QObject
{
    Q_OBJECT
public:
    explicit SummaryAudioCacheFetcher(QObject *parent = nullptr);
};

#endif // SUMMARYAUDIOCACHEFETCHER_H

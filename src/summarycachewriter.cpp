#include "summarycachewriter.h"

SummaryCacheWriter::SummaryCacheWriter(QObject *parent)
    : QObject(parent)
{
}

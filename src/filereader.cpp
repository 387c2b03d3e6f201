#include "filereader.h"

FileReader::FileReader(QObject *parent)
    : QObject(parent)
{
}

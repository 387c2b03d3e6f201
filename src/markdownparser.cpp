#include "markdownparser.h"

MarkdownParser::MarkdownParser(QObject *parent)
    : QObject(parent)
{
}

#ifndef MARKDOWNPARSER_H
#define MARKDOWNPARSER_H

#include <QObject>

class MarkdownParser : public QObject
{
    Q_OBJECT
public:
    explicit MarkdownParser(QObject *parent = nullptr);
};

#endif // MARKDOWNPARSER_H

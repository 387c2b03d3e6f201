#ifndef MARKDOWNPARSER_H
#define MARKDOWNPARSER_H

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

// Markdown helpers for the reader: replaces inline images and links by their texts, lists
// links and images, finds the first heading and strips symbols. Holds no state.
class MarkdownParser : public QObject
{
    Q_OBJECT
public:
    // One link or image found in a text.
    struct LinkInfo
    {
        QString altText;
        QString url;
        int position; // start of the whole match, in UTF-16 code units
    };

    explicit MarkdownParser(QObject *parent = nullptr);

    // The symbol cleaning keeps letters, numbers, whitespace and ten ASCII marks
    // (! , - . / : ; ? \ _); every other UTF-16 code unit, each half of a surrogate pair
    // included, is replaced by a space. Shared with the word splitter.
    static bool keepsCharacter(QChar c)
    {
        const ushort u = c.unicode();
        if (u < 0x80) {
            return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
                || u == ' ' || (u >= 0x09 && u <= 0x0d) || u == '!' || u == ',' || u == '-' || u == '.'
                || u == '/' || u == ':' || u == ';' || u == '?' || u == '\\' || u == '_';
        }
        return c.isLetterOrNumber() || c.isSpace();
    }

    Q_INVOKABLE QString parseMarkdown(const QString &content) const;
    Q_INVOKABLE QVariantList extractLinks(const QString &content) const;
    Q_INVOKABLE QVariantList extractImages(const QString &content) const;
    Q_INVOKABLE QString extractTitle(const QString &content, const QString &defaultTitle) const;
    Q_INVOKABLE QString cleanText(const QString &text) const;

private:
    QString processMarkdownImages(const QString &content) const;
    QString processMarkdownLinks(const QString &content) const;
    QList<LinkInfo> findMarkdownLinks(const QString &content) const;
    QList<LinkInfo> findMarkdownImages(const QString &content) const;
};

#endif // MARKDOWNPARSER_H

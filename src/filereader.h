#ifndef FILEREADER_H
#define FILEREADER_H

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

// Turns a text into the display units of the speed reader: loads a text or Markdown file and
// publishes its units and its links and images, or splits any string on request.
class FileReader : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList words READ words NOTIFY wordsChanged)
    Q_PROPERTY(QVariantList links READ links NOTIFY linksChanged)

public:
    explicit FileReader(QObject *parent = nullptr);

    QStringList words() const { return m_words; }
    QVariantList links() const { return m_links; }

    Q_INVOKABLE bool loadFile(const QString &filePath);
    Q_INVOKABLE QStringList splitByWhitespace(const QString &content, bool cleanSpecialChars = true) const;

    // Decodes the bytes of a text file: UTF-8, unless a Unicode byte-order mark names another
    // encoding; without a mark, bytes that are not UTF-8 are read as windows-1252. CR LF line
    // ends become LF. *lossless (when given) tells whether every byte decoded in UTF-8 or the
    // marked encoding; it is false when windows-1252 was used, or when bytes of the marked
    // encoding did not decode (they are replaced by U+FFFD). The result never depends on the
    // process locale.
    static QString decodeText(const QByteArray &bytes, bool *lossless = nullptr);

signals:
    void wordsChanged();
    void linksChanged();

private:
    QString stripPunctuation(QString word) const;

    QStringList m_words;
    QVariantList m_links;
};

#endif // FILEREADER_H

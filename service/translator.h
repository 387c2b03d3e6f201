#ifndef SORVANE_SERVICE_TRANSLATOR_H
#define SORVANE_SERVICE_TRANSLATOR_H

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

#include <mutex>
#include <optional>

// Machine translation with Apertium, run as a subprocess: an argument list (no shell), the text
// on standard input, and a time limit.
class Translator
{
public:
    explicit Translator(QString program = QStringLiteral("apertium"), int timeoutMs = 60000);

    // Whether an installed language pair translates between the two-letter codes.
    bool canTranslate(const QString &from, const QString &to);
    // Every pair of two-letter codes an installed language pair translates, sorted: those
    // canTranslate accepts, so that a pair listed is a pair that works.
    QList<QPair<QString, QString>> pairs();
    std::optional<QString> translate(const QString &text, const QString &from, const QString &to, QString *error);

    // A summary's title and body in one Apertium run, each given back trimmed.
    struct TitleAndBody
    {
        QString title;
        QString body;
    };
    std::optional<TitleAndBody> translateSummary(const QString &title, const QString &body, const QString &from,
                                                 const QString &to, QString *error);

private:
    QString modeFor(const QString &from, const QString &to);
    void loadModes();

    QString m_program;
    int m_timeoutMs;
    std::mutex m_mutex;
    bool m_loaded = false;
    QSet<QString> m_modes;
    QHash<QString, QString> m_threeLetter; // ISO 639-1 -> ISO 639-3
    QHash<QString, QString> m_twoLetter;   // ISO 639-3 -> ISO 639-1
};

#endif

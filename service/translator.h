#ifndef SORVANE_SERVICE_TRANSLATOR_H
#define SORVANE_SERVICE_TRANSLATOR_H

#include <QHash>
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
};

#endif

#include "translator.h"

#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <algorithm>

namespace {

// The ISO 639 tables of Debian's iso-codes package: Apertium names most pairs by the
// three-letter codes.
const char *const kIsoCodes = "/usr/share/iso-codes/json/iso_639-3.json";

// Marks that stand alone between the title and the body. Apertium reads none of them as a word
// and passes each through as it is.
const char16_t kMarkers[] = {u'\u00B6', u'\u00A7', u'\u203B', u'\u2042', u'\u2021'};

} // namespace

Translator::Translator(QString program, int timeoutMs)
    : m_program(std::move(program))
    , m_timeoutMs(timeoutMs)
{
}

void Translator::loadModes()
{
    if (m_loaded)
        return;
    m_loaded = true;
    QProcess list;
    list.start(m_program, {QStringLiteral("-l")});
    if (!list.waitForStarted(10000) || !list.waitForFinished(10000) || list.exitCode() != 0) {
        qWarning().noquote() << "[translate] Cannot list Apertium's language pairs:" << list.errorString();
        list.kill();
        list.waitForFinished(1000);
        return;
    }
    const QList<QByteArray> lines = list.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        const QString mode = QString::fromUtf8(line).trimmed();
        if (!mode.isEmpty())
            m_modes.insert(mode);
    }
    QFile iso(QString::fromLatin1(kIsoCodes));
    if (iso.open(QIODevice::ReadOnly)) {
        const QJsonArray languages = QJsonDocument::fromJson(iso.readAll()).object().value(QStringLiteral("639-3")).toArray();
        for (const QJsonValue &language : languages) {
            const QJsonObject o = language.toObject();
            const QString two = o.value(QStringLiteral("alpha_2")).toString();
            if (!two.isEmpty()) {
                const QString three = o.value(QStringLiteral("alpha_3")).toString();
                m_threeLetter.insert(two, three);
                m_twoLetter.insert(three, two);
            }
        }
    }
}

QString Translator::modeFor(const QString &from, const QString &to)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    loadModes();
    const QStringList candidates{from + QLatin1Char('-') + to,
                                 m_threeLetter.value(from, from) + QLatin1Char('-') + m_threeLetter.value(to, to)};
    for (const QString &mode : candidates)
        if (m_modes.contains(mode))
            return mode;
    return QString();
}

QList<QPair<QString, QString>> Translator::pairs()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    loadModes();
    // A mode names its pair by two- or three-letter codes ("en-es", "eng-spa"); a mode with
    // more to its name ("spa-eng_US", "eng-spa-tagger") is a variant that modeFor never picks.
    const auto twoLetter = [this](const QString &code) {
        if (code.size() == 3)
            return m_twoLetter.value(code);
        return code.size() == 2 && code.at(0).isLower() && code.at(1).isLower() ? code : QString();
    };
    QSet<QPair<QString, QString>> found;
    for (const QString &mode : qAsConst(m_modes)) {
        const QStringList parts = mode.split(QLatin1Char('-'));
        if (parts.size() != 2)
            continue;
        const QString from = twoLetter(parts.at(0));
        const QString to = twoLetter(parts.at(1));
        if (!from.isEmpty() && !to.isEmpty() && from != to)
            found.insert(qMakePair(from, to));
    }
    QList<QPair<QString, QString>> sorted = found.values();
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

bool Translator::canTranslate(const QString &from, const QString &to)
{
    return from.size() == 2 && to.size() == 2 && !modeFor(from, to).isEmpty();
}

std::optional<QString> Translator::translate(const QString &text, const QString &from, const QString &to,
                                             QString *error)
{
    const QString mode = modeFor(from, to);
    if (mode.isEmpty()) {
        *error = QStringLiteral("no language pair from %1 to %2").arg(from, to);
        return std::nullopt;
    }
    QProcess apertium;
    // -u: unknown words are passed through without Apertium's "*" marks.
    apertium.start(m_program, {QStringLiteral("-u"), QStringLiteral("-f"), QStringLiteral("txt"), mode});
    if (!apertium.waitForStarted(10000)) {
        *error = QStringLiteral("cannot start %1: %2").arg(m_program, apertium.errorString());
        return std::nullopt;
    }
    apertium.write(text.toUtf8());
    apertium.closeWriteChannel();
    if (!apertium.waitForFinished(m_timeoutMs)) {
        apertium.kill();
        apertium.waitForFinished(1000);
        *error = QStringLiteral("Apertium took longer than %1 ms").arg(m_timeoutMs);
        return std::nullopt;
    }
    if (apertium.exitStatus() != QProcess::NormalExit || apertium.exitCode() != 0) {
        *error = QStringLiteral("Apertium failed: %1").arg(QString::fromUtf8(apertium.readAllStandardError()).trimmed());
        return std::nullopt;
    }
    return QString::fromUtf8(apertium.readAllStandardOutput());
}

std::optional<Translator::TitleAndBody> Translator::translateSummary(const QString &title, const QString &body,
                                                                     const QString &from, const QString &to,
                                                                     QString *error)
{
    // One run: the title, a line holding only a mark that neither text holds, and the body. The
    // blank lines end a sentence on either side, so neither text runs into the other, and
    // the output is split again at the mark.
    for (const char16_t mark : kMarkers) {
        const QChar marker(mark);
        if (title.contains(marker) || body.contains(marker))
            continue;
        const QString separator = QStringLiteral("\n\n") + marker + QStringLiteral("\n\n");
        const auto joined = translate(title + separator + body, from, to, error);
        if (!joined)
            return std::nullopt;
        if (joined->count(marker) != 1)
            break;
        const int at = joined->indexOf(marker);
        return TitleAndBody{joined->left(at).trimmed(), joined->mid(at + 1).trimmed()};
    }
    // Texts that hold every mark (or a mark that did not come back once): one run each.
    qInfo().noquote() << "[translate] The title and the body are translated one after the other";
    const auto translatedTitle = translate(title, from, to, error);
    const auto translatedBody = translatedTitle ? translate(body, from, to, error) : std::nullopt;
    if (!translatedBody)
        return std::nullopt;
    return TitleAndBody{translatedTitle->trimmed(), translatedBody->trimmed()};
}

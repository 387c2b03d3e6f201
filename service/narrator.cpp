#include "narrator.h"

#include <QBuffer>
#include <QDebug>

#include <espeak-ng/speak_lib.h>
#include <lame/lame.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

const int kBitrateKbps = 32;

struct LameDeleter
{
    void operator()(lame_global_flags *flags) const { lame_close(flags); }
};

// One narration on its way from espeak-ng's callback through LAME to the output.
struct Encoding
{
    lame_global_flags *lame = nullptr;
    QIODevice *out = nullptr;
    const std::atomic<bool> *stop = nullptr;
    std::vector<unsigned char> buffer;
    qint64 samples = 0;
    bool stopped = false;
    QString error;

    bool write(int bytes)
    {
        if (bytes < 0) {
            error = QStringLiteral("LAME failed (%1)").arg(bytes);
            return false;
        }
        if (bytes > 0 && out->write(reinterpret_cast<const char *>(buffer.data()), bytes) != bytes) {
            error = QStringLiteral("cannot write the narration: %1").arg(out->errorString());
            return false;
        }
        return true;
    }
};

// espeak-ng hands over each piece of sound as it is made; returning 1 ends the speaking.
int encodeSamples(short *samples, int count, espeak_EVENT *events)
{
    if (!events || !events->user_data)
        return 0;
    auto *encoding = static_cast<Encoding *>(events->user_data);
    if (encoding->stop && encoding->stop->load()) {
        encoding->stopped = true;
        return 1;
    }
    if (!samples || count <= 0)
        return 0;
    // LAME's own bound for one call: 1.25 times the samples and 7200 bytes.
    const size_t needed = size_t(count) + size_t(count) / 4 + 7200;
    if (encoding->buffer.size() < needed)
        encoding->buffer.resize(needed);
    // Mono: the same buffer is passed as both channels and only the left one is used.
    const int written = lame_encode_buffer(encoding->lame, samples, samples, count, encoding->buffer.data(),
                                           int(encoding->buffer.size()));
    if (!encoding->write(written))
        return 1;
    encoding->samples += count;
    return 0;
}

} // namespace

// espeak-ng is one instance per process and does not start again after espeak_Terminate, so
// it is started once, on first use, and lives as long as the process.
std::mutex Narrator::s_mutex;
int Narrator::s_sampleRate = 0;
QStringList Narrator::s_voices;
bool Narrator::s_voicesListed = false;

Narrator::Narrator() = default;
Narrator::~Narrator() = default;

bool Narrator::ensureInitialized()
{
    if (s_sampleRate == 0) {
        const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0);
        s_sampleRate = rate > 0 ? rate : -1;
        if (s_sampleRate > 0)
            espeak_SetSynthCallback(encodeSamples);
        else
            qWarning().noquote() << "[narrate] espeak-ng cannot start";
    }
    return s_sampleRate > 0;
}

bool Narrator::selectVoice(const QString &language)
{
    const QByteArray name = language.toLatin1();
    espeak_VOICE voice;
    std::memset(&voice, 0, sizeof voice);
    voice.languages = name.constData();
    return espeak_SetVoiceByProperties(&voice) == EE_OK;
}

bool Narrator::hasVoice(const QString &language)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return language.size() == 2 && ensureInitialized() && selectVoice(language);
}

QStringList Narrator::voices()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    if (s_voicesListed || !ensureInitialized())
        return s_voices;
    s_voicesListed = true;
    // Each voice names its languages as a list of a priority byte and a name ("en-gb"),
    // ended by a zero byte; the name's first part is the language.
    QStringList candidates;
    for (const espeak_VOICE *const *voice = espeak_ListVoices(nullptr); voice && *voice; ++voice) {
        for (const char *entry = (*voice)->languages; entry && *entry; entry += std::strlen(entry + 1) + 2) {
            const QString language = QString::fromLatin1(entry + 1).section(QLatin1Char('-'), 0, 0);
            if (language.size() == 2 && language.at(0).isLower() && language.at(1).isLower()
                && !candidates.contains(language))
                candidates.append(language);
        }
    }
    for (const QString &language : qAsConst(candidates)) {
        if (selectVoice(language))
            s_voices.append(language);
    }
    s_voices.sort();
    return s_voices;
}

int Narrator::wordCount(const QString &text)
{
    int words = 0;
    bool inWord = false;
    for (const QChar c : text) {
        const bool wordChar = c.isLetterOrNumber() || c.isMark();
        if (wordChar && !inWord)
            ++words;
        inWord = wordChar;
    }
    return words;
}

QString Narrator::lengthProblem(const QString &text)
{
    const int words = wordCount(text);
    if (words <= kMaxWords)
        return QString();
    return QStringLiteral("The text is too long to narrate: %1 words, at most %2 (about an hour of speech)")
        .arg(words)
        .arg(kMaxWords);
}

std::optional<Narrator::Narration> Narrator::narrate(const QString &text, const QString &language, QIODevice &out,
                                                 const std::atomic<bool> *stop, QString *error)
{
    const QString tooLong = lengthProblem(text);
    if (!tooLong.isEmpty()) {
        *error = tooLong;
        return std::nullopt;
    }
    std::lock_guard<std::mutex> lock(s_mutex);
    if (!ensureInitialized()) {
        *error = QStringLiteral("espeak-ng cannot start");
        return std::nullopt;
    }
    if (!selectVoice(language)) {
        *error = QStringLiteral("no espeak-ng voice for %1").arg(language);
        return std::nullopt;
    }

    std::unique_ptr<lame_global_flags, LameDeleter> lame(lame_init());
    if (!lame) {
        *error = QStringLiteral("LAME cannot start");
        return std::nullopt;
    }
    lame_set_in_samplerate(lame.get(), s_sampleRate);
    lame_set_num_channels(lame.get(), 1);
    lame_set_mode(lame.get(), MONO);
    lame_set_brate(lame.get(), kBitrateKbps);
    lame_set_VBR(lame.get(), vbr_off);
    // No Xing/Info header frame: the stream is constant bit rate and players measure it.
    lame_set_bWriteVbrTag(lame.get(), 0);
    if (lame_init_params(lame.get()) < 0) {
        *error = QStringLiteral("LAME rejected its settings");
        return std::nullopt;
    }

    Encoding encoding;
    encoding.lame = lame.get();
    encoding.out = &out;
    encoding.stop = stop;
    const QByteArray utf8 = text.toUtf8();
    const espeak_ERROR result = espeak_Synth(utf8.constData(), size_t(utf8.size()) + 1, 0, POS_CHARACTER, 0,
                                             espeakCHARS_UTF8, nullptr, &encoding);
    if (encoding.stopped) {
        *error = QStringLiteral("stopped");
        return std::nullopt;
    }
    if (!encoding.error.isEmpty()) {
        *error = encoding.error;
        return std::nullopt;
    }
    if (result != EE_OK) {
        *error = QStringLiteral("espeak-ng could not speak the text (%1)").arg(int(result));
        return std::nullopt;
    }
    if (encoding.samples == 0) {
        *error = QStringLiteral("espeak-ng produced no sound");
        return std::nullopt;
    }
    encoding.buffer.resize(std::max<size_t>(encoding.buffer.size(), 7200));
    if (!encoding.write(lame_encode_flush(lame.get(), encoding.buffer.data(), int(encoding.buffer.size())))) {
        *error = encoding.error;
        return std::nullopt;
    }
    Narration narration;
    narration.frames = lame_get_frameNum(lame.get());
    narration.sampleRate = lame_get_out_samplerate(lame.get());
    narration.samplesPerFrame = lame_get_framesize(lame.get());
    return narration;
}

std::optional<Narrator::Narration> Narrator::narrate(const QString &text, const QString &language, QString *error)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    auto narration = narrate(text, language, buffer, nullptr, error);
    if (narration)
        narration->mp3 = buffer.data();
    return narration;
}

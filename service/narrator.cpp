#include "narrator.h"

#include <QDebug>

#include <espeak-ng/speak_lib.h>
#include <lame/lame.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

const int kBitrateKbps = 32;

int collectSamples(short *samples, int count, espeak_EVENT *events)
{
    if (samples && count > 0 && events && events->user_data) {
        auto *pcm = static_cast<std::vector<short> *>(events->user_data);
        pcm->insert(pcm->end(), samples, samples + count);
    }
    return 0;
}

struct LameDeleter
{
    void operator()(lame_global_flags *flags) const { lame_close(flags); }
};

} // namespace

// espeak-ng is one instance per process and does not start again after espeak_Terminate, so
// it is started once, on first use, and lives as long as the process.
std::mutex Narrator::s_mutex;
int Narrator::s_sampleRate = 0;

Narrator::Narrator() = default;
Narrator::~Narrator() = default;

bool Narrator::ensureInitialized()
{
    if (s_sampleRate == 0) {
        const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0);
        s_sampleRate = rate > 0 ? rate : -1;
        if (s_sampleRate > 0)
            espeak_SetSynthCallback(collectSamples);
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

std::optional<Narrator::Audio> Narrator::narrate(const QString &text, const QString &language, QString *error)
{
    std::vector<short> pcm;
    int inputRate = 0;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        if (!ensureInitialized()) {
            *error = QStringLiteral("espeak-ng cannot start");
            return std::nullopt;
        }
        if (!selectVoice(language)) {
            *error = QStringLiteral("no espeak-ng voice for %1").arg(language);
            return std::nullopt;
        }
        const QByteArray utf8 = text.toUtf8();
        const espeak_ERROR result = espeak_Synth(utf8.constData(), size_t(utf8.size()) + 1, 0, POS_CHARACTER, 0,
                                                 espeakCHARS_UTF8, nullptr, &pcm);
        if (result != EE_OK) {
            *error = QStringLiteral("espeak-ng could not speak the text (%1)").arg(int(result));
            return std::nullopt;
        }
        inputRate = s_sampleRate;
    }
    if (pcm.empty()) {
        *error = QStringLiteral("espeak-ng produced no sound");
        return std::nullopt;
    }

    std::unique_ptr<lame_global_flags, LameDeleter> lame(lame_init());
    if (!lame) {
        *error = QStringLiteral("LAME cannot start");
        return std::nullopt;
    }
    lame_set_in_samplerate(lame.get(), inputRate);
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

    Audio audio;
    const size_t chunk = 8192;
    std::vector<unsigned char> out(chunk + chunk / 4 + 7200);
    for (size_t offset = 0; offset < pcm.size(); offset += chunk) {
        const int count = int(std::min(chunk, pcm.size() - offset));
        // Mono: the same buffer is passed as both channels and only the left one is used.
        const int written = lame_encode_buffer(lame.get(), pcm.data() + offset, pcm.data() + offset, count,
                                               out.data(), int(out.size()));
        if (written < 0) {
            *error = QStringLiteral("LAME failed (%1)").arg(written);
            return std::nullopt;
        }
        audio.mp3.append(reinterpret_cast<const char *>(out.data()), written);
    }
    const int tail = lame_encode_flush(lame.get(), out.data(), int(out.size()));
    if (tail < 0) {
        *error = QStringLiteral("LAME failed to finish (%1)").arg(tail);
        return std::nullopt;
    }
    audio.mp3.append(reinterpret_cast<const char *>(out.data()), tail);
    audio.frames = lame_get_frameNum(lame.get());
    audio.sampleRate = lame_get_out_samplerate(lame.get());
    audio.samplesPerFrame = lame_get_framesize(lame.get());
    return audio;
}

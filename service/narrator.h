#ifndef SORVANE_SERVICE_NARRATOR_H
#define SORVANE_SERVICE_NARRATOR_H

#include <QByteArray>
#include <QString>

#include <mutex>
#include <optional>

// Speech with espeak-ng's library, encoded to MP3 with LAME. espeak-ng keeps global state, so
// one narration is spoken at a time in the whole process.
class Narrator
{
public:
    struct Audio
    {
        QByteArray mp3;
        qint64 frames = 0;       // MPEG frames, as the encoder counted them
        int sampleRate = 0;      // of the MP3 stream
        int samplesPerFrame = 0;
        qint64 durationMs() const
        {
            return sampleRate > 0 ? (frames * samplesPerFrame * 1000 + sampleRate / 2) / sampleRate : 0;
        }
    };

    Narrator();
    ~Narrator();
    Narrator(const Narrator &) = delete;
    Narrator &operator=(const Narrator &) = delete;

    bool hasVoice(const QString &language);
    std::optional<Audio> narrate(const QString &text, const QString &language, QString *error);

private:
    static bool ensureInitialized();
    static bool selectVoice(const QString &language);

    static std::mutex s_mutex;
    static int s_sampleRate; // of espeak-ng's output; 0 until started, -1 when that failed
};

#endif

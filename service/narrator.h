#ifndef SORVANE_SERVICE_NARRATOR_H
#define SORVANE_SERVICE_NARRATOR_H

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <mutex>
#include <optional>

class QIODevice;

// Speech with espeak-ng's library, encoded to MP3 with LAME as it is spoken, so that memory
// stays small however long the text. espeak-ng keeps global state, so one narration is spoken
// at a time in the whole process.
class Narrator
{
public:
    // About an hour of speech at espeak-ng's 175 words a minute.
    static constexpr int kMaxWords = 10500;

    struct Narration
    {
        QByteArray mp3;          // only when narrated into memory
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
    // The two-letter codes of every language hasVoice accepts, sorted; found once per process.
    QStringList voices();
    // Words as a listener hears them: runs of letters or digits.
    static int wordCount(const QString &text);
    // Why the text cannot be narrated (too long), or empty when it can.
    static QString lengthProblem(const QString &text);

    // Speaks the text into out as MP3. When stop becomes true, speaking ends with an error.
    std::optional<Narration> narrate(const QString &text, const QString &language, QIODevice &out,
                                 const std::atomic<bool> *stop, QString *error);
    // The same, with the MP3 kept in Narration::mp3.
    std::optional<Narration> narrate(const QString &text, const QString &language, QString *error);

private:
    static bool ensureInitialized();
    static bool selectVoice(const QString &language);

    static std::mutex s_mutex;
    static int s_sampleRate; // of espeak-ng's output; 0 until started, -1 when that failed
    static QStringList s_voices;
    static bool s_voicesListed;
};

#endif

#ifndef SUMMARYRECORD_H
#define SUMMARYRECORD_H

#include <QString>
#include <QVariantMap>

// The members of a summary record, as its JSON file and the service name them, in one place:
// the store, the index, the list model and the sync read and write a summary through these
// names, and what the app makes of a member (a summary made from a file of the reading
// folder, the host a summary comes from) is answered here.
namespace SummaryKey {

inline QString id() { return QStringLiteral("id"); }
inline QString title() { return QStringLiteral("title"); }
inline QString source() { return QStringLiteral("source"); }
inline QString status() { return QStringLiteral("status"); }
// The older form of the reading state: a boolean read flag.
inline QString readStatus() { return QStringLiteral("read_status"); }
inline QString createdAt() { return QStringLiteral("created_at"); }
inline QString language() { return QStringLiteral("language"); }
inline QString version() { return QStringLiteral("version"); }
inline QString markdownSummary() { return QStringLiteral("markdown_summary"); }
// The text prepared for display in the reader's language.
inline QString markdownSummaryView() { return QStringLiteral("markdown_summary_view"); }
inline QString translationLanguages() { return QStringLiteral("translation_languages"); }
// The translations by language code, each an object with its "markdown".
inline QString translations() { return QStringLiteral("translations"); }
inline QString translationMarkdown() { return QStringLiteral("markdown"); }
inline QString audioLanguages() { return QStringLiteral("audio_languages"); }
inline QString images() { return QStringLiteral("images"); }
inline QString links() { return QStringLiteral("links"); }
inline QString tags() { return QStringLiteral("tags"); }

} // namespace SummaryKey

namespace SummaryRecord {

// The source of a summary made from a file of the reading folder.
QString localFileSource();
// Whether a source names a file of the reading folder rather than a web page.
bool isLocalFile(const QString &source);
// The host of a web address without a leading "www.", or empty when the source is no
// absolute address (a file of the reading folder included).
QString hostOf(const QString &source);

// The members of a record as text.
inline QString id(const QVariantMap &record) { return record.value(SummaryKey::id()).toString(); }
inline QString title(const QVariantMap &record) { return record.value(SummaryKey::title()).toString(); }
inline QString source(const QVariantMap &record) { return record.value(SummaryKey::source()).toString(); }

} // namespace SummaryRecord

#endif // SUMMARYRECORD_H

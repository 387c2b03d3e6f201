#include "userhandle.h"

#include <QDebug>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uspoof.h>

#include <memory>

namespace {

const int kMaxLength = 64;

icu::UnicodeString toIcu(const QString &text)
{
    return icu::UnicodeString(reinterpret_cast<const char16_t *>(text.utf16()), int32_t(text.size()));
}

QString fromIcu(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

bool isVisible(UChar32 c)
{
    switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
        return false;
    default:
        // Fillers such as U+3164 are letters that show nothing.
        return !u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
    }
}

struct SpoofCheckerDeleter
{
    void operator()(USpoofChecker *checker) const { uspoof_close(checker); }
};

// Made once; ICU allows skeletons from one checker on many threads at once.
const USpoofChecker *spoofChecker()
{
    static const std::unique_ptr<USpoofChecker, SpoofCheckerDeleter> checker([] {
        UErrorCode status = U_ZERO_ERROR;
        USpoofChecker *made = uspoof_open(&status);
        if (U_FAILURE(status)) {
            qCritical() << "[accounts] Cannot load Unicode's confusable characters:" << u_errorName(status);
            uspoof_close(made);
            return static_cast<USpoofChecker *>(nullptr);
        }
        return made;
    }());
    return checker.get();
}

} // namespace

namespace UserHandle {

QString problem(const QString &handle)
{
    if (handle.isEmpty() || handle.size() > kMaxLength || handle != handle.trimmed())
        return QStringLiteral("The user handle must be 1 to %1 characters without surrounding spaces").arg(kMaxLength);
    const icu::UnicodeString text = toIcu(handle);
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        if (!isVisible(text.char32At(i)))
            return QStringLiteral("The user handle may hold only visible characters, "
                                  "no control or format characters");
    }
    return QString();
}

QString key(const QString &handle)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *folding = icu::Normalizer2::getNFKCCasefoldInstance(status);
    if (U_FAILURE(status)) {
        qCritical() << "[accounts] Cannot load Unicode's normalization data:" << u_errorName(status);
        return handle;
    }
    const icu::UnicodeString folded = folding->normalize(toIcu(handle), status);
    const USpoofChecker *checker = spoofChecker();
    if (U_FAILURE(status) || !checker)
        return fromIcu(folded);
    icu::UnicodeString skeleton;
    uspoof_getSkeletonUnicodeString(checker, 0, folded, skeleton, &status);
    return U_FAILURE(status) ? fromIcu(folded) : fromIcu(skeleton);
}

} // namespace UserHandle

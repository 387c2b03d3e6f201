#include "store/summaryrecord.h"

#include <QRegularExpression>

namespace SummaryRecord {

QString localFileSource()
{
    return QStringLiteral("local file");
}

bool isLocalFile(const QString &source)
{
    return source.startsWith(QLatin1String("local file"));
}

// The authority of an address with a scheme, as written (letter case and port kept).
QString hostOf(const QString &source)
{
    static const QRegularExpression address(QStringLiteral("^[a-z][a-z0-9+.-]*://([^/?#]+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    if (isLocalFile(source))
        return QString();
    const QRegularExpressionMatch match = address.match(source);
    if (!match.hasMatch())
        return QString();
    QString host = match.captured(1);
    if (host.startsWith(QLatin1String("www.")))
        host.remove(0, 4);
    return host;
}

} // namespace SummaryRecord

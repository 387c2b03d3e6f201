#include "urlopener.h"

#include <QDebug>
#include <QDesktopServices>
#include <QUrl>

UrlOpener::UrlOpener(QObject *parent)
    : QObject(parent)
{
}

bool UrlOpener::openUrl(const QString &url)
{
    if (url.isEmpty()) {
        qWarning() << "UrlOpener: Empty URL provided";
        return false;
    }

    QString prepared = url;
    if (!prepared.contains(QLatin1String("://")))
        prepared.prepend(QLatin1String("http://"));

    const QUrl parsed(prepared, QUrl::TolerantMode);
    if (parsed.isValid())
        return QDesktopServices::openUrl(parsed);

    qWarning() << "Invalid URL:" << prepared;
    return false;
}

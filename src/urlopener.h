#ifndef URLOPENER_H
#define URLOPENER_H

#include <QObject>
#include <QString>

// Hands a web address to the platform so that it opens in an external application,
// normally the browser.
class UrlOpener : public QObject
{
    Q_OBJECT
public:
    explicit UrlOpener(QObject *parent = nullptr);

    // True when the platform accepted the address. Text without "://" is taken as a web
    // address and gets "http://" in front.
    Q_INVOKABLE bool openUrl(const QString &url);
};

#endif // URLOPENER_H

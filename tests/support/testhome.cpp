#include "testhome.h"

#include <QDir>
#include <QStandardPaths>

TestHome::TestHome()
{
    apply();
}

TestHome::~TestHome() = default;

void TestHome::apply()
{
    const QString root = m_dir.path();
    QDir().mkpath(root + QLatin1String("/data"));
    QDir().mkpath(root + QLatin1String("/config"));
    QDir().mkpath(root + QLatin1String("/cache"));
    QDir().mkpath(root + QLatin1String("/runtime"));
    QFile::setPermissions(root + QLatin1String("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", root.toUtf8());
    qputenv("XDG_DATA_HOME", (root + QLatin1String("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + QLatin1String("/config")).toUtf8());
    qputenv("XDG_CACHE_HOME", (root + QLatin1String("/cache")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", (root + QLatin1String("/runtime")).toUtf8());
}

QString TestHome::dataDir() const
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(dir);
    return dir;
}

void TestHome::reset()
{
    const QStringList entries = QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString &entry : entries) {
        QFileInfo info(m_dir.path() + QLatin1Char('/') + entry);
        if (info.isDir() && !info.isSymLink())
            QDir(info.filePath()).removeRecursively();
        else
            QFile::remove(info.filePath());
    }
    apply();
}

#include "logrecorder.h"

LogRecorder *LogRecorder::s_current = nullptr;

namespace {
QString levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return QStringLiteral("debug");
    case QtInfoMsg: return QStringLiteral("info");
    case QtWarningMsg: return QStringLiteral("warning");
    case QtCriticalMsg: return QStringLiteral("critical");
    case QtFatalMsg: return QStringLiteral("fatal");
    }
    return QString();
}
} // namespace

LogRecorder::LogRecorder()
    : m_outer(s_current)
{
    s_current = this;
    m_previous = qInstallMessageHandler(&LogRecorder::handler);
}

LogRecorder::~LogRecorder()
{
    qInstallMessageHandler(m_previous);
    s_current = m_outer;
}

QStringList LogRecorder::lines(QtMsgType type) const
{
    const QString prefix = levelName(type) + QLatin1String(": ");
    QStringList result;
    for (const QString &line : m_lines) {
        if (line.startsWith(prefix))
            result.append(line.mid(prefix.size()));
    }
    return result;
}

void LogRecorder::handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Nested recorders all see the line; the handler that was there before the outermost
    // one (QTest's, for example) sees it once.
    QtMessageHandler previous = nullptr;
    for (LogRecorder *recorder = s_current; recorder; recorder = recorder->m_outer) {
        recorder->m_lines.append(levelName(type) + QLatin1String(": ") + message);
        previous = recorder->m_previous;
    }
    if (previous)
        previous(type, context, message);
}

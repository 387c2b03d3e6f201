#ifndef LOGRECORDER_H
#define LOGRECORDER_H

#include <QStringList>
#include <QtGlobal>

// Records every line of the Qt message log while it lives, as "<level>: <text>" with the
// levels debug, info, warning and critical. Lines still reach the previous handler.
class LogRecorder
{
public:
    LogRecorder();
    ~LogRecorder();

    QStringList lines() const { return m_lines; }
    // Only the texts logged at one level.
    QStringList lines(QtMsgType type) const;
    QString joined() const { return m_lines.join(QLatin1Char('\n')); }
    void clear() { m_lines.clear(); }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message);
    static LogRecorder *s_current;

    QStringList m_lines;
    QtMessageHandler m_previous;
    LogRecorder *m_outer;
};

#endif // LOGRECORDER_H

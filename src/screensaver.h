#ifndef SCREENSAVER_H
#define SCREENSAVER_H

#include <QObject>

class QTimer;

// Keeps the display lit while the user reads or listens: asks the phone's mode-control
// service (MCE) on the system bus to pause display blanking, and to cancel the pause
// afterwards. MCE lets a pause lapse after 60 seconds unless it is renewed, so while the
// pause is wanted it is renewed at a shorter interval.
class ScreenSaver : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool screenSaverEnabled READ screenSaverEnabled WRITE setScreenSaverEnabled
                   NOTIFY screenSaverEnabledChanged)

public:
    // Half of MCE's 60-second lapse: one late renewal still keeps the display lit.
    static constexpr int DefaultRenewalInterval = 30000;

    explicit ScreenSaver(QObject *parent = nullptr);

    bool screenSaverEnabled() const { return m_screenSaverEnabled; }
    // One blocking request to MCE per change of the value; setting the same value again
    // sends nothing. The value changes even when MCE cannot be reached or refuses.
    void setScreenSaverEnabled(bool enabled);

    // Milliseconds between renewals of a pause. Not visible to QML; tests shorten it.
    int renewalInterval() const;
    void setRenewalInterval(int milliseconds);

signals:
    void screenSaverEnabledChanged();

private:
    void renewPause();

    bool m_screenSaverEnabled;
    QTimer *m_renewalTimer;
};

#endif // SCREENSAVER_H

#ifndef SCREENSAVER_H
#define SCREENSAVER_H

#include <QObject>

// Keeps the display lit while the user reads or listens: asks the phone's mode-control
// service (MCE) on the system bus to pause display blanking, and to resume it afterwards.
class ScreenSaver : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool screenSaverEnabled READ screenSaverEnabled WRITE setScreenSaverEnabled
                   NOTIFY screenSaverEnabledChanged)

public:
    explicit ScreenSaver(QObject *parent = nullptr);

    bool screenSaverEnabled() const { return m_screenSaverEnabled; }
    // One blocking request to MCE per change of the value; setting the same value again
    // sends nothing. The value changes even when MCE cannot be reached or refuses.
    void setScreenSaverEnabled(bool enabled);

signals:
    void screenSaverEnabledChanged();

private:
    bool m_screenSaverEnabled;
};

#endif // SCREENSAVER_H

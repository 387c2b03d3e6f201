#ifndef TESTHOME_H
#define TESTHOME_H

#include <QString>
#include <QTemporaryDir>

// A private home for one test: HOME and the XDG data, config, cache and runtime folders point
// into a fresh temporary directory, so nothing touches the real user's files.
class TestHome
{
public:
    TestHome();
    ~TestHome();

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    // The application's writable data directory inside this home (created).
    QString dataDir() const;
    // Deletes everything inside the home and starts again from empty folders.
    void reset();

private:
    void apply();
    QTemporaryDir m_dir;
};

#endif // TESTHOME_H

#ifndef SAILFISHAPP_H
#define SAILFISHAPP_H

// Our own stand-in for the three operations of the phone's application library that the
// program entry relies on. Written from what the entry needs, nothing more.

#include <QUrl>

class QGuiApplication;
class QQuickView;

namespace SailfishApp {

// A new application object owned by the caller. Its application and organisation names
// make the writable data location the app's own; it translates the interface into the
// user's language when the installation has that translation.
QGuiApplication *application(int &argc, char **argv);

// A new top-level view owned by the caller.
QQuickView *createView();

// The main QML file: beside the binary when it runs from the build tree, otherwise in the
// installation (<prefix>/share/<app>/qml/<app>.qml).
QUrl pathToMainQml();

} // namespace SailfishApp

#endif // SAILFISHAPP_H

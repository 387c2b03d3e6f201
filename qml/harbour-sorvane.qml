import QtQuick 2.6

// The window's content: the application fills it at any size; portrait is the first shape.
App {
    width: 540
    height: 960
}

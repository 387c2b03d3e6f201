pragma Singleton
import QtQuick 2.6

// Colours and sizes of the whole interface, in one place.
QtObject {
    readonly property color background: "#15181e"
    readonly property color surface: "#1f232b"
    readonly property color surfaceRaised: "#282d37"
    readonly property color pressed: "#343b48"
    readonly property color border: "#3a4150"
    readonly property color text: "#eef1f6"
    readonly property color secondaryText: "#a3abb9"
    readonly property color faintText: "#6f7888"
    readonly property color accent: "#4fb3a9"
    readonly property color accentText: "#0d1f1d"
    readonly property color error: "#e56b6f"
    readonly property color errorSurface: "#3a2226"
    readonly property color info: "#3c4a5e"
    readonly property color read: "#7d8aa0"
    readonly property color keep: "#e0b152"

    readonly property int fontSmall: 17
    readonly property int fontNormal: 21
    readonly property int fontLarge: 26
    readonly property int fontHuge: 34

    readonly property int spacing: 12
    readonly property int margin: 18
    readonly property int radius: 8
    readonly property int touchSize: 56
    readonly property int headerHeight: 68
}

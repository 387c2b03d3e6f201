import QtQuick 2.6

// A one-line text input with a placeholder.
FocusScope {
    id: field

    property alias text: input.text
    property string placeholderText
    property alias echoMode: input.echoMode
    property alias inputMethodHints: input.inputMethodHints
    property string label
    signal accepted()

    implicitWidth: 300
    implicitHeight: (label.length > 0 ? caption.implicitHeight + 4 : 0) + Theme.touchSize
    activeFocusOnTab: true
    opacity: enabled ? 1.0 : 0.6

    Accessible.role: Accessible.EditableText
    Accessible.name: label.length > 0 ? label : placeholderText

    Text {
        id: caption
        visible: field.label.length > 0
        width: parent.width
        text: field.label
        wrapMode: Text.Wrap
        color: Theme.secondaryText
        font.pixelSize: Theme.fontSmall
    }
    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: Theme.touchSize
        radius: Theme.radius
        color: Theme.surface
        border.width: input.activeFocus ? 2 : 1
        border.color: input.activeFocus ? Theme.accent : Theme.border

        TextInput {
            id: input
            anchors.fill: parent
            anchors.leftMargin: Theme.spacing
            anchors.rightMargin: Theme.spacing
            verticalAlignment: TextInput.AlignVCenter
            focus: true
            clip: true
            color: Theme.text
            selectionColor: Theme.accent
            selectedTextColor: Theme.accentText
            font.pixelSize: Theme.fontNormal
            selectByMouse: true
            onAccepted: field.accepted()
        }
        Text {
            anchors.fill: input
            verticalAlignment: Text.AlignVCenter
            visible: input.text.length === 0 && !input.inputMethodComposing
            text: field.placeholderText
            // A long placeholder takes a smaller size and two lines before it is cut.
            wrapMode: Text.Wrap
            maximumLineCount: 2
            fontSizeMode: Text.Fit
            minimumPixelSize: Theme.fontSmall - 4
            elide: Text.ElideRight
            color: Theme.faintText
            font.pixelSize: Theme.fontNormal
        }
    }
}

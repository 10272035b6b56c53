import QtQuick
import QuolaTalk.Updater

// A link: clicked, or pressed with Return or Space once it has the keyboard focus,
// it fires `activated`. A screen reader announces it as a link named by its text.
Text {
    id: link
    signal activated()

    readonly property bool lit: area.containsMouse || activeFocus
    color: lit ? Theme.accentHover : Theme.link
    font.family: Theme.fontFamily
    font.pixelSize: Theme.body
    font.underline: lit
    activeFocusOnTab: true
    Accessible.role: Accessible.Link
    Accessible.name: text
    Accessible.onPressAction: link.activated()
    Keys.onReturnPressed: link.activated()
    Keys.onEnterPressed: link.activated()
    Keys.onSpacePressed: link.activated()

    FocusRing { shown: link.activeFocus }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: link.activated()
    }
}

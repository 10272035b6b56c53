import QtQuick
import QuolaTalk.Updater

// Where the keyboard is: a ring around its parent, shown while `shown` holds (a
// control's visualFocus: focus that came from the keyboard).
Rectangle {
    property bool shown: false
    objectName: "focusRing"
    anchors.fill: parent
    anchors.margins: -3
    radius: 8
    color: "transparent"
    border.width: 2
    border.color: Theme.focus
    visible: shown
}

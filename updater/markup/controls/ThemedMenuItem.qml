import QtQuick
import QtQuick.Controls.Basic
import QuolaTalk.Updater

// An entry of a ThemedMenu; `selected` marks the current choice with a dot.
MenuItem {
    id: item
    property bool selected: false

    implicitHeight: 32
    implicitWidth: Math.max(190, label.implicitWidth + 16)
    font.family: Theme.fontFamily
    font.pixelSize: Theme.body

    contentItem: Text {
        id: label
        leftPadding: 22
        text: item.text
        font: item.font
        color: item.enabled ? Theme.text : Theme.faint
        verticalAlignment: Text.AlignVCenter
    }
    indicator: Rectangle {
        visible: item.selected
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        width: 6
        height: 6
        radius: 3
        color: Theme.accent
    }
    background: Rectangle {
        color: item.highlighted ? Theme.surfaceHover : "transparent"
    }
}

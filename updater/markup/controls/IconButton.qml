import QtQuick
import QtQuick.Controls.Basic
import QuolaTalk.Updater

// A flat title-bar button showing an icon and, optionally, a short text. A screen
// reader calls it by `accessibleName` (its tool tip, else its text, by default).
AbstractButton {
    id: control
    property string accessibleName: toolTipText !== "" ? toolTipText : text
    property string iconPath
    property real iconLineWidth: 1.8
    property color hoverColor: Theme.surfaceHover
    property string toolTipText

    implicitHeight: Theme.titleBarHeight
    implicitWidth: row.implicitWidth + 20
    hoverEnabled: true
    Accessible.name: accessibleName

    ToolTip.visible: hovered && toolTipText !== ""
    ToolTip.text: toolTipText
    ToolTip.delay: 600

    contentItem: Item {
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 6
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                path: control.iconPath
                size: 16
                lineWidth: control.iconLineWidth
                color: control.hovered ? Theme.text : Theme.muted
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                visible: control.text !== ""
                text: control.text
                color: control.hovered ? Theme.text : Theme.muted
                font.family: Theme.fontFamily
                font.pixelSize: Theme.small
            }
        }
    }
    background: Rectangle {
        color: control.down || control.hovered ? control.hoverColor : "transparent"
        FocusRing {
            shown: control.visualFocus
            anchors.margins: 3
            radius: 6
        }
    }
}

import QtQuick
import QtQuick.Controls.Basic
import QuolaTalk.Updater

// A check box in the window's look.
CheckBox {
    id: control
    // Named by its label, so that a screen reader announces it.
    Accessible.name: control.text
    spacing: 10
    padding: 2
    font.family: Theme.fontFamily
    font.pixelSize: Theme.body

    indicator: Rectangle {
        x: control.leftPadding
        anchors.verticalCenter: parent.verticalCenter
        implicitWidth: 18
        implicitHeight: 18
        radius: 4
        color: control.checked ? Theme.accent : Theme.surface
        border.color: control.checked ? Theme.accent : (control.hovered ? Theme.muted : Theme.border)
        border.width: 1
        FocusRing {
            shown: control.visualFocus
            radius: 6
        }
        Icon {
            anchors.centerIn: parent
            visible: control.checked
            size: 14
            color: "#ffffff"
            path: "M5 12.5l4.5 4.5 9.5-10"
        }
    }
    contentItem: UiText {
        leftPadding: control.indicator.width + control.spacing
        text: control.text
        font: control.font
        verticalAlignment: Text.AlignVCenter
    }
}

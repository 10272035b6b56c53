import QtQuick
import QtQuick.Controls.Basic
import QuolaTalk.Updater

// A drop-down menu in the window's dark look.
Menu {
    id: menu
    topPadding: 4
    bottomPadding: 4
    font.family: Theme.fontFamily
    font.pixelSize: Theme.body

    background: Rectangle {
        implicitWidth: 180
        color: Theme.surface
        border.color: Theme.border
        radius: 6
    }
}

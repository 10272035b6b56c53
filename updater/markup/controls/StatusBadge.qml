import QtQuick
import QuolaTalk.Updater

// A round coloured mark with an icon, in front of a result headline.
Rectangle {
    property alias path: icon.path
    property color tint: Theme.success
    implicitWidth: 44
    implicitHeight: 44
    radius: 22
    color: Qt.rgba(tint.r, tint.g, tint.b, 0.16)
    Icon {
        id: icon
        anchors.centerIn: parent
        size: 24
        lineWidth: 2.4
        color: parent.tint
    }
}

import QtQuick
import QtQuick.Layouts
import QuolaTalk.State
import QuolaTalk.Updater

// One of the window's screens; shown while `screen` holds its number. Children are
// laid out top to bottom inside the window's margins.
Item {
    required property int number
    default property alias content: column.data
    property alias spacing: column.spacing

    objectName: "screen" + number
    visible: Updater.screen === number

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: Theme.margin
        spacing: Theme.gap
    }
}

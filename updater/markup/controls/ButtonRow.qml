import QtQuick
import QtQuick.Layouts
import QuolaTalk.Updater

// The buttons at the bottom of a screen or dialog, aligned to the right.
RowLayout {
    Layout.fillWidth: true
    spacing: 10
    Item { Layout.fillWidth: true }
}

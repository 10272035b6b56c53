import QtQuick
import QuolaTalk.Updater

// Body text in the window's font and colours; wraps by default.
Text {
    color: Theme.text
    font.family: Theme.fontFamily
    font.pixelSize: Theme.body
    wrapMode: Text.Wrap
    linkColor: Theme.link
}

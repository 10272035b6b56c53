import QtQuick
import QuolaTalk.Updater

// A small upper-case heading over a section of a screen.
UiText {
    color: Theme.faint
    font.pixelSize: 11
    font.weight: Font.DemiBold
    font.letterSpacing: 0.8
}

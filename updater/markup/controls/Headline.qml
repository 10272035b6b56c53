import QtQuick
import QuolaTalk.Updater

// A screen's headline.
UiText {
    font.pixelSize: Theme.heading
    font.weight: Font.DemiBold
}

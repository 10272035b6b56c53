pragma Singleton
import QtQuick

// Colours, sizes and spacing shared by every part of the window.
QtObject {
    readonly property string fontFamily: "Segoe UI"

    readonly property color window: "#15171c"
    readonly property color titleBar: "#1b1e24"
    readonly property color surface: "#21252d"
    readonly property color surfaceHover: "#2a2f38"
    readonly property color border: "#2e333d"
    readonly property color text: "#e8eaee"
    readonly property color muted: "#9aa2b1"
    readonly property color faint: "#8f97a6"
    readonly property color accent: "#2563d0"
    readonly property color accentHover: "#2e6bd6"
    readonly property color accentPressed: "#1f5bc4"
    readonly property color danger: "#c93c35"
    // Red text on the window's surfaces, readable at small sizes (above 4.5:1).
    readonly property color dangerText: "#f47067"
    readonly property color dangerHover: "#b8362f"
    readonly property color warning: "#f0a030"
    readonly property color success: "#3fb950"
    readonly property color link: "#79a8ff"
    readonly property color focus: "#8ab4ff"
    readonly property color scrim: "#b0000000"

    readonly property int titleBarHeight: 40
    readonly property int margin: 28
    readonly property int gap: 12
    readonly property int radius: 8

    readonly property int small: 12
    readonly property int body: 14
    readonly property int heading: 22
}

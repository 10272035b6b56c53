pragma Singleton
import QtQuick

// Icon paths on a 24-unit grid.
QtObject {
    readonly property string info: "M12 3 a9 9 0 1 0 0 18 a9 9 0 1 0 0-18 M12 8v0.01 M12 11v6"
    readonly property string minimize: "M5 12h14"
    readonly property string close: "M6 6l12 12 M18 6L6 18"
    readonly property string channel: "M6 3v12 M18 6 a3 3 0 1 0 0 6 a3 3 0 1 0 0 -6 M6 18 a3 3 0 1 0 0 6 a3 3 0 1 0 0 -6 M18 9 a9 9 0 0 1 -9 9"
    // A Latin "A" beside an ideogram: the usual sign for "language".
    readonly property string language: "M3 5h8 M7 3v2 M5 5c0.5 3 2.5 6 5 7.5 M9 5c-0.5 3-2.5 6-6 8 M12 21l4.5-10 4.5 10 M13.5 17.5h6"
    // Three dots: the menu of further actions.
    readonly property string more: "M5 12v0.01 M12 12v0.01 M19 12v0.01"
    readonly property string folder: "M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"
}

import QtQuick
import QtQuick.Shapes
import QuolaTalk.Updater

// A single SVG path on a 24-unit grid, stroked like a line icon.
Item {
    id: icon
    property string path
    property color color: Theme.text
    property real size: 18
    property real lineWidth: 1.8
    implicitWidth: size
    implicitHeight: size

    Shape {
        width: 24
        height: 24
        scale: icon.size / 24
        transformOrigin: Item.TopLeft
        antialiasing: true
        ShapePath {
            strokeColor: icon.color
            strokeWidth: icon.lineWidth
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            PathSvg { path: icon.path }
        }
    }
}

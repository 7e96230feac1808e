import QtQuick

// Stands in for the routines pane, a module above this one: the shell loads
// it by its address and hands it these.
Item {
    objectName: "routinesSurfaceRoot"
    property QtObject coordinator: null
    property QtObject markdownCache: null
    property bool sidebarCollapsed: false
}

import QtQuick
import QtQuick.Controls
import Nemba.Ui
import Nemba.Routines

// The chat window's routines pane: the list, a routine's detail and a run's
// transcript on a stack that follows the surface's path, each under its title
// bar, and the sheet for a new routine.
Item {
    id: root
    objectName: "routinesSurfaceRoot"

    // The chat window's coordinator; or, in tests, a surface model made outside.
    property QtObject coordinator: null
    property RoutinesSurfaceModel surface: ownSurface
    property QtObject markdownCache: null
    property bool sidebarCollapsed: false
    readonly property StackView stack: stack

    RoutinesSurfaceModel {
        id: ownSurface
        coordinator: root.coordinator
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.windowColor
    }

    RoutinesTitleBar {
        id: titleBar
        objectName: "routinesTitleBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: implicitHeight
        z: 1
        title: root.surface.depth === 0 ? "Routines" : (root.surface.titles[root.surface.depth - 1] ?? "")
        showsBack: root.surface.depth > 0
        showsAdd: root.surface.depth === 0 && root.surface.canAdd
        sidebarCollapsed: root.sidebarCollapsed
        onBackRequested: root.surface.back()
        onAddRequested: root.surface.create()
    }

    Shortcut {
        sequences: ["Ctrl+["]
        enabled: titleBar.showsBack
        onActivated: root.surface.back()
    }
    Shortcut {
        sequences: ["Ctrl+Shift+N"]
        enabled: titleBar.showsAdd
        onActivated: root.surface.create()
    }

    StackView {
        id: stack
        objectName: "routinesStack"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: titleBar.bottom
        anchors.bottom: parent.bottom
        initialItem: listPage
        clip: true

        // The stack follows the path step by step: a detail keeps its runs under a run's transcript.
        function pushRoute(index: int): void {
            const page = root.surface.routeKind(index) === "run" ? runPage : detailPage;
            stack.push(page, {routeIndex: index}, StackView.Immediate);
        }
    }

    Connections {
        target: root.surface
        function onRouteAppended(): void {
            stack.pushRoute(root.surface.depth - 1);
        }
        function onRouteRemoved(): void {
            stack.pop(StackView.Immediate);
        }
        function onPathReplaced(): void {
            stack.pop(null, StackView.Immediate);
            for (let index = 0; index < root.surface.depth; ++index)
                stack.pushRoute(index);
        }
    }

    Component {
        id: listPage
        RoutinesListView {
            surface: root.surface
            active: StackView.status === StackView.Active
        }
    }
    Component {
        id: detailPage
        RoutineDetailView {
            surface: root.surface
            active: StackView.status === StackView.Active
        }
    }
    Component {
        id: runPage
        RoutineRunView {
            surface: root.surface
            markdownCache: root.markdownCache
        }
    }

    Loader {
        objectName: "routinesNewSheet"
        active: root.surface.creating
        sourceComponent: RoutineEditorSheet {
            surface: root.surface
            onFinished: root.surface.creating = false
        }
    }
}

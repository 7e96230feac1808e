import QtQuick
import QtQuick.Controls
import Nemba.Ui

// The Edit menu: Undo and Redo of the focused text field, else of the
// window's own steps; Cut, Copy, Paste and Select All of the focused field.
// Opening the menu takes the focus, so the field is the last one that had it.
// The keys are the fields' own; the items only show them.
Menu {
    id: root

    required property Window window
    // The window's undo: canUndo, canRedo, undo() and redo().
    property QtObject undo: null
    // The text field or area the items act on, or null.
    property Item field: null
    readonly property bool fieldIsSecret: root.field !== null && root.field.echoMode !== undefined
        && root.field.echoMode !== TextInput.Normal

    title: qsTr("&Edit")
    implicitWidth: 240 * Theme.scale

    Connections {
        target: root.window
        function onActiveFocusItemChanged() {
            const item = root.window.activeFocusItem;
            if (item && item.cursorPosition !== undefined)
                root.field = item;
            else if (item && !root.inPopup(item))
                root.field = null;
        }
    }

    function inPopup(item: Item): bool {
        for (let at = item; at; at = at.parent) {
            if (at === Overlay.overlay)
                return true;
        }
        return false;
    }

    ShortcutMenuItem {
        objectName: "menu-undo"
        text: qsTr("Undo")
        keys: "Ctrl+Z"
        enabled: root.field ? root.field.canUndo : root.undo !== null && root.undo.canUndo
        onTriggered: root.field ? root.field.undo() : root.undo.undo()
    }
    ShortcutMenuItem {
        objectName: "menu-redo"
        text: qsTr("Redo")
        keys: "Ctrl+Shift+Z"
        enabled: root.field ? root.field.canRedo : root.undo !== null && root.undo.canRedo
        onTriggered: root.field ? root.field.redo() : root.undo.redo()
    }
    MenuSeparator {}
    ShortcutMenuItem {
        objectName: "menu-cut"
        text: qsTr("Cut")
        keys: "Ctrl+X"
        enabled: root.field !== null && !root.field.readOnly && !root.fieldIsSecret && root.field.selectedText.length > 0
        onTriggered: root.field.cut()
    }
    ShortcutMenuItem {
        objectName: "menu-copy"
        text: qsTr("Copy")
        keys: "Ctrl+C"
        enabled: root.field !== null && !root.fieldIsSecret && root.field.selectedText.length > 0
        onTriggered: root.field.copy()
    }
    ShortcutMenuItem {
        objectName: "menu-paste"
        text: qsTr("Paste")
        keys: "Ctrl+V"
        enabled: root.field !== null && !root.field.readOnly && root.field.canPaste
        onTriggered: root.field.paste()
    }
    ShortcutMenuItem {
        objectName: "menu-select-all"
        text: qsTr("Select All")
        keys: "Ctrl+A"
        enabled: root.field !== null && root.field.length > 0
        onTriggered: root.field.selectAll()
    }
}

import QtQuick
import QtQuick.Controls
import Nemba.Markdown

// A paragraph's context menu: the host's entries first, then Copy and Select All.
Menu {
    id: menu

    required property ParagraphView paragraph

    objectName: "paragraphMenu"
    // Made anew each time it opens, so it reads the configuration of the moment.
    onClosed: Qt.callLater(menu.destroy)

    Component.onCompleted: {
        const entries = paragraph.contextMenuEntries();
        for (let i = 0; i < entries.length; ++i)
            menu.place(menu, i, entries[i]);
    }

    function place(target: Menu, index: int, entry: var) {
        if (entry.type === "separator") {
            target.insertItem(index, separatorComponent.createObject(null));
        } else if (entry.type === "submenu") {
            const submenu = submenuComponent.createObject(null, { title: entry.title });
            for (let i = 0; i < entry.items.length; ++i)
                menu.place(submenu, i, entry.items[i]);
            target.insertMenu(index, submenu);
        } else {
            target.insertItem(index, entryComponent.createObject(null, { text: entry.title, entryId: entry.id }));
        }
    }

    Component {
        id: entryComponent
        MenuItem {
            property string entryId
            objectName: "menuEntry-" + entryId
            onTriggered: menu.paragraph.activateMenuEntry(entryId)
        }
    }
    Component {
        id: separatorComponent
        MenuSeparator {}
    }
    Component {
        id: submenuComponent
        Menu {}
    }

    MenuItem {
        objectName: "menuCopy"
        text: qsTr("Copy")
        enabled: menu.paragraph.selectedText.length > 0
        onTriggered: menu.paragraph.copy()
    }
    MenuItem {
        objectName: "menuSelectAll"
        text: qsTr("Select All")
        onTriggered: menu.paragraph.selectAll()
    }
}

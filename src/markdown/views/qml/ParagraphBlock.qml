import QtQuick
import Nemba.Ui
import Nemba.Markdown

// A paragraph or heading block: the text with its context menu.
ParagraphView {
    id: paragraph

    required property string blockId
    required contents
    property bool heading: false

    objectName: "paragraph-" + blockId
    lineSpacing: -1
    dark: Theme.dark
    selectionColor: Qt.rgba(Theme.accentColor.r, Theme.accentColor.g, Theme.accentColor.b, 0.3)
    Accessible.role: heading ? Accessible.Heading : Accessible.StaticText
    Accessible.name: paragraph.accessibleLabel

    onContextMenuRequested: (x, y) => {
        const menu = menuComponent.createObject(paragraph, { paragraph: paragraph });
        menu.popup(x, y);
    }

    Component {
        id: menuComponent
        ParagraphMenu {}
    }
}
